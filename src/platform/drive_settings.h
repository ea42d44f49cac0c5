// The two PC drives and the disks in them, as the environment chooses them:
// FLOPTRAX_DRIVE_A/B (the kind of drive), FLOPTRAX_DISK_A/B (an ImageDisk
// file or a real drive under /dev/) and FLOPTRAX_PROTECT_A/B (the disk's
// write-protect tab).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/bios_interrupt.h"

namespace platform {

struct DriveSettings {
  bool present = true;  // false: the drive is set to `none`
  uint8_t drive_type = kDrive1200k;
  // The disk in the drive; empty when there is none. A path under /dev/ is a
  // real floppy drive, anything else an ImageDisk file.
  std::filesystem::path disk;
  bool write_protected = false;
};

struct DisketteSettings {
  std::array<DriveSettings, 2> drives;  // A:, B:
  // The user's own folder for the run time's lock and working files.
  std::filesystem::path private_folder;
};

// Answers like getenv: nullptr for a variable that is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The settings, or nothing with `problem` naming the variable at fault and
// the values it takes.
std::optional<DisketteSettings> ReadDisketteSettings(const EnvironmentLookup& lookup,
                                                     std::string& problem);

// True for a path that names a real floppy drive rather than an image file.
bool IsFloppyDevice(const std::filesystem::path& disk);

}  // namespace platform
