// The floppy module as at program start: every module variable zero and
// real-mode memory fresh, for tests and fuzz inputs that run it again.
#pragma once

#include "floppy/floppy.h"
#include "machine/real_mode_memory.h"

namespace testing_support {

inline void ResetFloppyModule() {
  floppy::disk_config = floppy::DiskConfig{};
  floppy::debug_level = 0;
  floppy::ask_on_error = false;
  floppy::saved_vector = machine::FarPointer{};
  floppy::previous_termination = nullptr;
  floppy::format_order.fill(0);
  floppy::transfer_order.fill(0);
  floppy::operation_ok = false;
  floppy::last_status = 0;
  machine::ResetRealModeMemory();
}

}  // namespace testing_support
