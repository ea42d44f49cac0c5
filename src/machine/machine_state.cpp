#include "machine/machine_state.h"

#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"

namespace machine {

void ResetMachine() {
  ResetRealModeMemory();
  ResetReadAhead();
  ResetConsole();
  ResetKeyboard();
  InstallBiosService(nullptr);
}

}  // namespace machine
