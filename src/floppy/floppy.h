// The floppy module: the disk configuration of the chosen Atari drive type,
// the PC drive, the diskette parameter table, sector addressing and the track
// operations. It reports through its module variables, chiefly operation_ok
// and last_status, and talks to the BIOS only through BiosInterrupt.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>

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

// Of all the Atari drive types, 36 sectors on a 1.44M track.
constexpr std::size_t kMaxAtariSectorsPerTrack = 36;
// Every drive type has sectors of 256 bytes, so no track is longer than this.
constexpr uint16_t kSectorBytes = 256;
constexpr uint16_t kLargestTrackBytes = kMaxAtariSectorsPerTrack * kSectorBytes;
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
extern std::array<uint8_t, kMaxAtariSectorsPerTrack> format_order;
extern std::array<uint8_t, kMaxAtariSectorsPerTrack> transfer_order;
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

// Drive types and the disk configuration.
void ConfigureDrive(AtariDriveType type);
// What ConfigureDrive sets for the type, worked out without touching the
// drive: the geometry, the mapping and the inversion (drive and drive_type
// stay 0).
DiskConfig DiskConfigOf(AtariDriveType type);
// The size of the type's disk as people name it ("1.44M"), and whether the
// BIOS records its format at that rate.
std::string_view DiskSizeName(AtariDriveType type);
bool RecordedAtRate(AtariDriveType type, machine::DataRate rate);
// How many types there are, and the name of each, as the program shows it.
AtariDriveType AtariDriveTypeCount();
std::string_view AtariDriveName(AtariDriveType type);
void Prepare180k();
void Prepare360k();
void Prepare720k();
void Prepare1440k();

// Parameter table, controller and termination.
void SaveParameterVector();
void InstallParameterTable();
void RestoreParameterVector();
void SetGaps18();
void SetGaps36();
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
// The same mapping for the geometry and mapping of `config` in place of the
// configured ones, as DiskConfigOf gives them for another type.
void TrackToCylinderHead(const DiskConfig& config, uint16_t track, uint8_t& cylinder,
                         uint8_t& head);
uint8_t BiosSectorOf(const DiskConfig& config, uint8_t sector, uint8_t head);
uint16_t AtariSectorOf(const DiskConfig& config, uint8_t bios_sector, uint8_t cylinder,
                       uint8_t head);
void LoadSectorOrder18();
void BuildSectorOrder(uint16_t step);
void SplitTransferOrder(uint8_t passes);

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
