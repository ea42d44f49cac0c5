// The floppy controller of the selected drive: its reset, and the media
// type it is told before a format.
#pragma once

#include "floppy/drive_types.h"

namespace floppy {

void ResetDrive();
void PrepareController525();
void PrepareController35();
// The one a type's value names; nothing for none.
void PrepareController(ControllerPreparation preparation);

}  // namespace floppy
