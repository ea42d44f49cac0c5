// Whether an image holds a consistent Atari file system: the DOS 2 family
// (Atari DOS 2.0D, MyDOS and their kin) or SpartaDOS. An image read in
// another order than the disk was written in often keeps its boot sector,
// and for types that agree on head 0 even its VTOC and directory, so the
// check follows every file of the directory to its last sector.
#include "driver/file_system_check.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace driver {
namespace {

using Sector = std::array<uint8_t, kAtariSectorBytes>;

constexpr FileSystemFinding kNone{};

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The sectors a file system has given out, each at most once.
class UsedSectors {
 public:
  // FALSE when the sector was given out already.
  bool Take(uint16_t sector) {
    if (used_[sector]) return false;
    used_.set(sector);
    return true;
  }

 private:
  std::bitset<65536> used_;
};

// A part of an Atari file name: letters, digits and underscores, padded
// with blanks; the name itself is never blank.
bool NamePart(const uint8_t* part, std::size_t length, bool may_be_blank) {
  bool padding = false;
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t c = part[i];
    if (c == ' ') {
      padding = true;
      continue;
    }
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (padding || !allowed) return false;
  }
  return may_be_blank || part[0] != ' ';
}

bool FileName(const uint8_t* name) {
  return NamePart(name, 8, false) && NamePart(name + 8, 3, true);
}

// --- the DOS 2 family --------------------------------------------------------

constexpr uint16_t kVtoc = 360;
constexpr uint16_t kFirstDirectorySector = 361;
constexpr uint16_t kLastDirectorySector = 368;
constexpr uint16_t kDirectoryEntries = 64;
constexpr uint16_t kEntriesPerSector = 8;
constexpr std::size_t kEntrySize = 16;
constexpr uint16_t kBootSectors = 3;
constexpr std::size_t kBitmap = 10;  // of the VTOC
// The bitmap of sector 360 reaches this far; MyDOS goes on in other sectors.
constexpr uint32_t kSectorsInVtoc = (kAtariSectorBytes - kBitmap) * 8;
constexpr uint16_t kLargestNarrowDisk = 1023;  // links of 10 bits
constexpr std::size_t kLink = 253;             // bytes 253 to 255 of a data sector
constexpr uint8_t kMostDataBytes = 253;

constexpr uint8_t kDeleted = 0x80;
constexpr uint8_t kInUse = 0x40;
constexpr uint8_t kSubdirectory = 0x10;  // MyDOS
// MyDOS: the file's links are whole sector numbers, high byte first, and
// name no file; MyDOS 4.5 on sets it on each file of a disk above 1023
// sectors, but an older one may have left files without it there.
constexpr uint8_t kWideLinks = 0x04;
constexpr uint8_t kOpenForWriting = 0x01;
// In use, locked, a subdirectory, wide links, made by DOS 2, open for writing.
constexpr uint8_t kKnownFlags = 0x77;

bool MarkedFree(const Sector& vtoc, uint32_t sector) {
  return sector < kSectorsInVtoc && (vtoc[kBitmap + sector / 8] >> (7 - sector % 8) & 1) != 0;
}

// Follows the chain of directory entry `entry` from `first`: each sector on
// the disk, given out once, in use by the VTOC, naming the file in its link
// (narrow links only: 10 bits, the file's number in the top 6). FALSE when the chain does not hold or does not have
// `count` sectors (a file open for writing may have more or fewer).
bool FollowChain(uint16_t sectors, const ImageSectors& image, const Sector& vtoc, bool wide_links,
                 uint16_t entry, uint16_t first, uint16_t count, bool open, UsedSectors& used) {
  Sector data;
  uint32_t length = 0;
  for (uint16_t sector = first; sector != 0; ++length) {
    if (sector > sectors || !used.Take(sector) || MarkedFree(vtoc, sector) ||
        !image.Read(sector, data)) {
      return false;
    }
    if (data[kLink + 2] > kMostDataBytes) return false;
    if (wide_links) {
      sector = static_cast<uint16_t>(data[kLink] << 8 | data[kLink + 1]);
    } else {
      if (data[kLink] >> 2 != entry) return false;
      sector = static_cast<uint16_t>((data[kLink] & 3) << 8 | data[kLink + 1]);
    }
  }
  return open || length == count;
}

FileSystemFinding CheckDos2(uint16_t sectors, const ImageSectors& image) {
  Sector vtoc;
  if (sectors < kLastDirectorySector || !image.Read(kVtoc, vtoc)) return kNone;
  // MyDOS counts its VTOC sectors in the code of a disk above 1023 sectors.
  const uint8_t code = vtoc[0];
  const bool large_mydos = code > 2;
  if (code < 2 || (large_mydos &&
                   (sectors <= kLargestNarrowDisk || code > 2 + (sectors / 8 + 266) / 256))) {
    return kNone;
  }
  const uint16_t usable = Word(&vtoc[1]);
  const uint16_t free = Word(&vtoc[3]);
  if (usable == 0 || usable > sectors || free > usable) return kNone;
  UsedSectors used;
  for (uint16_t sector = 0; sector <= kLastDirectorySector; ++sector) {
    if (sector > kBootSectors && sector < kVtoc) continue;
    if (MarkedFree(vtoc, sector)) return kNone;
    used.Take(sector);
  }

  FileSystemFinding broken{FileSystemState::Inconsistent,
                           large_mydos ? FileSystemKind::MyDos : FileSystemKind::Dos2};
  Sector directory;
  uint16_t files = 0;
  for (uint16_t entry = 0; entry < kDirectoryEntries; ++entry) {
    if (entry % kEntriesPerSector == 0 &&
        !image.Read(static_cast<uint16_t>(kFirstDirectorySector + entry / kEntriesPerSector),
                    directory)) {
      return kNone;
    }
    const uint8_t* fields = &directory[entry % kEntriesPerSector * kEntrySize];
    const uint8_t flags = fields[0];
    if (flags == 0) break;  // no entry follows
    if ((flags & kDeleted) != 0) continue;
    if ((flags & ~kKnownFlags) != 0 || (flags & (kInUse | kSubdirectory)) == 0 ||
        !FileName(fields + 5)) {
      return broken;
    }
    const uint16_t count = Word(fields + 1);
    const uint16_t first = Word(fields + 3);
    // Only MyDOS writes these flags.
    if ((flags & (kSubdirectory | kWideLinks)) != 0) broken.kind = FileSystemKind::MyDos;
    ++files;
    if ((flags & kSubdirectory) != 0) {
      // Eight directory sectors of its own, as the main directory has.
      for (uint32_t sector = first; sector < uint32_t{first} + 8u; ++sector) {
        if (first == 0 || sector > sectors || !used.Take(static_cast<uint16_t>(sector))) {
          return broken;
        }
      }
      continue;
    }
    if (first == 0 || !FollowChain(sectors, image, vtoc, (flags & kWideLinks) != 0, entry, first, count,
                                   (flags & kOpenForWriting) != 0, used)) {
      return broken;
    }
  }
  return {files == 0 ? FileSystemState::Empty : FileSystemState::Consistent, broken.kind};
}

// --- SpartaDOS -----------------------------------------------------------------

constexpr uint16_t kBootSector = 1;
constexpr uint8_t kSpartaMark = 0x80;  // byte 7 of the boot sector
constexpr std::size_t kFirstMapSlot = 4;
constexpr std::size_t kDirectoryEntrySize = 23;
constexpr uint8_t kEntryInUse = 0x08;
constexpr uint8_t kEntryDeleted = 0x10;
constexpr uint8_t kEntrySubdirectory = 0x20;
// Enough for a main directory of over 2800 entries.
constexpr std::size_t kMostDirectorySectors = 256;

// Walks the sector maps of one file from its first map: every map and every
// data sector between 2 and the file system's last sector and given out
// once, each map naming the one before it. Hands each data sector number to
// `each` in file order (0: none there). FALSE when that does not hold.
template <typename Each>
bool WalkMaps(uint16_t first, uint16_t last_sector, const ImageSectors& image, UsedSectors& used,
              Each each) {
  Sector map;
  uint16_t previous = 0;
  for (uint16_t sector = first; sector != 0; sector = Word(&map[0])) {
    if (sector < 2 || sector > last_sector || !used.Take(sector) || !image.Read(sector, map) ||
        Word(&map[2]) != previous) {
      return false;
    }
    for (std::size_t at = kFirstMapSlot; at < kAtariSectorBytes; at += 2) {
      const uint16_t data = Word(&map[at]);
      if (data != 0 && (data < 2 || data > last_sector || !used.Take(data))) return false;
      each(data);
    }
    previous = sector;
  }
  return true;
}

// A file of `size` bytes whose maps start at `first`: each of its sectors
// there, none missing before its end.
bool WholeFile(uint16_t first, uint32_t size, uint16_t last_sector, const ImageSectors& image,
               UsedSectors& used) {
  const uint32_t needed = (size + kAtariSectorBytes - 1) / kAtariSectorBytes;
  uint32_t slots = 0;
  bool gap = false;
  const bool walked = WalkMaps(first, last_sector, image, used, [&](uint16_t data) {
    if (slots < needed && data == 0) gap = true;
    ++slots;
  });
  return walked && !gap && slots >= needed;
}

// The bytes of a directory, taken through its data sectors.
class DirectoryBytes {
 public:
  DirectoryBytes(const ImageSectors& image, const std::array<uint16_t, kMostDirectorySectors>& data,
                 std::size_t sectors)
      : image_(image), data_(data), sectors_(sectors) {}

  // FALSE past the sectors known or when one cannot be had.
  bool Take(uint32_t offset, std::size_t length, std::array<uint8_t, kDirectoryEntrySize>& out) {
    for (std::size_t i = 0; i < length; ++i) {
      const uint32_t at = offset + static_cast<uint32_t>(i);
      const std::size_t index = at / kAtariSectorBytes;
      if (index >= sectors_) return false;
      if (index != loaded_) {
        if (!image_.Read(data_[index], sector_)) return false;
        loaded_ = index;
      }
      out[i] = sector_[at % kAtariSectorBytes];
    }
    return true;
  }

 private:
  const ImageSectors& image_;
  const std::array<uint16_t, kMostDirectorySectors>& data_;
  std::size_t sectors_;
  std::size_t loaded_ = kMostDirectorySectors;
  Sector sector_{};
};

uint32_t Size24(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

FileSystemFinding CheckSpartaDos(uint16_t sectors, const ImageSectors& image) {
  Sector boot;
  if (!image.Read(kBootSector, boot) || boot[7] != kSpartaMark) return kNone;
  const uint16_t main_map = Word(&boot[9]);
  const uint16_t last_sector = Word(&boot[11]);
  const uint16_t free = Word(&boot[13]);
  const uint16_t first_bitmap = Word(&boot[16]);
  const bool sectors_of_256 = boot[31] == 0;
  if (!sectors_of_256 || last_sector > sectors || free > last_sector || main_map < 2 ||
      main_map > last_sector || first_bitmap < 2 || first_bitmap > last_sector) {
    return kNone;
  }

  constexpr FileSystemFinding broken{FileSystemState::Inconsistent, FileSystemKind::SpartaDos};
  // The main directory's data sectors up to the first slot without one.
  UsedSectors used;
  std::array<uint16_t, kMostDirectorySectors> data{};
  std::size_t known = 0;
  bool ended = false;
  if (!WalkMaps(main_map, last_sector, image, used, [&](uint16_t sector) {
        ended = ended || sector == 0;
        if (!ended && known < data.size()) data[known++] = sector;
      })) {
    return broken;
  }
  // The first entry describes the directory itself: bytes 3 to 5 its size.
  // SpartaDOS X may record more than its maps hold (4071 bytes of a
  // directory of one sector), and SpartaDOS goes by the maps, so does the
  // check: the entries are those within both the size and the sectors.
  DirectoryBytes directory(image, data, known);
  std::array<uint8_t, kDirectoryEntrySize> entry{};
  if (!directory.Take(0, kDirectoryEntrySize, entry)) return broken;
  const uint32_t size =
      std::min<uint32_t>(Size24(&entry[3]), static_cast<uint32_t>(known * kAtariSectorBytes));
  uint16_t files = 0;
  for (uint32_t at = kDirectoryEntrySize; at + kDirectoryEntrySize <= size;
       at += kDirectoryEntrySize) {
    if (!directory.Take(at, kDirectoryEntrySize, entry)) return broken;
    const uint8_t status = entry[0];
    if (status == 0) break;  // no entry follows
    if ((status & kEntryDeleted) != 0) continue;
    if ((status & kEntryInUse) == 0 || !FileName(&entry[6])) return broken;
    // A subdirectory's size is as loose as the main directory's: only its
    // maps are held to account.
    const uint32_t file_size = (status & kEntrySubdirectory) != 0 ? 0 : Size24(&entry[3]);
    if (file_size > uint32_t{last_sector} * kAtariSectorBytes ||
        !WholeFile(Word(&entry[1]), file_size, last_sector, image, used)) {
      return broken;
    }
    ++files;
  }
  return {files == 0 ? FileSystemState::Empty : FileSystemState::Consistent,
          FileSystemKind::SpartaDos};
}

// --- the files and their sectors --------------------------------------------------

// "NAME.EXT" from the 8 + 3 bytes of a directory entry.
std::string NameOf(const uint8_t* bytes) {
  const auto part = [](const uint8_t* from, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      const uint8_t c = from[i];
      text += c > ' ' && c < 0x7F ? static_cast<char>(c) : c == ' ' ? ' ' : '?';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  const std::string extension = part(bytes + 8, 3);
  return part(bytes, 8) + (extension.empty() ? "" : "." + extension);
}

// A DOS 2 chain from `first`, whatever its links say of the file.
std::vector<uint16_t> ChainOf(uint16_t sectors, const ImageSectors& image, bool wide_links,
                              uint16_t first) {
  std::vector<uint16_t> chain;
  UsedSectors visited;
  Sector data;
  for (uint16_t sector = first; sector != 0 && sector <= sectors && visited.Take(sector);) {
    chain.push_back(sector);
    if (!image.Read(sector, data)) break;
    sector = wide_links ? static_cast<uint16_t>(data[kLink] << 8 | data[kLink + 1])
                        : static_cast<uint16_t>((data[kLink] & 3) << 8 | data[kLink + 1]);
  }
  return chain;
}

std::vector<FileSectors> Dos2Files(uint16_t sectors, const ImageSectors& image) {
  std::vector<FileSectors> files;
  Sector directory;
  for (uint16_t entry = 0; entry < kDirectoryEntries; ++entry) {
    if (entry % kEntriesPerSector == 0 &&
        !image.Read(static_cast<uint16_t>(kFirstDirectorySector + entry / kEntriesPerSector),
                    directory)) {
      break;
    }
    const uint8_t* fields = &directory[entry % kEntriesPerSector * kEntrySize];
    const uint8_t flags = fields[0];
    if (flags == 0) break;
    if ((flags & kDeleted) != 0 || (flags & (kInUse | kSubdirectory)) == 0) continue;
    const uint16_t first = Word(fields + 3);
    FileSectors file{NameOf(fields + 5), {}};
    if ((flags & kSubdirectory) != 0) {
      for (uint32_t sector = first; first != 0 && sector < first + 8u && sector <= sectors;
           ++sector) {
        file.sectors.push_back(static_cast<uint16_t>(sector));
      }
    } else {
      file.sectors = ChainOf(sectors, image, (flags & kWideLinks) != 0, first);
    }
    files.push_back(std::move(file));
  }
  return files;
}

// The maps of a SpartaDOS file from `first` and the data sectors they list.
std::vector<uint16_t> MapsAndDataOf(uint16_t last_sector, const ImageSectors& image,
                                    uint16_t first, std::vector<uint16_t>* data) {
  std::vector<uint16_t> listed;
  UsedSectors visited;
  Sector map;
  for (uint16_t sector = first;
       sector >= 2 && sector <= last_sector && visited.Take(sector) && image.Read(sector, map);
       sector = Word(&map[0])) {
    listed.push_back(sector);
    for (std::size_t at = kFirstMapSlot; at < kAtariSectorBytes; at += 2) {
      const uint16_t number = Word(&map[at]);
      if (number < 2 || number > last_sector) continue;
      listed.push_back(number);
      if (data != nullptr) data->push_back(number);
    }
  }
  return listed;
}

std::vector<FileSectors> SpartaDosFiles(const ImageSectors& image) {
  std::vector<FileSectors> files;
  Sector boot;
  if (!image.Read(kBootSector, boot)) return files;
  const uint16_t last_sector = Word(&boot[11]);
  std::vector<uint16_t> directory_data;
  MapsAndDataOf(last_sector, image, Word(&boot[9]), &directory_data);
  directory_data.resize(std::min(directory_data.size(), kMostDirectorySectors));
  std::array<uint16_t, kMostDirectorySectors> data{};
  std::copy(directory_data.begin(), directory_data.end(), data.begin());
  DirectoryBytes directory(image, data, directory_data.size());
  std::array<uint8_t, kDirectoryEntrySize> entry{};
  if (!directory.Take(0, kDirectoryEntrySize, entry)) return files;
  // The entries within both the directory's size and its sectors, as the check takes them.
  const uint32_t size = std::min<uint32_t>(
      Size24(&entry[3]), static_cast<uint32_t>(directory_data.size() * kAtariSectorBytes));
  for (uint32_t at = kDirectoryEntrySize;
       at + kDirectoryEntrySize <= size && directory.Take(at, kDirectoryEntrySize, entry);
       at += kDirectoryEntrySize) {
    const uint8_t status = entry[0];
    if (status == 0) break;
    if ((status & kEntryDeleted) != 0 || (status & kEntryInUse) == 0) continue;
    files.push_back(
        {NameOf(&entry[6]), MapsAndDataOf(last_sector, image, Word(&entry[1]), nullptr)});
  }
  return files;
}

}  // namespace

std::vector<FileSectors> ListFileSectors(uint16_t sectors, const ImageSectors& image) {
  const FileSystemFinding found = FindFileSystem(sectors, image);
  if (found.state == FileSystemState::None) return {};
  return found.kind == FileSystemKind::SpartaDos ? SpartaDosFiles(image)
                                                 : Dos2Files(sectors, image);
}

FileSystemFinding FindFileSystem(uint16_t sectors, const ImageSectors& image) {
  const FileSystemFinding sparta = CheckSpartaDos(sectors, image);
  if (sparta.state != FileSystemState::None) return sparta;
  return CheckDos2(sectors, image);
}

std::string_view FileSystemName(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Dos2: return "DOS 2";
    case FileSystemKind::MyDos: return "MyDOS";
    case FileSystemKind::SpartaDos: return "SpartaDOS";
  }
  return "DOS 2";
}

}  // namespace driver
