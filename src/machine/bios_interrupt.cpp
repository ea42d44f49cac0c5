/*
 * Passes a BIOS call to the one installed service, checking for a break before and after it.
 */
#include "machine/bios_interrupt.h"

#include "machine/break_handling.h"

namespace machine {
namespace {
BiosService* installed_service = nullptr;
}

BiosService* InstallBiosService(BiosService* service) {
  BiosService* previous = installed_service;
  installed_service = service;
  return previous;
}

void BiosInterrupt(BiosRegisters& registers, uint8_t interrupt) {
  CheckBreak();
  // The service works on a copy, so an exception from it leaves the caller's record unchanged.
  BiosRegisters cpu = registers;
  if (installed_service == nullptr) {
    SetHighByte(cpu.ax, 0x01);
    cpu.flags |= kCarryFlag;
  } else {
    installed_service->Interrupt(cpu, interrupt);
  }
  registers = cpu;
  CheckBreak();
}

}  // namespace machine
