// The module's own diskette parameter table behind vector 1Eh, the media type
// for formatting, and putting the BIOS's table back at the program's end.
#include "floppy/floppy.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

// Media types of function 17h.
constexpr uint8_t kDisk360kIn360kDrive = 0x01;
constexpr uint8_t kDisk360kIn1200kDrive = 0x02;
constexpr uint8_t kDisk720kIn720kDrive = 0x04;

using machine::kDrive1200k;
using machine::kDrive1440k;
using machine::kDrive360k;
using machine::kDrive720k;

void SetTableByte(uint16_t index, uint8_t value) {
  machine::WriteByte(machine::Advance(parameter_table, index), value);
}

void SetDiskTypeForFormat(uint8_t media_type) {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kSetDiskTypeForFormat);
  machine::SetLowByte(registers.ax, media_type);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
}

}  // namespace

void SaveParameterVector() {
  saved_vector = machine::ReadVector(machine::kDisketteParameterVector);
}

void InstallParameterTable() {
  DriveParameterTable table = machine::kBiosDisketteParameters;
  // A null vector points at no table; the standard BIOS values stand in for
  // it, and the null vector itself is what the program's end writes back.
  if (!machine::IsNull(saved_vector)) machine::CopyFromMemory(saved_vector, table);
  machine::CopyToMemory(parameter_table, table);
  // Those of type 0, which the module prepares at its start.
  SetFormatBytes(LayoutOf(0));
  SetTableByte(kFillByte, 0xFF);
  machine::WriteVector(machine::kDisketteParameterVector, parameter_table);
}

void RestoreParameterVector() {
  machine::WriteVector(machine::kDisketteParameterVector, saved_vector);
}

void SetFormatBytes(const DriveTypeLayout& layout) {
  SetTableByte(kSizeCodeByte, layout.size_code);
  SetTableByte(kLastSectorByte, layout.last_sector);
  SetTableByte(kGapByte, layout.gap);
  SetTableByte(kFormatGapByte, layout.format_gap);
}

void PrepareController525() {
  const bool in_1200k_drive = disk_config.drive_type == kDrive1200k;
  if (disk_config.drive_type != kDrive360k && !in_1200k_drive) return;
  SetDiskTypeForFormat(in_1200k_drive ? kDisk360kIn1200kDrive : kDisk360kIn360kDrive);
  if (debug_level < 1) return;
  machine::WriteLine(in_1200k_drive ? "Preparing controller for a 360k disk in a 1.2M drive"
                                     : "Preparing controller for a 360k disk in a 360k drive");
}

void PrepareController35() {
  if (disk_config.drive_type != kDrive720k && disk_config.drive_type != kDrive1440k) return;
  SetDiskTypeForFormat(kDisk720kIn720kDrive);
  if (debug_level >= 1) machine::WriteLine("Preparing controller for a 720k disk");
}

void FloppyTermination() {
  RestoreParameterVector();
  if (previous_termination != nullptr) previous_termination();
}

}  // namespace floppy
