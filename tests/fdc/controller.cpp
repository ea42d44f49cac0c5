/*
 * Simulates a floppy controller with one drive in virtual time, answering Linux raw floppy
 * commands from sector records held in memory. Execute checks a command, moves the head if asked
 * and hands it to a transfer, ID read, format or seek, which leaves its result bytes in the same
 * structure. Its return value reports only requests that cannot run, while disk errors travel in
 * the status bytes. All methods share the clock now_, in nanoseconds, and the head position
 * position_. The platter's angle is now_ modulo one revolution, so the cost of a command depends
 * on where the previous one left the clock.
 */
#include "fdc/controller.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fdc {
namespace {

// The MFM track of the IBM layout, in bytes at the track's rate: gap 4a,
// sync, index mark and gap 1 before the first sector; per sector the ID
// field (sync, mark, C H R N, CRC), gap 2, and the data field's sync, mark
// and CRC around its data, then the format's gap 3.
constexpr uint32_t kTrackStart = 80 + 12 + 4 + 50;
constexpr uint32_t kIdField = 12 + 4 + 4 + 2;
constexpr uint32_t kGap2 = 22;
// With 512 data bytes a sector takes 22 + 22 + 18 + 512 = 574 bytes before its gap 3. Transfer and
// Format both use this sum, so the read timing and the recorded layout must change together.
constexpr uint32_t kDataOverhead = 12 + 4 + 2;

// Operation codes, compared after the command byte is masked with 0x1F. The mask strips kMfm,
// which shares that byte and is tested separately.
constexpr uint8_t kReadData = 0x06, kWriteData = 0x05, kReadId = 0x0A, kFormatTrack = 0x0D,
                  kSeek = 0x0F, kRecalibrate = 0x07;
constexpr uint8_t kMfm = 0x40;

// Bits of the first status byte; the next two groups belong to the second and third. Some values
// repeat between groups, so a bit means something only in its own byte.
constexpr uint8_t kAbnormal = 0x40, kInvalidCommand = 0x80, kNotReady = 0x08, kSeekEnd = 0x20;
constexpr uint8_t kMissingAddressMark = 0x01, kNotWritable = 0x02, kNoData = 0x04, kDataError = 0x20,
                  kEndOfCylinder = 0x80;
constexpr uint8_t kBadCylinder = 0x02, kWrongCylinder = 0x10, kDataFieldError = 0x20;

// Indexed by the two-bit rate code of a command, so the order is the encoding and must agree with
// the kRate constants used as bit numbers below.
constexpr int64_t kBitsPerSecond[] = {500'000, 300'000, 250'000, 1'000'000};

// The last field is a mask with one bit per rate code that the drive can use.
constexpr DriveKind kKinds[] = {
    {"360k", 40, 300, 1 << kRate250 | 1 << kRate300},
    {"1.2M", 80, 360, 1 << kRate250 | 1 << kRate300 | 1 << kRate500},
    {"720k", 80, 300, 1 << kRate250},
    {"1.44M", 80, 300, 1 << kRate250 | 1 << kRate500},
};

// Code 2 gives 128 << 2 = 512 bytes.
std::size_t SizeOf(uint8_t size_code) { return std::size_t{128} << size_code; }

}  // namespace

std::optional<DriveKind> DriveKindNamed(std::string_view name) {
  for (const DriveKind& kind : kKinds) {
    if (kind.name == name) return kind;
  }
  return std::nullopt;
}

// A null medium stands for an empty drive: the head still moves, but commands answer not ready.
Controller::Controller(const DriveKind& kind, Medium* medium, bool write_protected,
                       std::vector<Spot> bad_spots, Timing timing)
    : kind_(kind), medium_(medium), write_protected_(write_protected),
      bad_spots_(std::move(bad_spots)), timing_(timing) {}

// 300 rpm gives 200,000,000 ns; 360 rpm truncates to 166,666,666 ns.
int64_t Controller::Revolution() const { return 60'000'000'000 / kind_.rpm; }

// Eight bits at 500,000 bits per second take 16,000 ns.
int64_t Controller::ByteTime(uint8_t rate) const { return 8'000'000'000 / kBitsPerSecond[rate]; }

// The result is strictly later than now_: exactly on an index hole, it is the hole one full turn
// ahead.
int64_t Controller::NextIndex() const { return now_ - now_ % Revolution() + Revolution(); }

// The track must have been recorded at the requested rate, and the drive must support that rate.
// Only MFM is readable.
bool Controller::Readable(const TrackRecord& track, uint8_t rate, bool mfm) const {
  return track.recorded && track.rate == rate && mfm && (kind_.rates >> rate & 1) != 0;
}

// Finds the matching sector whose ID field passes the head first, which need not be the first in
// the table. It leaves the clock alone; the caller advances it.
template <typename Wanted>
std::optional<Controller::Found> Controller::Search(TrackRecord& track, uint8_t rate,
                                                    Wanted wanted) const {
  std::optional<Found> first;
  for (int i = 0; i < track.count; ++i) {
    SectorRecord& sector = track.sectors[i];
    if (!wanted(sector)) continue;
    int64_t at = now_ - now_ % Revolution() + sector.id_offset * ByteTime(rate);
    // An ID field already passed comes round a turn later. At 250 ms with a 200 ms turn, an ID due
    // at 204.672 ms is next met at 404.672 ms.
    if (at < now_) at += Revolution();
    if (!first || at < first->id_time) first = Found{&sector, at};
  }
  return first;
}

// Out-of-range targets end at the nearest limit. Staying on the same position costs nothing, not
// even settle time; a real move is added to both the clock and the seek total.
void Controller::MoveHead(int position) {
  if (position < 0) position = 0;
  if (position >= kind_.positions) position = kind_.positions - 1;  // the stop
  if (position == position_) return;
  const int64_t steps = std::abs(position - position_);
  const int64_t time = steps * timing_.step_ns + timing_.settle_ns;
  now_ += time;
  seeking_ += time;
  position_ = position;
}

// Spots are tied to the physical head position and side, not to the cylinder and head numbers
// recorded in the ID field.
bool Controller::BadSpot(int head, uint8_t sector) const {
  for (const Spot& spot : bad_spots_) {
    if (spot.position == position_ && spot.head == head && spot.sector == sector) return true;
  }
  return false;
}

// Validates only and stores nothing. It returns a positive errno value, or 0 when the geometry
// fits.
int Controller::SetGeometry(const floppy_struct& geometry) {
  const unsigned stretch = geometry.stretch & FD_STRETCH;
  if (geometry.sect == 0 || geometry.head == 0 || geometry.head > kHeads || geometry.track == 0 ||
      geometry.track > static_cast<unsigned>(kind_.positions) >> stretch ||
      (geometry.stretch & ~(FD_STRETCH | FD_SWAPSIDES | FD_SECTBASEMASK)) != 0) {
    return EINVAL;
  }
  return 0;
}

// The low three bits of the second command byte, head and drive select, are echoed in the first
// status byte. The four ID bytes follow the three status bytes.
void Controller::Reply(floppy_raw_cmd& command, uint8_t st0, uint8_t st1, uint8_t st2,
                       const uint8_t* chrn) {
  command.reply_count = 7;
  command.reply[0] = static_cast<uint8_t>(st0 | (command.cmd[1] & 0x07));
  command.reply[1] = st1;
  command.reply[2] = st2;
  std::memcpy(command.reply + 3, chrn, 4);
}

int Controller::Execute(floppy_raw_cmd& command) {
  if (command.cmd_count == 0 || command.cmd_count > FD_RAW_CMD_FULLSIZE ||
      (command.flags & FD_RAW_MORE) != 0) {
    return EINVAL;
  }
  // Transfer relies on this check: it converts the length to an unsigned size, and its loop moves
  // a sector before testing for the end.
  if ((command.flags & (FD_RAW_READ | FD_RAW_WRITE)) != 0 && command.length <= 0) return EINVAL;
  // The gap between commands lets the disk turn on, so a following sector may be missed. The first
  // command has no predecessor and pays nothing.
  if (started_) now_ += timing_.turnaround_ns;
  started_ = true;
  if ((command.flags & FD_RAW_NEED_SEEK) != 0) MoveHead(command.track);

  const uint8_t operation = command.cmd[0] & 0x1F;
  const std::size_t needed = operation == kReadData || operation == kWriteData ? 9
                             : operation == kFormatTrack                      ? 6
                             : operation == kSeek                             ? 3
                                                                              : 2;
  // The controller waits for the bytes it misses, and the kernel gives up.
  if (command.cmd_count < needed) return EIO;
  switch (operation) {
    case kReadData:
    case kWriteData:
      Transfer(command, operation == kWriteData);
      // Counts reads and writes that ended with an error status, though Execute still returns 0
      // for them.
      if ((command.reply[0] & (kAbnormal | kInvalidCommand)) != 0) ++failed_transfers_;
      break;
    case kReadId: ReadId(command); break;
    case kFormatTrack:
      // These limits keep Format inside the sector table and cap the sector size at 128 << 3 =
      // 1024 bytes.
      if (command.cmd[3] > kMaxSectorsPerTrack || command.cmd[2] > 3) return EIO;
      Format(command);
      break;
    case kSeek:
    case kRecalibrate:
      MoveHead(operation == kSeek ? command.cmd[2] : 0);
      command.reply_count = 2;
      command.reply[0] = static_cast<uint8_t>(kSeekEnd | (medium_ ? 0 : kNotReady) | (command.cmd[1] & 0x07));
      command.reply[1] = static_cast<uint8_t>(position_);
      break;
    default:
      command.reply_count = 1;
      command.reply[0] = kInvalidCommand;
  }
  return 0;
}

// Moves consecutive sectors until the length is used up, the last allowed sector is passed or an
// error occurs. command.length is reduced as data moves, so on return it holds the bytes not
// transferred.
void Controller::Transfer(floppy_raw_cmd& command, bool write) {
  const uint8_t* asked = command.cmd + 2;  // C, H, R, N
  const int head = command.cmd[1] >> 2 & 1;
  const uint8_t rate = command.rate & 0x03;
  const bool mfm = (command.cmd[0] & kMfm) != 0;
  uint8_t chrn[4] = {asked[0], asked[1], asked[2], asked[3]};
  const uint8_t eot = command.cmd[6];
  if (medium_ == nullptr) return Reply(command, kAbnormal | kNotReady, 0, 0, chrn);
  if (write && write_protected_) return Reply(command, kAbnormal, kNotWritable, 0, chrn);
  const std::size_t size = asked[3] == 0 ? command.cmd[8] : SizeOf(asked[3]);
  TrackRecord& track = medium_->Track(position_, head);
  if (!Readable(track, rate, mfm)) {
    // A failed search lasts until the second index hole: starting at 250 ms with a 200 ms turn, it
    // ends at 600 ms.
    now_ = NextIndex() + Revolution();
    return Reply(command, kAbnormal, kMissingAddressMark, 0, chrn);
  }
  auto* data = static_cast<uint8_t*>(command.data);
  bool rate_changes = false;
  while (true) {
    // All four ID bytes must match. The lambda sees chrn by reference, so each pass looks for the
    // sector number as advanced below.
    const auto found = Search(track, rate, [&](const SectorRecord& s) {
      return s.cylinder == chrn[0] && s.head == chrn[1] && s.sector == chrn[2] && s.size_code == chrn[3];
    });
    if (!found) {
      uint8_t st2 = 0;
      for (int i = 0; i < track.count; ++i) {
        if (track.sectors[i].cylinder != chrn[0]) {
          // Tells a head on the wrong track from a missing sector: any ID with another cylinder
          // number sets a bit, and 0xFF has its own.
          st2 |= track.sectors[i].cylinder == 0xFF ? kBadCylinder : kWrongCylinder;
        }
      }
      now_ = NextIndex() + Revolution();
      return Reply(command, kAbnormal, kNoData, st2, chrn);
    }
    // The clock stops at the end of the data field. The next sector's ID is still a gap 3 away, so
    // a sequential transfer can catch it in the same turn.
    now_ = found->id_time + static_cast<int64_t>(kIdField + kGap2 + kDataOverhead + size) * ByteTime(rate);
    const std::size_t part = std::min<std::size_t>(size, static_cast<std::size_t>(command.length));
    SectorRecord& sector = *found->sector;
    if (write) {
      std::memcpy(sector.data, data, part);
      // A final part shorter than the sector is padded with zeros, as the whole sector is
      // rewritten.
      std::memset(sector.data + part, 0, size - part);
      // Writing to a bad spot still succeeds; the damage appears only when the sector is read.
      // Elsewhere a write clears an earlier CRC error.
      sector.crc_error = BadSpot(head, chrn[2]) ? 1 : 0;
    } else {
      std::memcpy(data, sector.data, part);
      if (sector.crc_error) {
        // The damaged data has been delivered, so it counts as transferred even though the command
        // fails.
        command.length -= static_cast<long>(part);
        return Reply(command, kAbnormal, kDataError, kDataFieldError, chrn);
      }
    }
    // Only noted here, because changing the track's rate inside the loop would alter it in the
    // middle of a transfer. A command that fails later leaves the change pending.
    rate_changes = rate_changes || (rate_change_ && rate_change_->spot.position == position_ &&
                                    rate_change_->spot.head == head &&
                                    rate_change_->spot.sector == chrn[2]);
    data += part;
    command.length -= static_cast<long>(part);
    // The DMA's terminal count ends the command normally.
    if (command.length <= 0) break;
    // Tested after the length, so a transfer ending exactly on the last sector succeeds. With data
    // still wanted, the reply names the last sector moved.
    if (chrn[2] == eot) return Reply(command, kAbnormal, kEndOfCylinder, 0, chrn);
    ++chrn[2];
  }
  if (rate_changes) {
    // Applies to the whole track and happens once. Later commands at the old rate find no address
    // marks.
    track.rate = rate_change_->rate;
    rate_change_.reset();
  }
  // A successful reply names the sector after the last one moved. With a last sector of 18, ending
  // on 17 reports 18, while ending on 18 reports sector 1 of the next cylinder.
  if (chrn[2] == eot) {
    ++chrn[0];
    chrn[2] = 1;
  } else {
    ++chrn[2];
  }
  Reply(command, 0, 0, 0, chrn);
}

// Reports whichever ID field passes next. A readable track without sectors fails like an
// unreadable one.
void Controller::ReadId(floppy_raw_cmd& command) {
  const int head = command.cmd[1] >> 2 & 1;
  const uint8_t rate = command.rate & 0x03;
  const uint8_t none[4] = {};
  if (medium_ == nullptr) return Reply(command, kAbnormal | kNotReady, 0, 0, none);
  TrackRecord& track = medium_->Track(position_, head);
  const auto found = Readable(track, rate, (command.cmd[0] & kMfm) != 0)
                         ? Search(track, rate, [](const SectorRecord&) { return true; })
                         : std::nullopt;
  if (!found) {
    now_ = NextIndex() + Revolution();
    return Reply(command, kAbnormal, kMissingAddressMark, 0, none);
  }
  // Stopping just past this ID makes it lie behind the clock, so repeated calls walk round the
  // track in physical order.
  now_ = found->id_time + kIdField * ByteTime(rate);
  const SectorRecord& id = *found->sector;
  const uint8_t chrn[4] = {id.cylinder, id.head, id.sector, id.size_code};
  Reply(command, 0, 0, 0, chrn);
}

// Rebuilds the track from one index hole to the next. The number of sectors is the smaller of the
// requested count and the address fields supplied; with none supplied the track ends up empty.
void Controller::Format(floppy_raw_cmd& command) {
  const int head = command.cmd[1] >> 2 & 1;
  const uint8_t rate = command.rate & 0x03;
  const uint8_t size_code = command.cmd[2], count = command.cmd[3], gap = command.cmd[4],
                fill = command.cmd[5];
  const uint8_t none[4] = {};
  if (medium_ == nullptr) return Reply(command, kAbnormal | kNotReady, 0, 0, none);
  if (write_protected_) return Reply(command, kAbnormal, kNotWritable, 0, none);
  // The address fields come by DMA, four bytes for each sector.
  const auto* fields = static_cast<const uint8_t*>(command.data);
  const std::size_t given = (command.flags & FD_RAW_WRITE) != 0 && command.length > 0
                                ? static_cast<std::size_t>(command.length) / 4
                                : 0;
  const std::size_t size = SizeOf(size_code);
  now_ = NextIndex();
  TrackRecord& track = medium_->Track(position_, head);
  track = TrackRecord{};
  track.rate = rate;
  // Formatting in another mode or at an unsupported rate still reports success and erases the old
  // contents, but leaves the track unreadable.
  track.recorded = (command.cmd[0] & kMfm) != 0 && (kind_.rates >> rate & 1) != 0;
  uint32_t at = kTrackStart;
  uint8_t last[4] = {};
  for (std::size_t i = 0; i < count && i < given; ++i) {
    SectorRecord& sector = track.sectors[track.count++];
    std::memcpy(last, fields + 4 * i, 4);
    sector.cylinder = last[0];
    sector.head = last[1];
    sector.sector = last[2];
    sector.size_code = last[3];
    // Offsets count bytes from the index hole; Search turns them into times.
    sector.id_offset = at;
    std::memset(sector.data, fill, size);
    sector.crc_error = BadSpot(head, sector.sector) ? 1 : 0;
    at += kIdField + kGap2 + kDataOverhead + static_cast<uint32_t>(size) + gap;
  }
  // Written past the index hole, the end of the track overwrites its start:
  // the address fields there are lost.
  const int64_t capacity = kBitsPerSecond[rate] / 8 * 60 / kind_.rpm;
  // The gap after the last sector is left out, since overrunning it destroys nothing.
  const int64_t end = at - gap;
  if (track.count > 0 && end > capacity) {
    int kept = 0;
    for (int i = 0; i < track.count; ++i) {
      // Nineteen 512-byte sectors with gap 108 end at 12,996, which is 496 past a capacity of
      // 12,500. The first ID at 146 is lost and the second at 828 survives. Survivors move down in
      // place, which works because kept never exceeds i.
      if (track.sectors[i].id_offset >= end - capacity) track.sectors[kept++] = track.sectors[i];
    }
    track.count = static_cast<uint8_t>(kept);
  }
  now_ += Revolution();
  Reply(command, 0, 0, 0, last);
}

}  // namespace fdc
