// Tracks of an earlier disk that a disk file keeps where a write run
// formatted none, as a real floppy keeps them: a smaller disk written over a
// larger one leaves the larger one's other tracks. Named once after the
// write run, since a copy of the disk file onto a floppy takes them along.
#include "driver/earlier_disk.h"

#include <string>

#include "floppy/drive_types.h"
#include "floppy/module_state.h"

namespace driver {

std::string TracksBeyond(const machine::RecordedLayout& layout, uint16_t cylinders, uint16_t heads) {
  std::string tracks;
  for (uint16_t head = 0; head < layout.heads; ++head) {
    const uint16_t from = head < heads ? cylinders : 0;
    if (from >= layout.cylinders) continue;
    tracks += (tracks.empty() ? "" : " and ") + std::string("cylinders ") + std::to_string(from) +
              " to " + std::to_string(layout.cylinders - 1) + " of side " + std::to_string(head);
  }
  return tracks;
}

std::string EarlierTracksNote(const std::optional<machine::RecordedLayout>& layout,
                              const std::string& disk, floppy::AtariDriveType type) {
  if (!layout) return "";
  const floppy::DiskConfig config = floppy::DiskConfigOf(type);
  const std::string tracks = TracksBeyond(*layout, config.tracks_per_side, config.sides);
  if (tracks.empty()) return "";
  return "the disk file " + disk + " still holds " + tracks + " of an earlier disk, which type " +
         std::to_string(type) +
         " does not write; to start from an empty disk, remove the disk file and write again";
}

}  // namespace driver
