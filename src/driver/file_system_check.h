// Whether an image holds a consistent Atari file system: the DOS 2 family
// or SpartaDOS.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pc_drive_kinds.h"

namespace driver {

using machine::kAtariSectorBytes;

// The sectors of an image, as the file-system check reads them.
class ImageSectors {
 public:
  virtual ~ImageSectors() = default;
  // Sector s, from 1, into `bytes`: of sectors 1 to 3 the 128 bytes an image
  // keeps, then zeros. FALSE when it cannot be had.
  virtual bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const = 0;
};

enum class FileSystemKind : uint8_t { Dos2, MyDos, SpartaDos };
enum class FileSystemState : uint8_t {
  None,          // no marks of a file system
  Empty,         // a file system without a file, which tells nothing of the order
  Inconsistent,  // the marks of one, whose directory, chains or maps do not hold
  Consistent,    // one with files, each of them whole
};
struct FileSystemFinding {
  FileSystemState state = FileSystemState::None;
  FileSystemKind kind = FileSystemKind::Dos2;
  friend bool operator==(const FileSystemFinding&, const FileSystemFinding&) = default;
};
// Which Atari file system an image of `sectors` sectors holds, looked at past
// its boot sector and VTOC: the DOS 2 family's directory and the chains of
// its files, SpartaDOS's main directory, its entries and their sector maps.
FileSystemFinding FindFileSystem(uint16_t sectors, const ImageSectors& image);
// A file of an image's main directory and the sectors it lies on, in file
// order: for SpartaDOS its sector maps among them, for a MyDOS
// subdirectory its eight directory sectors.
struct FileSectors {
  std::string name;  // "NAME.EXT", "NAME"; a byte no name holds as '?'
  std::vector<uint16_t> sectors;
  friend bool operator==(const FileSectors&, const FileSectors&) = default;
};
// The files of the main directory of the file system FindFileSystem finds,
// none where it finds none. Also of a damaged one: each chain or map is
// followed as far as it leads, to the sector that leaves the disk or comes
// again, so that a file lists the damaged sector its chain reaches.
std::vector<FileSectors> ListFileSectors(uint16_t sectors, const ImageSectors& image);
// As the notes name it: "DOS 2", "MyDOS", "SpartaDOS".
std::string_view FileSystemName(FileSystemKind kind);

}  // namespace driver
