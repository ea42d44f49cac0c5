/*
 * Keeps a floppy disk in memory, serves format, read, verify and write requests on it, and loads
 * it from and saves it to ImageDisk bytes. Each track owns a run of slots in the pool sectors_,
 * and each slot holds a sector's ID with either one fill byte or a place in the pool data_. Both
 * pools are handed out from the bottom up, counted by sectors_used_ and data_used_, and start
 * again only in Load. Read, Verify and Write all reach a slot through Find. Format and Write set
 * changed_, and a successful Load clears it.
 */
#include "diskette/imd_medium.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <functional>

namespace diskette {
namespace {

constexpr std::string_view kSignature = "IMD ";
constexpr uint8_t kCommentEnd = 0x1A;
constexpr std::size_t kRecordHeader = 5;  // mode, cylinder, head, sector count, size code
constexpr uint8_t kLastImageDiskMode = 5;
constexpr uint8_t kLibdskMode1Mbps = 9;
constexpr uint8_t kHeadBit = 0x01;
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kSizeTable = 0xFF;  // a 16-bit size per sector follows the maps
constexpr uint8_t kLastKind = 8;
// Data kinds in their uncompressed form; each compressed one is one more.
constexpr uint8_t kKindNone = 0x00;
// A slot's mark is 00h or one of the odd kinds; whether its bytes are equal is kept apart in
// `compressed`, so a write can change one without decoding the other.
constexpr uint8_t kKindNormal = 0x01;
// Marks from here up have a data error, so one comparison covers 05h and 07h.
constexpr uint8_t kKindError = 0x05;  // 07h: deleted as well
// In a slot's storage_code: it has no place in data_. It is greater than any size code, so it must
// be tested by itself before codes are compared, or the slot would seem to have room.
constexpr uint8_t kNoStorage = 0xFF;
// A track that outgrows its slots gets at least twice as many, so all the
// slots it is ever given add up to less than three full tracks and the pool
// never runs out.
constexpr std::size_t kSlotsPerTrack = 3 * kMaxSectorsPerTrack;

// Code 2 gives 512 and code 6 gives 8192. Codes from outside are checked against kLargestSizeCode
// before they come here.
std::size_t SizeOf(uint8_t size_code) { return std::size_t{128} << size_code; }

// Compressed kinds are the even ones except 00h, which has no data byte at all.
bool IsCompressedKind(uint8_t kind) { return kind != kKindNone && kind % 2 == 0; }

// 00h stays; 01h and 02h give 01h, 03h and 04h give 03h, and so on.
uint8_t MarkOf(uint8_t kind) { return kind == kKindNone ? kKindNone : ((kind - 1) | 1); }

// Looks for two neighbours that differ; finding none means that the bytes are equal. An empty span
// and a single byte count as equal.
bool AllEqual(std::span<const uint8_t> bytes) {
  return std::adjacent_find(bytes.begin(), bytes.end(), std::not_equal_to<>()) == bytes.end();
}

// size_code doubles as the loop counter and is meaningful only after true; after false it is one
// past the largest code.
bool SizeCodeOf(std::size_t size, uint8_t& size_code) {
  for (size_code = 0; size_code <= kLargestSizeCode; ++size_code) {
    if (SizeOf(size_code) == size) return true;
  }
  return false;
}

std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return std::string(text) + "h";
}

// One track record of a file, its fields as spans into the file's bytes.
struct Record {
  std::size_t at;  // offset of its first byte in the file
  uint8_t mode;
  uint8_t cylinder;
  uint8_t head;  // without the map flags
  uint8_t count;
  uint8_t size_code;
  // These point into the bytes given to Load and must not outlive them, so Load copies what it
  // keeps.
  std::span<const uint8_t> numbers;
  std::span<const uint8_t> cylinders;  // empty without a cylinder map
  std::span<const uint8_t> heads;      // empty without a head map
  std::span<const uint8_t> sizes;      // empty without a size table
  std::span<const uint8_t> data;       // the sector data records

  // The low byte comes first, so 00h 04h is 1024.
  std::size_t TableSize(std::size_t i) const {
    return sizes[2 * i] | (std::size_t{sizes[2 * i + 1]} << 8);
  }
  // Of sector i, once the record is checked.
  uint8_t SectorSizeCode(std::size_t i) const {
    // A record with a size table has FFh here, which is no size; the table entry takes its place.
    uint8_t code = size_code;
    if (!sizes.empty()) SizeCodeOf(TableSize(i), code);
    return code;
  }
};

// Takes the track record at `at` and moves past it, checking everything a
// careful reader checks but duplicates, which need the whole file.
class RecordReader {
 public:
  // Starting exactly at the end is allowed and gives no records; starting beyond it would make the
  // subtraction in Take wrap.
  RecordReader(std::span<const uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  bool AtEnd() const { return at_ == bytes_.size(); }

  // Goes through the record in file order, since the count and the flags read first give the
  // lengths of what follows. A false result leaves the reader partway through the record, with no
  // way to go on.
  bool Next(Record& record, std::string& problem) {
    // A map left over from the previous record would otherwise be taken for one of this record.
    record = Record{};
    record.at = at_;
    std::span<const uint8_t> header;
    if (!Take(kRecordHeader, header)) return CutShort(record, "its header", problem);
    record.mode = header[0];
    record.cylinder = header[1];
    const uint8_t head = header[2];
    record.head = head & kHeadBit;
    record.count = header[3];
    record.size_code = header[4];
    // FM modes 00h to 02h pass as well: such a track is kept and saved again, although Find does
    // not match it.
    if (record.mode > kLastImageDiskMode && record.mode != kLibdskMode1Mbps) {
      problem = Where(record) + " has mode " + Hex(record.mode) +
                ", which is neither an ImageDisk mode (00h to 05h) nor libdsk's 09h";
      return false;
    }
    // The mask leaves bits 1 to 5: 41h, head 1 with a head map, passes and 02h does not.
    if ((head & ~(kHeadBit | kCylinderMapFlag | kHeadMapFlag)) != 0) {
      problem = Where(record) + " has head byte " + Hex(head) + ", whose bits 1 to 5 are not clear";
      return false;
    }
    if (record.size_code > kLargestSizeCode && record.size_code != kSizeTable) {
      problem = Where(record) + " has size code " + Hex(record.size_code) +
                ", which is neither 00h to 06h nor FFh";
      return false;
    }
    if (!Take(record.count, record.numbers)) {
      return CutShort(record, "its sector numbering map", problem);
    }
    if ((head & kCylinderMapFlag) && !Take(record.count, record.cylinders)) {
      return CutShort(record, "its cylinder map", problem);
    }
    if ((head & kHeadMapFlag) && !Take(record.count, record.heads)) {
      return CutShort(record, "its head map", problem);
    }
    if (record.size_code == kSizeTable) {
      // Two bytes for each sector, so a count of 255 takes 510.
      if (!Take(2 * std::size_t{record.count}, record.sizes)) {
        return CutShort(record, "its size table", problem);
      }
      for (std::size_t i = 0; i < record.count; ++i) {
        const std::size_t size = record.TableSize(i);
        uint8_t size_code;
        if (!SizeCodeOf(size, size_code)) {
          problem = Where(record) + " gives its sector " + Position(record, i) + " a size of " +
                    std::to_string(size) + " bytes, not one of 128 to 8192 in powers of two";
          return false;
        }
      }
    }
    const std::size_t data_at = at_;
    // Sectors have different lengths in the file, so only a walk over the kinds finds where the
    // record ends. With 512-byte sectors, kind 01h takes 513 bytes with its kind byte, 02h takes 2
    // and 00h takes 1.
    for (std::size_t i = 0; i < record.count; ++i) {
      std::span<const uint8_t> kind;
      if (!Take(1, kind)) {
        return CutShort(record, "the data of its sector " + Position(record, i), problem);
      }
      if (kind[0] > kLastKind) {
        problem = Where(record) + " gives its sector " + Position(record, i) + " data kind " +
                  Hex(kind[0]) + ", which is not one of 00h to 08h";
        return false;
      }
      const std::size_t length = kind[0] == kKindNone        ? 0
                                 : IsCompressedKind(kind[0]) ? 1
                                                             : SizeOf(record.SectorSizeCode(i));
      std::span<const uint8_t> data;
      if (!Take(length, data)) {
        return CutShort(record, "the data of its sector " + Position(record, i), problem);
      }
    }
    record.data = bytes_.subspan(data_at, at_ - data_at);
    return true;
  }

 private:
  static std::string Where(const Record& record) {
    return "the track record at byte " + std::to_string(record.at);
  }
  static std::string Position(const Record& record, std::size_t i) {
    return std::to_string(i + 1) + " of " + std::to_string(record.count);
  }

  bool Take(std::size_t length, std::span<const uint8_t>& field) {
    // at_ does not exceed the size, so the difference cannot wrap, and a sum that might overflow
    // is avoided.
    if (bytes_.size() - at_ < length) return false;
    field = bytes_.subspan(at_, length);
    at_ += length;
    return true;
  }

  // Always false; the text is made only for a damaged file.
  bool CutShort(const Record& record, std::string_view field, std::string& problem) const {
    problem = Where(record) + " is cut short in " + std::string(field) +
              ": the file ends at byte " + std::to_string(bytes_.size());
    return false;
  }

  std::span<const uint8_t> bytes_;
  std::size_t at_;
};

// Walks the sector data records of a checked track record.
class SectorDataReader {
 public:
  explicit SectorDataReader(std::span<const uint8_t> data) : data_(data) {}

  // The kind of the next sector and its bytes: one for a compressed kind,
  // none for 00h.
  uint8_t Next(std::size_t size, std::span<const uint8_t>& bytes) {
    // Depends on RecordReader having walked the same bytes. Sizes must be passed in sector order,
    // also for sectors whose kind ignores them.
    const uint8_t kind = data_[at_++];
    const std::size_t length = kind == kKindNone ? 0 : IsCompressedKind(kind) ? 1 : size;
    bytes = data_.subspan(at_, length);
    at_ += length;
    return kind;
  }

 private:
  std::span<const uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace

// Gives the MFM mode for a rate. Format stores it and Find compares with it, so both must use this
// function for a formatted track to be found again. The return after the switch serves a value
// that is none of the enumerators.
uint8_t ModeOf(DataRate rate) {
  switch (rate) {
    case DataRate::Kbps500: return 0x03;
    case DataRate::Kbps300: return 0x04;
    case DataRate::Kbps250: return 0x05;
    case DataRate::Kbps1000: return kLibdskMode1Mbps;
  }
  return kLibdskMode1Mbps;
}

namespace {

// The rate of an MFM mode; none for FM.
std::optional<DataRate> RateOf(uint8_t mode) {
  // Runs ModeOf backwards, so the pairs are written down once: 05h gives Kbps250, and 00h to 02h
  // match nothing.
  for (const DataRate rate :
       {DataRate::Kbps500, DataRate::Kbps300, DataRate::Kbps250, DataRate::Kbps1000}) {
    if (ModeOf(rate) == mode) return rate;
  }
  return std::nullopt;
}

}  // namespace

// The comment is cut at its first 1Ah, which would end it early in a saved file. Both pools start
// uninitialised, so a slot or a data byte has a meaning only once Load, Format or Write has set
// it.
ImdMedium::ImdMedium(std::string comment)
    : comment_(comment.substr(0, comment.find(static_cast<char>(kCommentEnd)))),
      sectors_(std::make_unique_for_overwrite<Sector[]>(kTracks * kSlotsPerTrack)),
      data_(std::make_unique_for_overwrite<uint8_t[]>(kMediumDataCapacity)) {}

bool ImdMedium::Load(std::span<const uint8_t> bytes, std::string& problem) {
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    problem = "the file does not begin with \"IMD \", as every ImageDisk file does";
    return false;
  }
  const auto comment_end = std::find(bytes.begin(), bytes.end(), kCommentEnd);
  if (comment_end == bytes.end()) {
    problem = "the comment is not ended by a 1Ah byte";
    return false;
  }
  // Skips the header line, which Save writes anew. If no line feed comes before the 1Ah, the
  // comment becomes empty.
  const auto line_end = std::find(bytes.begin(), comment_end, '\n');
  const auto comment_begin = line_end == comment_end ? comment_end : line_end + 1;
  const std::size_t tracks_at = static_cast<std::size_t>(comment_end - bytes.begin()) + 1;

  // A first pass checks the whole file and measures what it needs, so that
  // a damaged file changes nothing.
  std::bitset<kTracks> seen;
  std::size_t data_needed = 0;
  Record record;
  for (RecordReader reader(bytes, tracks_at); !reader.AtEnd();) {
    if (!reader.Next(record, problem)) return false;
    // The index follows the record's place on the disk; the cylinder and head in the sector IDs
    // play no part in it.
    const std::size_t track = record.cylinder * kHeads + record.head;
    if (seen[track]) {
      problem = "the track record at byte " + std::to_string(record.at) +
                " is a second record of cylinder " + std::to_string(record.cylinder) + " head " +
                std::to_string(record.head);
      return false;
    }
    seen[track] = true;
    SectorDataReader sectors(record.data);
    for (std::size_t i = 0; i < record.count; ++i) {
      const std::size_t size = SizeOf(record.SectorSizeCode(i));
      std::span<const uint8_t> data;
      sectors.Next(size, data);
      // Only sectors of mixed bytes need storage. One of equal bytes is held as a fill even if the
      // file has it uncompressed. The second pass uses the same condition, so it cannot take more
      // than was measured.
      if (data.size() > 1 && !AllEqual(data)) data_needed += size;
    }
  }
  if (data_needed > kMediumDataCapacity) {
    problem = "the disk holds " + std::to_string(data_needed) +
              " bytes of sector data, more than the " + std::to_string(kMediumDataCapacity >> 20) +
              " MiB any floppy disk could hold";
    return false;
  }

  // No return from here on is false, so the old disk can be dropped. Setting the counters to zero
  // gives back both pools at once, which is right only because the tracks that pointed into them
  // are cleared too.
  comment_.assign(comment_begin, comment_end);
  tracks_.fill(Track{});
  sectors_used_ = 0;
  data_used_ = 0;
  changed_ = false;
  for (RecordReader reader(bytes, tracks_at); !reader.AtEnd();) {
    reader.Next(record, problem);
    Track& track = tracks_[record.cylinder * kHeads + record.head];
    // The capacity is just the sector count, so a later Format with more sectors moves the track
    // to new slots.
    track = Track{.recorded = true,
                  .mode = record.mode,
                  .size_code = record.size_code,
                  .count = record.count,
                  .capacity = record.count,
                  .first = static_cast<uint32_t>(sectors_used_)};
    sectors_used_ += record.count;
    SectorDataReader sectors(record.data);
    for (std::size_t i = 0; i < record.count; ++i) {
      Sector& slot = sectors_[track.first + i];
      const uint8_t size_code = record.SectorSizeCode(i);
      std::span<const uint8_t> data;
      const uint8_t kind = sectors.Next(SizeOf(size_code), data);
      // Starts as a fill without storage, which is final for equal bytes and for kind 00h. The
      // zero fill of a 00h sector is not read, since Read and Save look at the mark first.
      slot = Sector{.cylinder = record.cylinders.empty() ? record.cylinder : record.cylinders[i],
                    .head = record.heads.empty() ? record.head : record.heads[i],
                    .sector = record.numbers[i],
                    .size_code = size_code,
                    .mark = MarkOf(kind),
                    .compressed = true,
                    .fill = data.empty() ? uint8_t{0} : data[0],
                    .storage_code = kNoStorage,
                    .storage = 0};
      // The storage code records how much room the place has, which can differ from the sector's
      // size after a later Format.
      if (data.size() > 1 && !AllEqual(data)) {
        slot.compressed = false;
        slot.storage_code = size_code;
        slot.storage = static_cast<uint32_t>(data_used_);
        std::memcpy(&data_[data_used_], data.data(), data.size());
        data_used_ += data.size();
      }
    }
  }
  return true;
}

// An empty list of IDs is accepted and leaves a recorded track without sectors, on which Find
// reports a missing address mark.
uint8_t ImdMedium::Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> ids,
                          uint8_t size_code, uint8_t fill, DataRate rate) {
  // The number of IDs is checked before it is narrowed to a byte below.
  if (head >= kHeads || ids.size() > kMaxSectorsPerTrack || size_code > kLargestSizeCode) {
    return machine::kStatusBadCommand;
  }
  Track& track = tracks_[cylinder * kHeads + head];
  const uint8_t count = static_cast<uint8_t>(ids.size());
  // A track that already has enough slots keeps them. One with 9 slots that is given 10 IDs gets
  // max(10, 18) = 18, or fewer if kMaxSectorsPerTrack is lower; one with none gets just the number
  // asked for.
  if (count > track.capacity) {
    // New slots take over the old ones' storage, which is then reused as
    // the track is written again.
    const uint8_t capacity = static_cast<uint8_t>(std::max<std::size_t>(
        count, std::min(kMaxSectorsPerTrack, 2 * std::size_t{track.capacity})));
    // Taken before track.first changes, since the old slots are found through it.
    Sector* const old_slots = &sectors_[track.first];
    Sector* const new_slots = &sectors_[sectors_used_];
    for (std::size_t i = 0; i < capacity; ++i) {
      // Space in data_ is not given back one piece at a time, so a place that was not carried over
      // would be lost until the next Load.
      new_slots[i].storage_code = i < track.capacity ? old_slots[i].storage_code : kNoStorage;
      new_slots[i].storage = i < track.capacity ? old_slots[i].storage : 0;
    }
    track.first = static_cast<uint32_t>(sectors_used_);
    track.capacity = capacity;
    sectors_used_ += capacity;
  }
  track.recorded = true;
  track.mode = ModeOf(rate);
  track.size_code = size_code;
  track.count = count;
  for (std::size_t i = 0; i < count; ++i) {
    // storage_code and storage are left as they are: the sector becomes a fill, but a later Write
    // can use its old place again. The mark becomes normal, so deleted, error and no-data states
    // end with formatting.
    Sector& slot = sectors_[track.first + i];
    slot.cylinder = ids[i].cylinder;
    slot.head = ids[i].head;
    slot.sector = ids[i].sector;
    slot.size_code = size_code;
    slot.mark = kKindNormal;
    slot.compressed = true;
    slot.fill = fill;
  }
  changed_ = true;
  return machine::kStatusOk;
}

// `slot` is an index into sectors_, not into the track, and is set only when the status is
// kStatusOk.
uint8_t ImdMedium::Find(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                        DataRate rate, std::size_t& slot) const {
  if (head >= kHeads || size_code > kLargestSizeCode) return machine::kStatusBadCommand;
  const Track& track = tracks_[cylinder * kHeads + head];
  // Our controller reads MFM only, and at one rate at a time; FM modes never
  // match the mode of an MFM rate.
  if (!track.recorded || track.count == 0 || track.mode != ModeOf(rate)) {
    return machine::kStatusAddressMarkNotFound;
  }
  // All four parts of the ID must match, and the cylinder and head are compared with where the
  // drive stands. A sector whose map gives it another cylinder is thus not found. If two sectors
  // have the same ID, the first in track order is taken.
  for (std::size_t i = track.first; i < track.first + track.count; ++i) {
    const Sector& id = sectors_[i];
    if (id.cylinder == cylinder && id.head == head && id.sector == sector &&
        id.size_code == size_code) {
      slot = i;
      return machine::kStatusOk;
    }
  }
  return machine::kStatusSectorNotFound;
}

uint8_t ImdMedium::Read(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                        DataRate rate, std::span<uint8_t> data) const {
  std::size_t found = 0;
  // Any status other than zero ends the call, which relies on kStatusOk being zero.
  if (const uint8_t status = Find(cylinder, head, sector, size_code, rate, found)) return status;
  // Comes after Find, so a missing sector is reported as such even when the buffer has the wrong
  // size. The copy below relies on this length.
  if (data.size() != SizeOf(size_code)) return machine::kStatusBadCommand;
  const Sector& slot = sectors_[found];
  // The ID is there but no data follows it, so nothing is copied.
  if (slot.mark == kKindNone) return machine::kStatusAddressMarkNotFound;
  if (slot.compressed) {
    std::fill(data.begin(), data.end(), slot.fill);
  } else {
    std::memcpy(data.data(), &data_[slot.storage], data.size());
  }
  // The bytes are already in `data` when an error is reported, so the caller gets them along with
  // the status. A deleted sector, 03h, reads as good.
  return slot.mark >= kKindError ? machine::kStatusCrcError : machine::kStatusOk;
}

// Gives the status that Read would give with a buffer of the right size, from the mark alone,
// without touching the bytes.
uint8_t ImdMedium::Verify(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                          DataRate rate) const {
  std::size_t found = 0;
  if (const uint8_t status = Find(cylinder, head, sector, size_code, rate, found)) return status;
  const Sector& slot = sectors_[found];
  if (slot.mark == kKindNone) return machine::kStatusAddressMarkNotFound;
  return slot.mark >= kKindError ? machine::kStatusCrcError : machine::kStatusOk;
}

uint8_t ImdMedium::Write(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                         DataRate rate, std::span<const uint8_t> data) {
  std::size_t found = 0;
  if (const uint8_t status = Find(cylinder, head, sector, size_code, rate, found)) return status;
  if (data.size() != SizeOf(size_code)) return machine::kStatusBadCommand;
  Sector& slot = sectors_[found];
  // A fill needs no room in data_, so this write succeeds even when the pool is full. The slot
  // keeps any place it had for a later write of mixed bytes.
  if (AllEqual(data)) {
    slot.compressed = true;
    slot.fill = data[0];
  } else {
    // A place is used again if it was given for this size or a larger one: a slot with room for
    // 1024 bytes (code 3) takes 512 (code 2). In the other direction it gets a new place, and the
    // old one stays unused until Load.
    if (slot.storage_code == kNoStorage || slot.storage_code < size_code) {
      // Returns before anything in the slot has changed, so the old contents remain readable when
      // the pool is full.
      if (kMediumDataCapacity - data_used_ < data.size()) return machine::kStatusControllerFailure;
      slot.storage_code = size_code;
      slot.storage = static_cast<uint32_t>(data_used_);
      data_used_ += data.size();
    }
    std::memcpy(&data_[slot.storage], data.data(), data.size());
    slot.compressed = false;
  }
  // New data replaces the old mark as well: a sector that was deleted, had an error or had no data
  // reads as good from now on.
  slot.mark = kKindNormal;
  changed_ = true;
  return machine::kStatusOk;
}

// Describes the whole disk by its first recorded track that has sectors; tracks that differ from
// it do not show. A disk without such a track returns DiskLayout as it was constructed.
DiskLayout ImdMedium::RecordedLayout() const {
  DiskLayout layout;
  const Track* first = nullptr;
  const Track* first_on_head1 = nullptr;
  for (std::size_t index = 0; index < kTracks; ++index) {
    const Track& track = tracks_[index];
    if (!track.recorded || track.count == 0) continue;
    // The highest cylinder in use plus one, so gaps below it are counted: with two heads, index
    // 159 gives cylinder 79 and a count of 80, and heads becomes 2.
    layout.cylinders = std::max(layout.cylinders, static_cast<uint16_t>(index / kHeads + 1));
    layout.heads = std::max(layout.heads, static_cast<uint16_t>(index % kHeads + 1));
    if (first == nullptr) first = &track;
    if (index % kHeads == 1 && first_on_head1 == nullptr) first_on_head1 = &track;
  }
  if (first != nullptr) {
    layout.sectors_per_track = first->count;
    // Holds no rate when that first track is FM.
    layout.rate = RateOf(first->mode);
  }
  if (first_on_head1 != nullptr) {
    // Head 1 gets its own list because its sector numbers need not repeat those of head 0. They
    // are in track order, not sorted.
    layout.head1_count = first_on_head1->count;
    for (std::size_t i = 0; i < first_on_head1->count; ++i) {
      layout.head1_sectors[i] = sectors_[first_on_head1->first + i].sector;
    }
  }
  return layout;
}

// Leaves changed_ alone, so writing the bytes out does not by itself mark the disk as unchanged.
void ImdMedium::Save(std::vector<uint8_t>& bytes, std::string_view program,
                     const std::tm& when) const {
  char time[64];
  // The + 1 and + 1900 turn std::tm's months from 0 and years since 1900 into calendar values.
  const int printed =
      std::snprintf(time, sizeof time, ": %02ld/%02ld/%04ld %02ld:%02ld:%02ld\r\n",
                    long{when.tm_mday}, long{when.tm_mon} + 1, long{when.tm_year} + 1900,
                    long{when.tm_hour}, long{when.tm_min}, long{when.tm_sec});
  // What snprintf wrote, also when it was cut short or failed.
  const std::size_t time_length =
      printed > 0 ? std::min(static_cast<std::size_t>(printed), sizeof time - 1) : 0;

  // Reserved whole at once: each sector takes at most its kind, four ID and
  // size bytes and its data.
  std::size_t most = kSignature.size() + program.size() + time_length +
                     comment_.size() + 1;
  for (const Track& track : tracks_) {
    if (!track.recorded) continue;
    most += kRecordHeader;
    for (std::size_t i = track.first; i < track.first + track.count; ++i) {
      const Sector& slot = sectors_[i];
      // Counts both maps and the size table for each track: kind, number, cylinder, head and two
      // size bytes make 6. A 512-byte sector of mixed bytes adds 518, a fill 7.
      most += 6 + (slot.compressed ? 1 : SizeOf(slot.size_code));
    }
  }
  bytes.clear();
  bytes.reserve(most);

  bytes.insert(bytes.end(), kSignature.begin(), kSignature.end());
  bytes.insert(bytes.end(), program.begin(), program.end());
  bytes.insert(bytes.end(), time, time + time_length);
  bytes.insert(bytes.end(), comment_.begin(), comment_.end());
  bytes.push_back(kCommentEnd);
  // Going up by index gives cylinder order with the heads of a cylinder together.
  for (std::size_t index = 0; index < kTracks; ++index) {
    const Track& track = tracks_[index];
    if (!track.recorded) continue;
    const uint8_t cylinder = static_cast<uint8_t>(index / kHeads);
    const uint8_t head = static_cast<uint8_t>(index % kHeads);
    const std::span<const Sector> slots(&sectors_[track.first], track.count);
    const auto any = [&](auto differs) { return std::any_of(slots.begin(), slots.end(), differs); };
    // Maps are left out when the IDs agree with the track's place, which is what Load assumes
    // without one.
    const bool cylinder_map = any([&](const Sector& s) { return s.cylinder != cylinder; });
    const bool head_map = any([&](const Sector& s) { return s.head != head; });
    // Compares with the first sector; a track without sectors does not run the test, so front() is
    // not reached.
    const bool size_table =
        any([&](const Sector& s) { return s.size_code != slots.front().size_code; });
    bytes.push_back(track.mode);
    bytes.push_back(cylinder);
    bytes.push_back(static_cast<uint8_t>(head | (cylinder_map ? kCylinderMapFlag : 0) |
                                         (head_map ? kHeadMapFlag : 0)));
    bytes.push_back(track.count);
    // FFh announces the table. Otherwise one code serves all the sectors, or the track's own when
    // it has none.
    bytes.push_back(size_table      ? kSizeTable
                    : slots.empty() ? track.size_code
                                    : slots.front().size_code);
    for (const Sector& s : slots) bytes.push_back(s.sector);
    if (cylinder_map) {
      for (const Sector& s : slots) bytes.push_back(s.cylinder);
    }
    if (head_map) {
      for (const Sector& s : slots) bytes.push_back(s.head);
    }
    if (size_table) {
      // Written low byte first, as TableSize reads it: 1024 becomes 00h 04h.
      for (const Sector& s : slots) {
        const std::size_t size = SizeOf(s.size_code);
        bytes.push_back(static_cast<uint8_t>(size & 0xFF));
        bytes.push_back(static_cast<uint8_t>(size >> 8));
      }
    }
    for (const Sector& s : slots) {
      // Must come before the fill is looked at, since a 00h sector is held as a fill too but may
      // have no byte after its kind.
      if (s.mark == kKindNone) {
        bytes.push_back(kKindNone);
        continue;
      }
      // Empty for a fill, whose place in data_ may be absent or hold bytes from an earlier write.
      const std::span<const uint8_t> data(&data_[s.storage],
                                          s.compressed ? 0 : SizeOf(s.size_code));
      if (s.compressed || AllEqual(data)) {
        // Marks are the uncompressed kinds, so adding one gives the compressed form: 05h becomes
        // 06h, followed by the single byte.
        bytes.push_back(static_cast<uint8_t>(s.mark + 1));
        bytes.push_back(s.compressed ? s.fill : data[0]);
      } else {
        bytes.push_back(s.mark);
        bytes.insert(bytes.end(), data.begin(), data.end());
      }
    }
  }
}

}  // namespace diskette
