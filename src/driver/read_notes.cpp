// What the read run says on standard error once the image is made, about a
// type that did not fit the disk: one that reads less than the disk file
// holds, and one of the right format that reads its sectors in another
// order than the disk was written in. The types of one format read the same
// sectors, each in its own order, so the image read with one of them gives,
// by the floppy module's own sector addressing, the image each other would
// have read.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "driver/driver.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace driver {
namespace {

using floppy::AtariDriveType;
using floppy::DiskConfig;

uint8_t DriveInUse() { return run_settings.use_drive_b ? 1 : 0; }

bool SameFormat(const DiskConfig& a, const DiskConfig& b) {
  return a.tracks_per_side == b.tracks_per_side && a.sides == b.sides &&
         a.sectors_per_track == b.sectors_per_track;
}

// Whether the type reads every track recorded, with its sectors per track,
// at its rate.
bool ReadsWhole(AtariDriveType type, const RecordedLayout& layout) {
  const DiskConfig config = floppy::DiskConfigOf(type);
  return config.tracks_per_side >= layout.cylinders && config.sides >= layout.heads &&
         config.sectors_per_track == layout.sectors_per_track && layout.rate &&
         floppy::RecordedAtRate(type, *layout.rate);
}

std::string TypeList(const std::string& list, AtariDriveType type) {
  return list + (list.empty() ? "" : ", ") + std::to_string(type);
}

// A disk file may hold more than the type reads: a second side, cylinders
// beyond its tracks, more sectors on each track. The types that read all of
// it are those of the smallest disk with its sectors per track and rate:
// its own format.
void NoteTracksNotRead(const RecordedLayout& layout) {
  const DiskConfig read_with = floppy::DiskConfigOf(run_settings.drive_type);
  const bool more_sectors = layout.sectors_per_track > read_with.sectors_per_track;
  if (read_with.tracks_per_side >= layout.cylinders && read_with.sides >= layout.heads &&
      !more_sectors) {
    return;
  }
  uint32_t smallest = UINT32_MAX;
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout)) {
      smallest = std::min(smallest, DiskSectors(floppy::DiskConfigOf(type)));
    }
  }
  std::string covering;
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout) && DiskSectors(floppy::DiskConfigOf(type)) == smallest) {
      covering = TypeList(covering, type);
    }
  }
  std::string note = std::string("the disk in drive ") + machine::DriveLetter(DriveInUse()) +
                     ": is recorded on " + std::to_string(layout.cylinders) + " cylinders and " +
                     std::to_string(layout.heads) + (layout.heads == 1 ? " side" : " sides") +
                     (more_sectors ? " with " + std::to_string(layout.sectors_per_track) +
                                         " sectors a track"
                                   : "") +
                     ", more than type " + std::to_string(run_settings.drive_type) + " reads; ";
  note += covering.empty() ? "no drive type reads all of it"
                           : "the types that read all of it: " + covering;
  machine::ReportProblem(note);
}

// Whether the sector numbers recorded on head 1 are those the type's format
// lays around a track there, from any of them on: a copy of a real disk
// starts the track wherever its index hole was.
bool Head1OrderOf(const DiskConfig& config, const RecordedLayout& layout) {
  const uint16_t sectors = config.sectors_per_track;
  if (layout.head1_count != sectors) return false;
  for (uint16_t start = 0; start < sectors; ++start) {
    uint16_t same = 0;
    while (same < sectors && layout.head1_sectors[(start + same) % sectors] ==
                                 floppy::BiosSectorOf(config, floppy::format_order[same], 1)) {
      ++same;
    }
    if (same == sectors) return true;
  }
  return false;
}

// The image file as the read run wrote it, in the short layout.
class ImageFile : public ImageSectors {
 public:
  explicit ImageFile(machine::FileHandle file) : file_(file) {}
  bool Read(uint16_t sector, std::span<uint8_t, kSlotSize> bytes) const override {
    const uint32_t length = SectorLength(sector, true);
    std::fill(bytes.begin() + length, bytes.end(), uint8_t{0});
    machine::SeekFile(file_, SectorOffset(sector, true));
    return machine::ReadFile(file_, bytes.data(), length) == length;
  }

 private:
  machine::FileHandle file_;
};

// The image that type `other` would have read from the disk that `read`
// was read from with `read_with`, a type of the same format: its sector on
// a cylinder, head and sector number is the sector of `read` there.
class ReorderedImage : public ImageSectors {
 public:
  ReorderedImage(const ImageSectors& read, const DiskConfig& read_with, const DiskConfig& other)
      : read_(read), read_with_(read_with), other_(other) {}
  bool Read(uint16_t sector, std::span<uint8_t, kSlotSize> bytes) const override {
    if (sector == 0) return false;
    const uint16_t per_track = other_.sectors_per_track;
    const auto track = static_cast<uint16_t>((sector - 1u) / per_track);
    const auto logical = static_cast<uint8_t>((sector - 1u) % per_track + 1);
    uint8_t cylinder = 0;
    uint8_t head = 0;
    floppy::TrackToCylinderHead(other_, track, cylinder, head);
    const uint8_t number = floppy::BiosSectorOf(other_, logical, head);
    return read_.Read(floppy::AtariSectorOf(read_with_, number, cylinder, head), bytes);
  }

 private:
  const ImageSectors& read_;
  const DiskConfig& read_with_;
  const DiskConfig& other_;
};

// The image just made, opened again to be looked at; kNoFile unless it is
// still the image of `sectors` sectors the run wrote.
machine::FileHandle OpenImageAgain(const std::string& name, uint16_t sectors) {
  std::string ignored;
  const machine::FileHandle file = machine::OpenFile(name, ignored);
  if (file == machine::kNoFile) return file;
  AtrHeader header{};
  const uint32_t length = SectorOffset(sectors, true) + SectorLength(sectors, true);
  if (machine::FileLength(file) != length ||
      machine::ReadFile(file, header.data(), kAtrHeaderSize) != kAtrHeaderSize ||
      header != BuildAtrHeader(sectors)) {
    machine::CloseFile(file);
    return machine::kNoFile;
  }
  return file;
}

// Which type of the format the disk was written with, by the two signs an
// image and a disk file give: the file system the image holds in each order,
// and the order of the sector numbers on head 1. A type fits when its image
// holds a consistent file system and the order, where known, is its own; a
// note only when the type read with does not fit and exactly one other does.
void NoteOrderRead(const std::string& name, const std::optional<RecordedLayout>& layout) {
  const AtariDriveType read_type = run_settings.drive_type;
  const DiskConfig read_with = floppy::DiskConfigOf(read_type);
  const auto is_other = [&](AtariDriveType type) {
    return type != read_type && SameFormat(floppy::DiskConfigOf(type), read_with);
  };
  bool others = false;
  // The head 1 order tells something only when it is one a type lays down.
  bool order_known = layout && Head1OrderOf(read_with, *layout);
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (!is_other(type)) continue;
    others = true;
    order_known = order_known || (layout && Head1OrderOf(floppy::DiskConfigOf(type), *layout));
  }
  if (!others) return;
  const auto agrees = [&](const DiskConfig& config) {
    return !order_known || Head1OrderOf(config, *layout);
  };

  const auto sectors = static_cast<uint16_t>(DiskSectors(read_with));
  const machine::FileHandle file = OpenImageAgain(name, sectors);
  if (file == machine::kNoFile) return;
  const ImageFile image(file);
  const FileSystemFinding as_read = FindFileSystem(sectors, image);
  unsigned fits = 0;
  AtariDriveType fitting_type = 0;
  FileSystemKind fitting_kind = FileSystemKind::Dos2;
  if (as_read.state != FileSystemState::Consistent || !agrees(read_with)) {
    for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
      const DiskConfig other = floppy::DiskConfigOf(type);
      if (!is_other(type) || !agrees(other)) continue;
      const FileSystemFinding found =
          FindFileSystem(sectors, ReorderedImage(image, read_with, other));
      if (found.state != FileSystemState::Consistent) continue;
      ++fits;
      fitting_type = type;
      fitting_kind = found.kind;
    }
  }
  machine::CloseFile(file);
  if (fits != 1) return;
  const std::string fitting = "type " + std::to_string(fitting_type);
  const std::string kind = " (" + std::string(FileSystemName(fitting_kind)) + ")";
  if (as_read.state != FileSystemState::Consistent) {
    machine::ReportProblem(name + " holds no consistent Atari file system as read with type " +
                           std::to_string(read_type) + "; " + fitting + " reads one" + kind);
  } else {
    machine::ReportProblem(name + " was read with type " + std::to_string(read_type) +
                           ", but the disk's sector numbers on side 1 show " + fitting +
                           ", which reads its file system" + kind);
  }
}

}  // namespace

void NoteReadMistakes(const std::string& name, bool is_file, const LayoutLookup& recorded_layout) {
  const std::optional<RecordedLayout> layout =
      recorded_layout ? recorded_layout(DriveInUse()) : std::nullopt;
  if (layout) NoteTracksNotRead(*layout);
  // A disk of another format, or none recorded, has no order of this one.
  if (is_file && (!layout || ReadsWhole(run_settings.drive_type, *layout))) {
    NoteOrderRead(name, layout);
  }
}

}  // namespace driver
