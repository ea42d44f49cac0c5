#include "machine/machine_state.h"

#include "machine/bios_interrupt.h"
#include "machine/file_replacement.h"
#include "machine/real_mode_memory.h"

namespace machine {

void ResetMachine() {
  ResetRealModeMemory();
  ResetReadAhead();
  ResetConsole();
  ResetKeyboard();
  InstallBiosService(nullptr);
  ClearReservedFiles();
}

}  // namespace machine
