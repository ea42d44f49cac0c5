#include "machine/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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

int OpenFolder(const fs::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

FilePlace::~FilePlace() {
  if (folder_ >= 0) ::close(folder_);
}

FilePlace::FilePlace(FilePlace&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
  if (this != &other) {
    if (folder_ >= 0) ::close(folder_);
    folder_ = std::exchange(other.folder_, -1);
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
  return place;
}

bool FilePlace::MakeFolder(std::string& problem) {
  if (folder_ >= 0) return true;
  // The nearest folder that exists, and the names to make below it.
  std::vector<fs::path> missing;
  fs::path existing = path_.parent_path();
  int held = OpenFolder(existing);
  while (held < 0) {
    if (errno != ENOENT || existing.empty() || existing == existing.parent_path()) {
      problem = SystemError("cannot open the folder " +
                            (existing.empty() ? std::string(".") : existing.string()));
      return false;
    }
    if (!existing.filename().empty()) missing.push_back(existing);
    existing = existing.parent_path();
    held = OpenFolder(existing);
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    const std::string name = folder->filename().string();
    int next = -1;
    if (::mkdirat(held, name.c_str(), kPrivateFolder) == 0) {
      next = OpenMadeFolder(held, name, *folder, problem);
    } else if (errno == EEXIST) {
      // Made meanwhile by someone else, another run perhaps: used as it is.
      next = ::openat(held, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) problem = SystemError("cannot open the folder " + folder->string());
    } else {
      problem = SystemError("cannot make the folder " + folder->string());
    }
    ::close(held);
    if (next < 0) return false;
    held = next;
  }
  folder_ = held;
  return true;
}

}  // namespace machine
