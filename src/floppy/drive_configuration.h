// Configuring the drive for an Atari type: the disk configuration, the
// parameter table's bytes, the reset, the sector orders and the
// controller's preparation, in that order.
#pragma once

#include "floppy/drive_types.h"

namespace floppy {

void ConfigureDrive(AtariDriveType type);
// The preparation for type 0, which the module's start makes silently.
void Prepare180k();

}  // namespace floppy
