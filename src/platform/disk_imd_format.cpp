/*
 * Walks the bytes of an ImageDisk file from signature to last byte without decoding any data.
 * After the comment, each pass of the loop takes one track: header, optional maps, optional size
 * table, then one record per sector. Each length is compared with the bytes left before the
 * position moves, so a truncated file is refused and nothing is read past the end.
 */
#include "platform/disk_imd_format.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace platform {
namespace {

constexpr uint8_t kCommentEnd = 0x1A;
constexpr uint8_t kHighestMode = 9;  // 0 to 5 from ImageDisk, 9 libdsk's own for 1 Mbps
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kLargestSizeCode = 6;
constexpr uint8_t kSizeTable = 0xFF;  // a 16-bit size per sector follows the maps
constexpr uint8_t kHighestRecordType = 8;

bool IsSectorSize(std::size_t size) {
  for (uint8_t code = 0; code <= kLargestSizeCode; ++code) {
    if ((std::size_t{128} << code) == size) return true;
  }
  return false;
}

// Printable ASCII, tab and line ends: libdsk reads past its buffer when it
// saves a comment with any other byte in it.
bool IsPlainText(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\r' || byte == '\n';
}

}  // namespace

bool IsWellFormedImageDisk(std::span<const uint8_t> bytes) {
  constexpr std::string_view kSignature = "IMD ";
  if (bytes.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return false;
  }
  const auto comment_end = std::find(bytes.begin(), bytes.end(), kCommentEnd);
  if (comment_end == bytes.end() || !std::all_of(bytes.begin(), comment_end, IsPlainText)) {
    return false;
  }
  std::size_t at = static_cast<std::size_t>(comment_end - bytes.begin()) + 1;
  // Cannot wrap below zero, because `at` advances only over bytes already known to be there.
  const auto left = [&] { return bytes.size() - at; };

  while (at < bytes.size()) {
    if (left() < 5) return false;
    const uint8_t mode = bytes[at];
    const uint8_t head = bytes[at + 2];
    const uint8_t count = bytes[at + 3];
    const uint8_t size_code = bytes[at + 4];
    at += 5;
    if (mode > kHighestMode || (head & 0x3F) > 1) return false;
    if (size_code > kLargestSizeCode && size_code != kSizeTable) return false;
    // The sector number map is always present and each flag adds another of the same length: with
    // both flags set, 9 sectors take 27 bytes.
    const std::size_t maps =
        count * (1u + ((head & kCylinderMapFlag) ? 1u : 0u) + ((head & kHeadMapFlag) ? 1u : 0u));
    if (left() < maps) return false;
    at += maps;
    const std::size_t sizes_at = at;
    if (size_code == kSizeTable) {
      if (left() < 2u * count) return false;
      at += 2u * count;
    }
    for (std::size_t i = 0; i < count; ++i) {
      // Table entries are stored low byte first: 00h 02h means 512.
      const std::size_t size =
          size_code == kSizeTable
              ? bytes[sizes_at + 2 * i] | (std::size_t{bytes[sizes_at + 2 * i + 1]} << 8)
              : std::size_t{128} << size_code;
      if (!IsSectorSize(size) || left() < 1) return false;
      const uint8_t record = bytes[at++];
      if (record > kHighestRecordType) return false;
      // Record type 0 has no data, an even type has one byte that fills the sector, and an odd
      // type has the whole sector. For 512-byte sectors, type 1 skips 512 bytes and type 2 skips
      // one.
      const std::size_t data = record == 0 ? 0 : record % 2 == 0 ? 1 : size;
      if (left() < data) return false;
      at += data;
    }
  }
  return true;
}

}  // namespace platform
