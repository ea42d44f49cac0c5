#include "diskette/disk_choice.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/symbolic_links.h"
#include "diskette/disk_file.h"
#include "diskette/floppy_drive.h"
#include "diskette/greaseweazle_disk.h"

namespace diskette {
namespace {

// The block major number of the kernel's floppy driver (fd0, fd1, ...).
constexpr unsigned kFloppyMajor = 2;

// Device nodes are the system's: no disk file is ever made among them,
// also not through a link. Only /dev/shm holds files of users. Gives the
// name the missing `disk` finally stands for when it lies among them.
std::optional<std::filesystem::path> AmongDevices(const std::filesystem::path& disk) {
  namespace fs = std::filesystem;
  // weakly_canonical stops at a link that leads nowhere: follow those first.
  std::string ignored;
  const std::optional<fs::path> target = machine::FinalName(disk.string(), ignored);
  if (!target) return std::nullopt;
  std::error_code error;
  const fs::path final_name = fs::weakly_canonical(*target, error);
  if (error) return std::nullopt;
  if (!Below(final_name, "/dev") || Below(final_name, "/dev/shm")) return std::nullopt;
  return final_name;
}

// The kernel's floppy driver names the drives of the PC's floppy controller
// fd0 to fd7, and their fixed formats fd0u1440 and the like.
bool IsFloppyNodeName(const std::filesystem::path& name) {
  const std::string file = name.filename().string();
  return name.parent_path() == "/dev" && file.size() >= 3 && file.starts_with("fd") &&
         file[2] >= '0' && file[2] <= '7';
}

}  // namespace

bool IsFloppyDrive(const struct stat& status) {
  return S_ISBLK(status.st_mode) && ::major(status.st_rdev) == kFloppyMajor;
}

DiskNature WhatDiskIs(const DriveSettings& drive) {
  if (drive.greaseweazle) return {DiskKind::Greaseweazle, true, {}, {}};
  if (drive.disk.empty()) return {};
  const std::string name = drive.disk.string();
  struct stat status {};
  if (::stat(drive.disk.c_str(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      if (const auto device = AmongDevices(drive.disk)) {
        DiskNature nature{DiskKind::None, false,
                          (*device == drive.disk ? name : name + " leads to " + device->string() + ", which") +
                              " does not exist: there is no such floppy drive",
                          {}};
        if (IsFloppyNodeName(*device)) {
          nature.advice = std::string("drive ") + machine::DriveLetter(drive.number) + ": has no disk: " +
                          device->string() +
                          " is made by the kernel's floppy driver for a drive it finds on the PC's floppy "
                          "controller; load the driver with \"sudo modprobe floppy\", and if it is loaded, "
                          "\"dmesg\" shows the drives it found";
        }
        return nature;
      }
    }
    return {DiskKind::File, false, {}, {}};
  }
  if (IsFloppyDrive(status)) return {DiskKind::FloppyDrive, true, {}, {}};
  // Reached through a descriptor's link only: a disk that is gone, which no
  // save could put back under a name.
  if (S_ISREG(status.st_mode) && status.st_nlink == 0) {
    return {DiskKind::None, true,
            name + " leads to a file that has been removed: the drive has no disk", {}};
  }
  if (S_ISREG(status.st_mode)) return {DiskKind::File, true, {}, {}};
  if (S_ISDIR(status.st_mode)) {
    return {DiskKind::None, true, name + " is a folder, not a disk file: the drive has no disk", {}};
  }
  if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
    return {DiskKind::None, true,
            name + " is a device (" + std::to_string(::major(status.st_rdev)) + ":" +
                std::to_string(::minor(status.st_rdev)) +
                ") but not a floppy drive, nor a disk file: the drive has no disk", {}};
  }
  return {DiskKind::None, true,
          name + " is neither a disk file nor a floppy drive: the drive has no disk", {}};
}

std::unique_ptr<Disk> ChooseDisk(const DriveSettings& drive, const AtariTypes& types) {
  const DiskNature nature = WhatDiskIs(drive);
  switch (nature.kind) {
    case DiskKind::File: return std::make_unique<DiskFile>(drive);
    case DiskKind::FloppyDrive:
      return std::make_unique<FloppyDrive>(drive.disk, drive.write_protected);
    case DiskKind::Greaseweazle: return std::make_unique<GreaseweazleDisk>(drive, types);
    case DiskKind::None: break;
  }
  if (!nature.problem.empty()) {
    machine::ReportProblem(nature.problem);
  } else if (drive.disk.empty()) {
    // Only a setting left empty takes the disk away: say which one.
    const char letter = machine::DriveLetter(drive.number);
    machine::ReportProblem(std::string("drive ") + letter + ": has no disk, for FLOPTRAX_DISK_" +
                           letter +
                           " is set empty: set it to a disk file or a floppy drive, or unset it "
                           "for the default disk file");
  }
  return nullptr;
}

}  // namespace diskette
