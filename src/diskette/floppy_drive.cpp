#include "diskette/floppy_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <libdsk.h>

#include "diskette/disk_lock.h"
#include "machine/console.h"
#include "machine/system_error.h"

namespace diskette {
namespace {

// Transfers address sectors by their IDs, whatever their number.
constexpr unsigned kAnySectorCount = 255;

dsk_rate_t LibdskRate(DataRate rate) {
  switch (rate) {
    case DataRate::Kbps250: return RATE_SD;
    case DataRate::Kbps300: return RATE_DD;
    case DataRate::Kbps500: return RATE_HD;
    case DataRate::Kbps1000: return RATE_ED;
  }
  // Reached only by a value outside the enumeration; the switch covers each named rate.
  return RATE_HD;
}

// `sectors` is the real count only for Format; the transfers pass kAnySectorCount. The sector size
// comes from the size code of the parameter table, not from the disk.
DSK_GEOMETRY Geometry(const TrackParameters& parameters, DataRate rate, unsigned sectors) {
  DSK_GEOMETRY geometry{};
  geometry.dg_sidedness = SIDES_ALT;
  geometry.dg_cylinders = parameters.cylinders;
  geometry.dg_heads = 2;
  geometry.dg_sectors = sectors;
  geometry.dg_secbase = 1;
  geometry.dg_secsize = SectorSizeOf(parameters.size_code);
  geometry.dg_datarate = LibdskRate(rate);
  geometry.dg_rwgap = parameters.rw_gap;
  geometry.dg_fmtgap = parameters.format_gap;
  geometry.dg_fm = RECMODE_MFM;
  geometry.dg_nomulti = 1;
  geometry.dg_noskip = 0;
  return geometry;
}

// The track position of a cylinder: two per cylinder when double-stepping.
dsk_pcyl_t TrackPosition(uint8_t cylinder, const TrackParameters& parameters) {
  // Cylinder 20 of a double-stepped disk lies at position 40. The ID on the disk still says 20, so
  // calls to libdsk need both numbers.
  return parameters.double_step ? dsk_pcyl_t{2} * cylinder : cylinder;
}

// Reads at the cylinder's track position the sector whose ID carries the
// cylinder itself.
dsk_err_t ReadSector(dsk_driver* handle, const DSK_GEOMETRY& geometry, uint8_t cylinder,
                     uint8_t head, uint8_t sector, const TrackParameters& parameters,
                     uint8_t* buffer) {
  int deleted = 0;
  return dsk_xread(handle, &geometry, buffer, TrackPosition(cylinder, parameters), head, cylinder,
                   head, sector, geometry.dg_secsize, &deleted);
}

// Errors without a BIOS status of their own end up as a controller failure. A drive that is not
// ready is reported like one that does not answer in time.
uint8_t StatusOf(dsk_err_t error) {
  switch (error) {
    case DSK_ERR_OK: return machine::kStatusOk;
    case DSK_ERR_NOADDR: return machine::kStatusAddressMarkNotFound;
    case DSK_ERR_RDONLY: return machine::kStatusWriteProtected;
    case DSK_ERR_NODATA: return machine::kStatusSectorNotFound;
    case DSK_ERR_CHANGED: return machine::kStatusDiskChanged;
    case DSK_ERR_OVERRUN: return machine::kStatusDmaOverrun;
    case DSK_ERR_DATAERR: return machine::kStatusCrcError;
    case DSK_ERR_SEEKFAIL: return machine::kStatusSeekFailed;
    case DSK_ERR_NOTRDY:
    case DSK_ERR_TIMEOUT: return machine::kStatusTimeout;
    default: return machine::kStatusControllerFailure;
  }
}

}  // namespace

FloppyDrive::FloppyDrive(std::filesystem::path device, bool write_protected)
    : device_(std::move(device)), write_protected_(write_protected) {}

FloppyDrive::~FloppyDrive() { LetGo(); }

// Opens and locks the drive on the first call and tells whether it can be used. `changes` says
// that the caller is about to write, which is the only time write protection counts.
uint8_t FloppyDrive::Ready(bool changes) {
  if (!opened_) {
    // Set before the attempt, so that a drive that fails is reported once and not tried again at
    // each sector. Later calls find no handle and return the timeout status until LetGo clears the
    // flag.
    opened_ = true;
    // Without its lock the drive is not used: another run might be on it.
    std::string problem;
    // O_NONBLOCK lets the device node be opened with no disk in the drive, and O_CLOEXEC keeps the
    // descriptor out of programs the run starts.
    lock_ = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (lock_ < 0) problem = machine::SystemError("cannot open it");
    if (lock_ < 0 || !LockForTheRun(lock_, device_.string(), problem)) {
      machine::ReportProblem("the floppy drive " + device_.string() + " is not used: " + problem);
      return machine::kStatusTimeout;
    }
    const dsk_err_t opened = dsk_open(&handle_, device_.c_str(), "floppy", nullptr);
    if (opened != DSK_ERR_OK) {
      machine::ReportProblem("cannot open the floppy drive " + device_.string() + ": " +
                             dsk_strerror(opened));
      handle_ = nullptr;
    }
  }
  if (handle_ == nullptr) return machine::kStatusTimeout;
  if (changes && write_protected_) return machine::kStatusWriteProtected;
  return machine::kStatusOk;
}

uint8_t FloppyDrive::FindRate(uint8_t cylinder, uint8_t head, const TrackParameters& parameters,
                              DataRate& rate) {
  const dsk_pcyl_t position = TrackPosition(cylinder, parameters);
  // The head must match too, since the two sides of a cylinder may be recorded at different rates.
  // This way out moves nothing: the head is already there.
  if (track_ && track_->position == position && track_->head == head) {
    rate = track_->rate;
    return machine::kStatusOk;
  }
  DSK_GEOMETRY geometry = Geometry(parameters, last_rate_, kAnySectorCount);
  // Each candidate rate is tried by reading one sector ID at the track position. Whatever error
  // libdsk gives counts as no address mark at that rate. The rate that worked is taken from
  // `last_rate_` below, so the next new track begins with it.
  const uint8_t status = AtRecordedRate(last_rate_, [&](DataRate candidate) {
    geometry.dg_datarate = LibdskRate(candidate);
    DSK_FORMAT id{};
    return dsk_psecid(handle_, &geometry, position, head, &id) == DSK_ERR_OK
               ? machine::kStatusOk
               : machine::kStatusAddressMarkNotFound;
  });
  if (status != machine::kStatusOk) {
    track_.reset();
    return status;
  }
  rate = last_rate_;
  track_ = KnownTrack{position, head, rate};
  return machine::kStatusOk;
}

// Clearing `track_` also makes the next transfer read an ID again, which brings the head back over
// the track.
uint8_t FloppyDrive::ForgetRateOnFailure(uint8_t status) {
  if (status != machine::kStatusOk) track_.reset();
  return status;
}

// Sectors pass through a buffer of the largest size, on the stack: nothing
// is allocated per sector.
uint8_t FloppyDrive::Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                          const TrackParameters& parameters, std::span<uint8_t> data) {
  // Zeros where libdsk hands over nothing.
  std::array<uint8_t, kLargestSectorSize> buffer{};
  std::size_t size = 0;
  const uint8_t status = ReadIntoBuffer(cylinder, head, sector, parameters, buffer, size);
  // The data of a CRC error is handed over, as the controller read it.
  if (status != machine::kStatusOk && status != machine::kStatusCrcError) return status;
  std::copy_n(buffer.begin(), std::min(size, data.size()), data.begin());
  return status;
}

// Reads the whole sector and drops the bytes, so that damage in the data field is found as well as
// a missing ID.
uint8_t FloppyDrive::FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                                const TrackParameters& parameters) {
  std::array<uint8_t, kLargestSectorSize> buffer;
  std::size_t size = 0;
  return ReadIntoBuffer(cylinder, head, sector, parameters, buffer, size);
}

uint8_t FloppyDrive::ReadIntoBuffer(uint8_t cylinder, uint8_t head, uint8_t sector,
                                    const TrackParameters& parameters,
                                    std::array<uint8_t, kLargestSectorSize>& buffer,
                                    std::size_t& size) {
  if (const uint8_t status = Ready(false)) return status;
  DataRate rate{};
  if (const uint8_t status = FindRate(cylinder, head, parameters, rate)) return status;
  const DSK_GEOMETRY geometry = Geometry(parameters, rate, kAnySectorCount);
  // Set before the read, so it says nothing of success. It must not exceed kLargestSectorSize, as
  // libdsk fills that many bytes of the buffer.
  size = geometry.dg_secsize;
  return ForgetRateOnFailure(
      StatusOf(ReadSector(handle_, geometry, cylinder, head, sector, parameters, buffer.data())));
}

uint8_t FloppyDrive::Write(uint8_t cylinder, uint8_t head, uint8_t sector,
                           const TrackParameters& parameters, std::span<const uint8_t> data) {
  // Write protection is tested before the rate is sought, so a protected disk is refused without a
  // move of the head.
  if (const uint8_t status = Ready(true)) return status;
  DataRate rate{};
  if (const uint8_t status = FindRate(cylinder, head, parameters, rate)) return status;
  const DSK_GEOMETRY geometry = Geometry(parameters, rate, kAnySectorCount);
  std::array<uint8_t, kLargestSectorSize> buffer;
  const auto end =
      std::copy_n(data.begin(), std::min(geometry.dg_secsize, data.size()), buffer.begin());
  // The buffer starts with undefined bytes, so what `data` does not cover is filled: 128 bytes
  // given for a 512-byte sector are followed by 384 zeros. Data beyond the sector size is left
  // out.
  std::fill(end, buffer.begin() + geometry.dg_secsize, uint8_t{0});
  // A write carries no seek of its own: the head is over the track FindRate
  // found.
  return ForgetRateOnFailure(StatusOf(dsk_xwrite(handle_, &geometry, buffer.data(),
                                    TrackPosition(cylinder, parameters), head, cylinder, head,
                                    sector, geometry.dg_secsize, 0)));
}

uint8_t FloppyDrive::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                            const TrackParameters& parameters, DataRate rate) {
  // Checked before the drive is opened or touched. The count must fit the fixed `layout` array,
  // and a size code is used as a shift count below.
  if (sectors.size() > kMaxSectorsPerTrack ||
      std::any_of(sectors.begin(), sectors.end(), [](const SectorId& id) {
        return id.size_code.value_or(0) > kLargestSizeCode;
      })) {
    return machine::kStatusBadCommand;
  }
  if (const uint8_t status = Ready(true)) return status;
  DSK_GEOMETRY geometry = Geometry(parameters, rate, static_cast<unsigned>(sectors.size()));
  // The data field size comes from the parameter table, as the controller's
  // format command takes it; each ID gets the N its field asks for.
  std::array<DSK_FORMAT, kMaxSectorsPerTrack> layout;
  std::transform(sectors.begin(), sectors.end(), layout.begin(), [&](const SectorId& id) {
    // A size code of 2 gives 128 << 2 = 512 bytes. An ID without one takes the size of the data
    // fields.
    return DSK_FORMAT{id.cylinder, id.head, id.sector,
                      id.size_code ? std::size_t{128} << *id.size_code : geometry.dg_secsize};
  });
  const dsk_pcyl_t position = TrackPosition(cylinder, parameters);
  const uint8_t status =
      StatusOf(dsk_pformat(handle_, &geometry, position, head, layout.data(), parameters.fill));
  if (status == machine::kStatusOk) {
    // The rate is known without a search, so a transfer to this track right after the format goes
    // ahead at once. A failed format may have left the track half written, so nothing is kept of
    // it.
    track_ = KnownTrack{position, head, rate};
  } else {
    track_.reset();
  }
  return status;
}

// A real disk tells its tracks only when each is read.
std::optional<machine::RecordedLayout> FloppyDrive::RecordedLayout() const { return std::nullopt; }

// Every change is on the medium already: saving only closes the drive.
bool FloppyDrive::Save() {
  bool closed = true;
  if (handle_ != nullptr) {
    if (const dsk_err_t error = dsk_close(&handle_); error != DSK_ERR_OK) {
      machine::ReportProblem("the floppy drive " + device_.string() +
                             " did not close cleanly: " + dsk_strerror(error));
      closed = false;
    }
  }
  // Cleared even after a failed close, so that LetGo does not close the handle a second time.
  handle_ = nullptr;
  LetGo();
  return closed;
}

// Nothing can be taken back: what was written is on the disk already.
void FloppyDrive::Drop() { LetGo(); }

void FloppyDrive::LetGo() {
  if (handle_ != nullptr) dsk_close(&handle_);
  handle_ = nullptr;
  // The lock goes after libdsk's handle, so that no other run can take the drive while it is still
  // open here.
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  opened_ = false;
  track_.reset();
}

}  // namespace diskette
