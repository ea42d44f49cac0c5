// What a run works on: the PC drive it uses and the Atari drive type it
// writes or reads with, handed to the runs and their notes from the run
// settings.
#pragma once

#include <cstdint>

#include "floppy/module_state.h"

namespace driver {

struct RunTarget {
  uint8_t drive = 0;  // 0 = A:, 1 = B:
  floppy::AtariDriveType type = 0;
};

}  // namespace driver
