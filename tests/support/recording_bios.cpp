#include "support/recording_bios.h"

#include <algorithm>

namespace testing_support {

using platform::BiosRegisters;

RecordingBios::RecordingBios() : previous_(platform::InstallBiosService(this)) {}

RecordingBios::~RecordingBios() { platform::InstallBiosService(previous_); }

void RecordingBios::Interrupt(BiosRegisters& cpu, uint8_t interrupt) {
  calls_.push_back(Call{cpu, interrupt});
  const uint8_t function = platform::HighByte(cpu.ax);
  const auto failure = std::find_if(failures_.begin(), failures_.end(),
                                    [&](const Failure& f) { return f.function == function; });
  if (failure != failures_.end()) {
    platform::SetHighByte(cpu.ax, failure->status);
    cpu.flags |= platform::kCarryFlag;
    failures_.erase(failure);
    return;
  }
  platform::SetHighByte(cpu.ax, 0);
  cpu.flags &= static_cast<uint16_t>(~platform::kCarryFlag);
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
