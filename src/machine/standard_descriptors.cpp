/*
 * Fills each closed standard descriptor with the null device, going upward from 0 so that the
 * lowest free number is the one being checked.
 */
#include "machine/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace machine {
namespace {

// The null device's number on Linux.
constexpr unsigned kMemoryMajor = 1;
constexpr unsigned kNullMinor = 3;

bool IsNullDevice(int descriptor) {
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISCHR(status.st_mode) &&
         ::major(status.st_rdev) == kMemoryMajor && ::minor(status.st_rdev) == kNullMinor;
}

}  // namespace

bool OpenStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) >= 0) continue;
    // The lowest free number is the one closed.
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) return false;
    // A regular file or another device under that name would open as well, so the device numbers
    // are compared too.
    if (null != descriptor || !IsNullDevice(null)) {
      ::close(null);
      return false;
    }
  }
  return true;
}

}  // namespace machine
