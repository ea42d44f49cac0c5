/*
 * Turns the bytes of an ImageDisk file into tracks of sectors and back. Reading loads the whole
 * file, steps over the text up to the 1Ah mark and runs one cursor through track after track until
 * the bytes are used up; a shortage or a refused value gives up the whole image. Writing follows
 * the same layout in the same order, and leaves out the maps that would only repeat the track's
 * own values.
 */
#include "support/imd_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "diskette/disk.h"

namespace testing_support {
namespace {

constexpr uint8_t kCommentEnd = 0x1A;
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kLargestRecordType = 8;
// Size code of a track whose sectors differ in size: a table of 16-bit sizes,
// low byte first, follows the maps.
constexpr uint8_t kSizeTable = 0xFF;

// Tries the sizes in turn: 512 gives code 2, as 128 << 2 is 512. A size such as 500 matches none,
// and `code` is then one past the largest.
bool SizeCodeOf(std::size_t size, uint8_t& code) {
  for (code = 0; code <= diskette::kLargestSizeCode; ++code) {
    if ((std::size_t{128} << code) == size) return true;
  }
  return false;
}

// Even types other than 0 are followed by a single fill byte instead of the sector's full data.
bool IsCompressed(uint8_t record_type) { return record_type != 0 && record_type % 2 == 0; }

// Keeps a reference, so the bytes must outlive it. The position must not pass their end: Take
// subtracts it from the size, and the unsigned result would wrap round.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Take(std::size_t count, std::vector<uint8_t>& out) {
    if (bytes_.size() - position_ < count) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
    position_ += count;
    return true;
  }
  bool Byte(uint8_t& out) {
    if (position_ >= bytes_.size()) return false;
    out = bytes_[position_++];
    return true;
  }
  bool AtEnd() const { return position_ == bytes_.size(); }
  // Does not check the count: the caller must know that so many bytes are left.
  void Skip(std::size_t count) { position_ += count; }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t position_ = 0;
};

// The order of the reads is the layout: five header bytes, sector numbers, the optional cylinder
// and head maps, the optional size table, then one record a sector. On FALSE the track may be
// partly filled.
bool ReadTrack(Cursor& in, ImdTrack& track) {
  uint8_t head_byte, count, size_code;
  if (!in.Byte(track.mode) || !in.Byte(track.cylinder) || !in.Byte(head_byte) || !in.Byte(count) ||
      !in.Byte(size_code)) {
    return false;
  }
  // The low six bits are the head and the top two announce the maps: 81h is head 1 with a cylinder
  // map.
  if ((head_byte & 0x3F) > 1 || (size_code > diskette::kLargestSizeCode && size_code != kSizeTable)) {
    return false;
  }
  track.head = head_byte & 0x01;
  // Filled with the track's own values, which hold for the sectors when no map replaces them.
  std::vector<uint8_t> numbers, cylinders(count, track.cylinder), heads(count, track.head);
  if (!in.Take(count, numbers)) return false;
  if ((head_byte & kCylinderMapFlag) && !in.Take(count, cylinders)) return false;
  if ((head_byte & kHeadMapFlag) && !in.Take(count, heads)) return false;
  std::vector<uint8_t> size_codes(count, size_code);
  if (size_code == kSizeTable) {
    std::vector<uint8_t> table;
    if (!in.Take(2u * count, table)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      // Bytes 00h 02h make 0200h, 512 bytes, and so size code 2.
      if (!SizeCodeOf(table[2 * i] | (std::size_t{table[2 * i + 1]} << 8), size_codes[i]))
        return false;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = std::size_t{128} << size_codes[i];
    ImdSector sector{cylinders[i], heads[i], numbers[i], size_codes[i], 0, {}};
    if (!in.Byte(sector.record_type) || sector.record_type > kLargestRecordType) return false;
    if (IsCompressed(sector.record_type)) {
      uint8_t fill;
      if (!in.Byte(fill)) return false;
      sector.data.assign(size, fill);
    } else if (sector.record_type != 0 && !in.Take(size, sector.data)) {
      return false;
    }
    track.sectors.push_back(std::move(sector));
  }
  return true;
}

}  // namespace

const ImdTrack* ImdImage::Find(uint8_t cylinder, uint8_t head) const {
  const auto found = std::find_if(tracks.begin(), tracks.end(), [&](const ImdTrack& track) {
    return track.cylinder == cylinder && track.head == head;
  });
  return found == tracks.end() ? nullptr : &*found;
}

std::optional<ImdImage> ReadImdFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)),
                                   std::istreambuf_iterator<char>());
  const auto end_of_comment = std::find(bytes.begin(), bytes.end(), kCommentEnd);
  const std::string text(bytes.begin(), end_of_comment);
  const auto line_end = text.find('\n');
  // The mark must be there before the cursor skips past it below.
  if (end_of_comment == bytes.end() || !text.starts_with("IMD ") || line_end == std::string::npos) {
    return std::nullopt;
  }
  ImdImage image;
  image.comment = text.substr(line_end + 1);
  Cursor in(bytes);
  // The text stops short of the mark; the 1 steps over the mark to the first track.
  in.Skip(text.size() + 1);
  while (!in.AtEnd()) {
    ImdTrack track;
    if (!ReadTrack(in, track)) return std::nullopt;
    image.tracks.push_back(std::move(track));
  }
  return image;
}

// A track's sector count goes into one byte, so it can have at most 255 sectors. The comment must
// hold no 1Ah, which a reader would take for its end.
void WriteImdFile(const std::filesystem::path& file, const ImdImage& image) {
  std::vector<uint8_t> bytes;
  const std::string header = "IMD 1.18: 22/12/2026 12:00:00\r\n" + image.comment;
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.push_back(kCommentEnd);
  for (const ImdTrack& track : image.tracks) {
    // False for a track without sectors, which therefore gets neither maps nor a size table.
    const auto differs = [&](auto field) {
      return std::any_of(track.sectors.begin(), track.sectors.end(), field);
    };
    const bool cylinder_map =
        differs([&](const ImdSector& s) { return s.cylinder != track.cylinder; });
    const bool head_map = differs([&](const ImdSector& s) { return s.head != track.head; });
    const uint8_t first_size = track.sectors.empty() ? 0 : track.sectors.front().size_code;
    // One odd size is enough for a table: sizes 512, 512 and 1024 write FFh in the header and
    // three 16-bit entries.
    const bool size_table = differs([&](const ImdSector& s) { return s.size_code != first_size; });
    bytes.push_back(track.mode);
    bytes.push_back(track.cylinder);
    bytes.push_back(static_cast<uint8_t>(track.head | (cylinder_map ? kCylinderMapFlag : 0) |
                                         (head_map ? kHeadMapFlag : 0)));
    bytes.push_back(static_cast<uint8_t>(track.sectors.size()));
    bytes.push_back(size_table ? kSizeTable : first_size);
    for (const ImdSector& s : track.sectors) bytes.push_back(s.sector);
    if (cylinder_map) {
      for (const ImdSector& s : track.sectors) bytes.push_back(s.cylinder);
    }
    if (head_map) {
      for (const ImdSector& s : track.sectors) bytes.push_back(s.head);
    }
    if (size_table) {
      for (const ImdSector& s : track.sectors) {
        const std::size_t size = std::size_t{128} << s.size_code;
        bytes.push_back(static_cast<uint8_t>(size & 0xFF));
        bytes.push_back(static_cast<uint8_t>(size >> 8));
      }
    }
    for (const ImdSector& s : track.sectors) {
      bytes.push_back(s.record_type);
      if (IsCompressed(s.record_type)) {
        bytes.push_back(s.data.empty() ? 0 : s.data.front());
      } else if (s.record_type != 0) {
        std::vector<uint8_t> data = s.data;
        // Cut or filled up with zeros to the size the code promises, since a reader finds the next
        // record by that size alone.
        data.resize(std::size_t{128} << s.size_code);
        bytes.insert(bytes.end(), data.begin(), data.end());
      }
    }
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
