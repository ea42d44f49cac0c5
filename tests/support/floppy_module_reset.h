// The floppy module as at program start, on a machine as at program start
// (see machine::ResetMachine), with the module's blocks laid out afresh, for
// tests and fuzz inputs that run it again. The BIOS service a test has put
// behind BiosInterrupt stays.
#pragma once

#include "floppy/module_state.h"
#include "machine/bios_interrupt.h"
#include "machine/machine_state.h"

namespace testing_support {

inline void ResetFloppyModule() {
  machine::BiosService* const service = machine::InstallBiosService(nullptr);
  machine::ResetMachine();
  machine::InstallBiosService(service);
  floppy::disk_config = floppy::DiskConfig{};
  floppy::layout_in_force = nullptr;
  floppy::debug_level = 0;
  floppy::ask_on_error = false;
  floppy::saved_vector = machine::FarPointer{};
  floppy::previous_termination = nullptr;
  floppy::format_order.fill(0);
  floppy::transfer_order.fill(0);
  floppy::operation_ok = false;
  floppy::last_status = 0;
  floppy::ignored_errors = 0;
  floppy::ignored_tracks.reset();
  floppy::sectors_not_read_at_once.clear();
  floppy::ReserveFloppyMemory();
}

}  // namespace testing_support
