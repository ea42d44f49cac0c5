// The module's start, its two switches, and the PC drive: selection, reset,
// identification and whether an Atari drive type can be written in it.
#include <array>
#include <string_view>

#include "floppy/floppy.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

using machine::kDrive1200k;
using machine::kDrive1440k;
using machine::kDrive2880k;
using machine::kDrive360k;
using machine::kDrive720k;

// For each Atari drive type, the drive-type codes that can write it: bit n
// stands for code n.
constexpr uint16_t k525Drives = 1u << kDrive360k | 1u << kDrive1200k;
constexpr uint16_t k720kDrives = 1u << kDrive720k | 1u << kDrive1440k;
constexpr uint16_t k1440kDrives = 1u << kDrive1440k;
constexpr std::array<uint16_t, 9> kAcceptingDrives{k525Drives,   k525Drives, k720kDrives,
                                                   k1440kDrives, k525Drives, k720kDrives,
                                                   k1440kDrives, k525Drives, k720kDrives};

char DriveLetter(uint8_t drive) { return static_cast<char>('A' + drive); }

void InitDrive(uint8_t drive) {
  if (debug_level >= 1) {
    machine::WriteText("Initializing drive ");
    machine::WriteChar(DriveLetter(drive));
    machine::WriteLine();
  }
  disk_config.drive = drive;
  ResetDrive();
  IdentifyDrive();
}

}  // namespace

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

void ResetDrive() {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kResetDiskSystem);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
}

void IdentifyDrive() {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kGetDriveParameters);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
  disk_config.drive_type = machine::LowByte(registers.bx) & 0x0F;
  if (debug_level < 1) return;
  machine::WriteText("Drive ");
  machine::WriteChar(DriveLetter(disk_config.drive));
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
  switch (drive_type) {
    case kDrive360k: return "360k";
    case kDrive1200k: return "1.2M";
    case kDrive720k: return "720k";
    case kDrive1440k: return "1.44M";
    case kDrive2880k: return "2.88M";
    default: return {};
  }
}

bool TakesType(uint8_t drive_type, AtariDriveType type) {
  return type < kAcceptingDrives.size() && drive_type < 16 &&
         (kAcceptingDrives[type] >> drive_type & 1u) != 0;
}

bool IsCompatible(AtariDriveType type) {
  if (type >= kAcceptingDrives.size()) {
    machine::WriteLine("unsupported floppy type!");
    return false;
  }
  return TakesType(disk_config.drive_type, type);
}

}  // namespace floppy
