/*
 * Climbs from the open folder towards the root, comparing device and inode numbers, not names,
 * with /dev and /dev/shm; a failed step answers false.
 */
#include "diskette/device_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskette {

bool AmongDeviceNodes(int folder) {
  struct stat devices {}, shared{};
  if (::stat("/dev", &devices) != 0) return false;
  const bool has_shared = ::stat("/dev/shm", &shared) == 0;
  const auto is = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  // Up through ".." to the root, which is its own "..".
  int at = ::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool among = false;
  struct stat previous {};
  for (bool first = true; at >= 0; first = false) {
    struct stat status {};
    if (::fstat(at, &status) != 0 || (!first && is(status, previous))) break;
    // Tested before /dev is, since climbing on from /dev/shm would reach /dev and answer true.
    if (has_shared && is(status, shared)) break;
    if (is(status, devices)) {
      among = true;
      break;
    }
    previous = status;
    // Opened before `at` is closed, as ".." is looked up from it; a failure gives -1, which ends
    // the loop.
    const int up = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = up;
  }
  if (at >= 0) ::close(at);
  return among;
}

}  // namespace diskette
