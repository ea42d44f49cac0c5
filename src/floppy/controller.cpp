// The floppy controller of the selected drive: its reset, and the media
// type it is told before a format.
#include "floppy/controller.h"

#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

// Media types of function 17h.
constexpr uint8_t kDisk360kIn360kDrive = 0x01;
// The same 360k disk needs a code of its own here: a 1.2M drive turns faster and so records it at
// 300 kbps instead of 250.
constexpr uint8_t kDisk360kIn1200kDrive = 0x02;
constexpr uint8_t kDisk720kIn720kDrive = 0x04;

using machine::kDrive1200k;
using machine::kDrive1440k;
using machine::kDrive360k;
using machine::kDrive720k;

// Interrupt 13h takes the function in AH, the media type in AL and the drive in DL, so
// disk_config.drive must already name the drive to be formatted.
void SetDiskTypeForFormat(uint8_t media_type) {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kSetDiskTypeForFormat);
  machine::SetLowByte(registers.ax, media_type);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
}

}  // namespace

// Resets the drive that disk_config.drive names at the call; InitDrive therefore stores the number
// first.
void ResetDrive() {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, machine::kResetDiskSystem);
  machine::SetLowByte(registers.dx, disk_config.drive);
  machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
}

// Any other drive type returns before the BIOS call. The 180k preparation at the module's start
// relies on this: with a 3.5" drive as A it sends no media type.
void PrepareController525() {
  const bool in_1200k_drive = disk_config.drive_type == kDrive1200k;
  if (disk_config.drive_type != kDrive360k && !in_1200k_drive) return;
  SetDiskTypeForFormat(in_1200k_drive ? kDisk360kIn1200kDrive : kDisk360kIn360kDrive);
  if (debug_level < 1) return;
  machine::WriteLine(in_1200k_drive ? "Preparing controller for a 360k disk in a 1.2M drive"
                                     : "Preparing controller for a 360k disk in a 360k drive");
}

// Both 3.5" drive kinds get the same code, as either one records a 720k disk at 250 kbps.
void PrepareController35() {
  if (disk_config.drive_type != kDrive720k && disk_config.drive_type != kDrive1440k) return;
  SetDiskTypeForFormat(kDisk720kIn720kDrive);
  if (debug_level >= 1) machine::WriteLine("Preparing controller for a 720k disk");
}

// The 1.44M format carries None, so its configuration sends no media type.
void PrepareController(ControllerPreparation preparation) {
  switch (preparation) {
    case ControllerPreparation::None: return;
    case ControllerPreparation::Disk525: PrepareController525(); return;
    case ControllerPreparation::Disk35: PrepareController35(); return;
  }
}

}  // namespace floppy
