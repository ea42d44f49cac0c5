// The read run: every track of the disk into a new ATR image. The image is
// made as a new file beside the one named and takes that name only once the
// whole disk is in it, so that a run that fails or is broken off leaves an
// earlier file of that name as it was. A device or pipe named as the image
// is written in place and never deleted. The disk being read is never the
// image's place (the file services refuse it).
#include <algorithm>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/file_replacement.h"
#include "machine/termination.h"

namespace driver {
namespace {

// The unfinished image, for the termination procedure of a broken-off run.
machine::FileHandle image_file = machine::kNoFile;
machine::FileReplacement replacement;
bool in_place = false;
machine::TerminationProcedure replaced_termination = nullptr;

void DropUnfinishedImage() {
  if (in_place && image_file != machine::kNoFile) machine::CloseFile(image_file);
  if (!in_place) replacement.Discard();
  image_file = machine::kNoFile;
}

void ReadRunTermination() {
  DropUnfinishedImage();
  if (replaced_termination != nullptr) replaced_termination();
}

void EndRun() {
  machine::InstallTermination(replaced_termination);
  replaced_termination = nullptr;
}

bool FailRun(const char* message) {
  machine::WriteLine();
  machine::WriteLine(message);
  DropUnfinishedImage();
  EndRun();
  return false;
}

bool WriteSlots(uint16_t first_slot, uint32_t count) {
  return machine::WriteFile(image_file, TrackBuffer().data() + uint32_t{first_slot} * kSlotSize,
                             count);
}

// Track 0 keeps only the first half of each of its three boot sectors.
bool WriteTrackToImage(uint16_t track, uint16_t sectors_per_track) {
  if (track != 0) return WriteSlots(0, uint32_t{kSlotSize} * sectors_per_track);
  for (uint16_t slot = 0; slot < kShortBootSectors; ++slot) {
    if (!WriteSlots(slot, kShortBootBytes)) return false;
  }
  return WriteSlots(kShortBootSectors,
                    uint32_t{kSlotSize} * (sectors_per_track - kShortBootSectors));
}

// Whether the type reads every track recorded, with its sectors per track,
// at its rate.
bool ReadsWhole(floppy::AtariDriveType type, const RecordedLayout& layout) {
  const floppy::DiskConfig config = floppy::DiskConfigOf(type);
  return config.tracks_per_side >= layout.cylinders && config.sides >= layout.heads &&
         config.sectors_per_track == layout.sectors_per_track && layout.rate &&
         floppy::RecordedAtRate(type, *layout.rate);
}

std::string TypeList(const std::string& list, floppy::AtariDriveType type) {
  return list + (list.empty() ? "" : ", ") + std::to_string(type);
}

// A disk file may hold more than the type reads: a second side, cylinders
// beyond its tracks. The types that read all of it are those of the
// smallest disk with its sectors per track and rate: its own format.
void NoteTracksNotRead(const LayoutLookup& recorded_layout) {
  if (!recorded_layout) return;
  const uint8_t drive = run_settings.use_drive_b ? 1 : 0;
  const auto found = recorded_layout(drive);
  if (!found) return;
  const RecordedLayout& layout = *found;
  const floppy::DiskConfig read_with = floppy::DiskConfigOf(run_settings.drive_type);
  if (read_with.tracks_per_side >= layout.cylinders && read_with.sides >= layout.heads) return;
  uint32_t smallest = UINT32_MAX;
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout)) {
      smallest = std::min(smallest, DiskSectors(floppy::DiskConfigOf(type)));
    }
  }
  std::string covering;
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    if (ReadsWhole(type, layout) && DiskSectors(floppy::DiskConfigOf(type)) == smallest) {
      covering = TypeList(covering, type);
    }
  }
  std::string note = std::string("the disk in drive ") + machine::DriveLetter(drive) +
                     ": is recorded on " + std::to_string(layout.cylinders) + " cylinders and " +
                     std::to_string(layout.heads) + (layout.heads == 1 ? " side" : " sides") +
                     ", more than type " + std::to_string(run_settings.drive_type) + " reads; ";
  note += covering.empty() ? "no drive type reads all of it"
                           : "the types that read all of it: " + covering;
  machine::ReportProblem(note);
}

}  // namespace

bool ReadDiskToImage(const std::string& name, const LayoutLookup& recorded_layout) {
  in_place = machine::IsSpecialFile(name);
  image_file = in_place ? machine::CreateFile(name) : replacement.Begin(name);
  if (image_file == machine::kNoFile) {
    machine::WriteText("error creating file ");
    WriteQuoted(name);
    machine::WriteLine();
    return false;
  }
  replaced_termination = machine::InstallTermination(ReadRunTermination);

  const uint16_t sectors_per_track = floppy::GetSectorsPerTrack();
  const uint16_t tracks_per_side = floppy::GetTracksPerSide();
  const uint16_t sides = floppy::GetSides();
  const auto total_tracks = static_cast<uint16_t>(sides * tracks_per_side);
  if (!StoreAtrHeader(image_file, static_cast<uint16_t>(sectors_per_track * total_tracks))) {
    return FailRun("error writing ATR-file!");
  }
  if (run_settings.verbose) WriteTrackPlan("read", total_tracks, sectors_per_track, sides, "sides");
  machine::WriteText("Reading: ");
  WriteQuoted(name);
  machine::WriteLine();
  StartProgress();
  for (uint16_t track = 0; track < total_tracks; ++track) {
    floppy::ReadTrack(track, track_buffer, kTrackBufferSize);
    if (!floppy::operation_ok) return FailRun("error reading track - aborting!");
    if (!WriteTrackToImage(track, sectors_per_track)) return FailRun("error writing ATR-file!");
    UpdateProgress(static_cast<uint16_t>(track + 1), total_tracks);
  }
  if (in_place) machine::CloseFile(image_file);
  image_file = machine::kNoFile;
  if (!in_place && !replacement.Commit()) return FailRun("error writing ATR-file!");
  EndRun();
  machine::WriteLine();
  machine::WriteLine();
  machine::WriteLine("successfully created image!");
  NoteTracksNotRead(recorded_layout);
  return true;
}

}  // namespace driver
