// The module's start, its two switches, and the PC drive: selection,
// identification and whether an Atari drive type can be written in it.
#include "floppy/drive_identification.h"

#include <string_view>

#include "floppy/controller.h"
#include "floppy/drive_configuration.h"
#include "floppy/drive_types.h"
#include "floppy/parameter_table.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/pc_drive_kinds.h"

namespace floppy {
namespace {

// Brings the module up on drive A and lets the caller switch between the two PC drives. Selecting
// a drive stores its number in disk_config, resets it and asks the BIOS for its kind; the number
// must go in first, because the reset and the query both read it from there. The kind found is
// kept in disk_config too, so IsCompatible answers for the drive identified last.
void InitDrive(uint8_t drive) {
  if (debug_level >= 1) {
    machine::WriteText("Initializing drive ");
    machine::WriteChar(machine::DriveLetter(drive));
    machine::WriteLine();
  }
  disk_config.drive = drive;
  ResetDrive();
  IdentifyDrive();
}

}  // namespace

// The debug level is cleared first, which keeps the identification and the 180k preparation
// silent. The old vector is saved before the module's own table is installed, as it could not be
// found afterwards.
void InitFloppy() {
  debug_level = 0;
  ask_on_error = false;
  InitDriveA();
  SaveParameterVector();
  InstallParameterTable();
  Prepare180k();
  // Last, so that every way out from here on restores the vector 1Eh.
  previous_termination = machine::InstallTermination(FloppyTermination);
}

void SetDebugLevel(uint8_t level) { debug_level = level; }

void SetErrorPrompt(bool ask) { ask_on_error = ask; }

void InitDriveA() { InitDrive(0); }

void InitDriveB() { InitDrive(1); }

void IdentifyDrive() {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kGetDriveParameters);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
  // The type code comes back in BL. The highest code serves as a bit mask, which keeps every lower
  // code intact only while it is one less than a power of two.
  disk_config.drive_type = machine::LowByte(registers.bx) & machine::kHighestDriveTypeCode;
  if (debug_level < 1) return;
  machine::WriteText("Drive ");
  machine::WriteChar(machine::DriveLetter(disk_config.drive));
  machine::WriteText(" is a ");
  const std::string_view name = DriveKindName(disk_config.drive_type);
  if (name.empty()) {
    machine::WriteText("unknown (type=");
    machine::WriteNumber(disk_config.drive_type);
    machine::WriteText(")");
  } else {
    machine::WriteText(name);
  }
  machine::WriteLine(" drive");
}

std::string_view DriveKindName(uint8_t drive_type) {
  const machine::PcDriveKind* kind = machine::PcDriveKindOf(drive_type);
  return kind != nullptr ? kind->name : std::string_view{};
}

// Unlike TakesType, which just answers false, this also reports a type beyond the last.
bool IsCompatible(AtariDriveType type) {
  if (type >= AtariDriveTypeCount()) {
    ReportUnsupportedType();
    return false;
  }
  return TakesType(disk_config.drive_type, type);
}

}  // namespace floppy
