// What the driver says of the disks in the drives, on standard error: the
// program's own texts on standard output stay as they are.
#include <string>

#include "driver/driver.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace driver {

void ReportDisks(const PcDrives& drives) {
  for (uint8_t i = 0; i < machine::kDriveCount; ++i) {
    const PcDrive& drive = drives.Drive(i);
    const machine::DiskNature& disk = drives.DiskIn(i);
    const std::string name = std::string("drive ") + machine::DriveLetter(i) + ": ";
    if (!drive.present) {
      machine::ReportProblem(name + "is set to none");
      continue;
    }
    switch (disk.kind) {
      case DiskKind::File:
        machine::ReportProblem(name + "holds the disk file " + drive.shown_disk +
                               (disk.exists ? "" : ", not made yet (a blank, unformatted disk)"));
        break;
      case DiskKind::FloppyDrive:
        machine::ReportProblem(name + "is the floppy drive " + drive.shown_disk);
        break;
      case DiskKind::Greaseweazle:
        machine::ReportProblem(name + "is " + drive.shown_disk + ", written and read through gw");
        break;
      case DiskKind::None:
        machine::ReportProblem(name + "has no disk" +
                               (drive.shown_disk.empty() ? "" : " (" + drive.shown_disk + ")"));
        break;
    }
  }
}

void AdviseOnDiskOfRun(const PcDrives& drives) {
  const std::string& advice = drives.DiskIn(run_settings.use_drive_b ? 1 : 0).advice;
  if (!advice.empty()) machine::ReportProblem(advice);
}

}  // namespace driver
