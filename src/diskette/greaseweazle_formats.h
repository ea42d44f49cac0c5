// The Atari disk formats as gw is told them: a diskdefs file (gw's
// --diskdefs) with one format for each geometry of the Atari drive types,
// so that gw knows what a track must hold and retries a sector it misses.
// The drive types are the floppy module's; what this side needs of them
// comes down from main as machine::AtariLayout values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/drives_and_disks.h"
#include "machine/pc_drive_kinds.h"

namespace diskette {

struct AtariFormat {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors_per_track = 0;
  machine::DataRate rate = machine::DataRate::Kbps250;  // at 300 rpm, as gw counts
  friend bool operator==(const AtariFormat&, const AtariFormat&) = default;
};

// The format of a type's layout.
AtariFormat FormatOf(const machine::AtariLayout& layout);

// Recorded at 250 or 300 kbps, not at the high density's 500.
bool IsDoubleDensity(const AtariFormat& format);

// The format's name in the diskdefs file: "atari.180k" and so on.
std::string FormatName(const AtariFormat& format);

// The diskdefs file of the formats, each geometry once, in their order.
std::string DiskdefsText(const std::vector<machine::AtariLayout>& types);

}  // namespace diskette
