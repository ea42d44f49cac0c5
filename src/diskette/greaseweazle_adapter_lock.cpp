#include "diskette/greaseweazle_adapter_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "diskette/disk_lock.h"
#include "machine/system_error.h"

namespace diskette {
namespace {

// The adapter's device node, opened to be locked: whatever the device path
// leads to (a serial device, through its links under /dev/serial), but no
// folder.
int OpenDeviceNode(const std::string& device, std::string& problem, bool& missing) {
  const int node = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  const int error = errno;
  missing = node < 0 && error == ENOENT;
  struct stat status {};
  if (node < 0 || ::fstat(node, &status) != 0 || S_ISDIR(status.st_mode)) {
    problem = node < 0 ? machine::SystemError("cannot open its device " + device, error) +
                             (error == EACCES ? " (a user needs access to the adapter's serial "
                                                "device: the dialout group, or gw's udev rule)"
                                              : "")
                       : device + " is a folder, not the adapter's device";
    if (node >= 0) ::close(node);
    return -1;
  }
  return node;
}

// For a port gw names that has no device node (a simulated adapter's, or
// one unplugged meanwhile): a lock file named after the port in the
// system's folder for device locks, shared by every user, so that the run
// is still alone on that port whatever its environment. The folder is
// shared: the file is made with O_EXCL, never followed through a link, and
// checked to be a regular file.
int OpenPortLockFile(const std::string& device, std::string& problem) {
  struct stat folder {};
  const std::string base =
      ::stat("/run/lock", &folder) == 0 && S_ISDIR(folder.st_mode) ? "/run/lock" : "/tmp";
  std::string tail = device;
  std::replace(tail.begin(), tail.end(), '/', '_');
  const std::string name = base + "/floptrax-greaseweazle" + tail + ".lock";
  int lock = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 && errno == ENOENT) {
    lock = ::open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Another run made it meanwhile.
    if (lock < 0 && errno == EEXIST) lock = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  const int error = errno;
  struct stat status {};
  if (lock < 0 || ::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = lock < 0 ? machine::SystemError("its device " + device +
                                                  " does not exist, and its lock file " + name +
                                                  " cannot be opened",
                                              error)
                       : name + " is not a lock file";
    if (lock >= 0) ::close(lock);
    return -1;
  }
  return lock;
}

}  // namespace

int LockAdapter(const std::string& device, std::string& problem) {
  const std::string adapter = "the Greaseweazle at " + device;
  bool missing = false;
  int lock = OpenDeviceNode(device, problem, missing);
  if (lock < 0 && missing) lock = OpenPortLockFile(device, problem);
  if (lock < 0) {
    problem = adapter + " is not used: " + problem;
    return -1;
  }
  if (!LockForTheRun(lock, adapter, problem)) {
    ::close(lock);
    problem = adapter + " is not used: " + problem;
    return -1;
  }
  return lock;
}

}  // namespace diskette
