// The Atari disk formats as gw is told them: a diskdefs file (gw's
// --diskdefs) with one format for each geometry of the Atari drive types,
// so that gw knows what a track must hold and retries a sector it misses.
// The drive types are the floppy module's; main lends what this side needs
// of them, as the layers below the driver cannot see them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc_drive_kinds.h"

namespace diskette {

struct AtariFormat {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors_per_track = 0;
  machine::DataRate rate = machine::DataRate::Kbps250;  // at 300 rpm, as gw counts
  friend bool operator==(const AtariFormat&, const AtariFormat&) = default;
};

// Where an Atari sector lies: its linear track and its number.
struct AtariPlace {
  uint16_t track;
  uint16_t sector;
};

struct AtariView {
  std::vector<AtariFormat> formats;       // of every drive type, in type order
  std::function<AtariFormat()> in_force;  // of the type the run configured
  // The Atari sector whose ID is (cylinder, head, sector) under the type in
  // force; nothing for an ID the type does not have.
  std::function<std::optional<AtariPlace>(uint8_t cylinder, uint8_t head, uint8_t sector)> place;
  std::function<bool()> debugging;  // at -d: gw's own lines are shown as they come
};

// Lent once by main, before the run.
void LendAtariView(AtariView view);
const AtariView& LentAtariView();

// Recorded at 250 or 300 kbps, not at the high density's 500.
bool IsDoubleDensity(const AtariFormat& format);

// The format's name in the diskdefs file: "atari.180k" and so on.
std::string FormatName(const AtariFormat& format);

// The diskdefs file of the formats, each geometry once, in their order.
std::string DiskdefsText(const std::vector<AtariFormat>& formats);

}  // namespace diskette
