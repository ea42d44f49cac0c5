// Where the Atari sectors of a linear track lie on the disk, for the type
// configured and for the value of any type.
#include "floppy/sector_addressing.h"

#include "floppy/drive_types.h"
#include "floppy/module_state.h"

namespace floppy {
namespace {

// On this head both the cylinders and the sectors count backwards; every mapping below asks here,
// so the two directions stay in step.
bool ReversedHead(const DiskConfig& config, uint8_t head) {
  return config.sector_mapping == SectorMapping::XF551 && head == 1;
}

// With 40 tracks and 2 sides, track 45 is cylinder 5, head 1 for TrackFirst, cylinder 34, head 1
// for XF551, and cylinder 22, head 1 for HeadFirst. Tracks per side and sides must not be zero, as
// both are divisors. A track past the last wraps round to the start of the disk.
void CylinderHeadOf(const DiskConfig& config, uint16_t track, uint8_t& cylinder, uint8_t& head) {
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

// On a reversed head of 18 sectors, 1 becomes 18 and 18 becomes 1. The mapping is its own inverse,
// which AtariSectorIn relies on to get back.
uint8_t BiosSectorIn(const DiskConfig& config, uint8_t sector, uint8_t head) {
  if (ReversedHead(config, head)) {
    return static_cast<uint8_t>(config.sectors_per_track + 1 - sector);
  }
  return sector;
}

// The inverse of CylinderHeadOf, to be changed together with it: XF551 cylinder 34, head 1 gives 1
// * 40 + (40 - 1 - 34) = 45 again.
uint16_t TrackIn(const DiskConfig& config, uint8_t cylinder, uint8_t head) {
  const uint32_t tps = config.tracks_per_side;
  if (config.sector_mapping == SectorMapping::HeadFirst) {
    return static_cast<uint16_t>(cylinder * uint32_t{config.sides} + head);
  }
  const uint32_t track_on_side = ReversedHead(config, head) ? tps - 1 - cylinder : cylinder;
  return static_cast<uint16_t>(head * tps + track_on_side);
}

// Numbers sectors from 1 across the whole disk, not within the track. For XF551 with 40 tracks a
// side and 18 sectors, BIOS sector 18 on cylinder 34, head 1 is sector 1 of track 45: 45 * 18 + 1
// = 811.
uint16_t AtariSectorIn(const DiskConfig& config, uint8_t bios_sector, uint8_t cylinder,
                       uint8_t head) {
  const uint32_t spt = config.sectors_per_track;
  const uint32_t sector = ReversedHead(config, head) ? spt + 1 - bios_sector : bios_sector;
  return static_cast<uint16_t>(TrackIn(config, cylinder, head) * spt + sector);
}

}  // namespace

uint16_t GetTracksPerSide() { return disk_config.tracks_per_side; }

uint16_t GetSides() { return disk_config.sides; }

uint16_t GetSectorsPerTrack() { return disk_config.sectors_per_track; }

// Needs a configuration in force, since the zero geometry before one would be divided by.
void TrackToCylinderHead(uint16_t track, uint8_t& cylinder, uint8_t& head) {
  CylinderHeadOf(disk_config, track, cylinder, head);
}

uint8_t BiosSectorOf(uint8_t sector, uint8_t head) {
  return BiosSectorIn(disk_config, sector, head);
}

uint16_t AtariSectorOf(uint8_t bios_sector, uint8_t cylinder, uint8_t head) {
  return AtariSectorIn(disk_config, bios_sector, cylinder, head);
}

uint16_t TrackOf(uint8_t cylinder, uint8_t head) {
  // Without this test the zero geometry would pass cylinder 3, head 0 off as track 3. kMostTracks
  // lies one past the highest track, so a range check such as CountIgnored's rejects it.
  if (disk_config.sectors_per_track == 0) return kMostTracks;
  return TrackIn(disk_config, cylinder, head);
}

// The members work on the value's own Config(), so they answer for a type without touching
// disk_config or needing it to be set.
void DriveTypeLayout::TrackToCylinderHead(uint16_t track, uint8_t& cylinder,
                                          uint8_t& head) const {
  CylinderHeadOf(Config(), track, cylinder, head);
}

uint8_t DriveTypeLayout::BiosSectorOf(uint8_t sector, uint8_t head) const {
  return BiosSectorIn(Config(), sector, head);
}

uint16_t DriveTypeLayout::AtariSectorOf(uint8_t bios_sector, uint8_t cylinder,
                                        uint8_t head) const {
  return AtariSectorIn(Config(), bios_sector, cylinder, head);
}

uint16_t DriveTypeLayout::TrackOf(uint8_t cylinder, uint8_t head) const {
  return TrackIn(Config(), cylinder, head);
}

// The position must be below sectors_per_track, as later entries of the order are 0. In the fixed
// 18-sector interleave, position 1 holds sector 12, which a reversed head numbers 18 + 1 - 12 = 7.
// FormatTrack numbers its address fields by the same rule.
uint8_t DriveTypeLayout::SectorIdAt(uint16_t position, uint8_t head) const {
  return BiosSectorOf(orders.format_order[position], head);
}

}  // namespace floppy
