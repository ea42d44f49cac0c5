#include "platform/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>

namespace platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel itself follows before it gives up.
constexpr int kLongestLinkChain = 40;
constexpr std::size_t kUniqueSuffixLength = 8;  // "." and the six X of mkstemp

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const fs::path& folder) {
  const int handle =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;
  ::fsync(handle);
  ::close(handle);
}

}  // namespace

std::optional<fs::path> FinalName(const std::string& name) {
  fs::path final_name = name;
  for (int links = 0; links <= kLongestLinkChain; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(final_name, error))) return final_name;
    const fs::path points_to = fs::read_symlink(final_name, error);
    if (error) return std::nullopt;
    final_name = points_to.is_absolute() ? points_to : final_name.parent_path() / points_to;
  }
  return std::nullopt;
}

FileHandle CreateTemporaryBeside(const std::string& target, std::string& temporary_name) {
  const std::optional<fs::path> final_name = FinalName(target);
  if (!final_name || !final_name->has_filename()) return kNoFile;
  struct stat existing {};
  const bool exists = ::stat(final_name->c_str(), &existing) == 0;
  // A folder cannot be replaced by a file, as creating a file of its name fails.
  if (exists && S_ISDIR(existing.st_mode)) return kNoFile;
  const bool replaces_file = exists && S_ISREG(existing.st_mode);
  // A file that may not be written is not replaced either, as creating it
  // in its place would be refused.
  if (replaces_file && ::faccessat(AT_FDCWD, final_name->c_str(), W_OK, AT_EACCESS) != 0)
    return kNoFile;
  // The temporary name must stay a valid file name even beside the longest one.
  const std::string base =
      final_name->filename().string().substr(0, NAME_MAX - 1 - kUniqueSuffixLength);
  std::string pattern = (final_name->parent_path() / ("." + base + ".XXXXXX")).string();
  const int file = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) return kNoFile;
  if (replaces_file) {
    // The owner stays where the program may give the file away (as root);
    // the mode comes after, as a change of owner clears the set-id bits.
    [[maybe_unused]] const int ignored = ::fchown(file, existing.st_uid, existing.st_gid);
  }
  ::fchmod(file, replaces_file ? existing.st_mode & 07777 : NewFileMode());
  temporary_name = pattern;
  return file;
}

bool ReplaceFile(const std::string& temporary_name, const std::string& target) {
  const std::optional<fs::path> final_name = FinalName(target);
  if (!final_name) return false;
  const int file = ::open(temporary_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool synced = ::fsync(file) == 0;
  ::close(file);
  if (!synced || ::rename(temporary_name.c_str(), final_name->c_str()) != 0) return false;
  // The new content is in place now; syncing the folder only makes the new
  // name last through a crash, so its failure does not undo the replacement.
  SyncFolder(final_name->parent_path());
  return true;
}

bool IsSpecialFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace platform
