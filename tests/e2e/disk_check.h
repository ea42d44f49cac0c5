// Checks of a disk image written by the program against the tests' own idea
// of the layout, each giving the first difference it finds ("" when none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "e2e/atari_disk.h"
#include "support/imd_file.h"

namespace e2e {

// The bytes Atari sector s should hold, as the image gives them.
using SectorSource = std::function<Bytes(uint16_t sector)>;

// The tracks of Atari sectors `first` to `last` there, their sectors laid
// out in the type's format order, and each of those Atari sectors holding the
// source's bytes inverted. Without a range: the whole disk.
std::string CheckDisk(const testing_support::ImdImage& disk, const DriveType& type,
                      const SectorSource& source, uint16_t first, uint16_t last);
std::string CheckDisk(const testing_support::ImdImage& disk, const DriveType& type,
                      const SectorSource& source);

// The test sectors as an image in the short layout brings them to the disk:
// sectors 1 to 3 with only their first 128 bytes, the rest zero.
Bytes ShortLayoutSector(uint16_t sector);

}  // namespace e2e
