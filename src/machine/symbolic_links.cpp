#include "machine/symbolic_links.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace machine {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel itself follows before it gives up.
constexpr int kLongestLinkChain = 40;

// The kernel's rule with fs.protected_symlinks: in a sticky folder that
// everyone may write, a link is followed only by its owner or when it belongs
// to the folder's owner.
bool MayFollow(const fs::path& link, bool protected_symlinks, std::string& problem) {
  if (!protected_symlinks) return true;
  struct stat link_status {}, folder_status{};
  const fs::path folder = link.parent_path().empty() ? fs::path(".") : link.parent_path();
  if (::lstat(link.c_str(), &link_status) != 0 || ::stat(folder.c_str(), &folder_status) != 0) {
    return true;  // the open that follows finds out
  }
  const bool shared = (folder_status.st_mode & S_ISVTX) && (folder_status.st_mode & S_IWOTH);
  if (!shared || link_status.st_uid == ::geteuid() || link_status.st_uid == folder_status.st_uid) {
    return true;
  }
  problem = link.string() + " is a symbolic link of another user in the shared folder " +
            folder.string() + ", which the system does not follow";
  return false;
}

// A link of the system's descriptor folders (/proc/self/fd/N, and /dev/fd/N
// through it) leads to the open file itself, and its text names that file
// only while the file has a name: of a file that has been removed it is
// "NAME (deleted)", which names another file or none.
bool LeadsToARemovedFile(const fs::path& link) {
  struct statfs folder {};
  const fs::path parent = link.parent_path().empty() ? fs::path(".") : link.parent_path();
  if (::statfs(parent.c_str(), &folder) != 0 || folder.f_type != PROC_SUPER_MAGIC) return false;
  struct stat status {};
  return ::stat(link.c_str(), &status) == 0 && status.st_nlink == 0;
}

}  // namespace

bool KernelProtectsSymlinks() {
  static const bool enabled = [] {
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int value = 0;
    return setting >> value && value != 0;
  }();
  return enabled;
}

std::optional<fs::path> FinalName(const std::string& name, std::string& problem,
                                  bool protected_symlinks) {
  fs::path final_name = name;
  for (int links = 0; links <= kLongestLinkChain; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(final_name, error))) return final_name;
    if (!MayFollow(final_name, protected_symlinks, problem)) return std::nullopt;
    if (LeadsToARemovedFile(final_name)) {
      problem = name + " leads to a file that has been removed";
      return std::nullopt;
    }
    const fs::path points_to = fs::read_symlink(final_name, error);
    if (error) {
      problem = "cannot read the link " + final_name.string() + ": " + error.message();
      return std::nullopt;
    }
    final_name = points_to.is_absolute() ? points_to : final_name.parent_path() / points_to;
  }
  problem = name + " is a loop or a chain of symbolic links too long to follow";
  return std::nullopt;
}

}  // namespace machine
