// What -d says of the disks in the drives.
#pragma once

#include "machine/drives_and_disks.h"

namespace driver {

// At debug level 1: the disk in each drive, on standard error.
void ReportDisks(const machine::PcDrives& drives);

}  // namespace driver
