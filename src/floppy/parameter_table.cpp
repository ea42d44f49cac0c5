// The module's own diskette parameter table behind vector 1Eh, the media type
// for formatting, and putting the BIOS's table back at the program's end.
#include "floppy/floppy.h"
#include "platform/bios_interrupt.h"
#include "platform/console.h"

namespace floppy {
namespace {

// Media types of function 17h.
constexpr uint8_t kDisk360kIn360kDrive = 0x01;
constexpr uint8_t kDisk360kIn1200kDrive = 0x02;
constexpr uint8_t kDisk720kIn720kDrive = 0x04;

using platform::kDrive1200k;
using platform::kDrive1440k;
using platform::kDrive360k;
using platform::kDrive720k;

void SetTableByte(uint16_t index, uint8_t value) {
  platform::WriteByte(platform::Advance(parameter_table, index), value);
}

void SetDiskTypeForFormat(uint8_t media_type) {
  platform::BiosRegisters registers{};
  platform::SetHighByte(registers.ax, platform::kSetDiskTypeForFormat);
  platform::SetLowByte(registers.ax, media_type);
  platform::SetLowByte(registers.dx, disk_config.drive);
  platform::BiosInterrupt(registers, platform::kDisketteInterrupt);
}

}  // namespace

void SaveParameterVector() {
  saved_vector = platform::ReadVector(platform::kDisketteParameterVector);
}

void InstallParameterTable() {
  DriveParameterTable table = platform::kBiosDisketteParameters;
  // A null vector points at no table; the standard BIOS values stand in for
  // it, and the null vector itself is what the program's end writes back.
  if (!platform::IsNull(saved_vector)) platform::CopyFromMemory(saved_vector, table);
  platform::CopyToMemory(parameter_table, table);
  SetTableByte(kSizeCodeByte, 0x01);
  SetTableByte(kLastSectorByte, 18);
  SetGaps18();
  SetTableByte(kFillByte, 0xFF);
  platform::WriteVector(platform::kDisketteParameterVector, parameter_table);
}

void RestoreParameterVector() {
  platform::WriteVector(platform::kDisketteParameterVector, saved_vector);
}

void SetGaps18() {
  SetTableByte(kGapByte, 0x0A);
  SetTableByte(kFormatGapByte, 0x14);
}

void SetGaps36() {
  SetTableByte(kGapByte, 0x06);
  SetTableByte(kFormatGapByte, 0x0A);
}

void PrepareController525() {
  const bool in_1200k_drive = disk_config.drive_type == kDrive1200k;
  if (disk_config.drive_type != kDrive360k && !in_1200k_drive) return;
  SetDiskTypeForFormat(in_1200k_drive ? kDisk360kIn1200kDrive : kDisk360kIn360kDrive);
  if (debug_level < 1) return;
  platform::WriteLine(in_1200k_drive ? "Preparing controller for a 360k disk in a 1.2M drive"
                                     : "Preparing controller for a 360k disk in a 360k drive");
}

void PrepareController35() {
  if (disk_config.drive_type != kDrive720k && disk_config.drive_type != kDrive1440k) return;
  SetDiskTypeForFormat(kDisk720kIn720kDrive);
  if (debug_level >= 1) platform::WriteLine("Preparing controller for a 720k disk");
}

void FloppyTermination() {
  RestoreParameterVector();
  if (previous_termination != nullptr) previous_termination();
}

}  // namespace floppy
