/*
 * Offers file operations on POSIX descriptors. OpenFile and CreateFile turn a name into a
 * descriptor or kNoFile; reads, writes and seeks then share that descriptor's file position until
 * CloseFile ends its use. Failures come back as plain values, without the errno.
 */
#include "platform/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

bool AccessDenied(int error) { return error == EACCES || error == EROFS || error == EPERM; }

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

}  // namespace

bool FileExists(const std::string& name) {
  // stat follows symbolic links, so a link to a regular file counts, while a folder or device does
  // not.
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

FileHandle OpenFile(const std::string& name) {
  const int file = OpenRetrying(name, O_RDWR);
  // Only a refusal leads to the read-only attempt: EROFS does, but a missing file (ENOENT) gives
  // kNoFile at once.
  if (file >= 0 || !AccessDenied(errno)) return file < 0 ? kNoFile : file;
  const int read_only = OpenRetrying(name, O_RDONLY);
  return read_only < 0 ? kNoFile : read_only;
}

FileHandle CreateFile(const std::string& name) {
  const int file = OpenRetrying(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  return file < 0 ? kNoFile : file;
}

uint32_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    // An error discards the count of bytes already read, whereas end of file keeps it: 300 bytes
    // left of 512 wanted returns 300.
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  // Past the size limit the write fails: SIGXFSZ is ignored from the start
  // (StartBreakHandling).
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    // A write may take only part, say 300 of 512 bytes; the next pass offers the remaining 212.
    const ssize_t written = ::write(file, bytes + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<uint32_t>(written);
  }
  return true;
}

uint32_t FileLength(FileHandle file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return 0;
  // DOS lengths are 32 bits; a longer file shows as the largest length, not wrapped.
  return status.st_size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(status.st_size);
}

void SeekFile(FileHandle file, uint32_t offset) {
  ::lseek(file, static_cast<off_t>(offset), SEEK_SET);
}

void CloseFile(FileHandle file) { ::close(file); }

void DeleteFile(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace platform
