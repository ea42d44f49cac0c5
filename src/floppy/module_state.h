// The floppy module's own variables, one instance per run, and the words
// they are made of: the disk configuration of the chosen Atari drive type,
// the parameter table, the orders of a track and the outcome of the last
// track operation, through which the module reports.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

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

// The sector size code N of an address field and of table byte 3: 0 for
// 128 bytes, 1 for 256, 2 for any other size.
constexpr uint8_t SizeCodeOf(uint16_t bytes_per_sector) {
  if (bytes_per_sector == 128) return 0;
  if (bytes_per_sector == 256) return 1;
  return 2;
}

enum class DiskOperation : uint8_t { Read = 0, Write = 1, Verify = 2, Format = 3 };
enum class ErrorChoice : uint8_t { Abort = 0, Retry = 1, Ignore = 2 };

// No track of any drive type is longer than this.
constexpr uint16_t kLargestTrackBytes = kMaxAtariSectorsPerTrack * machine::kAtariSectorBytes;
// No drive type has more linear tracks than 80 on each of two sides.
constexpr std::size_t kMostTracks = 160;

struct DriveTypeLayout;

extern DiskConfig disk_config;
// The value of the type whose configuration is in force, as the last
// preparation kept it; none before one.
extern const DriveTypeLayout* layout_in_force;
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

// What became of a sector a read did not get at its first attempt: read
// after retries; let pass with Ignore after a CRC error, its buffer slot
// holding the data the controller delivered; let pass with Ignore with
// nothing read (no ID, no data), its slot zeros.
enum class SectorOutcome : uint8_t { Retried, CrcError, Missing };
struct SectorNotReadAtOnce {
  uint16_t track = 0;  // linear
  uint8_t logical_sector = 0;  // of the track, from 1
  uint8_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector_id = 0;  // R, the sector number on the disk
  uint32_t attempts = 0;
  uint8_t status = 0;  // of the last failed attempt
  SectorOutcome outcome = SectorOutcome::Retried;

  friend bool operator==(const SectorNotReadAtOnce&, const SectorNotReadAtOnce&) = default;
};
// Of the track reads, in the order read, up to an Abort.
extern std::vector<SectorNotReadAtOnce> sectors_not_read_at_once;

}  // namespace floppy
