/*
 * Serves sector calls from a disk held in memory, medium_, and runs gw to fill it from the floppy
 * or to put it there. The first call picks the run's state: Format and Write go through
 * StartBuilding, Read and FindSector through StartReading, and both rely on Start to lock the
 * adapter, set format_ and make medium_. Later calls work on medium_ without gw, except that a
 * failed sector on a short track makes the next call for that track read it again. Save hands a
 * changed, built disk to WriteFloppy, which writes, reads back and compares. Save, Drop and the
 * destructor end in LetGo, which brings the object back to NotStarted.
 */
#include "diskette/greaseweazle_disk.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "diskette/greaseweazle_adapter_lock.h"
#include "diskette/greaseweazle_command.h"
#include "diskette/greaseweazle_read_back.h"
#include "diskette/imd_codec.h"
#include "diskette/medium_controller.h"
#include "machine/break_handling.h"
#include "machine/console.h"
#include "machine/pc_drive_kinds.h"
#include "machine/run_end.h"
#include "machine/termination.h"

namespace diskette {
namespace {

constexpr const char* kHowToGetGw =
    "install Greaseweazle's tools: pipx install greaseweazle (Debian 12 has no package of them; "
    "Debian unstable: apt install greaseweazle)";
// Differences named one by one before the rest are only counted.
constexpr std::size_t kDifferencesNamed = 8;

using Track = std::pair<uint8_t, uint8_t>;  // cylinder, head

// Ends the run before the floppy was touched: refused where the setting or
// what is installed is not fit for the run, failed where gw failed.
[[noreturn]] void Refuse(const std::string& reason) {
  // The suffix holds only until `gw write` has begun, so both helpers are for Start; WriteFloppy
  // tells the floppy's state itself and returns false.
  throw machine::RunEnded(machine::kExitRefused, reason + "; the floppy is untouched");
}
[[noreturn]] void Fail(const std::string& reason) {
  throw machine::RunEnded(machine::kExitFailed, reason + "; the floppy is untouched");
}

// gw's own lines, at -d as they come, and in a failure's report.
void ShowGwLine(const std::string& line, bool verbose) {
  if (verbose) machine::ReportProblem("gw: " + line);
}

void ReportGwLines(const GwOutcome& outcome, bool verbose) {
  if (verbose) return;  // shown as they came
  machine::ReportProblem("gw said:");
  for (const std::string& line : outcome.lines) machine::ReportProblem("  " + line);
}

}  // namespace

// Runs no gw and takes no lock; that waits for the first transfer. name_ is built from drive_, so
// drive_ must stay declared before it in the class.
GreaseweazleDisk::GreaseweazleDisk(const DriveSettings& drive, const AtariTypes& types)
    : types_(types),
      drive_(drive.greaseweazle.value_or(GreaseweazleDrive{})),
      name_(GreaseweazleName(drive_)),
      drive_type_(drive.drive_type),
      write_protected_(drive.write_protected),
      letter_(machine::DriveLetter(drive.number)) {}

// Gives up a disk still being built without writing it and, unlike Drop, without a message.
GreaseweazleDisk::~GreaseweazleDisk() { LetGo(); }

// device_ is set only once the lock is held, so the --device that DriveOptions passes on is an
// adapter this run has locked.
void GreaseweazleDisk::HoldAdapter(const std::string& device) {
  std::string problem;
  lock_ = LockAdapter(device, problem);
  if (lock_ < 0) Refuse(problem);
  device_ = device;
}

GwOutcome GreaseweazleDisk::Gw(const std::vector<std::string>& arguments,
                               const GwOutput::LineSink& each_line) {
  // Either lock may still be absent: `gw info` runs before the work folder is made, and without a
  // named device before the adapter is locked too.
  std::vector<int> kept;
  if (lock_ >= 0) kept.push_back(lock_);
  if (work_folder_.made()) kept.push_back(work_folder_.lock());
  return RunGw(arguments, each_line, kept);
}

// Does its work once per run, until LetGo clears started_. The checks go from gw itself to the
// adapter, the drive type and the work folder, and each failure throws, so code after a call to
// Start can count on format_, device_ and medium_.
void GreaseweazleDisk::Start() {
  if (started_) return;
  started_ = true;
  // The device named is locked before gw reaches the adapter at all.
  if (!drive_.device.empty()) HoldAdapter(drive_.device);

  std::vector<std::string> info{"info"};
  if (!drive_.device.empty()) info.insert(info.end(), {"--device", drive_.device});
  const GwOutcome outcome = Gw(info, nullptr);
  if (!outcome.started) {
    Refuse(outcome.missing
               ? "gw, Greaseweazle's command, is not installed (no gw on PATH): " +
                     std::string(kHowToGetGw)
               : outcome.problem);
  }
  // The message goes out ahead of CheckBreak, so that the floppy's state is told whatever that
  // call does.
  if (outcome.broken) {
    machine::ReportProblem("gw info was broken off: the floppy is untouched");
    machine::CheckBreak();
  }
  // The version is one number, major * 1000 + minor, so 1.9 is 1009 and falls below 1.23 at 1023,
  // though as a decimal it would look newer. It is tested before gw's success, so that an old gw
  // is refused with the advice on installing one, even if its info failed as well.
  const std::optional<unsigned> version = HostToolsVersion(outcome.lines);
  if (!version || *version < kOldestGw) {
    Refuse(std::string(version ? "this gw (Host Tools: " + std::to_string(*version / 1000) + "." +
                                     std::to_string(*version % 1000) + ") is too old"
                               : "gw info names no version (Host Tools:)") +
           ": floptrax needs gw 1.23 or later; " + kHowToGetGw);
  }
  // Tested before Succeeded, so that an absent adapter ends the run as refused, with the question
  // about the plug, and not as a failure of gw.
  if (NoAdapterFound(outcome.lines)) {
    Refuse("gw finds no Greaseweazle adapter" +
           (drive_.device.empty() ? std::string() : " at " + drive_.device) +
           " (gw info: Device: Not found); is it plugged in?");
  }
  if (!outcome.Succeeded()) Fail("gw info failed: " + outcome.Reason());
  // Without a device in the settings the name to lock is known only from gw's answer, so this one
  // gw call runs before the lock is held.
  if (drive_.device.empty()) {
    // The adapter gw finds is the one gw info names; the later gw calls
    // name it, so that they use the adapter locked.
    const std::optional<std::string> port = AdapterPort(outcome.lines);
    if (!port) {
      Fail("gw info names no Port: of the Greaseweazle, so it cannot be locked for the run");
    }
    HoldAdapter(*port);
  }
  // Read here and not in the constructor, since types_ is a reference and the type may be set
  // after the disk was made. format_ is a copy and stays fixed for the run, while InForce() looks
  // at types_ anew at each call.
  if (!types_.in_force) Fail("the Atari drive type is not known to the disk");
  format_ = FormatOf(*types_.in_force);
  // Done before this run has a folder of its own, so the clearing cannot meet it.
  ClearAwayKilledRunsFolders();
  std::string problem;
  if (!work_folder_.Make(problem)) Fail(problem);
  medium_ = std::make_unique<DiskMedium>();
}

// Start comes first: if it throws, state_ is still NotStarted. The floppy is not read, even where
// the first call is a Write and not a Format.
void GreaseweazleDisk::StartBuilding() {
  Start();
  state_ = State::Building;
}

// Reads the whole floppy in one go and leaves state_ at Reading or Unreadable, so that this is not
// tried again for each sector.
void GreaseweazleDisk::StartReading() {
  Start();
  machine::ReportProblem("reading the floppy in " + name_ + " with gw (" +
                         std::to_string(format_.cylinders * format_.heads) + " tracks)");
  std::string problem;
  if (!ReadFloppy(std::nullopt, *medium_, "reading the floppy",
                  "nothing is saved, and the floppy is as it was: a read run never writes to it",
                  problem)) {
    // Said once; every call then fails as on a drive that does not answer,
    // so that the run ends at the prompt as on any other disk.
    machine::ReportProblem("gw could not read the floppy in " + name_ + ": " + problem);
    machine::ReportProblem("the floppy is as it was: a read run never writes to it");
    state_ = State::Unreadable;
    return;
  }
  state_ = State::Reading;
  // Notes the tracks with fewer good sectors than the type has, say 8 of 9. Only a track in this
  // set can later cause another gw read.
  for (uint8_t cylinder = 0; cylinder < format_.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < format_.heads; ++head) {
      if (GoodSectors(*medium_, cylinder, head) < format_.sectors_per_track) {
        short_tracks_.insert({cylinder, head});
      }
    }
  }
  // Only a hint: state_ stays Reading, and the calls that follow get their answers from a medium
  // without sectors.
  if (!FoundAnySector(*medium_, format_)) {
    machine::ReportProblem("gw found no sector on the floppy: " + NothingFoundHint());
  }
}

// Builds one question from the settings that could be wrong; for drive A it starts with
// FLOPTRAX_DRIVE_A. The part on pin 2 is added for the same drive and density for which
// DriveOptions may pass --densel, so the two conditions belong together. CompareReadBack uses the
// hint after a write too.
std::string GreaseweazleDisk::NothingFoundHint() const {
  const std::string drive = std::string("FLOPTRAX_DRIVE_") + letter_;
  std::string hint = "is " + drive + " the kind of the drive on the adapter";
  if (drive_type_ == machine::kDrive1200k && IsDoubleDensity(format_)) {
    hint += ", FLOPTRAX_DENSEL_" + std::string(1, letter_) +
            " the level of pin 2 that selects its double density (L, H or none), and the disk "
            "double-density media";
  }
  return hint + "?";
}

// ReadFloppy and WriteFloppy both take their options from here, so that the read-back looks at the
// drive that was written, with the same density setting.
std::vector<std::string> GreaseweazleDisk::DriveOptions() const {
  std::vector<std::string> options;
  if (!device_.empty()) options.insert(options.end(), {"--device", device_});
  options.insert(options.end(), {"--drive", drive_.drive});
  // A double-density disk in a high-density 5.25" drive needs the drive
  // told so on pin 2; a 3.5" drive tells the media by its hole.
  if (drive_type_ == machine::kDrive1200k && IsDoubleDensity(format_) &&
      drive_.density_select != DensitySelect::Leave) {
    options.insert(options.end(),
                   {"--densel", drive_.density_select == DensitySelect::Low ? "L" : "H"});
  }
  return options;
}

// Cylinder 5, head 1 gives "c=5:h=1"; a whole disk of 40 cylinders gives "c=0-39:h=0" with one
// head and "c=0-39:h=0-1" with two. The numbers are the disk's own cylinders, also with a double
// step.
std::string GreaseweazleDisk::TrackSpec(std::optional<Track> one_track) const {
  std::string track_spec;
  if (one_track) {
    track_spec = "c=" + std::to_string(one_track->first) + ":h=" + std::to_string(one_track->second);
  } else {
    track_spec = "c=0-" + std::to_string(format_.cylinders - 1) +
           (format_.heads > 1 ? ":h=0-" + std::to_string(format_.heads - 1) : ":h=0");
  }
  // A 40-track disk in an 80-track drive: every second track position.
  const machine::PcDriveKind* kind = machine::PcDriveKindOf(drive_type_);
  // With 80 cylinders in the drive, a 40-cylinder format passes (80 >= 80) and an 80-cylinder one
  // does not (80 < 160). A drive type without a known kind gets single steps.
  if (kind != nullptr && kind->cylinders >= 2 * format_.cylinders) track_spec += ":step=2";
  return track_spec;
}


// Returns true only if gw succeeded and its image was read and decoded into `medium`; otherwise
// `problem` holds the reason and the caller reports it. The caller also words `if_broken`, since
// only it knows whether the floppy has been written by then. A null `progress` keeps the read
// quiet.
bool GreaseweazleDisk::ReadFloppy(std::optional<Track> one_track, DiskMedium& medium,
                                  const char* progress, const std::string& if_broken,
                                  std::string& problem) {
  const std::string diskdefs = work_folder_.File(GwWorkFolder::kDiskdefs);
  // Asked without a throw: a failure to look is one to make the file.
  std::error_code unknown;
  // Written once per work folder and with all types, so a later read of a track or the whole
  // floppy finds it there.
  if (!std::filesystem::exists(diskdefs, unknown)) {
    const std::string text = DiskdefsText(types_.all);
    if (!WriteNewFile(diskdefs, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                      problem)) {
      return false;
    }
  }
  // An image of the same name from an earlier read is deleted before gw runs, so that old sectors
  // cannot pass for new ones. On the first read there is none and unlink fails, which is why its
  // result is not looked at.
  const std::string image =
      work_folder_.File(one_track ? GwWorkFolder::kTrackImage : GwWorkFolder::kFloppyImage);
  ::unlink(image.c_str());
  std::vector<std::string> arguments{"read"};
  const std::vector<std::string> options = DriveOptions();
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The name after --format must be one that the diskdefs file defines; FormatName makes it here
  // and in DiskdefsText.
  arguments.insert(arguments.end(), {"--diskdefs", diskdefs, "--format", FormatName(format_),
                                     "--tracks=" + TrackSpec(one_track), image});
  const unsigned total = one_track ? 1 : format_.cylinders * format_.heads;
  GwTrackLog log;
  // Take is true only for a track's first line, so gw's retries of a track do not move the count
  // on.
  const GwOutcome outcome = Gw(arguments, [&](const std::string& line) {
    ShowGwLine(line, types_.verbose);
    if (log.Take(line) && progress != nullptr) {
      machine::ReportProgress(std::string(progress) + ": track " +
                              std::to_string(log.begun().size()) + " of " + std::to_string(total));
    }
  });
  if (outcome.broken) {
    machine::ReportProblem("gw's read of the floppy in " + name_ + " was broken off: " + if_broken);
    machine::CheckBreak();
  }
  if (!outcome.Succeeded()) {
    // A gw that did not start has no lines to show; its Reason tells the rest.
    if (outcome.started) ReportGwLines(outcome, types_.verbose);
    problem = outcome.Reason();
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!ReadGwImage(image, bytes, problem)) return false;
  std::string comment;
  if (!LoadImageDisk(bytes, medium, comment, problem)) {
    problem = "gw's image is not a whole ImageDisk file (" + problem + ")";
    return false;
  }
  return true;
}

// Reads one track into a medium of its own, so that a failed read leaves the sectors already in
// medium_ as they were. It returns nothing: the caller then tries its sector on medium_, whether
// or not the track was replaced.
void GreaseweazleDisk::ReReadTrack(uint8_t cylinder, uint8_t head) {
  machine::ReportProblem("reading " + GwTrackAndSectors({cylinder, head}, InForce()) +
                         " again with gw");
  const auto again = std::make_unique<DiskMedium>();
  std::string problem;
  if (!ReadFloppy(Track{cylinder, head}, *again, nullptr,
                  "nothing is saved, and the floppy is as it was: a read run never writes to it",
                  problem)) {
    machine::ReportProblem("gw could not read " + GwTrackName({cylinder, head}) + " again: " +
                           problem);
    machine::CheckBreak();
    return;
  }
  const DiskMedium::Track& track = again->TrackAt(cylinder, head);
  // gw found nothing on the track this time, so what the earlier read gave is kept.
  if (!track.recorded) return;
  // Record sets the track's list of sectors and so must come before their data. The records are
  // pushed in the order of i, so index i means the same sector in both media when the data is
  // copied below.
  std::vector<SectorRecord> records;
  for (std::size_t i = 0; i < track.count; ++i) records.push_back(again->SectorAt(cylinder, head, i));
  medium_->Record(cylinder, head, track.recording, track.size_code, records);
  for (std::size_t i = 0; i < track.count; ++i) {
    const SectorData data = again->DataOf(cylinder, head, i);
    // Empty bytes mark a sector held as a single fill value, which is passed on as such.
    if (data.bytes.empty()) {
      medium_->SetFill(cylinder, head, i, data.fill);
    } else {
      medium_->SetData(cylinder, head, i, data.bytes);
    }
  }
  // The track leaves the set only when it is whole; until then each further failure on it makes
  // another read due.
  if (GoodSectors(*medium_, cylinder, head) >= format_.sectors_per_track) {
    short_tracks_.erase({cylinder, head});
  }
}

// Hands the status through unchanged and only leaves a mark, so the failing call itself does not
// wait for gw. If a sector on cylinder 3, head 0 fails, {3, 0} becomes due, and the next Read or
// FindSector there, for whichever sector, reads the track again first. A failure on a track read
// whole, such as a sector number it does not have, starts no gw. While building, short_tracks_ is
// empty and nothing is marked.
uint8_t GreaseweazleDisk::NoteShortTrack(uint8_t cylinder, uint8_t head, uint8_t status) {
  if (status != machine::kStatusOk && short_tracks_.contains({cylinder, head})) {
    reread_due_.insert({cylinder, head});
  }
  return status;
}

uint8_t GreaseweazleDisk::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                                 const TrackParameters& parameters, DataRate rate) {
  // The state is settled before write protection is looked at, so an unfit gw or adapter ends the
  // run even for a protected drive. A run that began by reading gets a bad command here, since its
  // medium is a copy of the floppy and is not written back.
  if (state_ == State::NotStarted) StartBuilding();
  if (state_ != State::Building) return machine::kStatusBadCommand;
  if (write_protected_) return machine::kStatusWriteProtected;
  const uint8_t status = FormatOnMedium(*medium_, cylinder, head, sectors, parameters.size_code,
                                        parameters.fill, rate);
  // Only a format that succeeded counts; without one, or a successful Write, Save does not call gw
  // at all.
  if (status == machine::kStatusOk) changed_ = true;
  return status;
}

// While building, this reads what the run itself has put in medium_; the floppy is read only if
// this or FindSector is the run's first call.
uint8_t GreaseweazleDisk::Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                               const TrackParameters& parameters, std::span<uint8_t> data) {
  if (state_ == State::NotStarted) StartReading();
  if (state_ == State::Unreadable) return machine::kStatusTimeout;
  // erase tests and clears the mark in one step. If the sector fails again on a track that is
  // still short, NoteShortTrack sets it anew for the next attempt.
  if (reread_due_.erase({cylinder, head}) != 0) ReReadTrack(cylinder, head);
  // The call names no data rate, as Format's does, so AtRecordedRate supplies it; Read, Write and
  // FindSector share last_rate_ for this.
  return NoteShortTrack(cylinder, head, AtRecordedRate(last_rate_, [&](DataRate rate) {
    return ReadFromMedium(*medium_, cylinder, head, sector, parameters.size_code, rate, data);
  }));
}

// Passes the same checks as Format, in the same order.
uint8_t GreaseweazleDisk::Write(uint8_t cylinder, uint8_t head, uint8_t sector,
                                const TrackParameters& parameters, std::span<const uint8_t> data) {
  if (state_ == State::NotStarted) StartBuilding();
  if (state_ != State::Building) return machine::kStatusBadCommand;
  if (write_protected_) return machine::kStatusWriteProtected;
  const uint8_t status = AtRecordedRate(last_rate_, [&](DataRate rate) {
    return WriteToMedium(*medium_, cylinder, head, sector, parameters.size_code, rate, data);
  });
  if (status == machine::kStatusOk) changed_ = true;
  return status;
}

uint8_t GreaseweazleDisk::FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                                     const TrackParameters& parameters) {
  if (state_ == State::NotStarted) StartReading();
  if (state_ == State::Unreadable) return machine::kStatusTimeout;
  // One verify while building is enough, whatever its result: WriteFloppy then leaves out
  // --no-verify. A run that starts with a verify is already Reading at this point and does not set
  // it.
  if (state_ == State::Building) verified_ = true;
  if (reread_due_.erase({cylinder, head}) != 0) ReReadTrack(cylinder, head);
  return NoteShortTrack(cylinder, head, AtRecordedRate(last_rate_, [&](DataRate rate) {
    return VerifyOnMedium(*medium_, cylinder, head, sector, parameters.size_code, rate);
  }));
}

// Being const, it cannot start the read itself: before the first Read or FindSector, and in a run
// that builds a disk, there is no layout to tell.
std::optional<machine::RecordedLayout> GreaseweazleDisk::RecordedLayout() const {
  if (state_ != State::Reading) return std::nullopt;
  return medium_->RecordedLayout();
}


// Saves medium_ as an image, has gw write it, checks gw's own count of tracks, then reads the
// floppy back and compares. True means that the comparison found no difference. It needs the
// adapter lock, the work folder and medium_, so it must run before LetGo.
bool GreaseweazleDisk::WriteFloppy() {
  std::vector<uint8_t> bytes;
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  ::localtime_r(&now, &when);
  SaveImageDisk(*medium_, "Atari disk written by Floptrax " FLOPTRAX_VERSION "\r\n",
                "Floptrax " FLOPTRAX_VERSION, when, bytes);
  const std::string image = work_folder_.File(GwWorkFolder::kDiskImage);
  std::string problem;
  if (!WriteNewFile(image, bytes, problem)) {
    machine::ReportProblem(problem + "; the floppy is untouched");
    return false;
  }
  const unsigned total = format_.cylinders * format_.heads;
  machine::ReportProblem("writing the disk to " + name_ + " with gw (" + std::to_string(total) +
                         " tracks)");
  std::vector<std::string> arguments{"write"};
  const std::vector<std::string> options = DriveOptions();
  arguments.insert(arguments.end(), options.begin(), options.end());
  // gw verifies a write unless told otherwise, so the option is added where the run did not
  // verify. No --format is given: an ImageDisk file describes its own tracks.
  if (!verified_) arguments.push_back("--no-verify");
  arguments.insert(arguments.end(), {"--tracks=" + TrackSpec(std::nullopt), image});

  GwTrackLog log;
  // From here on the floppy's state is this transaction's to tell.
  changed_ = false;
  // With changed_ already false, a Drop after a run that ends from here on does not claim that
  // nothing was written.
  const GwOutcome outcome = Gw(arguments, [&](const std::string& line) {
    ShowGwLine(line, types_.verbose);
    if (log.Take(line)) {
      machine::ReportProgress("writing the floppy: track " + std::to_string(log.begun().size()) +
                              " of " + std::to_string(total));
    }
  });
  if (outcome.broken) {
    machine::ReportProblem("the write to " + name_ + " was broken off: " + FloppyStateAfterWrite(log, outcome.failure, format_.cylinders * format_.heads, InForce()));
    machine::CheckBreak();
  }
  if (!outcome.Succeeded()) {
    std::string reason = outcome.Reason();
    // gw names a track that failed its verify by the image's cylinder and head.
    unsigned cylinder = 0;
    unsigned head = 0;
    // The phrase may stand anywhere in the reason, so the scan starts where it was found. "Failed
    // to verify Track 12.1" gives cylinder 12 and head 1; unless both numbers are read, the reason
    // stays as gw gave it.
    const std::size_t at = reason.find("Failed to verify Track ");
    if (at != std::string::npos &&
        std::sscanf(reason.c_str() + at, "Failed to verify Track %u.%u", &cylinder, &head) == 2) {
      reason += ": " + GwTrackAndSectors({cylinder, head}, InForce()) +
              " does not read back as written";
    }
    if (outcome.started) ReportGwLines(outcome, types_.verbose);
    machine::ReportProblem("gw could not write the floppy in " + name_ + ": " + reason);
    machine::ReportProblem(FloppyStateAfterWrite(log, outcome.failure, format_.cylinders * format_.heads, InForce()));
    return false;
  }
  // Success reported by gw is not enough, its lines must account for the tracks as well. With 40
  // tracks begun but no line on the verify, Written() is 39 and the write counts as failed.
  if (log.Written() < total) {
    ReportGwLines(outcome, types_.verbose);
    machine::ReportProblem("gw ended as if it had written the floppy, but wrote only " +
                           std::to_string(log.Written()) + " of " + std::to_string(total) +
                           " tracks (" + outcome.Reason() + ")");
    machine::ReportProblem(FloppyStateAfterWrite(log, outcome.failure, format_.cylinders * format_.heads, InForce()));
    return false;
  }
  // Only a message, not a failure, because the comparison below looks at the sectors anyway.
  if (verified_ && !log.AllVerified()) {
    ReportGwLines(outcome, types_.verbose);
    machine::ReportProblem("gw did not say it verified the tracks (" +
                           (log.verify_line() ? "it said: " + *log.verify_line()
                                              : std::string("it said nothing of its verify")) +
                           "); the read-back checks them");
  }

  machine::ReportProblem("reading the floppy back with gw to compare it");
  // A second medium, since medium_ is the side it is compared with.
  const auto back = std::make_unique<DiskMedium>();
  if (!ReadFloppy(std::nullopt, *back, "reading it back",
                  "the floppy holds the " + std::to_string(total) +
                      " tracks gw wrote, but they were not read back to compare them",
                  problem)) {
    machine::ReportProblem("gw wrote all " + std::to_string(total) + " tracks to " + name_ +
                           ", but could not read them back to compare them: " + problem);
    machine::CheckBreak();
    return false;
  }
  if (!CompareReadBack(*back)) return false;
  machine::ReportProblem("the floppy in " + name_ + " reads back as the run wrote it");
  return true;
}
// False makes Save report the disk as not written, even though gw finished its work.
bool GreaseweazleDisk::CompareReadBack(const DiskMedium& back) {
  const std::vector<std::string> differences =
      ReadBackDifferences(*medium_, back, format_, InForce());
  if (differences.empty()) return true;
  machine::ReportProblem("the floppy in " + name_ + " does not read back as the run wrote it:");
  for (std::size_t i = 0; i < differences.size() && i < kDifferencesNamed; ++i) {
    machine::ReportProblem("  " + differences[i]);
  }
  // With 11 differences the loop names 8 and this line counts the other 3.
  if (differences.size() > kDifferencesNamed) {
    machine::ReportProblem("  and " + std::to_string(differences.size() - kDifferencesNamed) +
                           " more differences");
  }
  machine::ReportProblem("the floppy holds what gw wrote, not the disk the run made" +
                         std::string(FoundAnySector(back, format_) ? ""
                                                                   : " (gw found no sector at all)") +
                         "; " + NothingFoundHint());
  return false;
}

bool GreaseweazleDisk::Save() {
  // The order of the tests matters: WriteFloppy runs only for a disk that was built and changed. A
  // read run, or one that changed nothing, counts as saved. LetGo comes after, since it takes away
  // what WriteFloppy works with.
  const bool written = state_ != State::Building || !changed_ || WriteFloppy();
  LetGo();
  return written;
}

void GreaseweazleDisk::Drop() {
  // Speaks up only if there was work to lose. Once gw has been told to write, changed_ is false
  // and the promise of an untouched floppy is not made.
  if (state_ == State::Building && changed_) {
    machine::ReportProblem("nothing was written to the floppy in " + name_ +
                           ", since the run did not finish: the floppy is untouched");
  }
  LetGo();
}

// Resets the run so that the next transfer goes through Start again, with a new `gw info`, lock
// and blank medium. medium_ may be dropped because state_ goes back to NotStarted, and the
// transfers test that before they use it.
void GreaseweazleDisk::LetGo() {
  work_folder_.Remove();
  // Setting lock_ to -1 afterwards keeps a second LetGo, as from the destructor after Save, from
  // closing a descriptor number that may by then belong to another file.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  device_.clear();
  medium_.reset();
  changed_ = false;
  state_ = State::NotStarted;
  started_ = false;
  short_tracks_.clear();
  reread_due_.clear();
}

}  // namespace diskette
