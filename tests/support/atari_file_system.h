// Small Atari disks built from the published layouts of their file systems,
// for the tests of the file-system check and of the notes after a read: a
// DOS 2 disk (MyDOS's wide links, flag 04h, above 1023 sectors) and a SpartaDOS
// disk, each with the files asked for, laid one after the other from a given
// sector on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Sector s at index s - 1, 256 bytes each; an image file keeps only the
// first 128 bytes of sectors 1 to 3, and the builders use no more there.
using AtariSector = std::array<uint8_t, 256>;
using AtariSectors = std::vector<AtariSector>;

struct AtariFile {
  std::string name;           // "NAME.EXT", upper case
  uint32_t size;              // in bytes
  bool subdirectory = false;  // MyDOS: eight directory sectors; SpartaDOS: a directory file
};

// The sectors the builders gave each file, in file order (for SpartaDOS its
// sector map first), so that a test can damage one.
struct BuiltDisk {
  AtariSectors sectors;
  std::vector<std::vector<uint16_t>> file_sectors;
};

// VTOC at 360, directory at 361 to 368, each file a chain from
// `first_sector` on, past the sectors DOS keeps for itself. Above 1023
// sectors, as MyDOS 4.5 lays it: the VTOC code counts the VTOC's sectors,
// and each file, flagged 46h, links by whole sector numbers.
BuiltDisk Dos2Disk(uint16_t sectors, const std::vector<AtariFile>& files, uint16_t first_sector);

// Boot sector fields, the bitmap from sector 4, the main directory's map
// and its data after it, and each file its sector maps and their data from
// `first_sector` on.
BuiltDisk SpartaDosDisk(uint16_t sectors, const std::vector<AtariFile>& files,
                        uint16_t first_sector);
// As SpartaDOS X leaves it: the main directory's own entry gives 4071 bytes
// while its map lists the sectors it needs.
BuiltDisk SpartaDosXDisk(uint16_t sectors, const std::vector<AtariFile>& files,
                         uint16_t first_sector);

}  // namespace testing_support
