#include "diskette/disk_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "diskette/device_nodes.h"
#include "diskette/disk_lock.h"
#include "diskette/imd_codec.h"
#include "diskette/medium_controller.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/hidden_versions.h"
#include "machine/replace_policy.h"
#include "machine/run_end.h"
#include "machine/system_error.h"

namespace diskette {
namespace {

// A name that keeps leading to another file than the one just opened is
// being changed under the run; give up rather than chase it.
constexpr int kOpenAttempts = 10;

using machine::SystemError;

std::string NewDiskComment() { return "Atari disk written by Floptrax " FLOPTRAX_VERSION "\r\n"; }

// What the header line of a saved disk file names after "IMD ".
constexpr std::string_view kSavedBy = "Floptrax " FLOPTRAX_VERSION;

// Whether a file begins as the disk files the program saves do: its header
// line names the program, of whichever version.
bool SavedByTheProgram(std::span<const uint8_t> start, uint64_t) {
  constexpr std::string_view kHeader = "IMD Floptrax ";
  return std::string_view(reinterpret_cast<const char*>(start.data()), start.size())
      .starts_with(kHeader);
}

// The comment's line on the tracks the last write run formatted.
constexpr std::string_view kWrittenLine = "Tracks last written by Floptrax: ";

struct WrittenTracks {
  unsigned cylinders = 0;
  unsigned heads = 0;
};

std::string WrittenLine(WrittenTracks written) {
  return std::string(kWrittenLine) + "cylinders 0 to " + std::to_string(written.cylinders - 1) +
         (written.heads == 1 ? ", head 0" : ", heads 0 to " + std::to_string(written.heads - 1)) +
         "\r\n";
}

// Where the comment has that line: its start and its length.
std::optional<std::pair<std::size_t, std::size_t>> FindWrittenLine(const std::string& comment) {
  for (std::size_t at = 0; at < comment.size();) {
    const std::size_t end = comment.find('\n', at);
    const std::size_t next = end == std::string::npos ? comment.size() : end + 1;
    if (comment.compare(at, kWrittenLine.size(), kWrittenLine) == 0) {
      return std::pair{at, next - at};
    }
    at = next;
  }
  return std::nullopt;
}

// The tracks the comment names; none where its line is missing or not
// as this program writes it.
WrittenTracks ReadWrittenLine(const std::string& comment) {
  const auto line = FindWrittenLine(comment);
  if (!line) return {};
  std::string_view text = std::string_view(comment).substr(line->first, line->second);
  constexpr std::string_view kCylinders = "cylinders 0 to ";
  text.remove_prefix(kWrittenLine.size());
  if (!text.starts_with(kCylinders)) return {};
  text.remove_prefix(kCylinders.size());
  unsigned last = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), last);
  if (error != std::errc() || last >= DiskMedium::kCylinders) return {};
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (text == ", head 0\r\n") return {last + 1, 1};
  if (text == ", heads 0 to 1\r\n") return {last + 1, 2};
  return {};
}

// The comment with its line naming `written`, in place of an earlier one.
std::string WithWrittenLine(std::string comment, WrittenTracks written) {
  const std::string line = WrittenLine(written);
  if (const auto old = FindWrittenLine(comment)) {
    comment.replace(old->first, old->second, line);
  } else {
    if (!comment.empty() && !comment.ends_with('\n')) comment += "\r\n";
    comment += line;
  }
  return comment;
}

// The file as it is now, up to `size` bytes, into a buffer that is not
// cleared first: its pages are touched only by the read.
std::optional<std::span<const uint8_t>> ReadAll(int file, std::size_t size,
                                                std::unique_ptr<uint8_t[]>& buffer) {
  buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(file, buffer.get() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return std::span<const uint8_t>(buffer.get(), done);
}

}  // namespace

DiskFile::DiskFile(const DriveSettings& drive)
    : file_name_(drive.disk),
      shown_name_(drive.shown_disk.empty() ? drive.disk.string() : drive.shown_disk),
      letter_(machine::DriveLetter(drive.number)),
      make_folders_below_(drive.make_folders_below),
      write_protected_(drive.write_protected) {}

namespace {

DriveSettings DiskOnly(std::filesystem::path file, bool write_protected) {
  DriveSettings drive;
  drive.disk = std::move(file);
  drive.write_protected = write_protected;
  return drive;
}

}  // namespace

DiskFile::DiskFile(std::filesystem::path file, bool write_protected)
    : DiskFile(DiskOnly(std::move(file), write_protected)) {}

DiskFile::~DiskFile() { LetGo(); }

void DiskFile::Unreadable(const std::string& problem) {
  machine::ReportProblem(file_name_.string() + " is not a readable ImageDisk file (" + problem +
         "); it is left as it is and every disk operation on it fails");
  state_ = State::Unreadable;
}

// What a file refused as the disk is, where that tells the user more than
// the fault: an ATR image named as the disk, or a copy cut short.
void DiskFile::ExplainUnloaded(std::span<const uint8_t> bytes) const {
  constexpr uint8_t kAtrSignature[] = {0x96, 0x02};
  const std::string name = file_name_.string();
  if (bytes.size() >= 2 && bytes[0] == kAtrSignature[0] && bytes[1] == kAtrSignature[1]) {
    machine::ReportProblem(name + " is an ATR image, which is given on the command line (floptrax " + name +
                           " writes it onto the disk); FLOPTRAX_DISK_" + letter_ +
                           " names the disk: an ImageDisk (.imd) file or a floppy drive");
  } else if (const std::optional<std::string> held = TracksBeforeCut(bytes)) {
    machine::ReportProblem(name + " ends part way through a track record, so the rest of the disk is not in it; "
                           "before the cut it holds " + *held + "; get a whole copy of it");
  }
}

void DiskFile::Unopened(const std::string& problem) {
  machine::ReportProblem(file_name_.string() + " cannot be opened as the disk (" + problem +
                         "); it is left as it is and every disk operation on it fails");
  state_ = State::Unreadable;
}

// Opens the file the name leads to, locks it, and then checks that the name
// still leads to it: a run that saved meanwhile has put a new file there.
bool DiskFile::OpenExisting(std::string& problem, bool& not_regular) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    std::optional<machine::FilePlace> place =
        machine::FilePlace::Find(file_name_.string(), problem);
    if (!place) return false;
    place_ = std::move(*place);
    if (place_.folder() < 0) return true;  // a disk not made yet, nor its folder
    const int file = ::openat(place_.folder(), place_.name().c_str(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0 && errno == ENOENT) {
      // No run holds a disk not made yet; the lock each run holds on its
      // new version tells the versions at work from those left.
      machine::RemoveLeftVersions(place_, SavedByTheProgram);
      return true;
    }
    if (file < 0 && errno == ELOOP) continue;  // made a link since it was looked up
    if (file < 0) {
      problem = std::strerror(errno);
      return false;
    }
    struct stat status {};
    if (::fstat(file, &status) != 0) {
      problem = SystemError("cannot examine it");
      ::close(file);
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      ::close(file);
      not_regular = true;
      problem = "not a regular file";
      return false;
    }
    bool locked = false;
    try {
      locked = LockForTheRun(file, file_name_.string(), problem);
    } catch (const machine::RunEnded&) {
      ::close(file);  // the refusal goes on up; the file is not the run's
      throw;
    }
    if (!locked) {
      ::close(file);
      return false;
    }
    struct stat named {};
    if (::fstatat(place_.folder(), place_.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      file_ = file;
      identity_ = machine::FileIdentity{status.st_dev, status.st_ino};
      // Holding the lock, no other run saves this disk now.
      machine::RemoveLeftVersions(place_, SavedByTheProgram);
      return true;
    }
    ::close(file);
  }
  problem = "its name keeps leading to another file";
  return false;
}

void DiskFile::Open() {
  medium_.emplace();
  comment_ = NewDiskComment();
  std::string problem;
  bool not_regular = false;
  if (!OpenExisting(problem, not_regular)) {
    return not_regular ? Unreadable(problem) : Unopened(problem);
  }
  if (file_ >= 0) {
    struct stat status {};
    if (::fstat(file_, &status) != 0) return Unreadable(SystemError("cannot examine it"));
    const auto size = static_cast<unsigned long long>(status.st_size);
    if (size > kLargestDiskFile) {
      return Unreadable(std::to_string(size) + " bytes, more than any disk image holds");
    }
    // One byte more than it holds, to see it grow meanwhile.
    std::unique_ptr<uint8_t[]> buffer;
    const auto bytes = ReadAll(file_, static_cast<std::size_t>(size) + 1, buffer);
    if (!bytes) return Unreadable(std::strerror(errno));
    if (bytes->size() > kLargestDiskFile) {
      return Unreadable("more than " + std::to_string(kLargestDiskFile) +
                        " bytes, more than any disk image holds");
    }
    if (!LoadImageDisk(*bytes, *medium_, comment_, problem)) {
      Unreadable(problem);
      return ExplainUnloaded(*bytes);
    }
    const WrittenTracks written = ReadWrittenLine(comment_);
    written_cylinders_ = static_cast<uint16_t>(written.cylinders);
    written_heads_ = static_cast<uint16_t>(written.heads);
  }
  state_ = State::Open;
  if (write_protected_) return;
  std::error_code error;
  if (place_.folder() < 0 && !make_folders_below_.empty() &&
      !std::filesystem::is_directory(make_folders_below_, error)) {
    write_protected_ = true;
    protection_reason_ = "the folder " + make_folders_below_.string() +
                         ", below which the disk's folders are made, does not exist";
  } else if (!machine::CheckReplaceable(place_, problem)) {
    write_protected_ = true;
    protection_reason_ = problem;
  }
}

uint8_t DiskFile::Ready(bool changes) {
  if (state_ == State::NotOpened) Open();
  if (state_ == State::Unreadable) return machine::kStatusInvalidMedia;
  if (changes && write_protected_) {
    if (!protection_reason_.empty()) {
      machine::ReportProblem(protection_reason_ + ", so the changes to " + file_name_.string() +
             " could not be saved: the disk is write-protected");
      protection_reason_.clear();
    }
    return machine::kStatusWriteProtected;
  }
  return machine::kStatusOk;
}

uint8_t DiskFile::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                         const TrackParameters& parameters, DataRate rate) {
  if (const uint8_t status = Ready(true)) return status;
  const uint8_t status = NoteChange(
      FormatOnMedium(*medium_, cylinder, head, sectors, parameters.size_code, parameters.fill, rate));
  if (status == machine::kStatusOk) {
    if (!formatted_) written_cylinders_ = written_heads_ = 0;
    formatted_ = true;
    written_cylinders_ = std::max<uint16_t>(written_cylinders_, cylinder + 1u);
    written_heads_ = std::max<uint16_t>(written_heads_, head + 1u);
  }
  return status;
}

uint8_t DiskFile::NoteChange(uint8_t status) {
  if (status == machine::kStatusOk) changed_ = true;
  return status;
}

uint8_t DiskFile::NoteMissingFile(uint8_t status) {
  if (status == machine::kStatusAddressMarkNotFound && file_ < 0 && !changed_ &&
      !missing_file_noted_) {
    missing_file_noted_ = true;
    machine::ReportProblem("the disk file " + shown_name_ +
                           " does not exist (a blank, unformatted disk)");
  }
  return status;
}

uint8_t DiskFile::Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                       const TrackParameters& parameters, std::span<uint8_t> data) {
  if (const uint8_t status = Ready(false)) return status;
  return NoteMissingFile(AtRecordedRate(last_rate_, [&](DataRate rate) {
    return ReadFromMedium(*medium_, cylinder, head, sector, parameters.size_code, rate, data);
  }));
}

uint8_t DiskFile::Write(uint8_t cylinder, uint8_t head, uint8_t sector,
                        const TrackParameters& parameters, std::span<const uint8_t> data) {
  if (const uint8_t status = Ready(true)) return status;
  return NoteChange(AtRecordedRate(last_rate_, [&](DataRate rate) {
    return WriteToMedium(*medium_, cylinder, head, sector, parameters.size_code, rate, data);
  }));
}

uint8_t DiskFile::FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                             const TrackParameters& parameters) {
  if (const uint8_t status = Ready(false)) return status;
  return NoteMissingFile(AtRecordedRate(last_rate_, [&](DataRate rate) {
    return VerifyOnMedium(*medium_, cylinder, head, sector, parameters.size_code, rate);
  }));
}

bool DiskFile::SaveChanges(std::string& problem) {
  std::vector<uint8_t> bytes;
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  ::localtime_r(&now, &when);
  const std::string comment =
      formatted_ ? WithWrittenLine(comment_, {written_cylinders_, written_heads_}) : comment_;
  SaveImageDisk(*medium_, comment, kSavedBy, when, bytes);
  // Only a long comment kept from the file loaded makes it larger.
  if (bytes.size() > kLargestDiskFile) {
    problem = "the disk would take " + std::to_string(bytes.size()) +
              " bytes as a file, more than the " + std::to_string(kLargestDiskFile) +
              " a disk file may have, which could not be loaded again";
    return false;
  }
  // Where the disk is to be made is decided on the folders held: the one
  // above a missing folder before any is made, then the disk's own.
  const auto among_devices = [&] {
    if (!AmongDeviceNodes(place_.held_folder())) return false;
    problem = file_name_.string() +
              " would be made among the device nodes, which are the system's; it is not made";
    return true;
  };
  if (among_devices() || !place_.MakeFolder(problem) || among_devices()) return false;
  machine::FileReplacement replacement;
  const machine::FileHandle file = replacement.BeginInPlace(std::move(place_), problem);
  if (file == machine::kNoFile) return false;
  if (!machine::WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    problem = SystemError("cannot write the new file");
    return false;
  }
  // A file made meanwhile under the name of a disk not made yet, or put in
  // the place of the locked one, is never overwritten.
  return replacement.Commit(problem, identity_, !identity_);
}

std::optional<machine::RecordedLayout> DiskFile::RecordedLayout() const {
  // Asked before the run's first operation on the disk (a read run asks
  // before its first track), the disk is opened as that operation would
  // open it; what is on it stays as it is.
  if (state_ == State::NotOpened) const_cast<DiskFile*>(this)->Open();
  if (state_ != State::Open) return std::nullopt;
  machine::RecordedLayout layout = medium_->RecordedLayout();
  layout.written_cylinders = written_cylinders_;
  layout.written_heads = written_heads_;
  return layout;
}

bool DiskFile::Save() {
  bool saved = true;
  if (state_ == State::Open && changed_) {
    const bool made = !identity_;
    std::string problem;
    saved = SaveChanges(problem);
    if (!saved) {
      machine::ReportProblem("the changes to " + file_name_.string() + " were not saved: " + problem);
    } else if (made) {
      // A name without .imd may have been meant as another kind of disk.
      const std::string name = file_name_.filename().string();
      machine::ReportProblem(
          name.size() >= 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".imd") == 0
              ? "made the disk file " + shown_name_ + " (drive " + letter_ + ":)"
              : "made the disk file " + shown_name_ +
                    ", an ImageDisk file; for a Greaseweazle write FLOPTRAX_DISK_" + letter_ +
                    "=greaseweazle");
    }
  }
  LetGo();
  return saved;
}

void DiskFile::Drop() {
  if (state_ == State::Open && changed_) {
    machine::ReportProblem(std::string("the disk in drive ") + letter_ + ": (" + shown_name_ +
                           ") is left as it was, since the run did not finish");
  }
  LetGo();
}

void DiskFile::LetGo() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  identity_.reset();
  place_ = machine::FilePlace();
  medium_.reset();
  changed_ = false;
  formatted_ = false;
  written_cylinders_ = written_heads_ = 0;
  state_ = State::NotOpened;
}

}  // namespace diskette
