// floptrax: Atari ATR images to and from floppy disks. Here the parts meet:
// the run time of the diskette side starts, the layers' blocks are laid out
// in real-mode memory, and the driver learns of the drives through what main
// hands it.
#include <algorithm>
#include <exception>
#include <optional>
#include <vector>
#include <string>

#include "diskette/greaseweazle_formats.h"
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

diskette::AtariFormat FormatOf(const floppy::DriveTypeLayout& layout) {
  return {layout.tracks_per_side, layout.sides, layout.sectors_per_track, layout.RateAt300Rpm()};
}

// A Greaseweazle drive moves whole disks, so it must know the Atari type's
// tracks and where each Atari sector lies: the types' values tell.
void LendAtariView() {
  diskette::AtariView view;
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    view.formats.push_back(FormatOf(floppy::LayoutOf(type)));
  }
  view.in_force = [] {
    const floppy::DriveTypeLayout* layout = floppy::LayoutInForce();
    return layout != nullptr ? FormatOf(*layout) : diskette::AtariFormat{};
  };
  view.place = [](uint8_t cylinder, uint8_t head,
                  uint8_t sector) -> std::optional<diskette::AtariPlace> {
    const floppy::DriveTypeLayout* layout = floppy::LayoutInForce();
    if (layout == nullptr || sector < 1 || sector > layout->sectors_per_track ||
        cylinder >= layout->tracks_per_side || head >= layout->sides) {
      return std::nullopt;
    }
    return diskette::AtariPlace{layout->TrackOf(cylinder, head),
                                layout->AtariSectorOf(sector, cylinder, head)};
  };
  view.debugging = [] { return floppy::debug_level >= 1; };
  diskette::LendAtariView(std::move(view));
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
  machine::PcDrives* drives = diskette::StartRunTime(problem);
  if (drives == nullptr) machine::Halt(driver::RunWithRefusedSetting(arguments, problem));
  LendAtariView();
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
