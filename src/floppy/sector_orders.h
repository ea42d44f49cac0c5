// The two sector orders of a track: the logical sector at each physical
// position, as a format lays them around the track, and the order in which
// the track operations transfer them. Worked out when the program is built,
// one pair for each drive type (see DriveTypeLayout).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace floppy {

// Of all the Atari drive types, 36 sectors on a 1.44M track.
constexpr std::size_t kMaxAtariSectorsPerTrack = 36;

// Entry i of sectors_per_track entries; the others stay 0.
using SectorOrder = std::array<uint8_t, kMaxAtariSectorsPerTrack>;

struct SectorOrders {
  SectorOrder format_order{};
  SectorOrder transfer_order{};
};

// The sectors at physical positions 0, k, 2k, ... first, then those at 1,
// k + 1, ..., in k passes round the track (k divides the sectors).
constexpr SectorOrder SplitTransferOrder(const SectorOrder& format_order, uint16_t sectors,
                                         uint8_t passes) {
  SectorOrder transfer_order{};
  const uint16_t per_pass = sectors / passes;
  for (uint16_t pass = 0; pass < passes; ++pass) {
    for (uint16_t j = 0; j < per_pass; ++j) {
      transfer_order[pass * per_pass + j] = format_order[passes * j + pass];
    }
  }
  return transfer_order;
}

// The fixed interleave of an 18-sector track, transferred in two passes.
constexpr SectorOrders LoadSectorOrder18() {
  SectorOrders orders{{1, 12, 4, 15, 7, 18, 10, 2, 13, 5, 16, 8, 11, 3, 14, 6, 17, 9}, {}};
  orders.transfer_order = SplitTransferOrder(orders.format_order, 18, 2);
  return orders;
}

// Each sector `step` positions after the one before, on the next free
// position where that one is taken; transferred in three passes on a
// 36-sector track, in two on any other.
constexpr SectorOrders BuildSectorOrder(uint16_t sectors, uint16_t step) {
  constexpr uint8_t kFree = 255;
  SectorOrders orders;
  for (uint16_t i = 0; i < sectors; ++i) orders.format_order[i] = kFree;
  uint16_t position = 0;
  for (uint16_t sector = 1; sector <= sectors; ++sector) {
    while (orders.format_order[position] != kFree) position = (position + 1) % sectors;
    orders.format_order[position] = static_cast<uint8_t>(sector);
    position = (position + step) % sectors;
  }
  orders.transfer_order =
      SplitTransferOrder(orders.format_order, sectors, sectors == 36 ? 3 : 2);
  return orders;
}

}  // namespace floppy
