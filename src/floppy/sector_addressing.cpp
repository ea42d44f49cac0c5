// Where the Atari sectors of a linear track lie on the disk, and the orders in
// which a track's sectors are formatted and transferred.
#include <algorithm>

#include "floppy/floppy.h"

namespace floppy {
namespace {

constexpr uint8_t kFreePosition = 255;

// Physical interleave of an 18-sector track: entry i is the logical sector at
// position i.
constexpr std::array<uint8_t, 18> kSectorOrder18{1, 12, 4, 15, 7, 18, 10, 2,  13,
                                                 5, 16, 8, 11, 3, 14, 6,  17, 9};

bool ReversedHead(const DiskConfig& config, uint8_t head) {
  return config.sector_mapping == SectorMapping::XF551 && head == 1;
}

}  // namespace

uint16_t GetTracksPerSide() { return disk_config.tracks_per_side; }

uint16_t GetSides() { return disk_config.sides; }

uint16_t GetSectorsPerTrack() { return disk_config.sectors_per_track; }

void TrackToCylinderHead(uint16_t track, uint8_t& cylinder, uint8_t& head) {
  TrackToCylinderHead(disk_config, track, cylinder, head);
}

uint8_t BiosSectorOf(uint8_t sector, uint8_t head) {
  return BiosSectorOf(disk_config, sector, head);
}

uint16_t AtariSectorOf(uint8_t bios_sector, uint8_t cylinder, uint8_t head) {
  return AtariSectorOf(disk_config, bios_sector, cylinder, head);
}

void TrackToCylinderHead(const DiskConfig& config, uint16_t track, uint8_t& cylinder,
                         uint8_t& head) {
  const uint16_t tps = config.tracks_per_side;
  const uint16_t sides = config.sides;
  if (config.sector_mapping == SectorMapping::HeadFirst) {
    head = static_cast<uint8_t>(track % sides);
    cylinder = static_cast<uint8_t>((track / sides) % tps);
    return;
  }
  cylinder = static_cast<uint8_t>(track % tps);
  head = static_cast<uint8_t>((track / tps) % sides);
  // The XF551 runs its second side from the last cylinder inwards.
  if (ReversedHead(config, head)) cylinder = static_cast<uint8_t>(tps - 1 - cylinder);
}

uint8_t BiosSectorOf(const DiskConfig& config, uint8_t sector, uint8_t head) {
  if (ReversedHead(config, head)) {
    return static_cast<uint8_t>(config.sectors_per_track + 1 - sector);
  }
  return sector;
}

uint16_t AtariSectorOf(const DiskConfig& config, uint8_t bios_sector, uint8_t cylinder,
                       uint8_t head) {
  const uint32_t tps = config.tracks_per_side;
  const uint32_t spt = config.sectors_per_track;
  if (config.sector_mapping == SectorMapping::HeadFirst) {
    return static_cast<uint16_t>((cylinder * uint32_t{config.sides} + head) * spt + bios_sector);
  }
  uint32_t track_on_side = cylinder;
  uint32_t sector = bios_sector;
  if (ReversedHead(config, head)) {
    track_on_side = tps - 1 - cylinder;
    sector = spt + 1 - bios_sector;
  }
  return static_cast<uint16_t>(head * tps * spt + track_on_side * spt + sector);
}

void LoadSectorOrder18() {
  std::copy(kSectorOrder18.begin(), kSectorOrder18.end(), format_order.begin());
  SplitTransferOrder(2);
}

void BuildSectorOrder(uint16_t step) {
  const uint16_t spt = disk_config.sectors_per_track;
  std::fill(format_order.begin(), format_order.begin() + spt, kFreePosition);
  uint16_t position = 0;
  for (uint16_t sector = 1; sector <= spt; ++sector) {
    while (format_order[position] != kFreePosition) position = (position + 1) % spt;
    format_order[position] = static_cast<uint8_t>(sector);
    position = (position + step) % spt;
  }
  SplitTransferOrder(spt == 36 ? 3 : 2);
}

void SplitTransferOrder(uint8_t passes) {
  const uint16_t per_pass = disk_config.sectors_per_track / passes;
  for (uint16_t pass = 0; pass < passes; ++pass) {
    for (uint16_t j = 0; j < per_pass; ++j) {
      transfer_order[pass * per_pass + j] = format_order[passes * j + pass];
    }
  }
}

}  // namespace floppy
