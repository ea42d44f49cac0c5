#include "machine/file_replacement.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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
constexpr mode_t kPrivateFolder = 0700;

std::string SystemError(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// "." for a file named without a folder.
std::string FolderName(const fs::path& file) {
  return file.parent_path().empty() ? "." : file.parent_path().string();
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

void SyncFolder(int folder) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  ::fsync(readable);
  ::close(readable);
}

// The umask's mode, but never one that keeps the owner from the file.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return (0666 & ~mask) | 0600;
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

// A hidden name of `name`'s own, for a new version while it has a name but
// not yet `name`: ".NAME.XXXXXX".
std::string HiddenName(const std::string& name) {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "." + string.
  std::string hidden = ".";
  hidden += name.substr(0, kLongestBase);
  hidden += '.';
  hidden += UniquePart();
  return hidden;
}

std::string DescriptorPath(int file) { return "/proc/self/fd/" + std::to_string(file); }

// A new file without a name in `folder`, or -1. `unsupported` tells a file
// system (or a kernel) that cannot make one from a failure: a file made so
// gets its name through /proc, so without /proc it cannot be used either.
int OpenUnnamed(int folder, bool& unsupported) {
  const int file = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file < 0) {
    unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
    return -1;
  }
  struct stat opened {}, through_proc{};
  if (::fstat(file, &opened) != 0 || ::stat(DescriptorPath(file).c_str(), &through_proc) != 0 ||
      opened.st_dev != through_proc.st_dev || opened.st_ino != through_proc.st_ino) {
    ::close(file);
    unsupported = true;
    return -1;
  }
  return file;
}

// A new file of a hidden name in `folder`, or -1.
int OpenHidden(int folder, const std::string& name, std::string& hidden) {
  int file = -1;
  for (int attempt = 0; file < 0 && attempt < kUniqueAttempts; ++attempt) {
    hidden = HiddenName(name);
    file = ::openat(folder, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    if (file < 0 && errno != EEXIST) break;
  }
  if (file < 0) hidden.clear();
  return file;
}

// Gives the file without a name the name `name` in `folder`; fails when the
// name exists.
bool LinkUnnamed(int file, int folder, const std::string& name) {
  return ::linkat(AT_FDCWD, DescriptorPath(file).c_str(), folder, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

// Gives the file without a name a hidden name in `folder`.
bool LinkHidden(int file, int folder, const std::string& name, std::string& hidden) {
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    hidden = HiddenName(name);
    if (LinkUnnamed(file, folder, hidden)) return true;
    if (errno != EEXIST) break;
  }
  hidden.clear();
  return false;
}

// The owner and group of the file replaced, where they differ from the new
// file's and this user may give them (as root).
void KeepOwner(int file, const struct stat& old, const fs::path& path) {
  struct stat made {};
  if (::fstat(file, &made) != 0) return;
  const uid_t owner = old.st_uid != made.st_uid ? old.st_uid : static_cast<uid_t>(-1);
  const gid_t group = old.st_gid != made.st_gid ? old.st_gid : static_cast<gid_t>(-1);
  if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return;
  if (::fchown(file, owner, group) == 0) return;
  ReportProblem(SystemError("the new " + path.string() + " cannot be given the owner " +
                            std::to_string(old.st_uid) + " and group " +
                            std::to_string(old.st_gid) + " of the file it replaces; it has " +
                            std::to_string(made.st_uid) + " and " + std::to_string(made.st_gid)));
}

// Attributes that vouch for a file rather than describe it: file
// capabilities are a privilege, as set-user-ID is, and the integrity
// measurements name the old content, not the new.
bool NeverKept(const std::string& attribute) {
  return attribute == "security.capability" || attribute == "security.ima" ||
         attribute == "security.evm";
}

// What a call of the getxattr kind gives, in a buffer as large as it asks.
template <typename Get>
std::optional<std::vector<char>> AttributeBytes(Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
}

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// The extended attributes of `old`, and so its ACLs, onto `file`, where the
// file system and this user's rights allow it.
void KeepAttributes(int old, int file, const fs::path& path) {
  const auto names = AttributeBytes([&](char* bytes, std::size_t size) {
    return ::flistxattr(old, bytes, size);
  });
  if (!names) {
    if (!Unsupported(errno)) {
      ReportProblem(SystemError("the extended attributes of " + path.string() + " are not kept"));
    }
    return;
  }
  for (std::size_t at = 0; at < names->size();) {
    const std::string attribute(names->data() + at);
    at += attribute.size() + 1;
    if (NeverKept(attribute)) continue;
    const auto value = AttributeBytes([&](char* bytes, std::size_t size) {
      return ::fgetxattr(old, attribute.c_str(), bytes, size);
    });
    if (value && ::fsetxattr(file, attribute.c_str(), value->data(), value->size(), 0) == 0) {
      continue;
    }
    // Attributes of the system's own are not every user's to set.
    const bool privileged = attribute.starts_with("security.") || attribute.starts_with("trusted.");
    if (errno == ENODATA || Unsupported(errno) || (errno == EPERM && privileged)) continue;
    ReportProblem(SystemError("the extended attribute " + attribute + " of " + path.string() +
                              " is not kept"));
  }
}

// Whether this user may rename or remove other users' files in a sticky
// folder, as the kernel decides it (CAP_FOWNER).
bool MayOverrideOwners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// The flags among `refused` that the open file or folder has, which stop
// even root from replacing it or changing the names in it. Nothing when the
// file system keeps no such flags.
std::optional<std::string> FlagProblem(int file, const std::string& what, int refused) {
  int flags = 0;
  if (::ioctl(file, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  if (flags & refused & FS_IMMUTABLE_FL) return what + " is immutable";
  if (flags & refused & FS_APPEND_FL) return what + " is append-only";
  return std::nullopt;
}

// The same for the regular file `name` in `folder` whose status is `status`,
// opened without side effects (no link followed, no wait for a lease).
std::optional<std::string> FileFlagProblem(int folder, const std::string& name,
                                           const struct stat& status, const std::string& what) {
  const int file =
      ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return std::nullopt;  // the replacement itself finds out
  struct stat opened {};
  std::optional<std::string> problem;
  if (::fstat(file, &opened) == 0 && opened.st_dev == status.st_dev &&
      opened.st_ino == status.st_ino) {
    problem = FlagProblem(file, what, FS_APPEND_FL | FS_IMMUTABLE_FL);
  }
  ::close(file);
  return problem;
}

std::optional<std::string> FolderFlagProblem(int folder, const std::string& what, int refused) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::nullopt;
  std::optional<std::string> problem = FlagProblem(readable, what, refused);
  ::close(readable);
  return problem;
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

// --- checks ---------------------------------------------------------------------

bool CheckReplaceable(const FilePlace& place, std::string& problem) {
  if (place.folder() >= 0) {
    const std::string path = place.path().string();
    const std::string folder = FolderName(place.path());
    struct stat folder_status {};
    if (::fstat(place.folder(), &folder_status) != 0) {
      problem = SystemError("cannot examine the folder " + folder);
      return false;
    }
    struct stat status {};
    if (::fstatat(place.folder(), place.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(status.st_mode)) {
        problem = path + " is a folder";
        return false;
      }
      // The flags first: an immutable file may not be written either, which
      // would say less.
      if (S_ISREG(status.st_mode)) {
        std::optional<std::string> flags =
            FileFlagProblem(place.folder(), place.name(), status, path);
        if (flags) {
          problem = std::move(*flags);
          return false;
        }
      }
      if (S_ISREG(status.st_mode) && !Writable(place.folder(), place.name().c_str())) {
        problem = SystemError(path + " may not be written");
        return false;
      }
      // The kernel's rule for a sticky folder such as /tmp.
      const uid_t user = ::geteuid();
      if ((folder_status.st_mode & S_ISVTX) && status.st_uid != user &&
          folder_status.st_uid != user && !MayOverrideOwners()) {
        problem = path + " belongs to another user, and in the sticky folder " + folder +
                  " only its owner may replace it";
        return false;
      }
    }
    std::optional<std::string> flags =
        FolderFlagProblem(place.folder(), "the folder " + folder, FS_APPEND_FL | FS_IMMUTABLE_FL);
    if (flags) {
      problem = std::move(*flags);
      return false;
    }
    if (!Writable(place.folder(), ".")) {
      problem = SystemError("the folder " + folder + " may not be written");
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
    // An append-only folder still takes new names, and the new folder is not
    // append-only itself.
    const int held = OpenFolder(folder);
    std::optional<std::string> flags;
    if (held >= 0) {
      flags = FolderFlagProblem(held, "the folder " + folder.string(), FS_IMMUTABLE_FL);
      ::close(held);
    }
    if (flags) {
      problem = std::move(*flags);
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

bool IsSpecialFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// --- FileReplacement ----------------------------------------------------------------

FileHandle FileReplacement::Begin(const std::string& target, std::string& problem) {
  Discard();
  if (std::optional<std::string> reserved = ReservedFileProblem(target)) {
    problem = std::move(*reserved);
    return kNoFile;
  }
  std::optional<FilePlace> place = FilePlace::Find(target, problem);
  if (!place) return kNoFile;
  if (place->folder() < 0) {
    problem = "the folder " + FolderName(place->path()) + " does not exist";
    return kNoFile;
  }
  if (!CheckReplaceable(*place, problem)) return kNoFile;
  return BeginInPlace(std::move(*place), problem);
}

FileHandle FileReplacement::BeginInPlace(FilePlace place, std::string& problem) {
  Discard();
  if (!place.MakeFolder(problem)) return kNoFile;
  const std::string& name = place.name();
  bool unsupported = false;
  int file = OpenUnnamed(place.folder(), unsupported);
  const bool unnamed = file >= 0;
  std::string hidden;
  if (!unnamed && unsupported) file = OpenHidden(place.folder(), name, hidden);
  if (file < 0) {
    problem = SystemError("cannot make a new file in " + FolderName(place.path()));
    return kNoFile;
  }
  const std::string path = place.path().string();
  struct stat existing {};
  const bool replaces_file =
      ::fstatat(place.folder(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode);
  if (replaces_file) {
    // The owner first: a change of owner would clear set-id bits set before.
    KeepOwner(file, existing, place.path());
    const mode_t mode = existing.st_mode & 0777;
    if (::fchmod(file, mode) != 0) {
      ReportProblem(SystemError("the new " + path + " cannot be given the mode " + Octal(mode) +
                                " of the file it replaces"));
    }
    // Opened as it was checked: no link followed, no wait for a lease.
    const int old = ::openat(place.folder(), name.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (old < 0) {
      ReportProblem(SystemError("the extended attributes of " + path + " are not kept"));
    } else if (::fstat(old, &opened) == 0 && opened.st_dev == existing.st_dev &&
               opened.st_ino == existing.st_ino) {
      KeepAttributes(old, file, place.path());
    }
    if (old >= 0) ::close(old);
  } else if (const mode_t mode = NewFileMode(); ::fchmod(file, mode) != 0) {
    ReportProblem(SystemError("the new " + path + " cannot be given the mode " + Octal(mode)));
  }
  place_ = std::move(place);
  unnamed_ = unnamed;
  temporary_ = std::move(hidden);
  file_ = file;
  return file_;
}

bool FileReplacement::Commit(std::string& problem, std::optional<FileIdentity> expected,
                             bool exclusive) {
  if (file_ < 0) {
    problem = "nothing to save";
    return false;
  }
  if (::fsync(file_) != 0) {
    problem = SystemError("cannot flush the new " + place_.path().string());
    Discard();
    return false;
  }
  // The file is closed before it takes the name, so that an error the close
  // reports (some file systems write back only then) leaves the name alone.
  // A file without a name is named through a second descriptor of it.
  const int second = unnamed_ ? ::fcntl(file_, F_DUPFD_CLOEXEC, 0) : kNoFile;
  if (unnamed_ && second < 0) {
    problem = SystemError("cannot hold the new " + place_.path().string());
    Discard();
    return false;
  }
  if (::close(std::exchange(file_, second)) != 0) {
    problem = SystemError("cannot write the new " + place_.path().string());
    Discard();
    return false;
  }
  const bool named = GiveName(expected, exclusive, problem);
  Discard();
  return named;
}

bool FileReplacement::GiveName(std::optional<FileIdentity> expected, bool exclusive,
                               std::string& problem) {
  const int folder = place_.folder();
  const std::string& name = place_.name();
  const std::string path = place_.path().string();
  if (expected) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        FileIdentity{status.st_dev, status.st_ino} != *expected) {
      problem = path + " was replaced or removed by someone else during the run; it is left as it is";
      return false;
    }
  }
  const std::string taken = path + " was made by someone else during the run; it is left as it is";
  if (exclusive && !expected) {
    if (unnamed_ ? !LinkUnnamed(file_, folder, name)
                 : ::renameat2(folder, temporary_.c_str(), folder, name.c_str(),
                               RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        problem = taken;
        return false;
      }
      // A file system without exclusive renames: a hard link is refused the
      // same way when the name is taken.
      if (unnamed_ || (errno != EINVAL && errno != ENOSYS)) {
        problem = SystemError("cannot give the new file the name " + path);
        return false;
      }
      if (::linkat(folder, temporary_.c_str(), folder, name.c_str(), 0) != 0) {
        problem = errno == EEXIST ? taken : SystemError("cannot give the new file the name " + path);
        return false;
      }
      ::unlinkat(folder, temporary_.c_str(), 0);
    }
    temporary_.clear();
    SyncFolder(folder);
    return true;
  }
  if (unnamed_ && !LinkHidden(file_, folder, name, temporary_)) {
    problem = SystemError("cannot give the new file a name in " + FolderName(place_.path()));
    return false;
  }
  struct stat old {};
  const bool other_names = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(old.st_mode) && old.st_nlink > 1;
  if (::renameat(folder, temporary_.c_str(), folder, name.c_str()) != 0) {
    problem = SystemError("cannot replace " + path);
    return false;
  }
  temporary_.clear();
  // The new content is in place now; syncing the folder only makes the new
  // name last through a crash, so its failure does not undo the replacement.
  SyncFolder(folder);
  if (other_names) {
    ReportProblem(path + " has other names (hard links): they keep the earlier content, and only " +
                  path + " has the new one");
  }
  return true;
}

void FileReplacement::Discard() {
  if (file_ >= 0) ::close(file_);
  file_ = kNoFile;
  if (!temporary_.empty() && place_.folder() >= 0) {
    ::unlinkat(place_.folder(), temporary_.c_str(), 0);
  }
  temporary_.clear();
  unnamed_ = false;
}

}  // namespace machine
