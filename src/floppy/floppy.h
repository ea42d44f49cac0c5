// The floppy module: the disk configuration of the chosen Atari drive type,
// the PC drive, the diskette parameter table, sector addressing and the track
// operations. It reports through its module variables, chiefly operation_ok
// and last_status, and talks to the BIOS only through BiosInterrupt.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

#include "floppy/sector_orders.h"
#include "machine/pc_drive_kinds.h"
#include "machine/real_mode_memory.h"
#include "machine/termination.h"

namespace floppy {

using AtariDriveType = uint8_t;  // from 0, below AtariDriveTypeCount()

enum class SectorMapping : uint8_t { TrackFirst = 0, XF551 = 1, HeadFirst = 2 };

struct DiskConfig {
  uint8_t drive = 0;  // 0 = A:, 1 = B:; the BIOS drive number in DL
  bool invert_data = false;
  uint8_t drive_type = 0;  // BIOS drive-type code of the selected drive
  uint16_t sectors_per_track = 0;
  uint16_t tracks_per_side = 0;
  uint16_t sides = 0;
  uint16_t bytes_per_sector = 0;
  SectorMapping sector_mapping = SectorMapping::TrackFirst;

  friend bool operator==(const DiskConfig&, const DiskConfig&) = default;
};

constexpr std::size_t kParameterTableSize = machine::kBiosDisketteParameters.size();
using DriveParameterTable = std::array<uint8_t, kParameterTableSize>;
// The bytes of the table that the program sets.
using machine::kFillByte;
using machine::kFormatGapByte;
using machine::kGapByte;
using machine::kLastSectorByte;
using machine::kSizeCodeByte;

enum class DiskOperation : uint8_t { Read = 0, Write = 1, Verify = 2, Format = 3 };
enum class ErrorChoice : uint8_t { Abort = 0, Retry = 1, Ignore = 2 };

// No track of any drive type is longer than this.
constexpr uint16_t kLargestTrackBytes = kMaxAtariSectorsPerTrack * machine::kAtariSectorBytes;
// No drive type has more linear tracks than 80 on each of two sides.
constexpr std::size_t kMostTracks = 160;

// Module variables, one instance per run.
extern DiskConfig disk_config;
extern uint8_t debug_level;
extern bool ask_on_error;
extern machine::FarPointer saved_vector;
extern machine::TerminationProcedure previous_termination;
// The module's blocks in real-mode memory, where the BIOS reads them: its own
// parameter table, the address fields of a format, and the copy of a track
// that is written or verified. ReserveFloppyMemory lays them out, once, when
// main lays out the memory.
extern machine::FarPointer parameter_table;
extern machine::FarPointer address_fields;
extern machine::FarPointer track_copy;
void ReserveFloppyMemory();
extern SectorOrder format_order;
extern SectorOrder transfer_order;
extern bool operation_ok;
extern uint8_t last_status;
// What the user let pass: the disk errors answered with Ignore, and the
// linear tracks they were on.
extern uint32_t ignored_errors;
extern std::bitset<kMostTracks> ignored_tracks;

// Start, switches and the PC drive.
void InitFloppy();
void SetDebugLevel(uint8_t level);
void SetErrorPrompt(bool ask);
void InitDriveA();
void InitDriveB();
void ResetDrive();
void IdentifyDrive();
bool IsCompatible(AtariDriveType type);
// The name of a PC drive kind ("1.2M"), empty for a code without one, and
// whether a drive of that kind can take the Atari drive type.
std::string_view DriveKindName(uint8_t drive_type);
bool TakesType(uint8_t drive_type, AtariDriveType type);

// An Atari drive type as one value: its geometry, the way its linear
// tracks run over cylinders and heads, its sector orders, the bytes of the
// parameter table it needs, its controller preparation, the PC drive kinds
// that take it and the data rates it is recorded at. ConfigureDrive sets the
// module variables from it; whatever must know a type asks its value.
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
  void (*prepare_controller)();  // none for the 1.44M format
  uint16_t accepting_drives;     // bit n: a drive of BIOS drive-type code n takes it
  uint8_t data_rates;            // bit n: recorded at machine::DataRate n

  // The configuration it sets, for no drive yet (drive and drive_type 0).
  DiskConfig Config() const;
  // Its sector addressing, as the configured one works for the type in force.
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
};

// How many types there are, and the value of each below that count (for
// another the run fails, as ConfigureDrive's does).
AtariDriveType AtariDriveTypeCount();
const DriveTypeLayout& LayoutOf(AtariDriveType type);
// The value of the type whose configuration is in force, as ConfigureDrive
// (or the 180k preparation) kept it; none before one.
extern const DriveTypeLayout* layout_in_force;
const DriveTypeLayout* LayoutInForce();
// "unsupported floppy type!", for a type number beyond the last.
void ReportUnsupportedType();
// For any type number; nothing (zeros, "", FALSE) beyond the last type.
DiskConfig DiskConfigOf(AtariDriveType type);
std::string_view AtariDriveName(AtariDriveType type);
std::string_view DiskSizeName(AtariDriveType type);
bool RecordedAtRate(AtariDriveType type, machine::DataRate rate);

void ConfigureDrive(AtariDriveType type);
void Prepare180k();

// Parameter table, controller and termination.
void SaveParameterVector();
void InstallParameterTable();
void RestoreParameterVector();
// Bytes 3, 4, 5 and 7 of the parameter table, as the type needs them.
void SetFormatBytes(const DriveTypeLayout& layout);
void PrepareController525();
void PrepareController35();
void FloppyTermination();

void PrintConfiguration();

// Sector addressing and the sector orders of a track.
uint16_t GetTracksPerSide();
uint16_t GetSides();
uint16_t GetSectorsPerTrack();
void TrackToCylinderHead(uint16_t track, uint8_t& cylinder, uint8_t& head);
uint8_t BiosSectorOf(uint8_t sector, uint8_t head);
uint16_t AtariSectorOf(uint8_t bios_sector, uint8_t cylinder, uint8_t head);
// The linear track on a cylinder and head, kMostTracks before a
// configuration.
uint16_t TrackOf(uint8_t cylinder, uint8_t head);

// Track operations. A track buffer is a far pointer into real-mode memory and
// its size; logical sector s of the track is at (s - 1) * bytes_per_sector.
void FormatTrack(uint16_t track);
void WriteTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
void VerifyTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
void ReadTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
// One sector, with the retries.
void TransferSector(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder, uint8_t head,
                    machine::FarPointer data);

ErrorChoice ReportDiskError(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder,
                            uint8_t head);

}  // namespace floppy
