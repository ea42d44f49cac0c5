// What the read run says on standard error about a type that did not fit
// the disk: at the first track the disk file plainly lacks, one that reads
// more than it holds; once the image is made, one that reads less than the
// disk file holds, and one of the right format that reads its sectors in
// another order than the disk was written in. Tracks an earlier disk left
// beyond those the last write run formatted count as another disk's. The
// types of one format read the same sectors, each in its own order, so the
// image read with one of them gives, by the floppy module's own sector
// addressing, the image each other would have read.
#include "driver/read_notes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/atr_header.h"
#include "driver/earlier_disk.h"
#include "driver/file_system_check.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace driver {
namespace {

using floppy::AtariDriveType;
using floppy::DriveTypeLayout;
using floppy::LayoutOf;

bool SameFormat(const DriveTypeLayout& a, const DriveTypeLayout& b) {
  return a.tracks_per_side == b.tracks_per_side && a.sides == b.sides &&
         a.sectors_per_track == b.sectors_per_track;
}

// Whether the type reads every track recorded, with its sectors per track,
// at its rate.
bool ReadsWhole(AtariDriveType type, const machine::RecordedLayout& layout) {
  const DriveTypeLayout& config = LayoutOf(type);
  return config.tracks_per_side >= layout.cylinders && config.sides >= layout.heads &&
         config.sectors_per_track == layout.sectors_per_track && layout.rate &&
         config.RecordedAtRate(*layout.rate);
}

std::string TypeList(const std::string& list, AtariDriveType type) {
  return list + (list.empty() ? "" : ", ") + std::to_string(type);
}

std::string TypesReadingAll(const machine::RecordedLayout& layout) {
  std::string covering;
  for (const AtariDriveType type : TypesOfFormat(layout)) covering = TypeList(covering, type);
  return covering;
}

std::string WhatReadsAll(const machine::RecordedLayout& layout, uint8_t drive) {
  const std::string covering = TypesReadingAll(layout);
  if (covering.empty()) return "no drive type reads all of it";
  return "the types that read all of it: " + covering + (drive == 1 ? " (with -b)" : "");
}

std::string CylindersAndSides(uint16_t cylinders, uint16_t heads) {
  return std::to_string(cylinders) + " cylinders and " + std::to_string(heads) +
         (heads == 1 ? " side" : " sides");
}

// "the disk in drive A: is recorded on 40 cylinders and 2 sides[ by its last
// write run][ with 36 sectors a track]".
std::string RecordedOn(const machine::RecordedLayout& layout, uint8_t drive, bool by_last_write,
                       bool with_sectors) {
  return std::string("the disk in drive ") + machine::DriveLetter(drive) +
         ": is recorded on " + CylindersAndSides(layout.cylinders, layout.heads) +
         (by_last_write ? " by its last write run" : "") +
         (with_sectors ? " with " + std::to_string(layout.sectors_per_track) + " sectors a track"
                       : "");
}

std::string EarlierTracks(const machine::RecordedLayout& layout) {
  if (layout.written_cylinders == 0) return "";
  return TracksBeyond(layout, layout.written_cylinders, layout.written_heads);
}

// Of those tracks, the ones the type reaches with its cylinders and sides.
std::string EarlierTracksRead(const machine::RecordedLayout& layout, const DriveTypeLayout& type) {
  machine::RecordedLayout reached = layout;
  reached.cylinders = std::min<uint16_t>(layout.cylinders, type.tracks_per_side);
  reached.heads = std::min<uint16_t>(layout.heads, type.sides);
  return EarlierTracks(reached);
}

// Whether the type reads tracks beyond those the last write run formatted
// that hold an earlier disk's.
bool ReadsEarlierTracks(AtariDriveType type, const machine::RecordedLayout& layout) {
  if (EarlierTracks(layout).empty()) return false;
  const DriveTypeLayout& config = LayoutOf(type);
  return (config.tracks_per_side > layout.written_cylinders &&
          layout.cylinders > layout.written_cylinders) ||
         (config.sides > layout.written_heads && layout.heads > layout.written_heads);
}

// A disk file may hold more than the type reads: a second side, cylinders
// beyond its tracks, more sectors on each track; tracks of an earlier disk
// are none of the disk read, and the type that reads them has read a mixed
// image.
void NoteTracksNotRead(const machine::RecordedLayout& recorded, const RunTarget& target,
                       std::vector<std::string>& notes) {
  const machine::RecordedLayout layout = LastWritten(recorded);
  const std::string earlier = EarlierTracks(recorded);
  const AtariDriveType read_type = target.type;
  const DriveTypeLayout& read_with = LayoutOf(read_type);
  const bool more_sectors = layout.sectors_per_track > read_with.sectors_per_track;
  const bool reads_less = read_with.tracks_per_side < layout.cylinders ||
                          read_with.sides < layout.heads || more_sectors;
  const std::string type = "type " + std::to_string(read_type);
  if (reads_less) {
    std::string note = RecordedOn(layout, target.drive, !earlier.empty(), more_sectors) + ", more than " + type +
                       " reads; " + WhatReadsAll(layout, target.drive);
    if (!earlier.empty()) note += "; " + earlier + " hold tracks of an earlier disk";
    notes.push_back(note);
  } else if (ReadsEarlierTracks(read_type, recorded)) {
    notes.push_back(RecordedOn(layout, target.drive, true, false) + "; " + type +
                    " read beside them " + EarlierTracksRead(recorded, read_with) +
                    ", which hold tracks of an earlier disk; " +
                    WhatReadsAll(layout, target.drive));
  } else if (!earlier.empty()) {
    notes.push_back(RecordedOn(layout, target.drive, true, false) + ", which " + type +
                    " reads; " + earlier + " hold tracks of an earlier disk");
  }
}

// The image file as the read run wrote it, in the short layout.
class ImageFile : public ImageSectors {
 public:
  explicit ImageFile(machine::FileHandle file) : file_(file) {}
  bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const override {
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
  ReorderedImage(const ImageSectors& read, const DriveTypeLayout& read_with,
                 const DriveTypeLayout& other)
      : read_(read), read_with_(read_with), other_(other) {}
  bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const override {
    if (sector == 0) return false;
    const uint16_t per_track = other_.sectors_per_track;
    const auto track = static_cast<uint16_t>((sector - 1u) / per_track);
    const auto logical = static_cast<uint8_t>((sector - 1u) % per_track + 1);
    uint8_t cylinder = 0;
    uint8_t head = 0;
    other_.TrackToCylinderHead(track, cylinder, head);
    const uint8_t number = other_.BiosSectorOf(logical, head);
    return read_.Read(read_with_.AtariSectorOf(number, cylinder, head), bytes);
  }

 private:
  const ImageSectors& read_;
  const DriveTypeLayout& read_with_;
  const DriveTypeLayout& other_;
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

// The types of the read type's format, the read type among them, whose
// order of sector numbers on head 1 the layout holds: "7", "1 and 4".
std::string TypesOfOrder(const machine::RecordedLayout& layout, AtariDriveType read_type) {
  const DriveTypeLayout& read_with = LayoutOf(read_type);
  std::string types;
  std::string last;
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    const DriveTypeLayout& config = LayoutOf(type);
    if (!SameFormat(config, read_with) || !Head1OrderOf(config, layout)) continue;
    if (!last.empty()) types += (types.empty() ? "" : ", ") + last;
    last = std::to_string(type);
  }
  return types.empty() ? last : types + " and " + last;
}

// The note of the order alone, where no file system tells which type of
// the order it is: "types 1 and 4; only a file system tells them apart".
std::string OrderNote(const std::string& name, AtariDriveType read_type, const std::string& types) {
  const bool several = types.find(" and ") != std::string::npos;
  return name + " was read with type " + std::to_string(read_type) +
         ", but the disk's sector numbers on side 1 are in the order of type" +
         (several ? "s " : " ") + types +
         (several ? "; only a file system tells them apart" : "");
}

// Which type of the format the disk was written with, by the two signs an
// image and a disk file give: the file system the image holds in each order,
// and the order of the sector numbers on head 1. A type fits when its image
// holds a consistent file system and the order, where known, is its own; a
// note when the type read with does not fit and exactly one other does.
// Where the order is another type's and no file system tells which of the
// types of that order it is, the order alone is named, unless the image as
// read holds a consistent file system that none of them reads.
void NoteOrderRead(const std::string& name, AtariDriveType read_type,
                   const std::optional<machine::RecordedLayout>& layout,
                   std::vector<std::string>& notes) {
  const DriveTypeLayout& read_with = LayoutOf(read_type);
  const auto is_other = [&](AtariDriveType type) {
    return type != read_type && SameFormat(LayoutOf(type), read_with);
  };
  bool others = false;
  // The head 1 order tells something only when it is one a type lays down.
  bool order_known = layout && Head1OrderOf(read_with, *layout);
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (!is_other(type)) continue;
    others = true;
    order_known = order_known || (layout && Head1OrderOf(LayoutOf(type), *layout));
  }
  if (!others) return;
  const auto agrees = [&](const DriveTypeLayout& config) {
    return !order_known || Head1OrderOf(config, *layout);
  };

  const auto sectors = static_cast<uint16_t>(DiskSectors(read_with.Config()));
  const machine::FileHandle file = OpenImageAgain(name, sectors);
  if (file == machine::kNoFile) return;
  const ImageFile image(file);
  const FileSystemFinding as_read = FindFileSystem(sectors, image);
  unsigned fits = 0;
  AtariDriveType fitting_type = 0;
  FileSystemKind fitting_kind = FileSystemKind::Dos2;
  if (as_read.state != FileSystemState::Consistent || !agrees(read_with)) {
    for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
      const DriveTypeLayout& other = LayoutOf(type);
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
  if (fits != 1) {
    const bool other_order = order_known && !agrees(read_with);
    if (other_order && (fits > 1 || as_read.state != FileSystemState::Consistent)) {
      notes.push_back(OrderNote(name, read_type, TypesOfOrder(*layout, read_type)));
    }
    return;
  }
  const std::string fitting = "type " + std::to_string(fitting_type);
  const std::string kind = " (" + std::string(FileSystemName(fitting_kind)) + ")";
  if (as_read.state != FileSystemState::Consistent) {
    notes.push_back(name + " holds no consistent Atari file system as read with type " +
                    std::to_string(read_type) + "; " + fitting + " reads one" + kind);
  } else {
    notes.push_back(name + " was read with type " + std::to_string(read_type) +
                    ", but the disk's sector numbers on side 1 show " + fitting +
                    ", which reads its file system" + kind);
  }
}

}  // namespace

machine::RecordedLayout LastWritten(const machine::RecordedLayout& layout) {
  if (layout.written_cylinders == 0) return layout;
  machine::RecordedLayout written = layout;
  written.cylinders = std::min(layout.cylinders, layout.written_cylinders);
  written.heads = std::min(layout.heads, layout.written_heads);
  if (written.heads < 2) written.head1_count = 0;
  return written;
}

std::vector<AtariDriveType> TypesOfFormat(const machine::RecordedLayout& layout) {
  uint32_t smallest = UINT32_MAX;
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout)) {
      smallest = std::min(smallest, DiskSectors(floppy::DiskConfigOf(type)));
    }
  }
  std::vector<AtariDriveType> types;
  for (AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout) && DiskSectors(floppy::DiskConfigOf(type)) == smallest) {
      types.push_back(type);
    }
  }
  return types;
}

bool Head1OrderOf(const DriveTypeLayout& type, const machine::RecordedLayout& layout) {
  const uint16_t sectors = type.sectors_per_track;
  if (layout.head1_count != sectors) return false;
  for (uint16_t start = 0; start < sectors; ++start) {
    uint16_t same = 0;
    while (same < sectors &&
           layout.head1_sectors[(start + same) % sectors] == type.SectorIdAt(same, 1)) {
      ++same;
    }
    if (same == sectors) return true;
  }
  return false;
}

FileSystemFinding FindFileSystemAsRead(uint16_t sectors, const ImageSectors& read,
                                       AtariDriveType read_with, AtariDriveType other) {
  if (read_with == other) return FindFileSystem(sectors, read);
  return FindFileSystem(sectors, ReorderedImage(read, LayoutOf(read_with), LayoutOf(other)));
}

std::vector<std::string> ReadMistakeNotes(const std::string& name, bool is_file,
                                          const RunTarget& target,
                                          const machine::PcDrives& drives) {
  std::vector<std::string> notes;
  const std::optional<machine::RecordedLayout> recorded = drives.LayoutOf(target.drive);
  if (recorded) NoteTracksNotRead(*recorded, target, notes);
  const std::optional<machine::RecordedLayout> layout =
      recorded ? std::optional(LastWritten(*recorded)) : std::nullopt;
  // A disk of another format, or none recorded, has no order of this one;
  // an image that holds tracks of two disks has none at all.
  if (is_file && (!layout || (ReadsWhole(target.type, *layout) &&
                              !ReadsEarlierTracks(target.type, *recorded)))) {
    NoteOrderRead(name, target.type, layout, notes);
  }
  return notes;
}

uint16_t FirstTrackNotRecorded(const RunTarget& target, const machine::PcDrives& drives) {
  const std::optional<machine::RecordedLayout> layout = drives.LayoutOf(target.drive);
  // A disk file with no track at all has its own note, from the disk.
  if (!layout || layout->cylinders == 0) return floppy::kMostTracks;
  const DriveTypeLayout& config = LayoutOf(target.type);
  if (layout->sectors_per_track < config.sectors_per_track) return 0;
  for (uint16_t track = 0; track < config.tracks_per_side * config.sides; ++track) {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    config.TrackToCylinderHead(track, cylinder, head);
    if (cylinder >= layout->cylinders || head >= layout->heads) return track;
  }
  return floppy::kMostTracks;
}

std::string TrackNotRecordedNote(const RunTarget& target, const machine::PcDrives& drives) {
  const std::optional<machine::RecordedLayout> recorded = drives.LayoutOf(target.drive);
  if (!recorded) return "";
  const machine::RecordedLayout layout = LastWritten(*recorded);
  const DriveTypeLayout& config = LayoutOf(target.type);
  return RecordedOn(layout, target.drive, !EarlierTracks(*recorded).empty(),
                    layout.sectors_per_track < config.sectors_per_track) +
         ", less than type " + std::to_string(target.type) + " reads; " +
         WhatReadsAll(layout, target.drive);
}

}  // namespace driver
