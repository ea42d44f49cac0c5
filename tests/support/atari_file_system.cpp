/*
 * Builds Atari disk images in memory for tests, in the DOS 2/MyDOS and SpartaDOS layouts with
 * 256-byte sectors. Each builder first marks the sectors of the file system itself as kept, then
 * takes file sectors from an Allocator in the order of the file list, and writes directory and
 * free counts last, when the allocation is known. The result carries the sectors and, for each
 * file, the numbers of the sectors it occupies. The SpartaDOS X variant alters a finished
 * SpartaDOS disk.
 */
#include "support/atari_file_system.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace testing_support {
namespace {

// Sector numbers on the disk start at 1. The eight directory sectors follow the VTOC directly.
constexpr uint16_t kVtoc = 360;
constexpr uint16_t kFirstDirectory = 361;
constexpr uint16_t kLastDirectory = 368;
constexpr std::size_t kSectorSize = 256;

// Stores the low byte first; bits above the sixteenth are dropped.
void PutWord(AtariSector& sector, std::size_t at, uint32_t value) {
  sector[at] = static_cast<uint8_t>(value);
  sector[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The 8 + 3 characters of a name, padded with blanks.
void PutName(AtariSector& sector, std::size_t at, const std::string& full_name) {
  // "GAME.B" becomes "GAME", four blanks, "B" and two blanks. Without a dot the extension is
  // blank, and longer parts are cut to 8 and 3 characters.
  const std::size_t dot = full_name.find('.');
  const std::string name = full_name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : full_name.substr(dot + 1);
  for (std::size_t i = 0; i < 11; ++i) {
    const std::string& part = i < 8 ? name : extension;
    const std::size_t index = i < 8 ? i : i - 8;
    sector[at + i] = static_cast<uint8_t>(index < part.size() ? part[index] : ' ');
  }
}

// File data that is neither zero nor like a file system's own sectors.
void FillData(AtariSector& sector, uint16_t number, std::size_t length) {
  // The bytes depend on the sector number, so swapped sectors show: sector 369 starts with 369 *
  // 13 + 1 = 4798, which is 190 as a byte. Bytes from `length` on stay as they were.
  for (std::size_t i = 0; i < length; ++i)
    sector[i] = static_cast<uint8_t>(number * 13 + i * 7 + 1);
}

// Hands out the free sectors from a start on, past those kept for the file
// system itself.
class Allocator {
 public:
  // `kept`: one flag for each sector from 0 to the last.
  Allocator(uint16_t first, std::vector<bool> kept) : next_(first), kept_(std::move(kept)) {}
  uint16_t Next() { return Run(1); }
  // `count` sectors in a row.
  uint16_t Run(uint16_t count) {
    for (;;) {
      // kept_ has one flag more than the disk has sectors: with 720 sectors a run of 8 may start
      // at 713 at the latest, as 713 + 8 = 721.
      if (next_ + count > kept_.size()) throw std::length_error("the test disk is full");
      uint16_t free = 0;
      while (free < count && !kept_[next_ + free]) ++free;
      if (free == count) break;
      // Goes on behind the kept sector that broke the run. The free ones before it are passed over
      // for good, since next_ never moves back.
      next_ = static_cast<uint16_t>(next_ + free + 1);
    }
    const uint16_t first = next_;
    for (uint16_t i = 0; i < count; ++i) kept_[next_++] = true;
    return first;
  }
  // True for the file system's sectors and for those handed out, so after the layout the rest are
  // the free ones.
  bool Kept(uint16_t sector) const { return kept_[sector]; }

 private:
  uint16_t next_;
  std::vector<bool> kept_;
};

}  // namespace

BuiltDisk Dos2Disk(uint16_t sectors, const std::vector<AtariFile>& files, uint16_t first_sector) {
  BuiltDisk disk{AtariSectors(sectors, AtariSector{}), {}};
  // Turns a sector number, counted from 1, into an index; 0 is not a valid argument.
  auto at = [&](uint16_t sector) -> AtariSector& { return disk.sectors[sector - 1u]; };
  // Ten bits of a link reach sector 1023; larger disks need the full 16-bit links.
  const bool wide = sectors > 1023;
  // The bitmap takes sectors / 8 + 1 bytes after a 10-byte header, rounded up to whole sectors.
  // 1040 sectors give code 3 and one VTOC sector; 5760 give 2 + 986 / 256 = 5, and the VTOC then
  // begins at 358.
  const auto code = static_cast<uint8_t>(wide ? 2 + (sectors / 8 + 266) / 256 : 2);
  // Sector 0, the boot sectors, the VTOC (MyDOS: with the sectors below it
  // that its code counts) and the directory.
  std::vector<bool> kept(sectors + 1u, false);
  for (uint16_t s = 0; s <= 3; ++s) kept[s] = true;
  const auto first_vtoc = static_cast<uint16_t>(kVtoc - std::max(0, code - 3));
  for (uint16_t s = first_vtoc; s <= kLastDirectory; ++s) kept[s] = true;
  Allocator allocator(first_sector, kept);

  for (std::size_t entry = 0; entry < files.size(); ++entry) {
    const AtariFile& file = files[entry];
    // Eight entries of 16 bytes go in each sector, so entry 9 lies in sector 362 at offset 16. The
    // directory has room for 64 entries.
    AtariSector& directory = at(static_cast<uint16_t>(kFirstDirectory + entry / 8));
    const std::size_t field = entry % 8 * 16;
    std::vector<uint16_t> chain;
    if (file.subdirectory) {
      // A subdirectory needs its eight sectors in a row, since its entry names just the first.
      // They stay zero, an empty directory.
      const uint16_t first = allocator.Run(8);
      for (uint16_t i = 0; i < 8; ++i) chain.push_back(static_cast<uint16_t>(first + i));
      directory[field] = 0x10;
    } else {
      // 253 data bytes fit in a sector: 506 bytes take two sectors, 507 take three with one byte
      // used in the last. An empty file still gets one sector.
      const uint32_t count = std::max<uint32_t>(1, (file.size + 252) / 253);
      for (uint32_t i = 0; i < count; ++i) chain.push_back(allocator.Next());
      for (std::size_t i = 0; i < chain.size(); ++i) {
        AtariSector& data = at(chain[i]);
        // A link of 0 ends the chain.
        const uint16_t next = i + 1 < chain.size() ? chain[i + 1] : 0;
        const auto used = static_cast<uint32_t>(
            i + 1 < chain.size() ? 253 : file.size - 253 * (chain.size() - 1));
        FillData(data, chain[i], used);
        if (wide) {
          data[253] = static_cast<uint8_t>(next >> 8);
        } else {
          // The file number shares this byte with the two high bits of the link: entry 2 with next
          // sector 369 (171h) gives 2 << 2 | 1 = 9, and 71h goes in the next byte.
          data[253] = static_cast<uint8_t>(entry << 2 | (next >> 8 & 3));
        }
        data[254] = static_cast<uint8_t>(next);
        data[255] = static_cast<uint8_t>(used);
      }
      // MyDOS flags each file of wide links with 04h.
      directory[field] = wide ? 0x46 : 0x42;
    }
    PutWord(directory, field + 1, static_cast<uint32_t>(chain.size()));
    PutWord(directory, field + 3, chain.front());
    PutName(directory, field + 5, file.name);
    disk.file_sectors.push_back(chain);
  }

  AtariSector& vtoc = at(kVtoc);
  const uint32_t usable = sectors - 13u;
  uint32_t free = 0;
  // Covers the sectors whose bits fit in this one VTOC sector: 246 bytes, up to sector 1967.
  for (uint32_t s = 1; s <= sectors && s < (256 - 10) * 8; ++s) {
    if (allocator.Kept(static_cast<uint16_t>(s))) continue;
    // A set bit means free, the highest bit first: sector 9 is bit 40h of byte 11.
    vtoc[10 + s / 8] |= static_cast<uint8_t>(0x80 >> (s % 8));
    ++free;
  }
  vtoc[0] = code;
  PutWord(vtoc, 1, usable);
  // An empty disk of 720 sectors has 708 unkept ones, but the usable count is 707, and the free
  // count must not exceed it.
  PutWord(vtoc, 3, std::min(free, usable));
  return disk;
}

BuiltDisk SpartaDosDisk(uint16_t sectors, const std::vector<AtariFile>& files,
                        uint16_t first_sector) {
  BuiltDisk disk{AtariSectors(sectors, AtariSector{}), {}};
  auto at = [&](uint16_t sector) -> AtariSector& { return disk.sectors[sector - 1u]; };
  // One bitmap sector covers 2048 sectors. With 720 sectors the bitmap is sector 4, the main
  // directory's map sector 5 and its data starts at 6.
  const auto bitmap_sectors = static_cast<uint16_t>((sectors + 2047) / 2048);
  const auto main_map = static_cast<uint16_t>(4 + bitmap_sectors);
  // Entries are 23 bytes long, and the directory's own header takes the place of the first.
  const uint32_t directory_size = 23 * (1 + static_cast<uint32_t>(files.size()));
  const auto directory_sectors = static_cast<uint16_t>((directory_size + 255) / 256);
  std::vector<bool> kept(sectors + 1u, false);
  for (uint16_t s = 0; s <= main_map + directory_sectors; ++s) kept[s] = true;
  Allocator allocator(first_sector, kept);

  // A file's sector maps, each followed by the data sectors it lists.
  const auto lay_out = [&](uint32_t size, std::vector<uint16_t>& laid) {
    // An empty file has no data sectors, but the loop below still gives it one map.
    const uint32_t data_count = (size + 255) / 256;
    uint16_t previous_map = 0;
    uint32_t done = 0;
    do {
      const uint16_t map = allocator.Next();
      laid.push_back(map);
      // Maps are linked both ways: the first word names the next map, the second the previous one,
      // and 0 marks either end.
      if (previous_map != 0) PutWord(at(previous_map), 0, map);
      PutWord(at(map), 2, previous_map);
      // A map lists (256 - 4) / 2 = 126 data sectors, so a file of more than 32256 bytes gets a
      // second map.
      for (std::size_t slot = 4; slot < kSectorSize && done < data_count; slot += 2, ++done) {
        const uint16_t data = allocator.Next();
        laid.push_back(data);
        FillData(at(data), data, kSectorSize);
        PutWord(at(map), slot, data);
      }
      previous_map = map;
    } while (done < data_count);
    return laid.front();
  };

  std::vector<AtariSector> entries;
  for (const AtariFile& file : files) {
    std::vector<uint16_t> laid;
    // A subdirectory holds just its own header of 23 bytes, so laid[0] is its map and laid[1] its
    // single data sector.
    const uint32_t size = file.subdirectory ? 23 : file.size;
    const uint16_t map = lay_out(size, laid);
    if (file.subdirectory) {
      // Its first entry describes it, naming the parent's map.
      AtariSector& own = at(laid[1]);
      // Clears the pattern that lay_out put there, which would otherwise look like further
      // entries.
      std::fill(own.begin(), own.end(), uint8_t{0});
      own[0] = 0x28;
      PutWord(own, 1, main_map);
      own[3] = 23;
      PutName(own, 6, file.name);
    }
    AtariSector entry{};
    entry[0] = file.subdirectory ? 0x28 : 0x08;
    PutWord(entry, 1, map);
    entry[3] = static_cast<uint8_t>(size);
    entry[4] = static_cast<uint8_t>(size >> 8);
    entry[5] = static_cast<uint8_t>(size >> 16);
    PutName(entry, 6, file.name);
    entry[17] = 24;  // 24 December 1990, 12:00:00
    entry[18] = 12;
    entry[19] = 90;
    entry[20] = 12;
    entries.push_back(entry);
    disk.file_sectors.push_back(laid);
  }

  // Put together in one piece and cut into sectors afterwards, because entries cross sector
  // borders: the eleventh file's entry starts at 23 * 11 = 253.
  std::vector<uint8_t> directory(directory_sectors * kSectorSize, 0);
  directory[0] = 0x28;
  directory[3] = static_cast<uint8_t>(directory_size);
  directory[4] = static_cast<uint8_t>(directory_size >> 8);
  const std::string main_name = "MAIN       ";
  std::copy(main_name.begin(), main_name.end(), directory.begin() + 6);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::copy(entries[i].begin(), entries[i].begin() + 23, directory.begin() + 23 * (i + 1));
  }
  for (uint16_t i = 0; i < directory_sectors; ++i) {
    const auto sector = static_cast<uint16_t>(main_map + 1 + i);
    std::copy(directory.begin() + i * kSectorSize, directory.begin() + (i + 1) * kSectorSize,
              at(sector).begin());
    // The directory is listed in a single map, from offset 4 on as for a file.
    PutWord(at(main_map), 4 + 2u * i, sector);
  }

  uint32_t free = 0;
  for (uint16_t s = 1; s <= sectors; ++s) free += allocator.Kept(s) ? 0 : 1;
  // The bitmap gets a fixed pattern, not the allocator's flags; the count worked out above goes in
  // the boot sector.
  for (uint16_t i = 0; i < bitmap_sectors; ++i) at(static_cast<uint16_t>(4 + i)).fill(0xA5);
  AtariSector& boot = at(1);
  boot[7] = 0x80;
  PutWord(boot, 9, main_map);
  PutWord(boot, 11, sectors);
  PutWord(boot, 13, free);
  // The bitmap's first sector, matching the 4 from which main_map is worked out.
  PutWord(boot, 16, 4);
  const std::string volume = "TESTDISK";
  std::copy(volume.begin(), volume.end(), boot.begin() + 22);
  boot[31] = 0;
  return disk;
}

BuiltDisk SpartaDosXDisk(uint16_t sectors, const std::vector<AtariFile>& files,
                         uint16_t first_sector) {
  BuiltDisk disk = SpartaDosDisk(sectors, files, first_sector);
  const AtariSector& boot = disk.sectors[0];
  // Follows the disk's own pointers: word 9 of the boot sector names the main map, whose first
  // slot names the first directory sector.
  const AtariSector& map = disk.sectors[(boot[9] | boot[10] << 8) - 1u];
  AtariSector& directory = disk.sectors[(map[4] | map[5] << 8) - 1u];
  // 177 entries of 23 bytes, whatever the number of files laid out. Just the recorded size
  // changes; no directory sectors are added, so the size does not tell how many entries are in
  // use.
  constexpr uint32_t kRecordedSize = 4071;
  PutWord(directory, 3, kRecordedSize);
  directory[5] = 0;
  return disk;
}

}  // namespace testing_support
