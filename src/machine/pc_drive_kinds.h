// The kinds of PC floppy drive, by the BIOS drive-type code function 08h
// gives in BL: the name a drive setting takes and messages show, and what a
// drive of the kind does. The drive settings, the diskette service and the
// floppy module's identification all read this one table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/bios_interrupt.h"

namespace machine {

enum class DataRate : uint8_t { Kbps250, Kbps300, Kbps500, Kbps1000 };

// The sector of every Atari disk the program writes or reads: the size of
// the floppy module's sectors, of the driver's track buffer slots and ATR
// images, and of the disks a Greaseweazle drive is told of.
constexpr uint16_t kAtariSectorBytes = 256;

struct PcDriveKind {
  uint8_t code;
  std::string_view name;
  uint8_t cylinders;
  uint8_t sectors_per_track;  // of the drive's own largest format
  DataRate high_rate;         // of that format
};

inline constexpr std::array<PcDriveKind, 5> kPcDriveKinds{{
    {kDrive360k, "360k", 40, 9, DataRate::Kbps250},
    {kDrive1200k, "1.2M", 80, 15, DataRate::Kbps500},
    {kDrive720k, "720k", 80, 9, DataRate::Kbps250},
    {kDrive1440k, "1.44M", 80, 18, DataRate::Kbps500},
    {kDrive2880k, "2.88M", 80, 36, DataRate::Kbps1000},
}};

constexpr const PcDriveKind* PcDriveKindOf(uint8_t code) {
  for (const PcDriveKind& kind : kPcDriveKinds) {
    if (kind.code == code) return &kind;
  }
  return nullptr;
}

// The environment setting that sets the kind of drive 0 (A:) or 1 (B:).
inline std::string DriveKindSetting(uint8_t drive) {
  return std::string("FLOPTRAX_DRIVE_") + DriveLetter(drive);
}

}  // namespace machine
