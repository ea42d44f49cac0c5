#include "machine/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "machine/symbolic_links.h"
#include "machine/system_error.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolder = 0700;

// Opens the folder `name` in `parent` that was just made there and gives it
// mode 0700: the umask, or a default ACL of the parent, may have given it
// less (or more). Only a folder of this user's, found where it was made, is
// changed.
int OpenMadeFolder(int parent, const std::string& name, const fs::path& path,
                   std::string& problem) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int folder = ::openat(parent, name.c_str(), kFlags);
  if (folder < 0 && errno == EACCES &&
      ::fchmodat(parent, name.c_str(), kPrivateFolder, AT_SYMLINK_NOFOLLOW) == 0) {
    // The umask took the owner's right to read it; the change of mode above
    // refuses a link, and the folder opened now is checked all the same.
    folder = ::openat(parent, name.c_str(), kFlags);
  }
  if (folder < 0) {
    problem = SystemError("cannot open the folder " + path.string() + " just made");
    return -1;
  }
  struct stat status {};
  if (::fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    ::close(folder);
    problem = path.string() + " is not the folder just made";
    return -1;
  }
  if ((status.st_mode & 07777) != kPrivateFolder && ::fchmod(folder, kPrivateFolder) != 0) {
    problem = SystemError("cannot give the folder " + path.string() + " mode 0700");
    ::close(folder);
    return -1;
  }
  return folder;
}

}  // namespace

std::string FolderName(const fs::path& file) {
  return file.parent_path().empty() ? "." : file.parent_path().string();
}

int OpenFolder(const fs::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FilePlace::~FilePlace() {
  if (folder_ >= 0) ::close(folder_);
  if (nearest_ >= 0) ::close(nearest_);
}

FilePlace::FilePlace(FilePlace&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      nearest_(std::exchange(other.nearest_, -1)),
      nearest_path_(std::move(other.nearest_path_)),
      missing_(std::move(other.missing_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    if (nearest_ >= 0) ::close(nearest_);
    folder_ = std::exchange(other.folder_, -1);
    nearest_ = std::exchange(other.nearest_, -1);
    nearest_path_ = std::move(other.nearest_path_);
    missing_ = std::move(other.missing_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::optional<FilePlace> FilePlace::Find(const std::string& name, std::string& problem) {
  const std::optional<fs::path> final_name = FinalName(name, problem);
  if (!final_name) return std::nullopt;
  const std::string file_name = final_name->filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    problem = name + " names a folder, not a file";
    return std::nullopt;
  }
  FilePlace place;
  place.name_ = file_name;
  place.path_ = *final_name;
  place.folder_ = OpenFolder(final_name->parent_path());
  if (place.folder_ < 0 && errno != ENOENT) {
    problem = SystemError("cannot open the folder of " + final_name->string());
    return std::nullopt;
  }
  if (place.folder_ < 0 && !place.HoldNearestFolder(problem)) return std::nullopt;
  return place;
}

bool FilePlace::HoldNearestFolder(std::string& problem) {
  fs::path existing = path_.parent_path();
  for (;;) {
    if (existing.empty() || existing == existing.parent_path()) return true;
    const std::string folder = existing.filename().string();
    if (folder == "." || folder == "..") {
      problem = path_.string() + " leads nowhere: " + existing.parent_path().string() +
                " does not exist, so there is no " + folder + " after it";
      return false;
    }
    // Not empty: only the root has no name, and the loop ends there.
    missing_.insert(missing_.begin(), folder);
    existing = existing.parent_path();
    nearest_ = OpenFolder(existing);
    if (nearest_ >= 0) break;
    // One that cannot be opened: nothing can be made in it, which the check
    // before a save says (see CheckReplaceable), and MakeFolder refuses.
    if (errno != ENOENT) return true;
  }
  nearest_path_ = existing;
  return true;
}

bool FilePlace::MakeFolder(std::string& problem) {
  if (folder_ >= 0) return true;
  if (nearest_ < 0) {
    problem = "the folder of " + path_.string() +
              " cannot be made: no folder above it could be opened";
    return false;
  }
  int held = std::exchange(nearest_, -1);
  fs::path made = nearest_path_;
  for (const std::string& name : missing_) {
    made /= name;
    int next = -1;
    if (::mkdirat(held, name.c_str(), kPrivateFolder) == 0) {
      next = OpenMadeFolder(held, name, made, problem);
    } else if (errno == EEXIST) {
      // Made meanwhile by someone else, another run perhaps: used as it is,
      // but only as a folder; a link put there is not followed.
      next = ::openat(held, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && (errno == ENOTDIR || errno == ELOOP)) {
        problem = made.string() +
                  " was made meanwhile, but not as a folder (a symbolic link is not followed)";
      } else if (next < 0) {
        problem = SystemError("cannot open the folder " + made.string());
      }
    } else {
      problem = SystemError("cannot make the folder " + made.string());
    }
    ::close(held);
    if (next < 0) return false;
    held = next;
  }
  folder_ = held;
  missing_.clear();
  return true;
}

}  // namespace machine
