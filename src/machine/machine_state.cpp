/*
 * Returns the state that several modules keep between calls to its start.
 */
#include "machine/machine_state.h"

#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/dos_files.h"
#include "machine/keyboard.h"
#include "machine/real_mode_memory.h"

namespace machine {

void ResetMachine() {
  ResetRealModeMemory();
  ResetReadAhead();
  ResetConsole();
  // Otherwise a pending second code would answer the next ReadKey.
  ResetKeyboard();
  InstallBiosService(nullptr);
}

}  // namespace machine
