// The Atari drive types, each one value: its geometry, the way its linear
// tracks run over cylinders and heads, its sector orders, the bytes of the
// parameter table it needs, its controller preparation, the PC drive kinds
// that take it and the data rates it is recorded at. Whatever must know a
// type asks its value.
#pragma once

#include <cstdint>
#include <string_view>

#include "floppy/module_state.h"
#include "floppy/sector_orders.h"
#include "machine/drives_and_disks.h"
#include "machine/pc_drive_kinds.h"

namespace floppy {

// What the controller is told before a format (function 17h), by disk.
enum class ControllerPreparation : uint8_t { None, Disk525, Disk35 };

struct DriveTypeLayout {
  std::string_view name;       // as the program shows it
  std::string_view size_name;  // as people name the disk: "1.44M"
  std::string_view message;    // of its preparation at debug level 1
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  uint16_t bytes_per_sector;
  bool invert_data;
  SectorMapping sector_mapping;
  // Bytes kSizeCodeByte, kLastSectorByte, kGapByte and kFormatGapByte.
  uint8_t size_code;
  uint8_t last_sector;
  uint8_t gap;
  uint8_t format_gap;
  SectorOrders orders;
  ControllerPreparation preparation;  // none for the 1.44M format
  uint16_t accepting_drives;          // bit n: a drive of BIOS drive-type code n takes it
  uint8_t data_rates;                 // bit n: recorded at machine::DataRate n

  // The configuration it sets, for no drive yet (drive and drive_type 0).
  DiskConfig Config() const;
  // Its sector addressing, as the configured one works for the type in force
  // (see sector_addressing).
  void TrackToCylinderHead(uint16_t track, uint8_t& cylinder, uint8_t& head) const;
  uint8_t BiosSectorOf(uint8_t sector, uint8_t head) const;
  uint16_t AtariSectorOf(uint8_t bios_sector, uint8_t cylinder, uint8_t head) const;
  uint16_t TrackOf(uint8_t cylinder, uint8_t head) const;
  // The sector number of the address field at physical position i of a
  // track on the head, as its format lays them.
  uint8_t SectorIdAt(uint16_t position, uint8_t head) const;
  bool RecordedAtRate(machine::DataRate rate) const;
  // Its rate in a drive that turns at 300 rpm; a 1.2M drive turns at 360.
  machine::DataRate RateAt300Rpm() const;
  bool TakenBy(uint8_t drive_type) const;
  // As a disk moved whole needs it: its tracks, its rate at 300 rpm and the
  // Atari sector of each sector ID, by its own addressing.
  machine::AtariLayout DiskLayout() const;
};

// How many types there are, and the value of each below that count; asking
// for another is a caller's error, which throws std::out_of_range.
AtariDriveType AtariDriveTypeCount();
const DriveTypeLayout& LayoutOf(AtariDriveType type);
// The value of the type whose configuration is in force; none before one.
const DriveTypeLayout* LayoutInForce();
// For any type number; nothing (zeros, "", FALSE) beyond the last type.
DiskConfig DiskConfigOf(AtariDriveType type);
std::string_view AtariDriveName(AtariDriveType type);
std::string_view DiskSizeName(AtariDriveType type);
bool RecordedAtRate(AtariDriveType type, machine::DataRate rate);
// Whether a drive of the BIOS drive-type code can take the type.
bool TakesType(uint8_t drive_type, AtariDriveType type);
// "unsupported floppy type!", for a type number beyond the last.
void ReportUnsupportedType();

}  // namespace floppy
