// floptrax: Atari ATR images to and from floppy disks. Here the parts meet:
// the run time of the diskette side starts, the layers' blocks are laid out
// in real-mode memory, and the driver learns of the drives through what main
// hands it.
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>
#include <string>

#include "diskette/run_time.h"
#include "driver/run_sequence.h"
#include "driver/track_buffer.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "machine/console.h"
#include "machine/drives_and_disks.h"
#include "machine/run_end.h"
#include "machine/standard_descriptors.h"
#include "machine/termination.h"

namespace {

// What the disks moved whole need of the Atari drive types: each type's
// layout, worked out by the floppy module's own addressing.
std::vector<machine::AtariLayout> AtariTypes() {
  std::vector<machine::AtariLayout> types;
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    types.push_back(floppy::LayoutOf(type).DiskLayout());
  }
  return types;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything is opened, so that no file takes a standard number.
  if (!machine::OpenStandardDescriptors()) {
    machine::ReportProblem("cannot open /dev/null in place of a closed standard descriptor");
    return machine::kExitRefused;
  }
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  std::string problem;
  machine::PcDrives* drives = diskette::StartRunTime(AtariTypes(), problem);
  if (drives == nullptr) machine::Halt(driver::RunWithRefusedSetting(arguments, problem));
  // The memory's layout: the floppy module's blocks, then the track buffer.
  floppy::ReserveFloppyMemory();
  driver::ReserveTrackBuffer();
  int status = machine::kExitDone;
  try {
    status = driver::RunFloptrax(arguments, *drives);
  } catch (const machine::RunEnded& end) {
    machine::ReportProblem(end.what());
    status = end.status();
  } catch (const std::exception& error) {
    // No other exception is meant to come this far; the termination
    // procedure still puts everything back on the way out.
    machine::ReportProblem(std::string("the run ended on an unexpected failure: ") + error.what());
    status = machine::kExitFailed;
  }
  machine::Halt(status);
}
