#include "machine/file_replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "machine/console.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel itself follows before it gives up.
constexpr int kLongestLinkChain = 40;
constexpr std::size_t kUniqueLength = 6;
// "." before the name, "." and the unique part after it.
constexpr std::size_t kLongestBase = NAME_MAX - 2 - kUniqueLength;
constexpr int kUniqueAttempts = 100;

std::string SystemError(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

bool ProtectedSymlinks() {
  static const bool enabled = [] {
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int value = 0;
    return setting >> value && value != 0;
  }();
  return enabled;
}

// The kernel's rule with fs.protected_symlinks: in a sticky folder that
// everyone may write, a link is followed only by its owner or when it belongs
// to the folder's owner.
bool MayFollow(const fs::path& link, std::string& problem) {
  if (!ProtectedSymlinks()) return true;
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

// The file that `name` finally stands for, through symbolic links, also
// ones to a file that does not exist yet.
std::optional<fs::path> FinalName(const std::string& name, std::string& problem) {
  fs::path final_name = name;
  for (int links = 0; links <= kLongestLinkChain; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(final_name, error))) return final_name;
    if (!MayFollow(final_name, problem)) return std::nullopt;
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

// A folder is held as a path descriptor: names are looked up and files
// made through it, which needs only the right to enter the folder.
int OpenFolder(const fs::path& folder) {
  return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void SyncFolder(int folder) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  ::fsync(readable);
  ::close(readable);
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string UniquePart() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[kUniqueLength] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness the name is still unique enough to try:
    // O_EXCL refuses any name that exists.
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
      random[i] = static_cast<unsigned char>((::getpid() >> i) + i * 37 + std::rand());
    }
  }
  std::string part;
  for (const unsigned char byte : random) part += kLetters[byte % (sizeof kLetters - 1)];
  return part;
}

bool Writable(int folder, const char* name) {
  return ::faccessat(folder, name, W_OK, AT_EACCESS) == 0;
}

struct Reserved {
  fs::path file;
  std::string what;
};

// Never destroyed: the diskette service, itself a static of the run time,
// gives its files back at exit.
std::vector<Reserved>& ReservedFiles() {
  static auto* const files = new std::vector<Reserved>;
  return *files;
}

// Two places are one file when both exist as the same inode, or when
// neither exists and they are the same name in the same folder.
bool SamePlace(const FilePlace& a, const FilePlace& b) {
  struct stat a_status {}, b_status{};
  const bool a_exists =
      a.folder() >= 0 && ::fstatat(a.folder(), a.name().c_str(), &a_status, 0) == 0;
  const bool b_exists =
      b.folder() >= 0 && ::fstatat(b.folder(), b.name().c_str(), &b_status, 0) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && a_status.st_dev == b_status.st_dev &&
           a_status.st_ino == b_status.st_ino;
  }
  if (a.name() != b.name()) return false;
  if (a.folder() < 0 || b.folder() < 0) {
    return a.path().lexically_normal() == b.path().lexically_normal();
  }
  return ::fstat(a.folder(), &a_status) == 0 && ::fstat(b.folder(), &b_status) == 0 &&
         a_status.st_dev == b_status.st_dev && a_status.st_ino == b_status.st_ino;
}

}  // namespace

// --- FilePlace ------------------------------------------------------------------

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
  std::error_code error;
  const fs::path folder = path_.parent_path();
  fs::create_directories(folder, error);
  if (error) {
    problem = "cannot make the folder " + folder.string() + ": " + error.message();
    return false;
  }
  folder_ = OpenFolder(folder);
  if (folder_ < 0) {
    problem = SystemError("cannot open the folder " + folder.string());
    return false;
  }
  return true;
}

// --- checks ---------------------------------------------------------------------

bool CheckReplaceable(const FilePlace& place, std::string& problem) {
  if (place.folder() >= 0) {
    struct stat status {};
    if (::fstatat(place.folder(), place.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(status.st_mode)) {
        problem = place.path().string() + " is a folder";
        return false;
      }
      if (S_ISREG(status.st_mode) && !Writable(place.folder(), place.name().c_str())) {
        problem = SystemError(place.path().string() + " may not be written");
        return false;
      }
    }
    if (!Writable(place.folder(), ".")) {
      problem = SystemError("the folder " + place.path().parent_path().string() +
                            " may not be written");
      return false;
    }
    return true;
  }
  // The folder is made when the file is: what exists above it must allow that.
  for (fs::path folder = place.path().parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      if (errno == ENOENT && folder != folder.parent_path()) continue;
      problem = SystemError("cannot examine " + folder.string());
      return false;
    }
    if (!S_ISDIR(status.st_mode)) {
      problem = folder.string() + " is not a folder";
      return false;
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      problem = SystemError("the folder " + folder.string() + " may not be written");
      return false;
    }
    return true;
  }
  return true;
}

void ReserveFile(const fs::path& file, const std::string& what) {
  ReservedFiles().push_back({file, what});
}

void ClearReservedFiles() { ReservedFiles().clear(); }


bool IsSpecialFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// --- FileReplacement ----------------------------------------------------------------

namespace {

// The reason `name` may not be replaced or created, or nothing.
std::optional<std::string> ReservedFileProblem(const std::string& name) {
  if (ReservedFiles().empty()) return std::nullopt;
  std::string ignored;
  const std::optional<FilePlace> place = FilePlace::Find(name, ignored);
  if (!place) return std::nullopt;
  for (const Reserved& reserved : ReservedFiles()) {
    const std::optional<FilePlace> disk = FilePlace::Find(reserved.file.string(), ignored);
    if (disk && SamePlace(*place, *disk)) {
      return name + " is " + reserved.what + "; it is not overwritten";
    }
  }
  return std::nullopt;
}

}  // namespace

bool RefuseReservedFile(const std::string& name) {
  const std::optional<std::string> problem = ReservedFileProblem(name);
  if (problem) ReportProblem(*problem);
  return problem.has_value();
}

FileHandle FileReplacement::Begin(const std::string& target, std::string& problem) {
  Discard();
  if (RefuseReservedFile(target)) {
    problem = "reserved";
    return kNoFile;
  }
  std::optional<FilePlace> place = FilePlace::Find(target, problem);
  if (!place) return kNoFile;
  if (place->folder() < 0) {
    problem = "the folder " + place->path().parent_path().string() + " does not exist";
    return kNoFile;
  }
  if (!CheckReplaceable(*place, problem)) return kNoFile;
  return BeginInPlace(std::move(*place), problem);
}

FileHandle FileReplacement::Begin(const std::string& target) {
  std::string ignored;
  return Begin(target, ignored);
}

FileHandle FileReplacement::BeginInPlace(FilePlace place, std::string& problem) {
  Discard();
  if (!place.MakeFolder(problem)) return kNoFile;
  struct stat existing {};
  const bool replaces_file =
      ::fstatat(place.folder(), place.name().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode);
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "." + string.
  std::string base = ".";
  base += place.name().substr(0, kLongestBase);
  base += '.';
  int file = -1;
  std::string temporary;
  for (int attempt = 0; file < 0 && attempt < kUniqueAttempts; ++attempt) {
    temporary = base + UniquePart();
    file = ::openat(place.folder(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) {
    problem = SystemError("cannot make a new file in " + place.path().parent_path().string());
    return kNoFile;
  }
  if (replaces_file) {
    // The owner stays where this user may give the file away (as root); the
    // mode comes after, as a change of owner clears the set-id bits.
    [[maybe_unused]] const int ignored = ::fchown(file, existing.st_uid, existing.st_gid);
  }
  ::fchmod(file, replaces_file ? existing.st_mode & 07777 : NewFileMode());
  place_ = std::move(place);
  temporary_ = std::move(temporary);
  file_ = file;
  return file_;
}

bool FileReplacement::Commit(std::string& problem, std::optional<FileIdentity> expected,
                             bool exclusive) {
  if (file_ < 0) {
    problem = "nothing to save";
    return false;
  }
  const auto fail = [&](const std::string& what) {
    problem = what;
    Discard();
    return false;
  };
  const std::string& name = place_.name();
  if (::fsync(file_) != 0) {
    return fail(SystemError("cannot flush the new " + place_.path().string()));
  }
  // From here on Discard only removes the new file.
  if (::close(std::exchange(file_, kNoFile)) != 0) {
    return fail(SystemError("cannot write the new " + place_.path().string()));
  }
  if (expected) {
    struct stat status {};
    if (::fstatat(place_.folder(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != *expected) {
      return fail(place_.path().string() +
                  " was replaced or removed by someone else during the run; it is left as it is");
    }
  }
  if (exclusive && !expected) {
    if (::renameat2(place_.folder(), temporary_.c_str(), place_.folder(), name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        return fail(place_.path().string() +
                    " was made by someone else during the run; it is left as it is");
      }
      // A file system without exclusive renames: a hard link is refused the
      // same way when the name is taken.
      if (errno != EINVAL && errno != ENOSYS) {
        return fail(SystemError("cannot give the new file the name " + place_.path().string()));
      }
      if (::linkat(place_.folder(), temporary_.c_str(), place_.folder(), name.c_str(), 0) != 0) {
        return fail(SystemError("cannot give the new file the name " + place_.path().string()));
      }
      ::unlinkat(place_.folder(), temporary_.c_str(), 0);
    }
  } else if (::renameat(place_.folder(), temporary_.c_str(), place_.folder(), name.c_str()) != 0) {
    return fail(SystemError("cannot replace " + place_.path().string()));
  }
  temporary_.clear();
  // The new content is in place now; syncing the folder only makes the new
  // name last through a crash, so its failure does not undo the replacement.
  SyncFolder(place_.folder());
  return true;
}

bool FileReplacement::Commit() {
  std::string ignored;
  return Commit(ignored);
}

void FileReplacement::Discard() {
  if (file_ >= 0) ::close(file_);
  file_ = kNoFile;
  if (!temporary_.empty() && place_.folder() >= 0) {
    ::unlinkat(place_.folder(), temporary_.c_str(), 0);
  }
  temporary_.clear();
}

}  // namespace machine
