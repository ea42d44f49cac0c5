// Configuring the drive for an Atari type: the disk configuration, the
// parameter table's bytes, the reset, the sector orders and the
// controller's preparation, in that order.
#pragma once

#include "floppy/drive_types.h"

namespace floppy {

// FALSE for a type beyond the last, after "unsupported floppy type!": the
// configuration is then left as it was, and the caller ends the run.
bool ConfigureDrive(AtariDriveType type);
// The preparation for type 0, which the module's start makes silently.
void Prepare180k();

}  // namespace floppy
