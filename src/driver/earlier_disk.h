// Tracks of an earlier disk that a disk file keeps where a write run
// formatted none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "floppy/module_state.h"
#include "machine/drives_and_disks.h"

namespace driver {

// The tracks of a disk file beyond the cylinders and heads from 0 given, as
// the notes name them ("cylinders 0 to 39 of side 1"); "" when none.
std::string TracksBeyond(const machine::RecordedLayout& layout, uint16_t cylinders,
                         uint16_t heads);
// After a write run, given the disk file's layout before it was saved, the
// note for standard error: the tracks of an earlier disk that the type did
// not write; "" when none or not known.
std::string EarlierTracksNote(const std::optional<machine::RecordedLayout>& layout,
                              const std::string& disk, floppy::AtariDriveType type);

}  // namespace driver
