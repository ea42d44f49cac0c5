// What to do when the PC drive cannot take the chosen Atari drive type.
#pragma once

#include "machine/drives_and_disks.h"

namespace driver {

// After the program's own line on an incompatible drive: the way out, on
// standard error.
void ExplainIncompatibility(const machine::PcDrives& drives);

}  // namespace driver
