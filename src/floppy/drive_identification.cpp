// The module's start, its two switches, and the PC drive: selection, reset,
// identification and whether an Atari drive type can be written in it.
#include <string_view>

#include "floppy/floppy.h"
#include "platform/bios_interrupt.h"
#include "platform/console.h"

namespace floppy {
namespace {

constexpr uint8_t kResetDiskette = 0x00;
constexpr uint8_t kGetDriveParameters = 0x08;

constexpr AtariDriveType kLastAtariDriveType = 8;

// BIOS drive-type codes.
constexpr uint8_t kDrive360k = 1;
constexpr uint8_t kDrive1200k = 2;
constexpr uint8_t kDrive720k = 3;
constexpr uint8_t kDrive1440k = 4;
constexpr uint8_t kDrive2880k = 6;

std::string_view DriveTypeName(uint8_t code) {
  switch (code) {
    case kDrive360k: return "360k";
    case kDrive1200k: return "1.2M";
    case kDrive720k: return "720k";
    case kDrive1440k: return "1.44M";
    case kDrive2880k: return "2.88M";
    default: return {};
  }
}

char DriveLetter() { return static_cast<char>('A' + disk_config.drive); }

void InitDrive(uint8_t drive) {
  if (debug_level >= 1) {
    platform::WriteText("Initializing drive ");
    platform::WriteChar(static_cast<char>('A' + drive));
    platform::WriteLine();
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
  previous_termination = platform::InstallTermination(FloppyTermination);
}

void SetDebugLevel(uint8_t level) { debug_level = level; }

void SetErrorPrompt(bool ask) { ask_on_error = ask; }

void InitDriveA() { InitDrive(0); }

void InitDriveB() { InitDrive(1); }

void ResetDrive() {
  platform::BiosRegisters registers{};
  platform::SetHighByte(registers.ax, kResetDiskette);
  platform::SetLowByte(registers.dx, disk_config.drive);
  platform::BiosInterrupt(registers, platform::kDisketteInterrupt);
}

void IdentifyDrive() {
  platform::BiosRegisters registers{};
  platform::SetHighByte(registers.ax, kGetDriveParameters);
  platform::SetLowByte(registers.dx, disk_config.drive);
  platform::BiosInterrupt(registers, platform::kDisketteInterrupt);
  disk_config.drive_type = platform::LowByte(registers.bx) & 0x0F;
  if (debug_level < 1) return;
  platform::WriteText("Drive ");
  platform::WriteChar(DriveLetter());
  platform::WriteText(" is a ");
  const std::string_view name = DriveTypeName(disk_config.drive_type);
  if (name.empty()) {
    platform::WriteText("unknown (type=");
    platform::WriteNumber(disk_config.drive_type);
    platform::WriteText(")");
  } else {
    platform::WriteText(name);
  }
  platform::WriteLine(" drive");
}

bool IsCompatible(AtariDriveType type) {
  if (type > kLastAtariDriveType) {
    platform::WriteLine("unsupported floppy type!");
    return false;
  }
  const uint8_t code = disk_config.drive_type;
  switch (type) {
    case 0:
    case 1:
    case 4:
    case 7: return code == kDrive360k || code == kDrive1200k;
    case 2:
    case 5:
    case 8: return code == kDrive720k || code == kDrive1440k;
    default: return code == kDrive1440k;
  }
}

}  // namespace floppy
