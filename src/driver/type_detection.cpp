// --detect. A disk file records its cylinders, sides, sectors a track and
// rate, which give the format; the types of a format read the same sectors,
// each in its own order. The disk is read once with the first of them into
// memory, and by the floppy module's own sector addressing that image gives
// the image each other type would have read; a type fits when its image
// holds a whole file system and the sector numbers on side 1, where they
// show an order, are in its own. Where no file system tells, the order
// alone tells when only one type of the format lays it.
#include "driver/type_detection.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/file_system_check.h"
#include "driver/read_notes.h"
#include "driver/track_buffer.h"
#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "floppy/track_operations.h"
#include "machine/console.h"

namespace driver {
namespace {

using floppy::AtariDriveType;
using floppy::LayoutOf;

// The disk as read with one type, whole sectors in memory; as an image
// keeps them, sectors 1 to 3 with their first 128 bytes.
class DiskInMemory : public ImageSectors {
 public:
  explicit DiskInMemory(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const override {
    const std::size_t offset = (sector - std::size_t{1}) * kAtariSectorBytes;
    if (sector == 0 || offset + kAtariSectorBytes > bytes_.size()) return false;
    const std::size_t length = sector <= 3 ? kAtariSectorBytes / 2 : kAtariSectorBytes;
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    std::fill(std::copy_n(from, length, bytes.begin()), bytes.end(), uint8_t{0});
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Every track read with `type`, silently; a track that fails keeps zeros
// where it was not read whole.
std::vector<uint8_t> ReadDisk(AtariDriveType type) {
  const floppy::DiskConfig config = floppy::DiskConfigOf(type);
  const std::size_t track_bytes = std::size_t{config.sectors_per_track} * kAtariSectorBytes;
  const auto tracks = static_cast<uint16_t>(config.tracks_per_side * config.sides);
  std::vector<uint8_t> bytes(track_bytes * tracks, 0);
  for (uint16_t track = 0; track < tracks; ++track) {
    floppy::ReadTrack(track, track_buffer, kTrackBufferSize);
    if (!floppy::operation_ok) continue;
    std::copy_n(TrackBuffer().begin(), track_bytes,
                bytes.begin() + static_cast<std::ptrdiff_t>(track * track_bytes));
  }
  // Only the run's own reads count in its account.
  floppy::sectors_not_read_at_once.clear();
  return bytes;
}

// "1", "1 and 4", "1, 4 and 7".
std::string TypeList(const std::vector<AtariDriveType>& types) {
  std::string list;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) list += i + 1 == types.size() ? " and " : ", ";
    list += std::to_string(types[i]);
  }
  return list;
}

std::string OptionList(const std::vector<AtariDriveType>& types) {
  std::string list;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) list += i + 1 == types.size() ? " or " : ", ";
    list += "-f" + std::to_string(types[i]);
  }
  return list;
}

std::string OrderName(AtariDriveType type) {
  switch (LayoutOf(type).sector_mapping) {
    case floppy::SectorMapping::TrackFirst: return "track-first";
    case floppy::SectorMapping::HeadFirst: return "head-first";
    case floppy::SectorMapping::XF551: return "XF551";
  }
  return "";
}

std::string Format(const machine::RecordedLayout& layout) {
  return std::to_string(layout.cylinders) + " cylinders, " + std::to_string(layout.heads) +
         (layout.heads == 1 ? " side" : " sides") + " and " +
         std::to_string(layout.sectors_per_track) + " sectors a track";
}

bool Has(const std::vector<AtariDriveType>& types, AtariDriveType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::string Letter(uint8_t drive) { return std::string(1, machine::DriveLetter(drive)) + ":"; }

std::optional<DetectedType> Refuse(const std::string& why) {
  machine::ReportProblem(why);
  return std::nullopt;
}

}  // namespace

std::optional<DetectedType> DetectType(uint8_t drive, const machine::PcDrives& drives) {
  const std::string disk = "the disk in drive " + Letter(drive);
  switch (drives.DiskIn(drive).kind) {
    case machine::DiskKind::File:
      break;
    case machine::DiskKind::FloppyDrive:
      return Refuse("--detect takes the type from a disk file's recorded layout, which a floppy "
                    "drive does not give; read " + disk + " with -fX");
    case machine::DiskKind::Greaseweazle:
      return Refuse("--detect does not yet read the layout of a disk on a Greaseweazle drive; "
                    "read " + disk + " with -fX");
    case machine::DiskKind::None:
      return Refuse("--detect needs a disk, and drive " + Letter(drive) + " has none");
  }
  const std::optional<machine::RecordedLayout> recorded = drives.LayoutOf(drive);
  if (!recorded || recorded->cylinders == 0) {
    return Refuse("--detect takes the type from the disk, and " + disk + " holds no track");
  }
  const machine::RecordedLayout layout = LastWritten(*recorded);
  const std::vector<AtariDriveType> types = TypesOfFormat(layout);
  if (types.empty()) {
    return Refuse(disk + " is recorded on " + Format(layout) +
                  ", which no drive type reads whole; --detect cannot tell its type");
  }
  if (types.size() == 1) {
    return DetectedType{types[0], "its format, " + Format(layout) + ", is type " +
                                      std::to_string(types[0]) + "'s alone"};
  }

  // The types whose order side 1 shows; all of them where it shows none.
  std::vector<AtariDriveType> in_order;
  for (const AtariDriveType type : types) {
    if (Head1OrderOf(LayoutOf(type), layout)) in_order.push_back(type);
  }
  const bool order_known = !in_order.empty();
  if (!order_known) in_order = types;

  // The types whose reading gives a whole file system, when the drive takes them.
  std::vector<AtariDriveType> whole;
  FileSystemKind kind = FileSystemKind::Dos2;
  if (floppy::IsCompatible(types[0]) && floppy::ConfigureDrive(types[0])) {
    const DiskInMemory read(ReadDisk(types[0]));
    const auto sectors = static_cast<uint16_t>(DiskSectors(floppy::DiskConfigOf(types[0])));
    for (const AtariDriveType type : types) {
      const FileSystemFinding found = FindFileSystemAsRead(sectors, read, types[0], type);
      if (found.state != FileSystemState::Consistent) continue;
      whole.push_back(type);
      kind = found.kind;
    }
  }
  std::vector<AtariDriveType> fitting;
  for (const AtariDriveType type : whole) {
    if (Has(in_order, type)) fitting.push_back(type);
  }

  const std::string file_system = std::string(FileSystemName(kind)) + " file system";
  const std::string order =
      in_order.size() == 1 ? OrderName(in_order[0]) + " order"
                           : "the order of types " + TypeList(in_order);
  if (fitting.size() == 1) {
    const AtariDriveType type = fitting[0];
    std::string evidence;
    if (order_known && in_order.size() == 1) {
      evidence = "its side 1 sector numbers are in " + order + " and its " + file_system +
                 " is whole in that order";
    } else if (order_known) {
      evidence = "its side 1 sector numbers are in " + order + ", and its " + file_system +
                 " is whole only as type " + std::to_string(type) + " reads it";
    } else {
      evidence = "its " + file_system + " is whole only as type " + std::to_string(type) +
                 " reads it";
    }
    return DetectedType{type, evidence};
  }
  if (fitting.empty() && whole.empty() && order_known && in_order.size() == 1) {
    return DetectedType{in_order[0], "its side 1 sector numbers are in " + order +
                                         ", which no other type of its format lays"};
  }

  // No single type: the candidates, and what would have told them apart.
  std::vector<AtariDriveType> candidates = fitting.empty() ? in_order : fitting;
  std::string why;
  if (fitting.size() > 1) {
    why = "its " + file_system + " is whole as each of them reads it";
  } else if (!whole.empty()) {
    why = "its side 1 sector numbers are in " + order + ", but its " + file_system +
          " is whole only as type" + (whole.size() == 1 ? " " : "s ") + TypeList(whole) +
          (whole.size() == 1 ? " reads it" : " read it");
    candidates = types;
  } else if (order_known) {
    why = "its side 1 sector numbers are in the order of each, and no file system tells them "
          "apart";
  } else {
    why = "its side 1 shows no order of theirs, and no file system tells them apart";
  }
  return Refuse(disk + " fits types " + TypeList(candidates) + ": " + why +
                "; --detect cannot choose: read it with " + OptionList(candidates));
}

}  // namespace driver
