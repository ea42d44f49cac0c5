// A disk medium's tracks as plain values that GoogleTest compares and
// prints, and tracks made from such values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "diskette/disk_medium.h"

namespace medium_facts {

// Bytes that are not all equal, different for each seed.
inline std::vector<uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + i / 256);
  }
  return bytes;
}

// A sector as recorded: C, H, R, N, deleted, data error, no data, and its
// bytes (none without data).
using Sector = std::tuple<int, int, int, int, bool, bool, bool, std::vector<uint8_t>>;

inline Sector Normal(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                     std::vector<uint8_t> bytes) {
  return {cylinder, head, sector, size_code, false, false, false, std::move(bytes)};
}

inline std::vector<Sector> SectorsOf(const diskette::DiskMedium& medium, uint8_t cylinder,
                                     uint8_t head) {
  std::vector<Sector> sectors;
  for (std::size_t i = 0; i < medium.TrackAt(cylinder, head).count; ++i) {
    const diskette::SectorRecord& s = medium.SectorAt(cylinder, head, i);
    const diskette::SectorData data = medium.DataOf(cylinder, head, i);
    std::vector<uint8_t> bytes(data.bytes.begin(), data.bytes.end());
    if (bytes.empty()) bytes.assign(diskette::SectorSizeOf(s.size_code), data.fill);
    if (s.no_data) bytes.clear();
    sectors.emplace_back(s.cylinder, s.head, s.sector, s.size_code, s.deleted, s.data_error,
                         s.no_data, std::move(bytes));
  }
  return sectors;
}

// Records the track with the sectors, each with its bytes (all 0 without
// data).
inline void Put(diskette::DiskMedium& medium, uint8_t cylinder, uint8_t head,
                diskette::Recording recording, uint8_t size_code,
                const std::vector<Sector>& sectors) {
  std::vector<diskette::SectorRecord> records;
  for (const Sector& s : sectors) {
    records.push_back(diskette::SectorRecord{
        .cylinder = static_cast<uint8_t>(std::get<0>(s)),
        .head = static_cast<uint8_t>(std::get<1>(s)),
        .sector = static_cast<uint8_t>(std::get<2>(s)),
        .size_code = static_cast<uint8_t>(std::get<3>(s)),
        .deleted = std::get<4>(s),
        .data_error = std::get<5>(s),
        .no_data = std::get<6>(s)});
  }
  medium.Record(cylinder, head, recording, size_code, records);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    if (!std::get<6>(sectors[i])) medium.SetData(cylinder, head, i, std::get<7>(sectors[i]));
  }
}

// Cylinders 0 to 127, both heads, each track of eight 8192-byte sectors of
// bytes not all equal: every byte of the medium's data capacity in use.
inline bool FillDataCapacity(diskette::DiskMedium& medium) {
  constexpr std::size_t kTracks = diskette::kMediumDataCapacity / (8 * 8192);
  for (std::size_t track = 0; track < kTracks; ++track) {
    const auto cylinder = static_cast<uint8_t>(track / 2);
    const auto head = static_cast<uint8_t>(track % 2);
    std::vector<diskette::SectorId> ids;
    for (uint8_t r = 1; r <= 8; ++r) ids.push_back({cylinder, head, r});
    medium.Format(cylinder, head, {diskette::DataRate::Kbps500, diskette::Encoding::Mfm}, ids, 6,
                  0xF6);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!medium.SetData(cylinder, head, i, Pattern(8192, static_cast<unsigned>(track + i)))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace medium_facts
