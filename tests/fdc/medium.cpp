/*
 * Maps a disk file of one exact size into shared memory, first giving an empty one its size and
 * signature; the mapping lasts as long as the Medium.
 */
#include "fdc/medium.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fdc {
namespace {

constexpr char kMagic[8] = {'F', 'D', 'C', 'D', 'I', 'S', 'K', '1'};

}  // namespace

std::unique_ptr<Medium> Medium::Open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat status {};
  bool usable = ::fstat(fd, &status) == 0;
  const bool blank = usable && status.st_size == 0;
  // The added bytes read as zero, so every track starts with recorded and count 0: a blank disk.
  if (blank) usable = ::ftruncate(fd, sizeof(MediumLayout)) == 0;
  else usable = usable && status.st_size == static_cast<off_t>(sizeof(MediumLayout));
  void* mapped = usable ? ::mmap(nullptr, sizeof(MediumLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                        : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return nullptr;
  auto* layout = static_cast<MediumLayout*>(mapped);
  if (blank) std::memcpy(layout->magic, kMagic, sizeof kMagic);
  // A file of the right size can still fail here; no Medium owns the mapping yet, so it is
  // released by hand.
  if (std::memcmp(layout->magic, kMagic, sizeof kMagic) != 0) {
    ::munmap(mapped, sizeof(MediumLayout));
    return nullptr;
  }
  return std::unique_ptr<Medium>(new Medium(layout));
}

Medium::~Medium() { ::munmap(layout_, sizeof(MediumLayout)); }

}  // namespace fdc
