// The write run: an ATR image onto the disk, track by track formatted,
// filled from the image, written and verified.
#include <algorithm>

#include "driver/driver.h"
#include "platform/console.h"

namespace driver {
namespace {

// Ends the run after a failed track: the message on a line of its own
// behind the counter.
bool EndRun(platform::FileHandle file, const char* message) {
  platform::WriteLine();
  platform::WriteLine(message);
  platform::CloseFile(file);
  return false;
}

void WriteSizeLine(uint16_t image_sectors, uint16_t disk_sectors) {
  platform::WriteText("         (ATR: ");
  platform::WriteNumber(image_sectors);
  platform::WriteText(" sectors, disk: ");
  platform::WriteNumber(disk_sectors);
  platform::WriteLine(" sectors)");
}

void WarnAboutSize(uint16_t image_sectors, uint16_t disk_sectors) {
  if (image_sectors < disk_sectors) {
    platform::WriteLine("Warning: ATR image is smaller than selected disk.");
    WriteSizeLine(image_sectors, disk_sectors);
    platform::WriteLine("         Padding remaining sectors with zeros.");
    platform::WriteLine();
  } else if (image_sectors > disk_sectors) {
    platform::WriteLine("Warning: ATR image is larger than selected disk.");
    WriteSizeLine(image_sectors, disk_sectors);
    platform::WriteText("         !!! Will only write the first ");
    platform::WriteNumber(disk_sectors);
    platform::WriteLine(" sectors to disk !!!");
    platform::WriteLine();
  }
}

}  // namespace

bool LoadImageSector(platform::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors) {
  const uint16_t slot = static_cast<uint16_t>((sector - 1u) % floppy::GetSectorsPerTrack());
  const std::span<uint8_t> bytes = TrackBuffer().subspan(uint32_t{slot} * kSlotSize, kSlotSize);
  if (sector > image_sectors) {
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return true;
  }
  platform::SeekFile(file, SectorOffset(sector, short_boot_sectors));
  const uint32_t length = SectorLength(sector, short_boot_sectors);
  std::fill(bytes.begin() + length, bytes.end(), uint8_t{0});
  if (platform::ReadFile(file, bytes.data(), length) < length) {
    platform::WriteLine();
    platform::WriteLine("error reading ATR-file!");
    return false;
  }
  return true;
}

bool WriteImageToDisk(const std::string& name, bool verify) {
  if (!platform::FileExists(name)) {
    platform::WriteText("file ");
    WriteQuoted(name);
    platform::WriteLine(" does not exist!");
    return false;
  }
  const platform::FileHandle file = platform::OpenFile(name);
  if (file == platform::kNoFile) {
    platform::WriteText("error opening file ");
    WriteQuoted(name);
    platform::WriteLine();
    return false;
  }
  uint16_t image_sectors = 0;
  bool short_boot_sectors = false;
  if (!ReadAtrHeader(file, name, image_sectors, short_boot_sectors)) {
    platform::CloseFile(file);
    return false;
  }

  const uint16_t sectors_per_track = floppy::GetSectorsPerTrack();
  const uint16_t tracks_per_side = floppy::GetTracksPerSide();
  const uint16_t sides = floppy::GetSides();
  const auto total_tracks = static_cast<uint16_t>(sides * tracks_per_side);
  if (run_settings.verbose) {
    platform::WriteText("Going to write a total of ");
    platform::WriteNumber(total_tracks);
    platform::WriteText(" tracks of ");
    platform::WriteNumber(sectors_per_track);
    platform::WriteText(" sectors on ");
    platform::WriteNumber(sides);
    platform::WriteLine(" side(s).");
    platform::WriteLine();
  }
  WarnAboutSize(image_sectors, static_cast<uint16_t>(sectors_per_track * total_tracks));

  platform::WriteText(verify ? "Writing with verify: " : "Writing without verify: ");
  WriteQuoted(name);
  platform::WriteLine();
  StartProgress();
  for (uint16_t track = 0; track < total_tracks; ++track) {
    floppy::FormatTrack(track);
    if (!floppy::operation_ok) return EndRun(file, "error formatting track - aborting!");
    for (uint16_t k = 0; k < sectors_per_track; ++k) {
      const auto sector = static_cast<uint16_t>(track * sectors_per_track + k + 1);
      if (!LoadImageSector(file, sector, image_sectors, short_boot_sectors)) {
        platform::CloseFile(file);
        return false;
      }
    }
    floppy::WriteTrack(track, track_buffer, kTrackBufferSize);
    if (!floppy::operation_ok) return EndRun(file, "error writing track!");
    if (verify) {
      floppy::VerifyTrack(track, track_buffer, kTrackBufferSize);
      if (!floppy::operation_ok) return EndRun(file, "error verifying track - aborting!");
    }
    UpdateProgress(static_cast<uint16_t>(track + 1), total_tracks);
  }
  platform::WriteLine();
  platform::WriteLine();
  platform::WriteLine("successfully wrote disk!");
  platform::CloseFile(file);
  return true;
}

}  // namespace driver
