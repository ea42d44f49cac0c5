/*
 * Lets one fuzzing process take input after input by resetting shared module state before each.
 * StartQuietly comes first, then a FreshProgram per input, whose constructor clears the run
 * settings that SetUpDriveA fills in. A failed redirection or file write aborts.
 */
#include "fuzz/fuzz_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "driver/track_buffer.h"
#include "floppy/module_state.h"
#include "machine/console.h"
#include "support/floppy_module_reset.h"
#include "support/plain_drives.h"

namespace fuzzing {
namespace {

void Redirect(const char* file, int flags, int descriptor) {
  const int opened = ::open(file, flags | O_CLOEXEC);
  // dup2 does not copy the close-on-exec flag, so the descriptor stays open across an exec
  // although `opened` would not.
  if (opened < 0 || ::dup2(opened, descriptor) < 0) std::abort();
  ::close(opened);
}

}  // namespace

void StartQuietly() {
  Redirect("/dev/null", O_WRONLY, STDOUT_FILENO);
  Redirect("/dev/null", O_RDONLY, STDIN_FILENO);
}

// Installing returns the procedure it replaces, so nullptr goes in just to learn the current one,
// which the body puts straight back.
FreshProgram::FreshProgram() : termination_(machine::InstallTermination(nullptr)) {
  machine::InstallTermination(termination_);
  testing_support::ResetFloppyModule();
  driver::ReserveTrackBuffer();
  driver::run_settings = driver::RunSettings{};
}

FreshProgram::~FreshProgram() {
  machine::InstallTermination(termination_);
  machine::FlushConsole();
}

bool FreshProgram::SetUpDriveA(floppy::AtariDriveType type, bool verbose) {
  driver::run_settings.drive_type = type;
  driver::run_settings.verbose = verbose;
  driver::run_settings.debug_level = verbose ? 1 : 0;
  testing_support::PlainDrives drives;
  return driver::SetUpFloppy(drives);
}

void WriteFileBytes(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  // Truncation keeps the tail of a longer earlier input out of a shorter one.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!stream) std::abort();
}

}  // namespace fuzzing
