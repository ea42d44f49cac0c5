// A BIOS double: keeps every register record handed to BiosInterrupt and
// answers as the test scripts it. Installed for its lifetime.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "machine/bios_interrupt.h"

namespace testing_support {

class RecordingBios : public machine::BiosService {
 public:
  struct Call {
    machine::BiosRegisters registers;  // as handed in
    uint8_t interrupt;
    uint8_t function() const { return machine::HighByte(registers.ax); }
  };

  RecordingBios();
  ~RecordingBios() override;
  RecordingBios(const RecordingBios&) = delete;
  RecordingBios& operator=(const RecordingBios&) = delete;

  void Interrupt(machine::BiosRegisters& cpu, uint8_t interrupt) override;

  // The next `count` calls of `function` fail: carry set, AH = status.
  void FailNext(uint8_t function, uint8_t status, int count = 1);
  // Function 08h answers with this BX (the drive type in BL).
  void SetDriveParameters(uint16_t bx) { drive_parameters_bx_ = bx; }
  // Runs on each call that no scripted failure answered, after recording and
  // after AH has been set to 0; the function asked for is calls().back().
  std::function<void(machine::BiosRegisters&)> on_call;

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> CallsOf(uint8_t function) const;
  void Clear() { calls_.clear(); }

 private:
  struct Failure {
    uint8_t function;
    uint8_t status;
  };
  std::vector<Call> calls_;
  std::deque<Failure> failures_;
  uint16_t drive_parameters_bx_ = 0;
  machine::BiosService* previous_;
};

}  // namespace testing_support
