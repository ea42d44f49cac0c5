// What gw read of a floppy, against what a run wrote or a type holds: the
// read-back's differences, sector by sector, and which tracks it read whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskette/disk_medium.h"
#include "diskette/greaseweazle_formats.h"
#include "machine/drives_and_disks.h"

namespace diskette {

// Every sector `written` holds, read back in `back` with its ID and its
// data, and no other: one line for each difference, naming its track and
// Atari sector where `layout` places it. The order gw lists a track's
// sectors in is not part of what gw promises, so it is not compared.
std::vector<std::string> ReadBackDifferences(const DiskMedium& written, const DiskMedium& back,
                                             const AtariFormat& format,
                                             const machine::AtariLayout* layout);

// Sectors of a track that hold readable data with an ID of the track.
unsigned GoodSectors(const DiskMedium& medium, uint8_t cylinder, uint8_t head);

// Whether gw found any sector of the format at all: its image lists those
// it did not find as sectors with a data error.
bool FoundAnySector(const DiskMedium& medium, const AtariFormat& format);

}  // namespace diskette
