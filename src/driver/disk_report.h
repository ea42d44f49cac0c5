// What the driver says of the disks in the drives.
#pragma once

#include "driver/run_target.h"
#include "machine/drives_and_disks.h"

namespace driver {

// At debug level 1: the disk in each drive, on standard error.
void ReportDisks(const machine::PcDrives& drives);
// Before a run: what would give the drive of the run its disk, where its
// setting names none that any Retry could reach.
void AdviseOnDiskOfRun(const RunTarget& target, const machine::PcDrives& drives);

}  // namespace driver
