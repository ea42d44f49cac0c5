#include "machine/replace_policy.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "machine/system_error.h"

namespace machine {
namespace {

namespace fs = std::filesystem;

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

// The file at `place`, whose folder exists and is held.
bool CheckInFolder(const FilePlace& place, std::string& problem) {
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

// The missing folder of `file`, which is made when the file is: the nearest
// folder above it that exists must allow that. For a relative name that is
// at last the working folder, ".".
bool CheckFolderCanBeMade(const fs::path& file, std::string& problem) {
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    const fs::path examined = folder.empty() ? fs::path(".") : folder;
    struct stat status {};
    if (::stat(examined.c_str(), &status) != 0) {
      if (errno == ENOENT && !folder.empty() && folder != folder.parent_path()) continue;
      problem = SystemError("cannot examine " + examined.string());
      return false;
    }
    if (!S_ISDIR(status.st_mode)) {
      problem = examined.string() + " is not a folder";
      return false;
    }
    // An append-only folder still takes new names, and the new folder is not
    // append-only itself.
    const int held = OpenFolder(folder);
    std::optional<std::string> flags;
    if (held >= 0) {
      flags = FolderFlagProblem(held, "the folder " + examined.string(), FS_IMMUTABLE_FL);
      ::close(held);
    }
    if (flags) {
      problem = std::move(*flags);
      return false;
    }
    if (::faccessat(AT_FDCWD, examined.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      problem = SystemError("the folder " + examined.string() + " may not be written");
      return false;
    }
    return true;
  }
}

// A setting of the kernel's protection in sticky folders (0, 1 or 2); 0
// where the system does not say.
int StickyProtection(const char* setting_file) {
  const int setting = ::open(setting_file, O_RDONLY | O_CLOEXEC);
  if (setting < 0) return 0;
  char digit = '0';
  ssize_t got;
  do {
    got = ::read(setting, &digit, 1);
  } while (got < 0 && errno == EINTR);
  ::close(setting);
  return got == 1 && digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

}  // namespace

bool CheckReplaceable(const FilePlace& place, std::string& problem) {
  return place.folder() >= 0 ? CheckInFolder(place, problem)
                             : CheckFolderCanBeMade(place.path(), problem);
}

std::optional<std::string> ProtectedInStickyFolder(int folder, const struct stat& file,
                                                   const std::string& path) {
  struct stat held {};
  const bool regular = S_ISREG(file.st_mode);
  if ((!regular && !S_ISFIFO(file.st_mode)) || ::fstat(folder, &held) != 0 ||
      !(held.st_mode & S_ISVTX) || file.st_uid == held.st_uid || file.st_uid == ::geteuid()) {
    return std::nullopt;
  }
  const int setting = StickyProtection(regular ? "/proc/sys/fs/protected_regular"
                                               : "/proc/sys/fs/protected_fifos");
  const bool protects = ((held.st_mode & S_IWOTH) && setting >= 1) ||
                        ((held.st_mode & S_IWGRP) && setting >= 2);
  if (!protects) return std::nullopt;
  return path + " belongs to another user, and in the shared sticky folder " +
         FolderName(path) + " the system protects it from being " +
         (regular ? "overwritten (fs.protected_regular)"
                  : "opened for writing (fs.protected_fifos)");
}

}  // namespace machine
