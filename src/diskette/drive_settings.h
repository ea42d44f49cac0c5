// The two PC drives and the disks in them, as the environment chooses them:
// FLOPTRAX_DRIVE_A/B (the kind of drive), FLOPTRAX_DISK_A/B (an ImageDisk
// file, a real floppy drive or a Greaseweazle drive),
// FLOPTRAX_DENSEL_A/B (a Greaseweazle drive's density select) and FLOPTRAX_PROTECT_A/B (the disk's
// write-protect tab).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "diskette/greaseweazle_setting.h"
#include "machine/bios_interrupt.h"
#include "machine/drives_and_disks.h"

namespace diskette {

// A drive as set (present, kind, the disk as messages show it), with what
// the diskette side alone needs of it.
struct DriveSettings : machine::PcDrive {
  // The disk in the drive, an absolute path; empty when there is none. What
  // it names is looked at when the disk is first used (see ChooseDisk).
  std::filesystem::path disk;
  // Instead of `disk`: a drive on a Greaseweazle adapter.
  std::optional<GreaseweazleDrive> greaseweazle;
  bool write_protected = false;
  // For the default disk: its folders are made only below this folder, the
  // home folder (or the folder of an XDG_DATA_HOME outside it), and only
  // when it exists.
  std::filesystem::path make_folders_below;
  uint8_t number = 0;  // 0 = A:, 1 = B:; messages name it by machine::DriveLetter
};

struct DisketteSettings {
  std::array<DriveSettings, machine::kDriveCount> drives;  // A:, B:
};

// Whether `path` is `folder` or lies within it, by their names alone.
bool Below(const std::filesystem::path& path, const std::filesystem::path& folder);

// Answers like getenv: nullptr for a variable that is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The settings, or nothing with `problem` naming the variable at fault and
// the values it takes.
std::optional<DisketteSettings> ReadDisketteSettings(const EnvironmentLookup& lookup,
                                                     std::string& problem);

}  // namespace diskette
