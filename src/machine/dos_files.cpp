#include "machine/dos_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "machine/break_handling.h"
#include "machine/file_place.h"
#include "machine/replace_policy.h"
#include "machine/system_error.h"

namespace machine {
namespace {

bool IsFifoOrDevice(const struct stat& status) {
  return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
}

// Reads ahead in the one file being read: the write run seeks and reads each
// 256-byte sector by itself, and two system calls per sector cost more than
// the rest of its work on the file. While a file is read through the buffer,
// its position is kept here; the system's position catches up only when
// another operation needs it. Pipes and terminals, which cannot seek, are
// read directly.
struct ReadAhead {
  FileHandle file = kNoFile;
  off_t position = 0;  // as the callers see it
  off_t system_position = 0;
  off_t start = 0;  // of the bytes held
  std::size_t length = 0;
  std::array<char, 32768> bytes;
};

ReadAhead& TheReadAhead() {
  static ReadAhead ahead;
  return ahead;
}

// Without a seek: the file is closed, or its number was freed and handed out
// again.
void Forget(FileHandle file) {
  ReadAhead& ahead = TheReadAhead();
  if (ahead.file == file) ahead.file = kNoFile;
}

// Gives the file read ahead its position back and stops reading ahead.
void Release() {
  ReadAhead& ahead = TheReadAhead();
  if (ahead.file == kNoFile) return;
  if (ahead.system_position != ahead.position) ::lseek(ahead.file, ahead.position, SEEK_SET);
  ahead.file = kNoFile;
}

uint32_t ReadDirectly(FileHandle file, char* bytes, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) {
      errno = 0;  // the end, no refusal
      break;
    }
    done += static_cast<uint32_t>(got);
  }
  return done;
}

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
  int file;
  do {
    file = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (file < 0 && errno == EINTR);
  return file;
}

// Opened for writing only, so that the program is no reader of its own FIFO
// and a write fails once the real reader has gone. Written without blocking:
// a write that would wait for the reader or the device waits in WaitForRoom
// instead, where a break ends it. A device's open does not wait either (a
// serial line for its carrier, say). `again` names the very file found, so
// that nothing else can be opened in its place, and nothing is truncated.
int OpenFoundForWriting(const std::string& again, const struct stat& status) {
  if (!S_ISFIFO(status.st_mode)) return OpenRetrying(again, O_WRONLY | O_NONBLOCK);
  // The open waits for a reader, and the kernel restarts it after a break:
  // the break ends the wait by opening the FIFO for reading itself.
  OpenFifoOnBreak(again.c_str());
  CheckBreak();  // one that came before the wait
  const int file = OpenRetrying(again, O_WRONLY);
  const int error = errno;
  OpenFifoOnBreak(nullptr);
  CheckBreak();
  errno = error;
  if (file >= 0 && ::fcntl(file, F_SETFL, O_NONBLOCK) != 0) {
    ::close(file);
    return -1;
  }
  return file;
}

// TRUE when the file may take more bytes; a break ends the program here.
bool WaitForRoom(FileHandle file, bool& watch_break) {
  for (;;) {
    pollfd waits[2] = {{file, POLLOUT, 0}, {watch_break ? BreakDescriptor() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (waits[1].revents == 0) return true;  // room, or an error the next write reports
    CheckBreak();
    // Still here: the program is already ending and ignores the break.
    watch_break = false;
  }
}

}  // namespace

bool FileExists(const std::string& name) {
  struct stat status {};
  return ::stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

FileHandle OpenFile(const std::string& name, std::string& problem) {
  const int file = OpenRetrying(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (file < 0) {
    problem = SystemError(name + " cannot be opened");
    return kNoFile;
  }
  // The name may lead elsewhere since it was looked at: only what was opened
  // counts. O_NONBLOCK means nothing for a regular file.
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    problem = name + " is not a regular file";
    return kNoFile;
  }
  Forget(file);
  return file;
}

FileHandle OpenInPlace(int found, int folder, const std::string& name, std::string& problem) {
  struct stat status {};
  if (::fstat(found, &status) != 0) {
    problem = SystemError("cannot examine " + name);
    return kNoFile;
  }
  if (folder >= 0) {
    if (std::optional<std::string> refused = ProtectedInStickyFolder(folder, status, name)) {
      problem = std::move(*refused);
      return kNoFile;
    }
  }
  int file = OpenFoundForWriting("/proc/self/fd/" + std::to_string(found), status);
  if (file < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // Without /proc the name is opened again, and what it leads to now must
    // be the file found: nothing is made, truncated or written meanwhile.
    file = OpenFoundForWriting(name, status);
    struct stat opened {};
    if (file >= 0 && (::fstat(file, &opened) != 0 || opened.st_dev != status.st_dev ||
                      opened.st_ino != status.st_ino)) {
      ::close(file);
      problem = name + " changed while it was opened; it is left as it is";
      return kNoFile;
    }
  }
  if (file < 0) {
    problem = SystemError(name + " cannot be opened for writing");
    return kNoFile;
  }
  Forget(file);
  return file;
}

FileHandle CreateFile(const std::string& name, std::string& problem) {
  // One look at what the name leads to: only a FIFO or device found then is
  // written in place.
  const int found = OpenRetrying(name, O_PATH);
  struct stat status {};
  if (found >= 0 && ::fstat(found, &status) == 0 && IsFifoOrDevice(status)) {
    std::string ignored;
    const std::optional<FilePlace> place = FilePlace::Find(name, ignored);
    const FileHandle file = OpenInPlace(found, place ? place->folder() : -1, name, problem);
    ::close(found);
    return file;
  }
  if (found >= 0) ::close(found);
  const int file = OpenRetrying(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (file < 0) {
    problem = SystemError(name + " cannot be created");
    return kNoFile;
  }
  // A FIFO or device put in the file's place meanwhile, which the open
  // neither truncated nor waited for, is not written.
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(file);
    problem = name + " changed while it was opened; it is left as it is";
    return kNoFile;
  }
  Forget(file);
  return file;
}

uint32_t ReadFile(FileHandle file, void* buffer, uint32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  ReadAhead& ahead = TheReadAhead();
  if (ahead.file != file) {
    Release();
    const off_t position = ::lseek(file, 0, SEEK_CUR);
    if (position < 0) return ReadDirectly(file, bytes, count);
    ahead.file = file;
    ahead.position = ahead.system_position = ahead.start = position;
    ahead.length = 0;
  }
  uint32_t done = 0;
  while (done < count) {
    if (ahead.position >= ahead.start &&
        ahead.position < ahead.start + static_cast<off_t>(ahead.length)) {
      const auto at = static_cast<std::size_t>(ahead.position - ahead.start);
      const std::size_t part = std::min<std::size_t>(count - done, ahead.length - at);
      std::memcpy(bytes + done, ahead.bytes.data() + at, part);
      done += static_cast<uint32_t>(part);
      ahead.position += static_cast<off_t>(part);
      continue;
    }
    if (ahead.system_position != ahead.position) {
      if (::lseek(file, ahead.position, SEEK_SET) < 0) return 0;
      ahead.system_position = ahead.position;
    }
    const ssize_t got = ::read(file, ahead.bytes.data(), ahead.bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ahead.length = 0;
      return 0;
    }
    ahead.start = ahead.position;
    ahead.length = static_cast<std::size_t>(got);
    ahead.system_position += got;
    if (got == 0) {
      errno = 0;  // the end, no refusal
      break;
    }
  }
  return done;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count) {
  if (TheReadAhead().file == file) Release();
  // Past the size limit the write fails: SIGXFSZ is ignored from the start
  // (StartBreakHandling).
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  bool watch_break = true;
  while (done < count) {
    const ssize_t written = ::write(file, bytes + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      if (!WaitForRoom(file, watch_break)) return false;
      continue;
    }
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;  // the file takes no more
      return false;
    }
    done += static_cast<uint32_t>(written);
  }
  return true;
}

uint64_t FileLength(FileHandle file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) return 0;
  return static_cast<uint64_t>(status.st_size);
}

void SeekFile(FileHandle file, uint32_t offset) {
  ReadAhead& ahead = TheReadAhead();
  if (ahead.file == file) {
    ahead.position = static_cast<off_t>(offset);
    return;
  }
  ::lseek(file, static_cast<off_t>(offset), SEEK_SET);
}

void CloseFile(FileHandle file) {
  Forget(file);
  ::close(file);
}

void ResetReadAhead() {
  Release();
  TheReadAhead() = ReadAhead{};
}

}  // namespace machine
