// The tests' own reader and writer of ImageDisk (.imd) files, written from
// the published file format, to look at images independently of libdsk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ImdSector {
  uint8_t cylinder, head, sector, size_code;
  // IMD data record type: 0 unavailable, 1 normal, 2 compressed, 3 deleted,
  // 4 deleted compressed, 5 data error, 6 data error compressed, 7 deleted
  // with data error, 8 the same compressed.
  uint8_t record_type;
  std::vector<uint8_t> data;  // expanded, 128 << size_code bytes, empty when unavailable
};

struct ImdTrack {
  uint8_t mode;  // 0 to 2: 500, 300, 250 kbps FM; 3 to 5: the same rates MFM
  uint8_t cylinder;
  uint8_t head;
  std::vector<ImdSector> sectors;  // in physical order
};

struct ImdImage {
  std::string comment;  // the text after the "IMD ..." line, before the 1Ah mark
  std::vector<ImdTrack> tracks;
  const ImdTrack* Find(uint8_t cylinder, uint8_t head) const;
};

// nullopt when it is not a well-formed .imd
std::optional<ImdImage> ReadImdFile(const std::filesystem::path& file);
// Compressed record types (2, 4, 6, 8) store the first data byte for all.
void WriteImdFile(const std::filesystem::path& file, const ImdImage& image);

}  // namespace testing_support
