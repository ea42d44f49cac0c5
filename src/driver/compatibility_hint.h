// What to do when the PC drive cannot take the chosen Atari drive type.
#pragma once

#include "driver/run_target.h"
#include "machine/drives_and_disks.h"

namespace driver {

// After the program's own line on an incompatible drive: the way out, on
// standard error.
void ExplainIncompatibility(const RunTarget& target, const machine::PcDrives& drives);

}  // namespace driver
