/*
 * Keeps a floppy on a Greaseweazle adapter as a DiskMedium in memory and moves it to or from the
 * real disk with gw. The first call decides the run: Format or Write begins an empty medium to
 * build, Read or FindSector reads the whole floppy in. From then on sectors are served from
 * memory, except that a track read incompletely is fetched again after a failure on it. Only Save
 * writes the floppy, in one go, and then reads it back to compare. LetGo removes the work folder,
 * gives up the adapter's lock and returns the object to its unstarted state.
 */
#include "diskette/greaseweazle_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "diskette/disk_file.h"
#include "diskette/disk_lock.h"
#include "diskette/greaseweazle_command.h"
#include "diskette/imd_codec.h"
#include "diskette/medium_controller.h"
#include "machine/break_handling.h"
#include "machine/console.h"
#include "machine/pc_drive_kinds.h"
#include "machine/system_error.h"
#include "machine/termination.h"

namespace diskette {
namespace {

constexpr const char* kHowToGetGw =
    "install Greaseweazle's tools (Debian: apt install greaseweazle; elsewhere: pipx install "
    "greaseweazle)";
// Differences named one by one before the rest are only counted.
constexpr std::size_t kDifferencesNamed = 8;

using Track = std::pair<uint8_t, uint8_t>;  // cylinder, head

// Cylinder 39, head 1 is \"T39.1\", the form WriteFloppy looks for at the start of gw's progress
// lines.
std::string GwTrackName(unsigned cylinder, unsigned head) {
  return "T" + std::to_string(cylinder) + "." + std::to_string(head);
}

// Ends the run before the floppy was touched.
[[noreturn]] void Refuse(const std::string& reason) {
  machine::ReportProblem(reason + "; the floppy is untouched");
  machine::Halt(machine::kExitFailed);
}

void ShowProgress(const std::string& line) { machine::ReportProblem("gw: " + line); }

// A folder of this user's alone for the locks of the adapters: the runtime
// folder, else one made in /tmp and checked to be a private folder.
int OpenLockFolder(std::string& problem) {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = "/tmp/floptrax-" + std::to_string(::getuid());
    // A folder left by an earlier run is no failure; whether it can be used is decided by the
    // checks on the opened folder.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      problem = machine::SystemError("cannot make " + folder);
      return -1;
    }
  }
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
    problem = machine::SystemError("cannot open " + folder);
    if (descriptor >= 0) ::close(descriptor);
    return -1;
  }
  // The mask 077 picks the rights of group and others: mode 0700 leaves 0 and passes, 0755 leaves
  // 055 and is refused. The runtime folder is held to the same rule as the one in /tmp.
  if (status.st_uid != ::getuid() || (status.st_mode & 077) != 0) {
    ::close(descriptor);
    problem = folder + " is not a private folder of this user";
    return -1;
  }
  return descriptor;
}

// Opens or makes the lock file of one adapter and returns its descriptor, or -1 with `problem`
// set. The lock itself is taken by the caller with LockForTheRun.
int OpenAdapterLock(const std::string& device, std::string& problem) {
  const int folder = OpenLockFolder(problem);
  if (folder < 0) return -1;
  std::string name = "floptrax-greaseweazle";
  if (!device.empty()) {
    std::string tail = device;
    // A file name cannot hold a slash: /dev/ttyACM0 gives floptrax-greaseweazle-_dev_ttyACM0.lock.
    // Without a device the name has no tail.
    std::replace(tail.begin(), tail.end(), '/', '_');
    name += "-" + tail;
  }
  name += ".lock";
  const int lock = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Kept because closing the folder may change errno before the message is made.
  const int error = errno;
  ::close(folder);
  struct stat status {};
  if (lock < 0 || ::fstat(lock, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::getuid()) {
    problem = lock < 0 ? std::string("cannot open its lock file: ") + std::strerror(error)
                       : "its lock file is not a file of this user";
    if (lock >= 0) ::close(lock);
    return -1;
  }
  return lock;
}

// Returns the path of a new folder that only this user can enter, or an empty string on failure.
// The caller owns the folder; LetGo removes it with all it holds.
std::string MakeWorkFolder(std::string& problem) {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                     "/floptrax-gw-XXXXXX";
  // mkdtemp writes the final name over the six X's, so it needs the string's own characters and
  // not a copy.
  if (::mkdtemp(name.data()) == nullptr) {
    problem = machine::SystemError("cannot make a folder for gw's files");
    return {};
  }
  return name;
}

bool WriteNewFile(const std::string& name, std::span<const uint8_t> bytes, std::string& problem) {
  // O_EXCL makes this fail when the name exists already, so an old file is never written over.
  const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0) {
    problem = machine::SystemError("cannot make " + name);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take less than it was given: after 10000 of 60000 bytes the next call begins at
    // byte 10000. A result of 0 counts as a failure, since the loop could otherwise go on without
    // end.
    const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      problem = machine::SystemError("cannot write " + name);
      ::close(file);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(file);
  return true;
}

bool ReadGwImage(const std::string& name, std::vector<uint8_t>& bytes, std::string& problem) {
  const int file = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  // gw can end with status 0 and leave no file, so its absence is an ordinary failure here. The
  // size is checked before memory of that size is asked for.
  if (file < 0 || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<unsigned long long>(status.st_size) > kLargestDiskFile) {
    problem = file < 0 ? "gw made no image file" : "gw's image file is not one";
    if (file >= 0) ::close(file);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(file);
  // A file that ends early is cut to the bytes that came; whether they make a whole image is for
  // LoadImageDisk to say.
  bytes.resize(done);
  return true;
}

// A sector without bytes of its own holds its fill byte throughout, so a filled sector equals one
// that lists the same value byte by byte. Where there are bytes, there must be at least `size` of
// them.
bool SameBytes(const SectorData& a, const SectorData& b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t x = a.bytes.empty() ? a.fill : a.bytes[i];
    const uint8_t y = b.bytes.empty() ? b.fill : b.bytes[i];
    if (x != y) return false;
  }
  return true;
}

// Sectors of a track that hold readable data with an ID of the track.
unsigned GoodSectors(const DiskMedium& medium, uint8_t cylinder, uint8_t head) {
  const DiskMedium::Track& track = medium.TrackAt(cylinder, head);
  unsigned good = 0;
  for (std::size_t i = 0; i < track.count; ++i) {
    const SectorRecord& record = medium.SectorAt(cylinder, head, i);
    // A sector whose ID names another cylinder or head does not count, nor does an ID without data
    // or with a data error.
    if (record.cylinder == cylinder && record.head == head && !record.no_data &&
        !record.data_error) {
      ++good;
    }
  }
  return good;
}

}  // namespace

// Only takes over the settings; gw and the adapter are left alone until the first call that needs
// them. `name_` is made from the member `drive_`, which must therefore be declared before it.
GreaseweazleDisk::GreaseweazleDisk(const DriveSettings& drive)
    : drive_(drive.greaseweazle.value_or(GreaseweazleDrive{})),
      name_(GreaseweazleName(drive_)),
      drive_type_(drive.drive_type),
      write_protected_(drive.write_protected) {}

GreaseweazleDisk::~GreaseweazleDisk() { LetGo(); }

// Takes the adapter, checks gw and prepares an empty medium. A failure ends the run through
// Refuse, so the callers can go on without testing a result. A second call does nothing until
// LetGo has cleared `started_`.
void GreaseweazleDisk::Start() {
  if (started_) return;
  started_ = true;
  std::string problem;
  // The lock comes before the first gw command, since even `gw info` talks to the adapter that
  // another run may be using.
  lock_ = OpenAdapterLock(drive_.device, problem);
  if (lock_ < 0) Refuse("the Greaseweazle is not used: " + problem);
  const std::string adapter =
      drive_.device.empty() ? "the Greaseweazle gw finds" : "the Greaseweazle at " + drive_.device;
  if (!LockForTheRun(lock_, adapter, problem)) Refuse(adapter + " is not used: " + problem);

  std::vector<std::string> info{"info"};
  if (!drive_.device.empty()) info.insert(info.end(), {"--device", drive_.device});
  const GwOutcome outcome = RunGw(info, nullptr);
  if (!outcome.started) {
    Refuse(outcome.missing
               ? "gw, Greaseweazle's command, is not installed (no gw on PATH): " +
                     std::string(kHowToGetGw)
               : outcome.problem);
  }
  const std::optional<unsigned> version = HostToolsVersion(outcome.lines);
  // The version is judged before the rest of the output. It is packed as HostToolsVersion makes
  // it, so 1023 is shown as 1023 / 1000 = 1 and 1023 % 1000 = 23.
  if (!version || *version < kOldestGw) {
    Refuse(std::string(version ? "this gw (Host Tools: " + std::to_string(*version / 1000) + "." +
                                     std::to_string(*version % 1000) + ") is too old"
                               : "gw info names no version (Host Tools:)") +
           ": floptrax needs gw 1.23 or later; " + kHowToGetGw);
  }
  // Asked before Succeeded, so that a missing adapter gets its own message whatever status gw
  // ended with.
  if (NoAdapterFound(outcome.lines)) {
    Refuse("gw finds no Greaseweazle adapter" +
           (drive_.device.empty() ? std::string() : " at " + drive_.device) +
           " (gw info: Device: Not found); is it plugged in?");
  }
  if (!outcome.Succeeded()) Refuse("gw info failed: " + outcome.Reason());
  // The view must have been lent before the disk is first used; an empty function here would throw
  // when called.
  if (!LentAtariView().in_force) Refuse("the Atari drive type is not known to the disk");
  format_ = LentAtariView().in_force();
  // Made after the checks, so that a refusal before this point leaves no folder behind.
  work_folder_ = MakeWorkFolder(problem);
  if (work_folder_.empty()) Refuse(problem);
  medium_ = std::make_unique<DiskMedium>();
}

// The floppy is not read first. What stands on the medium at Save is what the run itself formatted
// and wrote.
void GreaseweazleDisk::StartBuilding() {
  Start();
  state_ = State::Building;
}

// Reads the whole floppy at once and notes the tracks that came back incomplete. There is no
// failed return: the run ends when gw cannot read the floppy.
void GreaseweazleDisk::StartReading() {
  Start();
  machine::ReportProblem("reading the floppy in " + name_ + " with gw");
  std::string problem;
  if (!ReadFloppy(std::nullopt, *medium_, problem)) {
    machine::ReportProblem("gw could not read the floppy in " + name_ + ": " + problem);
    // A pending break is looked at before the run is ended as failed.
    machine::CheckBreak();
    machine::ReportProblem("the floppy is as it was: a read run never writes to it");
    machine::Halt(machine::kExitFailed);
  }
  state_ = State::Reading;
  for (uint8_t cylinder = 0; cylinder < format_.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < format_.heads; ++head) {
      // With 18 sectors to a track, 17 good ones make the track short. It is kept all the same,
      // and its good sectors can be read.
      if (GoodSectors(*medium_, cylinder, head) < format_.sectors_per_track) {
        short_tracks_.insert({cylinder, head});
      }
    }
  }
}

// Used for reading and writing alike, so that the read-back goes to the same drive with the same
// density select as the write.
std::vector<std::string> GreaseweazleDisk::DriveOptions() const {
  std::vector<std::string> options;
  if (!drive_.device.empty()) options.insert(options.end(), {"--device", drive_.device});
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

// Builds the value of gw's --tracks option for one track or for the whole disk. Cylinder 5, head 1
// alone gives c=5:h=1; a disk of 40 cylinders and one head gives c=0-39:h=0.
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
  // For 40 cylinders in an 80-cylinder drive 80 >= 2 * 40 holds and :step=2 is added; for an
  // 80-cylinder disk 80 >= 160 does not. The cylinder numbers stay those of the disk, also for a
  // single track. An unknown drive kind gets no step.
  if (kind != nullptr && kind->cylinders >= 2 * format_.cylinders) track_spec += ":step=2";
  return track_spec;
}

// Has gw read the floppy, or one track of it, into an image file and loads that into `medium`. It
// serves the first reading, the repeated reading of a track and the read-back after writing. On
// failure it returns false with `problem` set and leaves it to the caller whether the run goes on.
bool GreaseweazleDisk::ReadFloppy(std::optional<Track> one_track, DiskMedium& medium,
                                  std::string& problem) {
  const std::string diskdefs = work_folder_ + "/atari.diskdefs";
  // Written once for each work folder. Later reads find it there, and WriteNewFile would refuse to
  // make it twice.
  if (!std::filesystem::exists(diskdefs)) {
    const std::string text = DiskdefsText(LentAtariView().formats);
    if (!WriteNewFile(diskdefs, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                      problem)) {
      return false;
    }
  }
  // The old image is removed first: if gw then ended without making a file, the one from an
  // earlier read would pass for the new reading.
  const std::string image = work_folder_ + (one_track ? "/track.imd" : "/floppy.imd");
  ::unlink(image.c_str());
  std::vector<std::string> arguments{"read"};
  const std::vector<std::string> options = DriveOptions();
  arguments.insert(arguments.end(), options.begin(), options.end());
  // gw looks up the --format name in the file given by --diskdefs, so FormatName and DiskdefsText
  // must agree. Each argument reaches gw as one word, so a space in a path needs no quoting.
  arguments.insert(arguments.end(), {"--diskdefs", diskdefs, "--format", FormatName(format_),
                                     "--tracks=" + TrackSpec(one_track), image});
  const GwOutcome outcome = RunGw(arguments, ShowProgress);
  if (!outcome.Succeeded()) {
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

// Tries a short track once more and puts the result in place of the old one. Failure is not fatal
// here: the medium keeps what it had, and the sector is then looked for in that.
void GreaseweazleDisk::ReReadTrack(uint8_t cylinder, uint8_t head) {
  machine::ReportProblem("reading " + GwTrackName(cylinder, head) + " again with gw");
  // The new reading goes to a medium of its own, since `medium_` holds the rest of the disk and
  // must survive a failed attempt.
  const auto again = std::make_unique<DiskMedium>();
  std::string problem;
  if (!ReadFloppy(Track{cylinder, head}, *again, problem)) {
    machine::ReportProblem("gw could not read " + GwTrackName(cylinder, head) + " again: " +
                           problem);
    machine::CheckBreak();
    return;
  }
  const DiskMedium::Track& track = again->TrackAt(cylinder, head);
  // Nothing was found on the track this time, so the earlier reading stays.
  if (!track.recorded) return;
  std::vector<SectorRecord> records;
  for (std::size_t i = 0; i < track.count; ++i) records.push_back(again->SectorAt(cylinder, head, i));
  // The IDs are recorded first and the data follows by index. The records are in the order of the
  // new reading, so index i means the same sector in both mediums.
  medium_->Record(cylinder, head, track.recording, track.size_code, records);
  for (std::size_t i = 0; i < track.count; ++i) {
    const SectorData data = again->DataOf(cylinder, head, i);
    if (data.bytes.empty()) {
      medium_->SetFill(cylinder, head, i, data.fill);
    } else {
      medium_->SetData(cylinder, head, i, data.bytes);
    }
  }
  // A track that is still short stays in the set, so another failure on it asks for another
  // reading.
  if (GoodSectors(*medium_, cylinder, head) >= format_.sectors_per_track) {
    short_tracks_.erase({cylinder, head});
  }
}

// Passes the status on and, after a failure on a short track, marks the track to be read again.
// The reading is done at the next access, not now. With 17 of 18 sectors good, a request for the
// missing one fails first; when the caller tries again, gw reads the track anew. A failure on a
// complete track starts nothing.
uint8_t GreaseweazleDisk::NoteShortTrack(uint8_t cylinder, uint8_t head, uint8_t status) {
  if (status != machine::kStatusOk && short_tracks_.contains({cylinder, head})) {
    reread_due_.insert({cylinder, head});
  }
  return status;
}

// Lays the track out in memory only; the floppy is touched at Save. The first Format or Write
// makes this a run that builds a disk.
uint8_t GreaseweazleDisk::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                                 const TrackParameters& parameters, DataRate rate) {
  if (state_ == State::NotStarted) StartBuilding();
  // After StartReading the medium is a copy of a floppy that must not be written, so the command
  // is refused.
  if (state_ != State::Building) return machine::kStatusBadCommand;
  if (write_protected_) return machine::kStatusWriteProtected;
  const uint8_t status = FormatOnMedium(*medium_, cylinder, head, sectors, parameters.size_code,
                                        parameters.fill, rate);
  // Only a change that succeeded counts. Without one Save leaves the floppy alone.
  if (status == machine::kStatusOk) changed_ = true;
  return status;
}

uint8_t GreaseweazleDisk::Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                               const TrackParameters& parameters, std::span<uint8_t> data) {
  // Only a run that has not started reads the floppy. While a disk is being built, Read gives back
  // what the run has put on the medium.
  if (state_ == State::NotStarted) StartReading();
  // erase tests and clears the mark in one step, so one failure leads to one new reading. While a
  // disk is being built the set is empty, as only StartReading notes short tracks.
  if (reread_due_.erase({cylinder, head}) != 0) ReReadTrack(cylinder, head);
  // The medium keeps the rate of its tracks, so the rates are tried here as on a real drive,
  // beginning with `last_rate_`.
  return NoteShortTrack(cylinder, head, AtRecordedRate(last_rate_, [&](DataRate rate) {
    return ReadFromMedium(*medium_, cylinder, head, sector, parameters.size_code, rate, data);
  }));
}

// Changes the sector in memory under the same conditions as Format. The rate is not given by the
// caller but found by trying, as for Read.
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
  // A run that checks its own sectors wants the real disk checked too: this keeps gw's verify on
  // in WriteFloppy. As the very first call FindSector starts a reading run instead, and the flag
  // is not set.
  if (state_ == State::Building) verified_ = true;
  if (reread_due_.erase({cylinder, head}) != 0) ReReadTrack(cylinder, head);
  return NoteShortTrack(cylinder, head, AtRecordedRate(last_rate_, [&](DataRate rate) {
    return VerifyOnMedium(*medium_, cylinder, head, sector, parameters.size_code, rate);
  }));
}

std::optional<machine::RecordedLayout> GreaseweazleDisk::RecordedLayout() const {
  // While a disk is being built, or before the floppy is read, there is no recorded disk to
  // describe.
  if (state_ != State::Reading) return std::nullopt;
  return medium_->RecordedLayout();
}

// Saves the medium as an image, has gw write it, and reads the floppy back to compare. It returns
// true only when each step worked and the comparison found no difference. The messages on the way
// say how far the floppy was changed.
bool GreaseweazleDisk::WriteFloppy() {
  std::vector<uint8_t> bytes;
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  ::localtime_r(&now, &when);
  SaveImageDisk(*medium_, "Atari disk written by Floptrax " FLOPTRAX_VERSION "\r\n",
                "Floptrax " FLOPTRAX_VERSION, when, bytes);
  const std::string image = work_folder_ + "/disk.imd";
  std::string problem;
  // The image must be complete on file before gw starts, so a failure here can still say that the
  // floppy is untouched.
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
  // gw verifies by default; the option switches that off for a run that checked no sector itself.
  // The read-back below is made in either case.
  if (!verified_) arguments.push_back("--no-verify");
  arguments.insert(arguments.end(), {"--tracks=" + TrackSpec(std::nullopt), image});

  // The tracks gw said it was writing, in order and each once, even when gw names a track again. A
  // track in this list was begun, not necessarily finished.
  std::vector<Track> begun;
  const auto note_track = [&](const std::string& line) {
    ShowProgress(line);
    unsigned cylinder = 0;
    unsigned head = 0;
    char colon = 0;
    if (line.find("Writing Track") != std::string::npos &&
        std::sscanf(line.c_str(), "T%u.%u%c", &cylinder, &head, &colon) == 3 && colon == ':') {
      const Track track{static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head)};
      if (std::find(begun.begin(), begun.end(), track) == begun.end()) begun.push_back(track);
    }
  };
  // From here on the floppy's state is this transaction's to tell.
  changed_ = false;
  const GwOutcome outcome = RunGw(arguments, note_track);
  const auto tell_state = [&] {
    // Asked first because gw may have named a track before the drive refused the write.
    if (outcome.failure.find("Write Protected") != std::string::npos) {
      machine::ReportProblem("the disk is write-protected: the floppy is untouched");
    } else if (begun.empty()) {
      machine::ReportProblem("gw wrote no track: the floppy is untouched");
    } else if (begun.size() == 1) {
      machine::ReportProblem("gw stopped at " + GwTrackName(begun[0].first, begun[0].second) +
                             ", the first of " + std::to_string(total) +
                             " tracks: that track may be changed, the rest are as they were");
    } else {
      // The last track begun is the one gw stopped at, so the one before it is the last that was
      // done. If T0.0 to T12.0 were begun on a one-sided disk, that is 13 tracks: 12 written up to
      // T11.0, stopped at T12.0.
      const Track last_done = begun[begun.size() - 2];
      machine::ReportProblem(
          "the floppy is only partly written: gw wrote " + std::to_string(begun.size() - 1) +
          " of " + std::to_string(total) + " tracks (T0.0 to " +
          GwTrackName(last_done.first, last_done.second) + "), stopped at " +
          GwTrackName(begun.back().first, begun.back().second) + " and left the rest as it was");
    }
  };
  if (!outcome.Succeeded()) {
    machine::ReportProblem("gw could not write the floppy in " + name_ + ": " + outcome.Reason());
    tell_state();
    machine::CheckBreak();
    return false;
  }
  // Status 0 alone is not enough: each track must also have been named in the progress lines. A
  // disk of 40 cylinders and 2 heads needs 80 of them.
  if (begun.size() < total) {
    machine::ReportProblem("gw ended as if it had written the floppy, but wrote only " +
                           std::to_string(begun.size()) + " of " + std::to_string(total) +
                           " tracks (" + outcome.Reason() + ")");
    return false;
  }
  const bool said_verified =
      std::any_of(outcome.lines.begin(), outcome.lines.end(),
                  [](const std::string& line) { return line.find("All tracks verified") == 0; });
  // Only told, not a failure, because the comparison that follows settles whether the data is
  // right.
  if (verified_ && !said_verified) {
    machine::ReportProblem("gw did not say it verified the tracks (" + outcome.Reason() +
                           "); the read-back checks them");
  }

  machine::ReportProblem("reading the floppy back with gw to compare it");
  // Read into a second medium, because `medium_` is the pattern to compare with.
  const auto back = std::make_unique<DiskMedium>();
  if (!ReadFloppy(std::nullopt, *back, problem)) {
    machine::ReportProblem("gw wrote all " + std::to_string(total) + " tracks to " + name_ +
                           ", but could not read them back to compare them: " + problem);
    machine::CheckBreak();
    return false;
  }
  if (!CompareReadBack(*back)) return false;
  machine::ReportProblem("the floppy in " + name_ + " reads back as the run wrote it");
  return true;
}

// Every sector the run wrote is read back with its ID and its data, and no
// other. The order gw lists a track's sectors in is not part of what gw
// promises, so it is not compared.
bool GreaseweazleDisk::CompareReadBack(const DiskMedium& back) {
  std::vector<std::string> differences;
  // Names the place in Atari terms when the lent view can give it, and by the sector number of the
  // ID otherwise. gw's track name is added in both cases, as in \"sector 5 (T3.0): missing\".
  const auto differ = [&](uint8_t cylinder, uint8_t head, uint8_t sector, const char* what) {
    std::optional<AtariPlace> place;
    if (LentAtariView().place) place = LentAtariView().place(cylinder, head, sector);
    differences.push_back(
        (place ? "track " + std::to_string(place->track) + ", Atari sector " +
                     std::to_string(place->sector)
               : "sector " + std::to_string(sector)) +
        " (" + GwTrackName(cylinder, head) + "): " + what);
  };
  for (uint8_t cylinder = 0; cylinder < format_.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < format_.heads; ++head) {
      const DiskMedium::Track& written = medium_->TrackAt(cylinder, head);
      for (std::size_t i = 0; i < written.count; ++i) {
        const SectorRecord& record = medium_->SectorAt(cylinder, head, i);
        // Looked up by ID and size code, not by index, so a sector of the right number but another
        // size counts as missing.
        const std::optional<std::size_t> found = back.Find(
            cylinder, head, SectorId{record.cylinder, record.head, record.sector}, record.size_code);
        // The order of the tests matters: data is compared only for a sector that was found, has
        // data and read without error. Each written sector thus adds one difference at most.
        if (!found || back.SectorAt(cylinder, head, *found).no_data) {
          differ(cylinder, head, record.sector, "missing");
        } else if (back.SectorAt(cylinder, head, *found).data_error) {
          differ(cylinder, head, record.sector, "reads with a data error");
        } else if (!SameBytes(medium_->DataOf(cylinder, head, i),
                              back.DataOf(cylinder, head, *found),
                              SectorSizeOf(record.size_code))) {
          differ(cylinder, head, record.sector, "holds other data");
        }
      }
      // The other direction: the loop above cannot notice sectors that are on the floppy but not
      // on the medium, such as those left from an earlier format.
      const DiskMedium::Track& read = back.TrackAt(cylinder, head);
      for (std::size_t i = 0; i < read.count; ++i) {
        const SectorRecord& record = back.SectorAt(cylinder, head, i);
        if (!medium_->Find(cylinder, head, SectorId{record.cylinder, record.head, record.sector},
                           record.size_code)) {
          differences.push_back(GwTrackName(cylinder, head) + ": a sector with the ID " +
                                std::to_string(record.cylinder) + "/" +
                                std::to_string(record.head) + "/" + std::to_string(record.sector) +
                                " that the run did not write");
        }
      }
    }
  }
  if (differences.empty()) return true;
  machine::ReportProblem("the floppy in " + name_ + " does not read back as the run wrote it:");
  for (std::size_t i = 0; i < differences.size() && i < kDifferencesNamed; ++i) {
    machine::ReportProblem("  " + differences[i]);
  }
  // With 11 differences 8 are named and the message adds \"and 3 more differences\".
  if (differences.size() > kDifferencesNamed) {
    machine::ReportProblem("  and " + std::to_string(differences.size() - kDifferencesNamed) +
                           " more differences");
  }
  machine::ReportProblem(
      "the floppy holds what gw wrote, not the disk the run made; is the drive kind set "
      "(FLOPTRAX_DRIVE_A/B) that of the drive on the adapter?");
  return false;
}

bool GreaseweazleDisk::Save() {
  // A run that only read, or that changed nothing, counts as saved without starting gw.
  const bool written = state_ != State::Building || !changed_ || WriteFloppy();
  // Done whether or not the write worked. The medium is gone afterwards, so a failed Save cannot
  // be repeated from memory.
  LetGo();
  return written;
}

void GreaseweazleDisk::Drop() {
  // The message is needed only where work is lost. WriteFloppy clears `changed_` before gw starts,
  // so \"untouched\" is not said of a floppy that gw may have changed.
  if (state_ == State::Building && changed_) {
    machine::ReportProblem("nothing was written to the floppy in " + name_ +
                           ", since the run did not finish: the floppy is untouched");
  }
  LetGo();
}

// Called by Save, Drop and the destructor, so it must bear being called twice: each step tests
// what it releases or sets it to empty.
void GreaseweazleDisk::LetGo() {
  if (!work_folder_.empty()) {
    std::error_code ignored;
    // The form with an error code does not throw when a file cannot be removed, which matters
    // because the destructor comes through here.
    std::filesystem::remove_all(work_folder_, ignored);
  }
  work_folder_.clear();
  // The lock is given up by closing its file; the file itself stays in the lock folder for the
  // next run.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  medium_.reset();
  changed_ = false;
  state_ = State::NotStarted;
  started_ = false;
  short_tracks_.clear();
  reread_due_.clear();
}

}  // namespace diskette
