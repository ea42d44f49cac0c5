/*
 * Answers sector reads, writes, verifies and formats through libdsk, either on a real drive or on
 * a private copy of an image file. A call first passes UsableMedium, which opens the disk when
 * needed and settles whether it may be used; transfers then go through FindSector, which checks
 * the sector ID and finds the data rate. Successful changes set a flag, and Close acts on it by
 * saving the working copy over the image. The state, the libdsk handle, the last good rate and the
 * cached track IDs are shared by these steps and reset or checked together.
 */
#include "platform/disk_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <libdsk.h>

#include "platform/disk_imd_format.h"
#include "platform/disk_save.h"
#include "platform/temporary_files.h"
#include "platform/termination.h"

namespace platform {
namespace {

constexpr int kDiskInUseStatus = 2;

// After the rate that worked last, FindSector tries the rates in this order.
constexpr DataRate kRates[] = {DataRate::Kbps500, DataRate::Kbps300, DataRate::Kbps250,
                               DataRate::Kbps1000};

void Report(const std::string& text) { std::fprintf(stderr, "floptrax: %s\r\n", text.c_str()); }

// Given to libdsk in place of message functions, so that its messages do not mix with the
// program's own screen output.
void Silent(const char*) {}
void SilentEnd() {}

dsk_rate_t LibdskRate(DataRate rate) {
  switch (rate) {
    case DataRate::Kbps250: return RATE_SD;
    case DataRate::Kbps300: return RATE_DD;
    case DataRate::Kbps500: return RATE_HD;
    case DataRate::Kbps1000: return RATE_ED;
  }
  // Reached only by a value outside the enumeration, since each named rate returns above.
  return RATE_HD;
}

// Describes one track to libdsk. Sector numbers start at 1 and the size follows from the code:
// size code 2 gives 128 << 2 = 512 bytes. The caller chooses the sector count, because a format
// needs the true number while transfers do not.
DSK_GEOMETRY Geometry(const TrackParameters& parameters, DataRate rate, unsigned sectors) {
  DSK_GEOMETRY geometry{};
  geometry.dg_sidedness = SIDES_ALT;
  geometry.dg_cylinders = parameters.cylinders;
  geometry.dg_heads = 2;
  geometry.dg_sectors = sectors;
  geometry.dg_secbase = 1;
  geometry.dg_secsize = std::size_t{128} << parameters.size_code;
  geometry.dg_datarate = LibdskRate(rate);
  geometry.dg_rwgap = parameters.rw_gap;
  geometry.dg_fmtgap = parameters.format_gap;
  geometry.dg_fm = RECMODE_MFM;
  geometry.dg_nomulti = 1;
  geometry.dg_noskip = 0;
  return geometry;
}

// Transfers address sectors by their IDs, whatever their number.
constexpr unsigned kAnySectorCount = 255;

// Folds libdsk's errors into the diskette statuses callers understand. A drive that is not ready
// counts as a timeout, and an error without an entry of its own becomes a controller failure, so
// no error can pass for success.
uint8_t StatusOf(dsk_err_t error) {
  switch (error) {
    case DSK_ERR_OK: return kStatusOk;
    case DSK_ERR_NOADDR: return kStatusAddressMarkNotFound;
    case DSK_ERR_RDONLY: return kStatusWriteProtected;
    case DSK_ERR_NODATA: return kStatusSectorNotFound;
    case DSK_ERR_CHANGED: return kStatusDiskChanged;
    case DSK_ERR_OVERRUN: return kStatusDmaOverrun;
    case DSK_ERR_DATAERR: return kStatusCrcError;
    case DSK_ERR_SEEKFAIL: return kStatusSeekFailed;
    case DSK_ERR_NOTRDY:
    case DSK_ERR_TIMEOUT: return kStatusTimeout;
    default: return kStatusControllerFailure;
  }
}

// Reads the working copy whole, in one read; an image is at most a few
// megabytes.
bool IsReadableImage(const std::filesystem::path& file) {
  // Opening at the end makes tellg give the length. A file that cannot be opened yields -1 and is
  // refused; an empty one is read as zero bytes and then fails the format check.
  std::ifstream stream(file, std::ios::binary | std::ios::ate);
  const std::streamoff length = stream ? std::streamoff(stream.tellg()) : -1;
  if (length < 0) return false;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
  stream.seekg(0);
  stream.read(reinterpret_cast<char*>(bytes.data()), length);
  return stream.gcount() == length && IsWellFormedImageDisk(bytes);
}

}  // namespace

DiskImage::DiskImage(const DriveSettings& drive, std::filesystem::path private_folder)
    : drive_(drive), private_folder_(std::move(private_folder)) {}

DiskImage::~DiskImage() { Discard(); }

// Runs on the first call that needs the medium and again after Close or Discard. The lock is taken
// before the disk is touched, and it stays held even when the disk then proves unusable, until
// Discard releases it.
void DiskImage::Open() {
  if (drive_.disk.empty()) {
    state_ = State::NoDisk;
    return;
  }
  dsk_reportfunc_set(Silent, SilentEnd);
  // Through a link, also one to a disk not made yet, the file it points to is
  // the disk: it is locked by its own name and saved in its own place.
  const std::filesystem::path disk = FinalName(drive_.disk.string()).value_or(drive_.disk);
  std::error_code error;
  // The lock's name is a hash of this path, so different spellings of one file must come out the
  // same. The weak form also accepts a file that does not exist yet.
  image_ = std::filesystem::weakly_canonical(disk, error);
  if (error) image_ = disk;
  std::string problem;
  if (!lock_.Take(private_folder_, image_, problem)) {
    Report(problem);
    Halt(kDiskInUseStatus);
  }
  write_protected_ = drive_.write_protected;
  device_ = IsFloppyDevice(image_);
  if (device_) {
    const dsk_err_t opened = dsk_open(&handle_, image_.c_str(), "floppy", nullptr);
    if (opened != DSK_ERR_OK) {
      Report("cannot open the floppy drive " + image_.string() + ": " + dsk_strerror(opened));
      state_ = State::NoDisk;
      return;
    }
    state_ = State::Open;
    return;
  }
  OpenImageFile();
}

// Needs the lock: the working copy takes its name from the lock's stem, which is empty until Take
// succeeds.
void DiskImage::OpenImageFile() {
  working_ = lock_.stem();
  working_ += ".imd";
  std::error_code error;
  // Only a file known to be absent is a blank disk. If the check itself fails, the copy below is
  // tried, so an image that cannot be examined is not mistaken for a blank one.
  if (!std::filesystem::exists(image_, error) && !error) {
    state_ = State::Blank;
    return;
  }
  // Replacing a file its owner made read-only would defeat the protection.
  if (::access(image_.c_str(), W_OK) != 0) write_protected_ = true;
  std::filesystem::copy_file(image_, working_, std::filesystem::copy_options::overwrite_existing,
                             error);
  std::string problem = error ? error.message() : "";
  // The check is made on the copy, so what is judged is exactly what libdsk will open.
  if (!error && !IsReadableImage(working_)) problem = "damaged or of another kind";
  if (problem.empty()) {
    const dsk_err_t opened = dsk_open(&handle_, working_.c_str(), "imd", nullptr);
    if (opened != DSK_ERR_OK) problem = dsk_strerror(opened);
  }
  if (!problem.empty()) {
    Report(image_.string() + " is not a readable ImageDisk file (" + problem +
           "); it is left as it is and every disk operation on it fails");
    std::filesystem::remove(working_, error);
    // This state lasts until Discard, so the report appears once and later calls get the invalid
    // media status without another attempt.
    state_ = State::Unreadable;
    return;
  }
  state_ = State::Open;
}

// Called by Format alone, as a blank disk has no sectors to transfer. The image itself is not made
// here: the changed flag stays off until a track has been formatted, so a failed first format
// leaves nothing behind.
bool DiskImage::CreateBlankImage() {
  const dsk_err_t created = dsk_creat(&handle_, working_.c_str(), "imd", nullptr);
  if (created != DSK_ERR_OK) {
    Report("cannot make a working copy of " + image_.string() + " in " + working_.string() + ": " +
           dsk_strerror(created));
    return false;
  }
  state_ = State::Open;
  return true;
}

// The common gate of the operations. Missing or unreadable media are reported before write
// protection, and a blank disk passes, leaving FindSector to refuse a transfer and Format to
// create the image.
uint8_t DiskImage::UsableMedium(bool changes) {
  if (state_ == State::NotOpened) Open();
  if (state_ == State::NoDisk) return kStatusTimeout;
  if (state_ == State::Unreadable) return kStatusInvalidMedia;
  if (changes && write_protected_) return kStatusWriteProtected;
  return kStatusOk;
}

// Looks for an ID that matches in cylinder, head, sector number and size. A 512-byte sector asked
// for with size code 0 is therefore not found, because 128 differs from 512.
uint8_t DiskImage::CheckSectorId(uint8_t cylinder, uint8_t head, uint8_t sector,
                                 const TrackParameters& parameters) {
  TrackIds& track = track_ids_;
  // The rate is part of the key. If the first transfer starts with 500 Kbps and FindSector settles
  // on 250, the second transfer lists the track once more, and later ones on that track use the
  // cache.
  if (!track.valid || track.cylinder != cylinder || track.head != head ||
      track.rate != last_rate_ || !(track.parameters == parameters)) {
    DSK_GEOMETRY geometry = Geometry(parameters, last_rate_, kAnySectorCount);
    dsk_psect_t count = 0;
    DSK_FORMAT* ids = nullptr;
    const dsk_err_t listed = dsk_ptrackids(handle_, &geometry, cylinder, head, &count, &ids);
    track = TrackIds{};
    track.cylinder = cylinder;
    track.head = head;
    track.rate = last_rate_;
    track.parameters = parameters;
    // A failed or empty listing is remembered as well, so repeated tries on an unformatted track
    // do not ask libdsk again.
    track.listed = listed == DSK_ERR_OK && count > 0;
    for (dsk_psect_t i = 0; listed == DSK_ERR_OK && ids != nullptr && i < count &&
                            track.count < kMaxSectorsPerTrack;
         ++i, ++track.count) {
      track.ids[track.count] = {ids[i].fmt_cylinder, ids[i].fmt_head, ids[i].fmt_sector,
                                ids[i].fmt_secsize};
    }
    // The needed fields have been copied, so the list can go; when none was returned the pointer
    // is null, which free accepts.
    std::free(ids);
    track.valid = true;
  }
  if (!track.listed) return kStatusAddressMarkNotFound;
  const std::size_t size = std::size_t{128} << parameters.size_code;
  for (unsigned i = 0; i < track.count; ++i) {
    const TrackIds::Id& id = track.ids[i];
    if (id.cylinder == cylinder && id.head == head && id.sector == sector && id.size == size) {
      return kStatusOk;
    }
  }
  return kStatusSectorNotFound;
}

// Gives the rate at which libdsk can read an ID on the track and keeps it in last_rate_ for the
// next call. On failure `rate` is left unset, so callers must return before using it.
uint8_t DiskImage::FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                              const TrackParameters& parameters, DataRate& rate) {
  if (state_ == State::Blank) return kStatusAddressMarkNotFound;
  // libdsk's image drivers report a read of another size than the sector's
  // as a data error, and a larger write resizes the recorded sector, so the
  // IDs are checked here as the controller would.
  if (!device_) {
    if (const uint8_t status = CheckSectorId(cylinder, head, sector, parameters)) return status;
  }
  // A track is found only at the rate it was recorded at; like a BIOS, try
  // the rate that worked last, then the others.
  DSK_GEOMETRY geometry = Geometry(parameters, last_rate_, kAnySectorCount);
  // The last rate is tried first and comes up again in its normal turn, which costs one extra try
  // only when the track is not found early.
  DataRate candidates[1 + std::size(kRates)] = {last_rate_};
  std::copy(std::begin(kRates), std::end(kRates), candidates + 1);
  for (const DataRate candidate : candidates) {
    geometry.dg_datarate = LibdskRate(candidate);
    DSK_FORMAT id{};
    if (dsk_psecid(handle_, &geometry, cylinder, head, &id) == DSK_ERR_OK) {
      last_rate_ = rate = candidate;
      return kStatusOk;
    }
  }
  return kStatusAddressMarkNotFound;
}

// Sectors pass through a buffer of the largest size, on the stack: nothing
// is allocated per sector.
uint8_t DiskImage::Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                        const TrackParameters& parameters, std::span<uint8_t> data) {
  if (const uint8_t status = UsableMedium(false)) return status;
  DataRate rate{};
  if (const uint8_t status = FindSector(cylinder, head, sector, parameters, rate)) return status;
  const DSK_GEOMETRY geometry = Geometry(parameters, rate, kAnySectorCount);
  std::array<uint8_t, kLargestSectorSize> buffer;
  const dsk_err_t read = dsk_pread(handle_, &geometry, buffer.data(), cylinder, head, sector);
  if (read != DSK_ERR_OK) return StatusOf(read);
  // The smaller of the two sizes limits the copy, so a short span is not overrun.
  std::copy_n(buffer.begin(), std::min(geometry.dg_secsize, data.size()), data.begin());
  return kStatusOk;
}

// The sector must already exist with the given size; writing never creates one. The change stays
// in the working copy until Close, except on a real drive.
uint8_t DiskImage::Write(uint8_t cylinder, uint8_t head, uint8_t sector,
                         const TrackParameters& parameters, std::span<const uint8_t> data) {
  if (const uint8_t status = UsableMedium(true)) return status;
  DataRate rate{};
  if (const uint8_t status = FindSector(cylinder, head, sector, parameters, rate)) return status;
  const DSK_GEOMETRY geometry = Geometry(parameters, rate, kAnySectorCount);
  std::array<uint8_t, kLargestSectorSize> buffer;
  const auto end = std::copy_n(data.begin(), std::min(geometry.dg_secsize, data.size()),
                               buffer.begin());
  // When the caller gives fewer bytes than the sector holds, the rest is written as zeros and not
  // as leftover stack contents.
  std::fill(end, buffer.begin() + geometry.dg_secsize, uint8_t{0});
  const dsk_err_t written = dsk_pwrite(handle_, &geometry, buffer.data(), cylinder, head, sector);
  if (written != DSK_ERR_OK) return StatusOf(written);
  changed_ = true;
  return kStatusOk;
}

// Success means libdsk could read the sector; the bytes read are discarded.
uint8_t DiskImage::Verify(uint8_t cylinder, uint8_t head, uint8_t sector,
                          const TrackParameters& parameters) {
  if (const uint8_t status = UsableMedium(false)) return status;
  DataRate rate{};
  if (const uint8_t status = FindSector(cylinder, head, sector, parameters, rate)) return status;
  const DSK_GEOMETRY geometry = Geometry(parameters, rate, kAnySectorCount);
  std::array<uint8_t, kLargestSectorSize> buffer;
  return StatusOf(dsk_pread(handle_, &geometry, buffer.data(), cylinder, head, sector));
}

// Too many sectors are refused before the disk is even opened, because the layout array below has
// room for kMaxSectorsPerTrack. The caller supplies the rate, and last_rate_ is left alone: the
// next transfer finds the new rate by trying.
uint8_t DiskImage::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                          const TrackParameters& parameters, DataRate rate) {
  if (sectors.size() > kMaxSectorsPerTrack) return kStatusBadCommand;
  if (const uint8_t status = UsableMedium(true)) return status;
  if (state_ == State::Blank && !CreateBlankImage()) return kStatusControllerFailure;
  DSK_GEOMETRY geometry = Geometry(parameters, rate, static_cast<unsigned>(sectors.size()));
  // The data field size comes from the parameter table, as the controller's
  // format command takes it. The size codes of the address fields are not
  // used: an image keeps one size per sector, for its ID and data alike.
  std::array<DSK_FORMAT, kMaxSectorsPerTrack> layout;
  std::transform(sectors.begin(), sectors.end(), layout.begin(), [&](const SectorId& id) {
    return DSK_FORMAT{id.cylinder, id.head, id.sector, geometry.dg_secsize};
  });
  // Dropped before the format starts, since even a failed one may have altered the track's IDs.
  track_ids_.valid = false;
  const dsk_err_t formatted =
      dsk_pformat(handle_, &geometry, cylinder, head, layout.data(), parameters.fill);
  if (formatted != DSK_ERR_OK) return StatusOf(formatted);
  changed_ = true;
  return kStatusOk;
}

// Saves only an image that was opened and changed. A real drive already has its changes, so for it
// only the closing can fail. In every case Discard follows, so after a failed save the working
// copy is gone too.
bool DiskImage::Close() {
  bool closed = true;
  if (device_ && handle_ != nullptr && dsk_close(&handle_) != DSK_ERR_OK) {
    Report("the floppy drive " + image_.string() + " did not close cleanly");
    closed = false;
  }
  if (state_ == State::Open && changed_ && !device_) {
    // libdsk writes the working copy out when it closes it, so this must come before the copy is
    // saved over the image.
    const dsk_err_t written = dsk_close(&handle_);
    std::string problem;
    if (written != DSK_ERR_OK) {
      problem = "cannot write the working copy " + working_.string() + ": " + dsk_strerror(written);
      closed = false;
    } else {
      closed = SaveImageFile(working_, image_, problem);
    }
    if (!closed) Report("the changes to " + image_.string() + " were not saved: " + problem);
  }
  Discard();
  return closed;
}

// Returns the object to its unopened state without saving; calling it again is harmless. The
// working copy is removed before the lock is released, otherwise another run could take the lock,
// make its own copy under the same name and lose it here.
void DiskImage::Discard() {
  if (handle_ != nullptr) dsk_close(&handle_);
  handle_ = nullptr;
  std::error_code ignored;
  if (!working_.empty()) std::filesystem::remove(working_, ignored);
  working_.clear();
  lock_.Release();
  changed_ = false;
  track_ids_.valid = false;
  state_ = State::NotOpened;
}

}  // namespace platform
