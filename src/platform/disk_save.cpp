/*
 * Replaces an image file with a finished working copy so that the old image stays whole until the
 * new one is complete. The contents go to a hidden file in the image's own folder, are flushed,
 * and are then renamed over the image. Staying in one folder keeps the rename within one file
 * system, where it is atomic.
 */
#include "platform/disk_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A write may take only part of the data: if 4096 of 65536 bytes are accepted, the loop goes on
// with the other 61440.
bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool CopyContents(int from, int to) {
  std::array<char, 65536> chunk;
  for (;;) {
    const ssize_t got = ::read(from, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, chunk.data(), static_cast<std::size_t>(got))) return false;
  }
}

// Closes its descriptor on every way out of the save.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return value_; }
  // Reports the result, which the destructor cannot, as a delayed write error may show only on
  // closing. The value is cleared first so that the destructor does not close the same number
  // again.
  bool Close() {
    const int value = value_;
    value_ = -1;
    return ::close(value) == 0;
  }

 private:
  int value_;
};

}  // namespace

bool SaveImageFile(const std::filesystem::path& source, const std::filesystem::path& image,
                   std::string& problem) {
  const std::filesystem::path folder = image.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    problem = "cannot make the folder " + folder.string() + ": " + error.message();
    return false;
  }

  Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    problem = SystemError("cannot read the working copy " + source.string());
    return false;
  }
  struct stat old_image {};
  const bool replacing = ::stat(image.c_str(), &old_image) == 0;
  // A new image gets the usual 0666 less the umask; an existing one passes on its own permissions.
  const mode_t mode = replacing ? (old_image.st_mode & 07777) : 0666;

  // One name per image: only the holder of the disk's lock ever saves it, and
  // a file left by a run that was killed while saving is simply replaced.
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "." + string.
  std::string hidden_name = ".";
  hidden_name += image.filename().string();
  hidden_name += ".floptrax-new";
  const std::filesystem::path temporary = folder / hidden_name;
  Descriptor output(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (output.get() < 0) {
    problem = SystemError("cannot write " + temporary.string());
    return false;
  }
  const auto fail = [&](const std::string& what) {
    // The message is made before the unlink, which could change errno.
    problem = SystemError(what);
    ::unlink(temporary.c_str());
    return false;
  };
  // The mode given to open is cut by the umask and ignored for a leftover file: 0664 under umask
  // 022 would become 0644.
  if (replacing && ::fchmod(output.get(), mode) != 0)
    return fail("cannot set the mode of " + temporary.string());
  if (!CopyContents(input.get(), output.get())) return fail("cannot write " + temporary.string());
  // Flushed before the rename, so that a crash cannot leave the image's name on incomplete
  // contents.
  if (::fsync(output.get()) != 0) return fail("cannot flush " + temporary.string());
  if (!output.Close()) return fail("cannot write " + temporary.string());
  if (::rename(temporary.c_str(), image.c_str()) != 0)
    return fail("cannot replace " + image.string());

  // The rename itself must reach the disk too.
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The image is already replaced here, so the result does not change the answer.
  if (directory.get() >= 0) ::fsync(directory.get());
  return true;
}

}  // namespace platform
