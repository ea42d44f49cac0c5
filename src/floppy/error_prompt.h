// The report of a disk operation that kept failing, and the user's answer
// to the abort/retry/ignore prompt.
#pragma once

#include <cstdint>

#include "floppy/module_state.h"

namespace floppy {

ErrorChoice ReportDiskError(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder,
                            uint8_t head);

}  // namespace floppy
