/*
 * Changes inode flags by ioctl on the opened path and lists each change that worked, for the
 * destructor to clear them, the last one first.
 */
#include "support/file_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {
namespace {

bool Change(const std::filesystem::path& path, int flags, bool on) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return false;
  int current = 0;
  bool changed = ::ioctl(file, FS_IOC_GETFLAGS, &current) == 0;
  if (changed) {
    // Starts from the flags just read, so that the file's other flags stay.
    current = on ? current | flags : current & ~flags;
    changed = ::ioctl(file, FS_IOC_SETFLAGS, &current) == 0;
  }
  // close may change errno, and Set words its reason from the ioctl's error.
  const int error = errno;
  ::close(file);
  errno = error;
  return changed;
}

}  // namespace

FileFlags::~FileFlags() {
  for (auto set = set_.rbegin(); set != set_.rend(); ++set) Change(set->first, set->second, false);
}

bool FileFlags::Set(const std::filesystem::path& path, int flags, std::string& skip) {
  if (Change(path, flags, true)) {
    set_.emplace_back(path, flags);
    return true;
  }
  skip = "cannot set file flags on " + path.string() + ": " + std::strerror(errno) +
         " (they need root and a file system that keeps them)";
  return false;
}

}  // namespace testing_support
