// What every fuzz target needs to run the program's parts in-process, input
// after input: a quiet console, an input that answers every prompt with
// Abort, and the module state of a fresh program before each input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "floppy/module_state.h"
#include "machine/termination.h"

namespace fuzzing {

// Once per process: standard output to /dev/null, standard input at its
// end, so that the error prompt answers Abort instead of waiting.
void StartQuietly();

// The floppy module's variables, real-mode memory and the run settings as at
// program start, for one input; the termination chain goes back to what it
// was when the input is done.
class FreshProgram {
 public:
  FreshProgram();
  ~FreshProgram();
  FreshProgram(const FreshProgram&) = delete;
  FreshProgram& operator=(const FreshProgram&) = delete;

  // The main sequence's set-up of drive A: for `type`, as far as the run;
  // FALSE when the drive cannot take the type.
  bool SetUpDriveA(floppy::AtariDriveType type, bool verbose);

 private:
  machine::TerminationProcedure termination_;
};

void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace fuzzing
