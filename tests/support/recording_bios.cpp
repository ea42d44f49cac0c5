/*
 * Takes the place of the BIOS service while it lives: a call is recorded, then answered by the
 * first scripted failure for its function, or else with success and the test's hook.
 */
#include "support/recording_bios.h"

#include <algorithm>

namespace testing_support {

using machine::BiosRegisters;

RecordingBios::RecordingBios() : previous_(machine::InstallBiosService(this)) {}

// Puts back the service found at construction, so nested doubles must end in reverse order.
RecordingBios::~RecordingBios() { machine::InstallBiosService(previous_); }

void RecordingBios::Interrupt(BiosRegisters& cpu, uint8_t interrupt) {
  // Copied before the answer overwrites AH and the carry flag.
  calls_.push_back(Call{cpu, interrupt});
  const uint8_t function = machine::HighByte(cpu.ax);
  const auto failure = std::find_if(failures_.begin(), failures_.end(),
                                    [&](const Failure& f) { return f.function == function; });
  if (failure != failures_.end()) {
    machine::SetHighByte(cpu.ax, failure->status);
    cpu.flags |= machine::kCarryFlag;
    // Each entry serves once: after FailNext(0x02, 0x80, 2) the third call of 02h succeeds.
    failures_.erase(failure);
    return;
  }
  machine::SetHighByte(cpu.ax, 0);
  cpu.flags &= static_cast<uint16_t>(~machine::kCarryFlag);
  if (function == 0x08) cpu.bx = drive_parameters_bx_;
  if (on_call) on_call(cpu);
}

void RecordingBios::FailNext(uint8_t function, uint8_t status, int count) {
  for (int i = 0; i < count; ++i) failures_.push_back(Failure{function, status});
}

std::vector<RecordingBios::Call> RecordingBios::CallsOf(uint8_t function) const {
  std::vector<Call> matching;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
               [&](const Call& call) { return call.function() == function; });
  return matching;
}

}  // namespace testing_support
