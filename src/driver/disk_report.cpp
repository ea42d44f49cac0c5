// What -d says of the disks in the drives, on standard error: the program's
// own texts on standard output stay as they are.
#include <string>

#include "driver/driver.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace driver {

void ReportDisks(const std::array<PcDrive, 2>& drives) {
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const PcDrive& drive = drives[i];
    const std::string name =
        std::string("drive ") + machine::DriveLetter(static_cast<uint8_t>(i)) + ": ";
    if (!drive.present) {
      machine::ReportProblem(name + "is set to none");
      continue;
    }
    switch (drive.disk_kind) {
      case DiskKind::File:
        machine::ReportProblem(name + "holds the disk file " + drive.disk +
                               (drive.disk_exists ? "" : ", not made yet (a blank, unformatted disk)"));
        break;
      case DiskKind::RealDrive:
        machine::ReportProblem(name + "is the floppy drive " + drive.disk);
        break;
      case DiskKind::Greaseweazle:
        machine::ReportProblem(name + "is " + drive.disk + ", written and read through gw");
        break;
      case DiskKind::None:
        machine::ReportProblem(name + "has no disk" +
                               (drive.disk.empty() ? "" : " (" + drive.disk + ")"));
        break;
    }
  }
}

}  // namespace driver
