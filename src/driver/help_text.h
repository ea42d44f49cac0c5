// What --help adds after the usage text.
#pragma once

#include "machine/drives_and_disks.h"

namespace driver {

// The disks of the run, the read run's long options and the settings.
void WriteHelp(const machine::PcDrives& drives);
// Its last part: the settings that choose the drives and disks.
void WriteSettingsHelp();

}  // namespace driver
