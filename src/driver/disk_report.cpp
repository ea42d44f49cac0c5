// What the driver says of the disks in the drives, on standard error: the
// program's own texts on standard output stay as they are.
#include "driver/disk_report.h"

#include <string>

#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace driver {

// Tells the user about the disks, reading the drives without changing them. ReportDisks goes
// through the drives in number order and tests `present` first, so a drive set to none gets that
// line and its disk kind is not looked at; otherwise the kind picks the wording. AdviseOnDiskOfRun
// looks at the drive of the run alone.
void ReportDisks(const machine::PcDrives& drives) {
  for (uint8_t i = 0; i < machine::kDriveCount; ++i) {
    const machine::PcDrive& drive = drives.Drive(i);
    const machine::DiskNature& disk = drives.DiskIn(i);
    const std::string name = std::string("drive ") + machine::DriveLetter(i) + ": ";
    if (!drive.present) {
      machine::ReportProblem(name + "is set to none");
      continue;
    }
    switch (disk.kind) {
      case machine::DiskKind::File:
        machine::ReportProblem(name + "holds the disk file " + drive.shown_disk +
                               (disk.exists ? "" : ", not made yet (a blank, unformatted disk)"));
        break;
      case machine::DiskKind::FloppyDrive:
        machine::ReportProblem(name + "is the floppy drive " + drive.shown_disk);
        break;
      case machine::DiskKind::Greaseweazle:
        machine::ReportProblem(name + "is " + drive.shown_disk + ", written and read through gw");
        break;
      case machine::DiskKind::None:
        machine::ReportProblem(name + "has no disk" +
                               (drive.shown_disk.empty() ? "" : " (" + drive.shown_disk + ")"));
        break;
    }
  }
}

void AdviseOnDiskOfRun(const RunTarget& target, const machine::PcDrives& drives) {
  // The advice text is taken ready-made from the disk's record; an empty one means there is
  // nothing to say, and nothing is written.
  const std::string& advice = drives.DiskIn(target.drive).advice;
  if (!advice.empty()) machine::ReportProblem(advice);
}

}  // namespace driver
