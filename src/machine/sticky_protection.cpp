/*
 * Foretells whether the kernel would refuse an open: it finds the file's place, compares the
 * owners of file and folder, and only then reads the system setting. Whatever cannot be examined
 * yields nothing, as if unprotected.
 */
#include "machine/sticky_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "machine/file_place.h"

namespace machine {
namespace {

// 0, 1 or 2; 0 where the system does not say.
int ProtectedRegular() {
  const int setting = ::open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC);
  if (setting < 0) return 0;
  char digit = '0';
  ssize_t got;
  do {
    got = ::read(setting, &digit, 1);
  } while (got < 0 && errno == EINTR);
  ::close(setting);
  // A failed or empty read, or a character that is no digit, counts as 0.
  return got == 1 && digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

}  // namespace

std::optional<std::string> ProtectedInStickyFolder(const std::string& name) {
  std::string ignored;
  const std::optional<FilePlace> place = FilePlace::Find(name, ignored);
  if (!place || place->folder() < 0) return std::nullopt;  // the replacement finds out
  struct stat folder {}, file{};
  // Both lookups go through the held folder descriptor, so they concern the same folder even if
  // its path changes meanwhile. A missing file ends here too.
  if (::fstat(place->folder(), &folder) != 0 || !(folder.st_mode & S_ISVTX) ||
      ::fstatat(place->folder(), place->name().c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(file.st_mode) || file.st_uid == folder.st_uid || file.st_uid == ::geteuid()) {
    return std::nullopt;
  }
  const int setting = ProtectedRegular();
  // A folder of mode 1777 protects from setting 1 on, one of mode 1770 only from 2.
  const bool protects = ((folder.st_mode & S_IWOTH) && setting >= 1) ||
                        ((folder.st_mode & S_IWGRP) && setting >= 2);
  if (!protects) return std::nullopt;
  const std::string folder_name =
      place->path().parent_path().empty() ? "." : place->path().parent_path().string();
  return place->path().string() + " belongs to another user, and in the shared sticky folder " +
         folder_name + " the system protects it from being overwritten (fs.protected_regular)";
}

}  // namespace machine
