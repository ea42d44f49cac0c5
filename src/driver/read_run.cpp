// The read run: every track of the disk into a new ATR image. The image is
// made as a new file beside the one named and takes that name only once the
// whole disk is in it, so that a run that fails or is broken off leaves an
// earlier file of that name as it was. A device or pipe named as the image
// is written in place and never deleted. A disk of the drives, the one being
// read above all, is never the image's place. Every failure with the image
// file says why on standard error, after the line on standard output, and so
// does the replacement of an earlier file, which a write meant would lose.
#include "driver/read_run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "driver/atr_header.h"
#include "driver/command_line.h"
#include "driver/file_system_check.h"
#include "driver/ignored_errors.h"
#include "driver/image_checksums.h"
#include "driver/progress.h"
#include "driver/quoted_name.h"
#include "driver/read_notes.h"
#include "driver/read_report.h"
#include "driver/track_buffer.h"
#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "floppy/track_operations.h"
#include "machine/console.h"
#include "machine/output_file.h"
#include "machine/system_error.h"
#include "machine/termination.h"

namespace driver {
namespace {

// The unfinished image, for the termination procedure of a broken-off run.
machine::FileHandle image_file = machine::kNoFile;
machine::OutputFile image;
machine::TerminationProcedure replaced_termination = nullptr;

void DropUnfinishedImage() {
  image.Drop();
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

// `problem`, when given, says why on standard error.
bool FailRun(const char* message, const std::string& problem = "") {
  machine::WriteLine();
  machine::WriteLine(message);
  DropUnfinishedImage();
  if (!problem.empty()) machine::ReportProblem(problem);
  EndRun();
  return false;
}

// Why the last write to the image failed; called before anything else can
// change errno.
std::string WriteProblem(const std::string& name) {
  return machine::SystemError("cannot write the image " + name);
}

// What the image file was given, kept for the account of the read: its
// checksums and its file system, also of an image written into a pipe.
std::vector<uint8_t> image_bytes;

bool WriteSlots(uint16_t first_slot, uint32_t count) {
  const uint8_t* const slots = TrackBuffer().data() + uint32_t{first_slot} * kAtariSectorBytes;
  image_bytes.insert(image_bytes.end(), slots, slots + count);
  return machine::WriteFile(image_file, slots, count);
}

// The image as it was written, for the file-system check.
class WrittenImage : public ImageSectors {
 public:
  explicit WrittenImage(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const override {
    const uint32_t offset = SectorOffset(sector, true);
    const uint32_t length = SectorLength(sector, true);
    if (sector == 0 || offset + length > bytes_.size()) return false;
    std::fill(std::copy_n(bytes_.begin() + offset, length, bytes.begin()), bytes.end(), uint8_t{0});
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// The account of a read that made its image: the line on standard error
// when anything was not clean, and the report when one was asked for.
// FALSE when the report could not be written.
bool GiveAccount(const std::string& name, const RunTarget& target,
                 const machine::PcDrives& drives, const ReadReportRequest& request,
                 std::vector<std::string> notes) {
  ReadFacts facts;
  facts.image = name;
  facts.image_size = image_bytes.size();
  ImageChecksums checksums;
  checksums.Add(image_bytes);
  facts.digests = checksums.Digests();
  facts.target = target;
  facts.choice = request.choice;
  facts.sectors_per_track = floppy::GetSectorsPerTrack();
  facts.sectors =
      uint32_t{floppy::GetSides()} * floppy::GetTracksPerSide() * facts.sectors_per_track;
  facts.not_read_at_once = floppy::sectors_not_read_at_once;
  const WrittenImage image(image_bytes);
  const auto sectors = static_cast<uint16_t>(facts.sectors);
  facts.file_system = FindFileSystem(sectors, image);
  facts.files_touched = FilesTouched(ListFileSectors(sectors, image), facts.not_read_at_once,
                                     facts.sectors_per_track);
  const std::string ignored = IgnoredErrorsNote(floppy::ignored_errors, floppy::ignored_tracks);
  if (!ignored.empty()) notes.push_back(ignored);
  const std::string summary = ReadSummary(facts);
  if (!summary.empty()) {
    machine::ReportProblem(summary);
    notes.push_back(summary);
  }
  facts.notes = std::move(notes);
  if (request.file.empty()) return true;
  std::string problem;
  // Neither the image just made nor a disk of the drives is the report's place.
  std::error_code error;
  if (const auto disk = drives.DriveDiskAt(request.file)) {
    problem = request.file + " is " + *disk + "; it is not overwritten";
  } else if (std::filesystem::equivalent(request.file, name, error)) {
    problem = request.file + " is the image itself; it is not overwritten";
  } else if (WriteReport(request.file, facts, drives, problem)) {
    return true;
  }
  machine::ReportProblem("the report " + request.file + " was not written: " + problem +
                         "; the image " + name + " is whole");
  return false;
}

// Track 0 keeps only the first half of each of its three boot sectors.
bool WriteTrackToImage(uint16_t track, uint16_t sectors_per_track) {
  if (track != 0) return WriteSlots(0, uint32_t{kAtariSectorBytes} * sectors_per_track);
  for (uint16_t slot = 0; slot < kShortBootSectors; ++slot) {
    if (!WriteSlots(slot, kShortBootBytes)) return false;
  }
  return WriteSlots(kShortBootSectors,
                    uint32_t{kAtariSectorBytes} * (sectors_per_track - kShortBootSectors));
}

}  // namespace

bool ReadDiskToImage(const std::string& name, const RunTarget& target,
                     const machine::PcDrives& drives, const ReadReportRequest& report) {
  std::string problem;
  std::vector<std::string> notes;
  // A disk of the drives, the one being read above all, is never the image.
  if (const auto disk = drives.DriveDiskAt(name)) {
    problem = name + " is " + *disk + "; it is not overwritten";
    image_file = machine::kNoFile;
  } else {
    image_file = image.Open(name, BeginsAsAReadImage, problem);
  }
  if (image_file == machine::kNoFile) {
    machine::WriteText("error creating file ");
    WriteQuoted(name);
    machine::WriteLine();
    machine::ReportProblem(problem);
    return false;
  }
  replaced_termination = machine::InstallTermination(ReadRunTermination);

  const uint16_t sectors_per_track = floppy::GetSectorsPerTrack();
  const uint16_t tracks_per_side = floppy::GetTracksPerSide();
  const uint16_t sides = floppy::GetSides();
  const auto total_tracks = static_cast<uint16_t>(sides * tracks_per_side);
  const auto image_sectors = static_cast<uint16_t>(sectors_per_track * total_tracks);
  if (!StoreAtrHeader(image_file, image_sectors)) {
    return FailRun("error writing ATR-file!", WriteProblem(name));
  }
  // Room for the whole image at once: nothing is allocated per track.
  image_bytes = std::vector<uint8_t>();
  image_bytes.reserve(SectorOffset(image_sectors, true) + SectorLength(image_sectors, true));
  const AtrHeader header = BuildAtrHeader(image_sectors);
  image_bytes.assign(header.begin(), header.end());
  if (run_settings.verbose) WriteTrackPlan("read", total_tracks, sectors_per_track, sides, "sides");
  machine::WriteText("Reading: ");
  WriteQuoted(name);
  machine::WriteLine();
  StartProgress();
  const uint16_t not_recorded = FirstTrackNotRecorded(target, drives);
  for (uint16_t track = 0; track < total_tracks; ++track) {
    if (track == not_recorded) {
      const std::string note = TrackNotRecordedNote(target, drives);
      if (!note.empty()) {
        machine::ReportProblem(note);
        notes.push_back(note);
      }
    }
    floppy::ReadTrack(track, track_buffer, kTrackBufferSize);
    if (!floppy::operation_ok) return FailRun("error reading track - aborting!");
    if (!WriteTrackToImage(track, sectors_per_track)) {
      return FailRun("error writing ATR-file!", WriteProblem(name));
    }
    UpdateProgress(static_cast<uint16_t>(track + 1), total_tracks);
  }
  image_file = machine::kNoFile;
  if (!image.Finish(problem)) return FailRun("error writing ATR-file!", problem);
  EndRun();
  machine::WriteLine();
  machine::WriteLine();
  machine::WriteLine("successfully created image!");
  if (image.replaces_earlier()) {
    notes.push_back("the earlier " + name + " was replaced by the image of the disk; -r reads a "
                    "disk into the file, and without -r the file is written to the disk");
    machine::ReportProblem(notes.back());
  }
  for (const std::string& note : ReadMistakeNotes(name, !image.in_place(), target, drives)) {
    machine::ReportProblem(note);
    notes.push_back(note);
  }
  return GiveAccount(name, target, drives, report, std::move(notes));
}

}  // namespace driver
