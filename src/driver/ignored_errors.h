// The count of what the user let pass at the disk error prompt.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "floppy/module_state.h"

namespace driver {

// After a run in which disk errors were answered with Ignore, the note for
// standard error: how many, on which tracks; "" when none.
std::string IgnoredErrorsNote(uint32_t errors, const std::bitset<floppy::kMostTracks>& tracks);

}  // namespace driver
