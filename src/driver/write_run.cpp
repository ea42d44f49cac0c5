// The write run: an ATR image onto the disk, track by track formatted,
// filled from the image, written and verified. The disks are saved before
// the run says it succeeded; a disk file of a run that does not finish stays
// as it was, while a real drive's disk cannot be put back: the run then says
// how far it got.
#include "driver/write_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/atr_header.h"
#include "driver/command_line.h"
#include "driver/earlier_disk.h"
#include "driver/progress.h"
#include "driver/quoted_name.h"
#include "driver/read_notes.h"
#include "driver/track_buffer.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "floppy/track_operations.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/system_error.h"
#include "machine/termination.h"

namespace driver {
namespace {

// What the termination procedure of an unfinished run needs to know.
struct Unfinished {
  const std::string* image = nullptr;
  uint8_t drive = 0;
  bool real_drive = false;
  bool started = false;  // a track has been formatted: the disk is changed
  uint16_t tracks_done = 0;
  uint16_t total_tracks = 0;
};
Unfinished unfinished;
machine::TerminationProcedure replaced_termination = nullptr;

void WriteRunTermination() {
  if (unfinished.real_drive && unfinished.started) {
    machine::ReportProblem(std::string("the disk in drive ") +
                           machine::DriveLetter(unfinished.drive) + ": holds the first " +
                           std::to_string(unfinished.tracks_done) + " of " +
                           std::to_string(unfinished.total_tracks) + " tracks of " +
                           *unfinished.image);
  }
  if (replaced_termination != nullptr) replaced_termination();
}

void RunFinished() {
  machine::InstallTermination(replaced_termination);
  replaced_termination = nullptr;
}

// Ends the run after a failed track: the message on a line of its own
// behind the counter.
bool EndRun(machine::FileHandle file, const char* message) {
  machine::WriteLine();
  machine::WriteLine(message);
  machine::CloseFile(file);
  return false;
}

void WriteSizeLine(uint16_t image_sectors, uint16_t disk_sectors) {
  machine::WriteText("         (ATR: ");
  machine::WriteNumber(image_sectors);
  machine::WriteText(" sectors, disk: ");
  machine::WriteNumber(disk_sectors);
  machine::WriteLine(" sectors)");
}

// The types whose disk takes the whole image, smallest disk first: the
// image's own size comes before the larger ones it would leave partly empty.
std::string TypesTakingAll(uint16_t image_sectors) {
  std::string types;
  uint32_t done_up_to = 0;
  for (;;) {
    uint32_t next = UINT32_MAX;
    for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
      const uint32_t sectors = DiskSectors(floppy::DiskConfigOf(type));
      if (sectors >= image_sectors && sectors > done_up_to) next = std::min(next, sectors);
    }
    if (next == UINT32_MAX) return types;
    std::string group;
    std::string_view size_name;
    for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
      if (DiskSectors(floppy::DiskConfigOf(type)) != next) continue;
      group += (group.empty() ? "" : ", ") + std::to_string(type);
      size_name = floppy::DiskSizeName(type);
    }
    types += (types.empty() ? "" : "; ") + group + " (" + std::string(size_name) + ")";
    done_up_to = next;
  }
}

void NameTypesTakingAll(const std::string& name, floppy::AtariDriveType type, uint16_t image_sectors,
                        uint16_t disk_sectors) {
  const std::string types = TypesTakingAll(image_sectors);
  machine::ReportProblem(name + " holds " + std::to_string(image_sectors) + " sectors, type " +
                         std::to_string(type) + " takes " +
                         std::to_string(disk_sectors) + "; " +
                         (types.empty() ? "no type takes all of it"
                                        : "the types that take all of it: " + types));
}

void WarnAboutSize(const std::string& name, floppy::AtariDriveType type, uint16_t image_sectors,
                   uint16_t disk_sectors) {
  if (image_sectors < disk_sectors) {
    machine::WriteLine("Warning: ATR image is smaller than selected disk.");
    WriteSizeLine(image_sectors, disk_sectors);
    machine::WriteLine("         Padding remaining sectors with zeros.");
    machine::WriteLine();
  } else if (image_sectors > disk_sectors) {
    machine::WriteLine("Warning: ATR image is larger than selected disk.");
    WriteSizeLine(image_sectors, disk_sectors);
    machine::WriteText("         !!! Will only write the first ");
    machine::WriteNumber(disk_sectors);
    machine::WriteLine(" sectors to disk !!!");
    machine::WriteLine();
    NameTypesTakingAll(name, type, image_sectors, disk_sectors);
  }
}

// After "error reading ATR-file!": a file shorter than its header says, with
// both lengths, or the system's reason for a read it refused.
void ExplainUnreadImage(machine::FileHandle file, const std::string& name,
                        uint16_t image_sectors, bool short_boot_sectors) {
  const int error = errno;
  const uint64_t length = machine::FileLength(file);
  const uint64_t expected =
      image_sectors == 0 ? kAtrHeaderSize
                         : uint64_t{SectorOffset(image_sectors, short_boot_sectors)} +
                               SectorLength(image_sectors, short_boot_sectors);
  if (length < expected) {
    machine::ReportProblem(name + " is cut short: it is " + std::to_string(length) +
                           " bytes long, its header gives " + std::to_string(expected) + " (" +
                           std::to_string(kAtrHeaderSize) + " bytes of header and " +
                           std::to_string(expected - kAtrHeaderSize) +
                           " of sectors); get a whole copy of it");
  } else {
    machine::ReportProblem(machine::SystemError("cannot read " + name, error));
  }
}

}  // namespace

bool LoadImageSector(machine::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors, bool packed_boot_sectors) {
  const uint16_t slot = static_cast<uint16_t>((sector - 1u) % floppy::GetSectorsPerTrack());
  const std::span<uint8_t> bytes =
      TrackBuffer().subspan(uint32_t{slot} * kAtariSectorBytes, kAtariSectorBytes);
  if (sector > image_sectors) {
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return true;
  }
  const bool short_here = short_boot_sectors || (packed_boot_sectors && sector <= kShortBootSectors);
  machine::SeekFile(file, SectorOffset(sector, short_here));
  const uint32_t length = SectorLength(sector, short_here);
  std::fill(bytes.begin() + length, bytes.end(), uint8_t{0});
  if (machine::ReadFile(file, bytes.data(), length) < length) {
    machine::WriteLine();
    machine::WriteLine("error reading ATR-file!");
    return false;
  }
  return true;
}

bool WriteImageToDisk(const std::string& name, bool verify, const RunTarget& target,
                      machine::PcDrives& drives) {
  if (!machine::FileExists(name)) {
    machine::WriteText("file ");
    WriteQuoted(name);
    machine::WriteLine(" does not exist!");
    // Something of that name that is not a file leaves the user guessing.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(name, error);
    if (std::filesystem::is_directory(status)) {
      machine::ReportProblem(name + " is a folder, not an ATR image file");
    } else if (std::filesystem::exists(status)) {
      const char* kind = std::filesystem::is_fifo(status)     ? " is a pipe"
                         : std::filesystem::is_socket(status) ? " is a socket"
                                                              : " is a device";
      machine::ReportProblem(name + kind + ", not an ATR image file");
    }
    return false;
  }
  // Only read, as the run only reads it; and never waited for, should a
  // FIFO have taken its place since the test above.
  std::string problem;
  const machine::FileHandle file = machine::OpenFile(name, problem);
  if (file == machine::kNoFile) {
    machine::WriteText("error opening file ");
    WriteQuoted(name);
    machine::WriteLine();
    machine::ReportProblem(problem);
    return false;
  }
  uint16_t image_sectors = 0;
  bool short_boot_sectors = false;
  if (!ReadAtrHeader(file, name, image_sectors, short_boot_sectors)) {
    machine::CloseFile(file);
    return false;
  }
  const bool packed_boot_sectors =
      !short_boot_sectors && HasPackedBootSectors(file, name, image_sectors);

  const uint16_t sectors_per_track = floppy::GetSectorsPerTrack();
  const uint16_t tracks_per_side = floppy::GetTracksPerSide();
  const uint16_t sides = floppy::GetSides();
  const auto total_tracks = static_cast<uint16_t>(sides * tracks_per_side);
  if (run_settings.verbose) {
    WriteTrackPlan("write", total_tracks, sectors_per_track, sides, "side(s)");
  }
  WarnAboutSize(name, target.type, image_sectors, static_cast<uint16_t>(sectors_per_track * total_tracks));

  machine::WriteText(verify ? "Writing with verify: " : "Writing without verify: ");
  WriteQuoted(name);
  machine::WriteLine();
  StartProgress();
  const uint8_t drive = target.drive;
  unfinished = {&name, drive, drives.DiskIn(drive).kind == machine::DiskKind::FloppyDrive, false, 0,
                total_tracks};
  replaced_termination = machine::InstallTermination(WriteRunTermination);
  for (uint16_t track = 0; track < total_tracks; ++track) {
    floppy::FormatTrack(track);
    if (!floppy::operation_ok) return EndRun(file, "error formatting track - aborting!");
    unfinished.started = true;
    for (uint16_t k = 0; k < sectors_per_track; ++k) {
      const auto sector = static_cast<uint16_t>(track * sectors_per_track + k + 1);
      if (!LoadImageSector(file, sector, image_sectors, short_boot_sectors,
                           packed_boot_sectors)) {
        ExplainUnreadImage(file, name, image_sectors, short_boot_sectors);
        machine::CloseFile(file);
        return false;
      }
    }
    floppy::WriteTrack(track, track_buffer, kTrackBufferSize);
    if (!floppy::operation_ok) return EndRun(file, "error writing track!");
    if (verify) {
      floppy::VerifyTrack(track, track_buffer, kTrackBufferSize);
      if (!floppy::operation_ok) return EndRun(file, "error verifying track - aborting!");
    }
    unfinished.tracks_done = static_cast<uint16_t>(track + 1);
    UpdateProgress(unfinished.tracks_done, total_tracks);
  }
  machine::CloseFile(file);
  machine::WriteLine();
  // The disk file is let go once saved: its layout is taken before.
  const std::optional<machine::RecordedLayout> layout = drives.LayoutOf(drive);
  // Said only of a disk that holds the image for good.
  if (!drives.SaveDisks()) return false;
  RunFinished();
  machine::WriteLine();
  machine::WriteLine("successfully wrote disk!");
  const std::string earlier = EarlierTracksNote(layout, drives.Drive(drive).shown_disk, target.type);
  if (!earlier.empty()) machine::ReportProblem(earlier);
  return true;
}

}  // namespace driver
