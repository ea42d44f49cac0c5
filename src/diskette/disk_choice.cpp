#include "diskette/disk_choice.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/console.h"
#include "diskette/disk_file.h"
#include "diskette/floppy_drive.h"

namespace diskette {
namespace {

// The block major number of the kernel's floppy driver (fd0, fd1, ...).
constexpr unsigned kFloppyMajor = 2;

}  // namespace

bool IsFloppyDrive(const struct stat& status) {
  return S_ISBLK(status.st_mode) && ::major(status.st_rdev) == kFloppyMajor;
}

std::unique_ptr<Disk> ChooseDisk(const DriveSettings& drive) {
  if (drive.disk.empty()) return nullptr;
  const std::string name = drive.disk.string();
  struct stat status {};
  if (::stat(drive.disk.c_str(), &status) != 0) {
    // Device nodes are the system's: a disk file is never made among them.
    if (errno == ENOENT && drive.disk.parent_path() == "/dev") {
      machine::ReportProblem(name + " does not exist: there is no such floppy drive");
      return nullptr;
    }
    return std::make_unique<DiskFile>(drive.disk, drive.write_protected);
  }
  if (IsFloppyDrive(status)) {
    return std::make_unique<FloppyDrive>(drive.disk, drive.write_protected);
  }
  if (S_ISREG(status.st_mode)) return std::make_unique<DiskFile>(drive.disk, drive.write_protected);
  if (S_ISDIR(status.st_mode)) {
    machine::ReportProblem(name + " is a folder, not a disk file: the drive has no disk");
  } else if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
    machine::ReportProblem(name + " is a device (" + std::to_string(::major(status.st_rdev)) + ":" +
           std::to_string(::minor(status.st_rdev)) +
           ") but not a floppy drive, nor a disk file: the drive has no disk");
  } else {
    machine::ReportProblem(name +
                           " is neither a disk file nor a floppy drive: the drive has no disk");
  }
  return nullptr;
}

}  // namespace diskette
