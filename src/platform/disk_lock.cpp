#include "platform/disk_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// FNV-1a: stable across builds, so every run finds the same lock file.
std::string PathHash(const std::string& text) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3u;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lock and working files are made by name, so nobody else may reach the folder.
bool PreparePrivateFolder(const std::filesystem::path& folder, std::string& problem) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = SystemError("cannot make " + folder.string());
    return false;
  }
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    problem = SystemError("cannot examine " + folder.string());
    return false;
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 0077) != 0) {
    problem = folder.string() + " is not a private folder of this user";
    return false;
  }
  return true;
}

}  // namespace

bool DiskLock::Take(const std::filesystem::path& folder, const std::filesystem::path& disk,
                    std::string& problem) {
  Release();
  if (!PreparePrivateFolder(folder, problem)) return false;
  const std::filesystem::path stem = folder / PathHash(disk.string());
  const std::filesystem::path file = std::filesystem::path(stem) += ".lock";
  // A holder removes the file on release; a lock taken on a file that was
  // removed meanwhile guards nothing, so try again on the new one.
  for (;;) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
      problem = SystemError("cannot make the lock file " + file.string());
      return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK;
      problem = busy ? disk.string() + " is in use by another run of floptrax"
                     : SystemError("cannot lock " + file.string());
      ::close(descriptor);
      return false;
    }
    struct stat locked {
    }, named{};
    if (::fstat(descriptor, &locked) == 0 && ::stat(file.c_str(), &named) == 0 &&
        locked.st_ino == named.st_ino && locked.st_dev == named.st_dev) {
      descriptor_ = descriptor;
      stem_ = stem;
      return true;
    }
    ::close(descriptor);
  }
}

void DiskLock::Release() {
  if (descriptor_ < 0) return;
  // Removed while still locked, so no other run can lock it in between.
  std::filesystem::path file = stem_;
  file += ".lock";
  ::unlink(file.c_str());
  ::close(descriptor_);
  descriptor_ = -1;
  stem_.clear();
}

}  // namespace platform
