// A fresh floppy module for each test: every module variable back to zero,
// real-mode memory as at program start, a recording BIOS behind
// BiosInterrupt and the run time's termination procedure kept as it was.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floppy/module_state.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"
#include "machine/termination.h"
#include "support/floppy_module_reset.h"
#include "support/recording_bios.h"
#include "support/standard_streams.h"

namespace floppy_testing {

using testing_support::ResetFloppyModule;

// What `action` writes to standard output. The capture ends before the caller
// checks anything, so that failure messages reach the test log.
template <typename Action>
std::string Printed(Action&& action) {
  testing_support::CapturedStdout out;
  action();
  return out.Text();
}

class FloppyTest : public testing::Test {
 protected:
  FloppyTest() : termination_(machine::InstallTermination(nullptr)) {
    machine::InstallTermination(termination_);
    ResetFloppyModule();
  }
  ~FloppyTest() override { machine::InstallTermination(termination_); }

  // The bytes of the module's parameter table as they stand.
  static floppy::DriveParameterTable TableBytes() {
    floppy::DriveParameterTable bytes{};
    machine::CopyFromMemory(floppy::parameter_table, bytes);
    return bytes;
  }

  // The register record of a call that passes only AH, AL and DL.
  static machine::BiosRegisters Registers(uint8_t function, uint8_t drive, uint8_t al = 0) {
    machine::BiosRegisters registers{};
    machine::SetHighByte(registers.ax, function);
    machine::SetLowByte(registers.ax, al);
    machine::SetLowByte(registers.dx, drive);
    return registers;
  }

  // Every register record handed to the BIOS so far, each checked to be
  // an INT 13h call.
  std::vector<machine::BiosRegisters> RecordedRegisters() const {
    std::vector<machine::BiosRegisters> calls;
    for (const auto& call : bios.calls()) {
      EXPECT_EQ(call.interrupt, machine::kDisketteInterrupt);
      calls.push_back(call.registers);
    }
    return calls;
  }

  testing_support::RecordingBios bios;

 private:
  machine::TerminationProcedure termination_;
};

}  // namespace floppy_testing
