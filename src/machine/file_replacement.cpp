#include "machine/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/console.h"
#include "machine/system_error.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUniqueLength = 6;
// "." before the name, "." and the unique part after it.
constexpr std::size_t kLongestBase = NAME_MAX - 2 - kUniqueLength;
constexpr int kUniqueAttempts = 100;

using machine::SystemError;

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// "." for a file named without a folder.
std::string FolderName(const fs::path& file) {
  return file.parent_path().empty() ? "." : file.parent_path().string();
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

// What every hidden name of `name` begins with.
std::string HiddenPrefix(const std::string& name) {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "." + string.
  std::string prefix = ".";
  prefix += name.substr(0, kLongestBase);
  prefix += '.';
  return prefix;
}

// A hidden name of `name`'s own, for a new version while it has a name but
// not yet `name`: ".NAME.XXXXXX".
std::string HiddenName(const std::string& name) { return HiddenPrefix(name) + UniquePart(); }

// Whether `entry` is a name HiddenName makes from the name `prefix` is of.
bool IsHiddenName(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kUniqueLength || !entry.starts_with(prefix)) return false;
  const std::string_view letters(kLetters, sizeof kLetters - 1);
  return entry.substr(prefix.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Locks the new file `hidden` in `folder` for as long as the run has it, so
// that a run that clears away the versions killed runs left knows it from
// them, and checks that it still has its name: such a run may have taken it
// between its making and the lock. A file system without locks keeps it
// unlocked.
bool HoldHidden(int file, int folder, const std::string& hidden) {
  if (::flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat opened {}, named{};
  return ::fstat(file, &opened) == 0 &&
         ::fstatat(folder, hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The hidden file `hidden` beside the file at `place`, as the user named it.
std::string HiddenPath(const FilePlace& place, const std::string& hidden) {
  const fs::path folder = place.path().parent_path();
  return (folder.empty() ? fs::path(hidden) : folder / hidden).string();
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

// A new file of a hidden name in `folder`, locked, or -1.
int OpenHidden(int folder, const std::string& name, std::string& hidden) {
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    hidden = HiddenName(name);
    const int file = ::openat(folder, hidden.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno != EEXIST) break;
    if (file < 0) continue;
    if (HoldHidden(file, folder, hidden)) return file;
    ::close(file);
  }
  hidden.clear();
  return -1;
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

}  // namespace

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

namespace {

// Removes the hidden version `hidden` of the file at `place` if a killed run
// left it: a regular file of this user with no other name that no run holds.
void RemoveLeftVersion(const FilePlace& place, const std::string& hidden) {
  const std::string path = HiddenPath(place, hidden);
  const std::string what = path + ", a new version of " + place.path().string() +
                           " that a run broken off left behind";
  const int file = ::openat(place.folder(), hidden.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    // Gone meanwhile, or a link, which is no version of ours.
    if (errno != ENOENT && errno != ELOOP) {
      ReportProblem(SystemError("cannot examine " + path + ", which may be a new version of " +
                                place.path().string() + " that a run broken off left behind"));
    }
    return;
  }
  struct stat status {}, named{};
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
      status.st_nlink == 1) {
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
      // Held by a run that is still at work on it; or, on a file system
      // without locks, perhaps so.
      if (errno != EWOULDBLOCK) {
        ReportProblem(SystemError(path + " is left as it is: it may be a new version of " +
                                  place.path().string() +
                                  " that a run broken off left behind, but it cannot be locked "
                                  "to tell that no run is still writing it"));
      }
    } else if (::fstatat(place.folder(), hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      if (::unlinkat(place.folder(), hidden.c_str(), 0) == 0) {
        ReportProblem("removed " + what);
      } else {
        ReportProblem(SystemError("cannot remove " + what));
      }
    }
  }
  ::close(file);
}

}  // namespace

void RemoveLeftVersions(const FilePlace& place) {
  if (place.folder() < 0) return;
  const int listing = ::openat(place.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* const entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = HiddenPrefix(place.name());
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(entries)) {
    if (IsHiddenName(entry->d_name, prefix)) found.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& hidden : found) RemoveLeftVersion(place, hidden);
}

bool IsSpecialFile(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// --- FileReplacement ----------------------------------------------------------------

FileHandle FileReplacement::Begin(const std::string& target, std::string& problem) {
  Discard();
  std::optional<FilePlace> place = FilePlace::Find(target, problem);
  if (!place) return kNoFile;
  if (place->folder() < 0) {
    problem = "the folder " + FolderName(place->path()) + " does not exist";
    return kNoFile;
  }
  if (!CheckReplaceable(*place, problem)) return kNoFile;
  RemoveLeftVersions(*place);
  return BeginInPlace(std::move(*place), problem);
}

FileHandle FileReplacement::BeginInPlace(FilePlace place, std::string& problem) {
  Discard();
  if (!place.MakeFolder(problem)) return kNoFile;
  const std::string& name = place.name();
  bool unsupported = false;
  int file = OpenUnnamed(place.folder(), unsupported);
  const bool unnamed = file >= 0;
  // Locked before it has a name, for the same reason as a hidden one.
  if (unnamed) ::flock(file, LOCK_EX | LOCK_NB);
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
  // A second descriptor of it keeps its lock, and names a file without a
  // name.
  const int second = ::fcntl(file_, F_DUPFD_CLOEXEC, 0);
  if (second < 0) {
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
  // A folder made append-only meanwhile keeps it: the next run removes it.
  if (!temporary_.empty() && place_.folder() >= 0 &&
      ::unlinkat(place_.folder(), temporary_.c_str(), 0) != 0 && errno != ENOENT) {
    ReportProblem(SystemError("cannot remove " + HiddenPath(place_, temporary_) +
                              ", the unfinished new version of " + place_.path().string()));
  }
  temporary_.clear();
  unnamed_ = false;
}

}  // namespace machine
