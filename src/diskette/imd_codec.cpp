/*
 * Turns the bytes of an ImageDisk file into a DiskMedium and back. RecordReader checks one track
 * record at a time and cuts it into spans of the input, and SectorDataReader then walks the sector
 * data without further checks, so it must only see records that passed. LoadImageDisk runs over
 * the file twice, first to check and measure, then to fill the medium, which stays untouched if
 * the first pass fails. SaveImageDisk writes the fields in the same order in which RecordReader
 * takes them. TracksBeforeCut uses the same reader to tell which tracks of a truncated file are
 * whole.
 */
#include "diskette/imd_codec.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <optional>

namespace diskette {
namespace {

constexpr std::string_view kSignature = "IMD ";
constexpr uint8_t kCommentEnd = 0x1A;
constexpr std::size_t kRecordHeader = 5;  // mode, cylinder, head, sector count, size code
constexpr uint8_t kLibdskMode1Mbps = 9;
constexpr uint8_t kHeadBit = 0x01;
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kSizeTable = 0xFF;  // a 16-bit size per sector follows the maps
constexpr uint8_t kLastKind = 8;
constexpr uint8_t kKindNone = 0x00;  // an ID without data
// Every other kind, less one, is a set of these bits.
constexpr uint8_t kCompressedBit = 0x01;
constexpr uint8_t kDeletedBit = 0x02;
constexpr uint8_t kErrorBit = 0x04;

// The mode byte of each recording, by rate (DataRate order) and encoding
// (Encoding order). 1 Mbps has one mode, libdsk's for MFM: no FM track is
// recorded at that rate, since nothing formats one and no mode loads one.
constexpr std::array<std::array<uint8_t, 2>, 4> kModes{{
    {0x02, 0x05},  // 250 kbps
    {0x01, 0x04},  // 300 kbps
    {0x00, 0x03},  // 500 kbps
    {kLibdskMode1Mbps, kLibdskMode1Mbps},
}};

// The enum values serve as indexes, so kModes must keep the order of DataRate and Encoding.
uint8_t ModeOf(Recording recording) {
  return kModes[static_cast<uint8_t>(recording.rate)][static_cast<uint8_t>(recording.encoding)];
}

// MFM first, so that libdsk's 1 Mbps mode loads as what it is.
std::optional<Recording> RecordingOf(uint8_t mode) {
  // Searches the table that ModeOf reads, so the two cannot disagree. Mode 03h, for example,
  // passes 05h and 04h in the MFM column and matches at the third rate, 500 kbps. Modes such as
  // 06h match nothing.
  for (const Encoding encoding : {Encoding::Mfm, Encoding::Fm}) {
    for (uint8_t rate = 0; rate < kModes.size(); ++rate) {
      const Recording recording{static_cast<DataRate>(rate), encoding};
      if (ModeOf(recording) == mode) return recording;
    }
  }
  return std::nullopt;
}

// Kind less one has its lowest bit set exactly when the kind is even, and 00h is the one even kind
// that is not compressed.
bool IsCompressedKind(uint8_t kind) { return kind != kKindNone && kind % 2 == 0; }

// Sets only the flags; the ID and the size code are zeros that the caller must fill in. Kind 06h
// less one is 5, which is the compressed and error bits, so data_error is set and deleted is not.
// Compression has no flag in the record and is asked of IsCompressedKind.
SectorRecord SectorOf(uint8_t kind) {
  const uint8_t bits = kind == kKindNone ? 0 : kind - 1;
  return SectorRecord{.cylinder = 0,
                      .head = 0,
                      .sector = 0,
                      .size_code = 0,
                      .deleted = (bits & kDeletedBit) != 0,
                      .data_error = (bits & kErrorBit) != 0,
                      .no_data = kind == kKindNone};
}

// The reverse of SectorOf: a deleted sector with a data error and uncompressed bytes gives 1 + 2 +
// 4 = 07h. A sector without data gives 00h whatever its other flags say.
uint8_t KindOf(const SectorRecord& sector, bool compressed) {
  if (sector.no_data) return kKindNone;
  return static_cast<uint8_t>(1 + (compressed ? kCompressedBit : 0) +
                              (sector.deleted ? kDeletedBit : 0) +
                              (sector.data_error ? kErrorBit : 0));
}

// 512 bytes gives code 2. When no code fits, size_code is left one past the largest, so it may be
// used only after a true result.
bool SizeCodeOf(std::size_t size, uint8_t& size_code) {
  for (size_code = 0; size_code <= kLargestSizeCode; ++size_code) {
    if (SectorSizeOf(size_code) == size) return true;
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
  std::span<const uint8_t> numbers;
  std::span<const uint8_t> cylinders;  // empty without a cylinder map
  std::span<const uint8_t> heads;      // empty without a head map
  std::span<const uint8_t> sizes;      // empty without a size table
  // Each sector's kind byte is followed at once by its bytes, so the entries differ in length and
  // can only be walked in order, not indexed.
  std::span<const uint8_t> data;       // the sector data records

  std::size_t TableSize(std::size_t i) const {
    // Low byte first: 00h 02h is 512.
    return sizes[2 * i] | (std::size_t{sizes[2 * i + 1]} << 8);
  }
  // Of sector i, once the record is checked.
  uint8_t SectorSizeCode(std::size_t i) const {
    uint8_t code = size_code;
    // With a size table, size_code is FFh and no real code, and it is replaced here. The result
    // needs no check because RecordReader::Next refuses a table with any other size.
    if (!sizes.empty()) SizeCodeOf(TableSize(i), code);
    return code;
  }
};

// Takes the track record at `at` and moves past it, checking everything a
// careful reader checks but duplicates, which need the whole file.
class RecordReader {
 public:
  // `at` must not lie past the end of `bytes`, since Take subtracts it from the size.
  RecordReader(std::span<const uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  // The format has neither a track count nor an end mark: the file is complete only if a record
  // ends exactly at its last byte. Even one byte more is taken as the start of another record.
  bool AtEnd() const { return at_ == bytes_.size(); }
  // After Next failed: whether the file ended part way through the record.
  bool CutShort() const { return cut_short_; }

  bool Next(Record& record, std::string& problem) {
    // Callers use one Record for the whole file, so the maps of an earlier track must be emptied
    // or they would be taken as this track's.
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
    if (!RecordingOf(record.mode)) {
      problem = Where(record) + " has mode " + Hex(record.mode) +
                ", which is neither an ImageDisk mode (00h to 05h) nor libdsk's 09h";
      return false;
    }
    // Head byte C1h is head 1 with both maps. The bits left after the head and the two flags must
    // be zero.
    if ((head & ~(kHeadBit | kCylinderMapFlag | kHeadMapFlag)) != 0) {
      problem = Where(record) + " has head byte " + Hex(head) + ", whose bits 1 to 5 are not clear";
      return false;
    }
    if (record.size_code > kLargestSizeCode && record.size_code != kSizeTable) {
      problem = Where(record) + " has size code " + Hex(record.size_code) +
                ", which is neither 00h to 06h nor FFh";
      return false;
    }
    // The maps have no tags of their own: only their order, the count and the flags tell where
    // each begins, so these steps cannot be swapped.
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
      if (!Take(2 * std::size_t{record.count}, record.sizes)) {
        return CutShort(record, "its size table", problem);
      }
      // Checked here for each sector, so that later code can turn table sizes into codes without
      // handling a failure.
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
    // The length of the data area is stored nowhere and comes from walking it. Three 512-byte
    // sectors of kinds 01h, 02h and 00h take 513, 2 and 1 bytes, so 516 in all.
    const std::size_t data_at = at_;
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
      // The sector's size counts only for uncompressed data; a compressed sector has one byte
      // whatever its size.
      const std::size_t length = kind[0] == kKindNone        ? 0
                                 : IsCompressedKind(kind[0]) ? 1
                                                             : SectorSizeOf(record.SectorSizeCode(i));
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
    // Counted from one for the reader of the message: index 0 of 9 sectors is "1 of 9".
    return std::to_string(i + 1) + " of " + std::to_string(record.count);
  }

  bool Take(std::size_t length, std::span<const uint8_t>& field) {
    // Compares with what is left instead of adding to at_, so a length cannot overflow the sum. A
    // failed take moves nothing, and a length of zero succeeds even at the end of the file, as a
    // last sector of kind 00h needs.
    if (bytes_.size() - at_ < length) return false;
    field = bytes_.subspan(at_, length);
    at_ += length;
    return true;
  }

  // Always false; the text is made only for a damaged file.
  bool CutShort(const Record& record, std::string_view field, std::string& problem) {
    // Tells a file that merely ends too early from one with wrong values, which TracksBeforeCut
    // treats differently.
    cut_short_ = true;
    problem = Where(record) + " is cut short in " + std::string(field) +
              ": the file ends at byte " + std::to_string(bytes_.size());
    return false;
  }

  std::span<const uint8_t> bytes_;
  std::size_t at_;
  bool cut_short_ = false;
};

// Walks the sector data records of a checked track record.
class SectorDataReader {
 public:
  explicit SectorDataReader(std::span<const uint8_t> data) : data_(data) {}

  // The kind of the next sector and its bytes: one for a compressed kind,
  // none for 00h.
  uint8_t Next(std::size_t size, std::span<const uint8_t>& bytes) {
    // Nothing is checked against the end here. The caller must ask for no more sectors than the
    // record's count and pass each one's own size, or the next kind byte is read from the wrong
    // place.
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

// "0 to 17", "0 to 5, 7 and 9 to 12": the cylinders set in `held`, runs of
// three or more as ranges.
std::string CylinderList(const std::bitset<DiskMedium::kCylinders>& held) {
  std::vector<std::string> parts;
  for (std::size_t c = 0; c < held.size(); ++c) {
    if (!held[c]) continue;
    std::size_t last = c;
    while (last + 1 < held.size() && held[last + 1]) ++last;
    // A run of two, such as 3 and 4, is listed as single cylinders, since a range would be no
    // shorter.
    if (last >= c + 2) {
      parts.push_back(std::to_string(c) + " to " + std::to_string(last));
    } else {
      for (std::size_t one = c; one <= last; ++one) parts.push_back(std::to_string(one));
    }
    // The loop's own increment then steps past the run.
    c = last;
  }
  std::string list;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part is joined with "and", the others with commas; a lone part gets neither,
    // because i == 0 is tested first.
    list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return list;
}

// The bytes up to the first track record: a file without them is no
// ImageDisk file at all.
std::optional<std::size_t> TracksStart(std::span<const uint8_t> bytes, std::string& problem) {
  // The length is tested first, since std::equal would otherwise read past the end of a shorter
  // file.
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    problem = "the file does not begin with \"IMD \", as every ImageDisk file does";
    return std::nullopt;
  }
  const auto comment_end = std::find(bytes.begin(), bytes.end(), kCommentEnd);
  if (comment_end == bytes.end()) {
    problem = "the comment is not ended by a 1Ah byte";
    return std::nullopt;
  }
  // One past the 1Ah byte. This may be the end of the file, which is then an image without tracks
  // and loads as an empty medium.
  return static_cast<std::size_t>(comment_end - bytes.begin()) + 1;
}

}  // namespace

// Gives text only for a file that is cut short. A bad start, a wrong value in a record and a
// complete file all give nothing. Two tracks on head 0 and one on head 1 could read "whole records
// of 3 tracks: cylinders 0 and 1 of head 0; cylinder 0 of head 1".
std::optional<std::string> TracksBeforeCut(std::span<const uint8_t> bytes) {
  std::string problem;
  const std::optional<std::size_t> tracks_at = TracksStart(bytes, problem);
  if (!tracks_at) return std::nullopt;
  std::array<std::bitset<DiskMedium::kCylinders>, DiskMedium::kHeads> held;
  std::size_t tracks = 0;
  Record record;
  for (RecordReader reader(bytes, *tracks_at); !reader.AtEnd();) {
    if (!reader.Next(record, problem)) {
      if (!reader.CutShort()) return std::nullopt;
      if (tracks == 0) return "no whole track record";
      std::string text = "whole records of " + std::to_string(tracks) + (tracks == 1 ? " track: " : " tracks: ");
      bool first = true;
      for (std::size_t head = 0; head < held.size(); ++head) {
        if (held[head].none()) continue;
        text += (first ? "" : "; ") + std::string(held[head].count() == 1 ? "cylinder " : "cylinders ") +
                CylinderList(held[head]) + " of head " + std::to_string(head);
        first = false;
      }
      return text;
    }
    // A repeated record of the same track is not counted twice; duplicates are no error here,
    // unlike in LoadImageDisk.
    if (!held[record.head][record.cylinder]) ++tracks;
    held[record.head][record.cylinder] = true;
  }
  return std::nullopt;
}

bool LoadImageDisk(std::span<const uint8_t> bytes, DiskMedium& medium, std::string& comment,
                   std::string& problem) {
  const std::optional<std::size_t> tracks_start = TracksStart(bytes, problem);
  if (!tracks_start) return false;
  const std::size_t tracks_at = *tracks_start;
  // Points at the 1Ah byte itself, which is not part of the comment.
  const auto comment_end = bytes.begin() + static_cast<std::ptrdiff_t>(tracks_at - 1);
  // The first line holds the signature and what follows it up to the line break, so the caller's
  // comment starts on the second. Without a line break the comment is empty.
  const auto line_end = std::find(bytes.begin(), comment_end, '\n');
  const auto comment_begin = line_end == comment_end ? comment_end : line_end + 1;

  // A first pass checks the whole file and measures what it needs, so that
  // a damaged file changes nothing.
  std::bitset<DiskMedium::kCylinders * DiskMedium::kHeads> seen;
  std::size_t data_needed = 0;
  Record record;
  for (RecordReader reader(bytes, tracks_at); !reader.AtEnd();) {
    if (!reader.Next(record, problem)) return false;
    // Gives each cylinder and head its own bit, the heads of one cylinder side by side.
    const std::size_t track = record.cylinder * DiskMedium::kHeads + record.head;
    if (seen[track]) {
      problem = "the track record at byte " + std::to_string(record.at) +
                " is a second record of cylinder " + std::to_string(record.cylinder) + " head " +
                std::to_string(record.head);
      return false;
    }
    seen[track] = true;
    SectorDataReader sectors(record.data);
    for (std::size_t i = 0; i < record.count; ++i) {
      std::span<const uint8_t> data;
      // Called for every sector, also those that need no storage, because each call moves the
      // reader on to the next.
      sectors.Next(SectorSizeOf(record.SectorSizeCode(i)), data);
      data_needed += DiskMedium::StorageFor(data);
    }
  }
  // The sum can only be judged after the last record, which is one reason the medium is not filled
  // during this pass. The shift by 20 turns bytes into MiB for the message.
  if (data_needed > kMediumDataCapacity) {
    problem = "the disk holds " + std::to_string(data_needed) +
              " bytes of sector data, more than the " + std::to_string(kMediumDataCapacity >> 20) +
              " MiB any floppy disk could hold";
    return false;
  }

  comment.assign(comment_begin, comment_end);
  // From here on nothing can fail, so the old content may go.
  medium.Clear();
  // Shared by all records: only the first record.count entries belong to the current track, and
  // the loop sets each of them anew.
  std::array<SectorRecord, kMaxSectorsPerTrack> sectors;
  std::array<std::span<const uint8_t>, kMaxSectorsPerTrack> data;
  std::array<bool, kMaxSectorsPerTrack> compressed;
  for (RecordReader reader(bytes, tracks_at); !reader.AtEnd();) {
    // The result needs no look, since the same bytes passed in the first pass.
    reader.Next(record, problem);
    SectorDataReader sector_data(record.data);
    for (std::size_t i = 0; i < record.count; ++i) {
      const uint8_t size_code = record.SectorSizeCode(i);
      const uint8_t kind = sector_data.Next(SectorSizeOf(size_code), data[i]);
      compressed[i] = IsCompressedKind(kind);
      sectors[i] = SectorOf(kind);
      // A missing map means that the sectors carry the track's own cylinder or head in their IDs.
      sectors[i].cylinder = record.cylinders.empty() ? record.cylinder : record.cylinders[i];
      sectors[i].head = record.heads.empty() ? record.head : record.heads[i];
      sectors[i].sector = record.numbers[i];
      sectors[i].size_code = size_code;
    }
    // Comes before SetFill and SetData, which name sectors by their index in this track.
    medium.Record(record.cylinder, record.head, *RecordingOf(record.mode), record.size_code,
                  std::span(sectors.data(), record.count));
    for (std::size_t i = 0; i < record.count; ++i) {
      // A compressed sector's span is the one byte to repeat. A sector of kind 00h has an empty
      // span and gets neither call.
      if (compressed[i]) {
        medium.SetFill(record.cylinder, record.head, i, data[i][0]);
      } else if (!data[i].empty()) {
        // Fits: the first pass measured it.
        medium.SetData(record.cylinder, record.head, i, data[i]);
      }
    }
  }
  return true;
}

void SaveImageDisk(const DiskMedium& medium, std::string_view comment, std::string_view program,
                   const std::tm& when, std::vector<uint8_t>& bytes) {
  // The first 1Ah ends the comment when the file is loaded, so one inside the text would make the
  // rest of it read as track records. Without one, find gives npos and the whole comment is kept.
  comment = comment.substr(0, comment.find(static_cast<char>(kCommentEnd)));
  char time[64];
  // tm_mon counts from 0 and tm_year from 1900, so 0 and 100 print as 01 and 2000. The closing
  // line break is what LoadImageDisk looks for to find the start of the comment.
  const int printed =
      std::snprintf(time, sizeof time, ": %02ld/%02ld/%04ld %02ld:%02ld:%02ld\r\n",
                    long{when.tm_mday}, long{when.tm_mon} + 1, long{when.tm_year} + 1900,
                    long{when.tm_hour}, long{when.tm_min}, long{when.tm_sec});
  // What snprintf wrote, also when it was cut short or failed.
  const std::size_t time_length =
      printed > 0 ? std::min(static_cast<std::size_t>(printed), sizeof time - 1) : 0;

  const std::size_t header = kSignature.size() + program.size() + time_length + comment.size() + 1;
  // Reserved whole at once: each sector takes at most its kind, four ID and
  // size bytes and its data.
  std::size_t most = header;
  for (std::size_t cylinder = 0; cylinder < DiskMedium::kCylinders; ++cylinder) {
    for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
      const DiskMedium::Track& track = medium.TrackAt(static_cast<uint8_t>(cylinder), head);
      if (!track.recorded) continue;
      most += kRecordHeader;
      for (std::size_t i = 0; i < track.count; ++i) {
        const SectorData data = medium.DataOf(static_cast<uint8_t>(cylinder), head, i);
        // The 6 are the kind, the sector number, a cylinder map byte, a head map byte and two size
        // table bytes. A 512-byte sector is thus counted as 518, though without maps and table it
        // takes 514.
        most += 6 + (data.bytes.empty() ? 1 : data.bytes.size());
      }
    }
  }
  bytes.clear();
  bytes.reserve(most);
  // The header is copied into place, not appended, so `header` must be the exact sum of the parts,
  // with one byte for the 1Ah.
  bytes.resize(header);
  auto at = std::copy(kSignature.begin(), kSignature.end(), bytes.begin());
  at = std::copy(program.begin(), program.end(), at);
  at = std::copy(time, time + time_length, at);
  at = std::copy(comment.begin(), comment.end(), at);
  *at = kCommentEnd;
  // Counts in a type wider than uint8_t, which would wrap to 0 and never end the loop if there
  // were 256 cylinders.
  for (std::size_t c = 0; c < DiskMedium::kCylinders; ++c) {
    for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
      const auto cylinder = static_cast<uint8_t>(c);
      const DiskMedium::Track& track = medium.TrackAt(cylinder, head);
      if (!track.recorded) continue;
      std::array<SectorRecord, kMaxSectorsPerTrack> all;
      const std::span<SectorRecord> sectors(all.data(), track.count);
      for (std::size_t i = 0; i < track.count; ++i) sectors[i] = medium.SectorAt(cylinder, head, i);
      const auto any = [&](auto differs) {
        return std::any_of(sectors.begin(), sectors.end(), differs);
      };
      // A map is written only if some sector's ID departs from the track's place; the loader fills
      // in the same values when it is absent.
      const bool cylinder_map = any([&](const SectorRecord& s) { return s.cylinder != cylinder; });
      const bool head_map = any([&](const SectorRecord& s) { return s.head != head; });
      // front() is safe on a track without sectors, because any_of then never calls the test.
      const bool size_table =
          any([&](const SectorRecord& s) { return s.size_code != sectors.front().size_code; });
      bytes.push_back(ModeOf(track.recording));
      bytes.push_back(cylinder);
      bytes.push_back(static_cast<uint8_t>(head | (cylinder_map ? kCylinderMapFlag : 0) |
                                           (head_map ? kHeadMapFlag : 0)));
      bytes.push_back(track.count);
      // A track without sectors has no first sector to ask, so it keeps the code the medium
      // recorded for it.
      bytes.push_back(size_table        ? kSizeTable
                      : sectors.empty() ? track.size_code
                                        : sectors.front().size_code);
      for (const SectorRecord& s : sectors) bytes.push_back(s.sector);
      if (cylinder_map) {
        for (const SectorRecord& s : sectors) bytes.push_back(s.cylinder);
      }
      if (head_map) {
        for (const SectorRecord& s : sectors) bytes.push_back(s.head);
      }
      if (size_table) {
        // Once sizes differ, each sector gets an entry, in the order of the numbering map.
        for (const SectorRecord& s : sectors) {
          const std::size_t size = SectorSizeOf(s.size_code);
          bytes.push_back(static_cast<uint8_t>(size & 0xFF));
          bytes.push_back(static_cast<uint8_t>(size >> 8));
        }
      }
      for (std::size_t i = 0; i < track.count; ++i) {
        // The medium holds a sector of equal bytes as one byte.
        const SectorData data = medium.DataOf(cylinder, head, i);
        const bool compressed = data.bytes.empty();
        // KindOf looks at no_data first, so `compressed` does not matter for a sector without
        // data, which ends with this one byte.
        bytes.push_back(KindOf(sectors[i], compressed));
        if (sectors[i].no_data) continue;
        if (compressed) {
          bytes.push_back(data.fill);
        } else {
          bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
        }
      }
    }
  }
}

}  // namespace diskette
