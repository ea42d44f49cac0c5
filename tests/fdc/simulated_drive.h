// The end-to-end fixture of the simulated floppy drive: the real program
// with drive A: a PC floppy drive of the test's kind, reached as a floppy
// block device through the preload library, and its disk a Medium file in
// the test's folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "e2e/floptrax_test.h"
#include "fdc/medium.h"
#include "support/imd_file.h"

namespace fdc {

// Exit statuses of runs that end without doing their job, and of those
// stopped by a break.
constexpr int kFailedRunStatus = 1;
constexpr int kBreakStatus = 1;

class SimulatedDriveTest : public e2e::FloptraxTest {
 protected:
  // FLOPTRAX_DRIVE_A and the simulated drive are both `drive`; `settings`
  // add to them or replace them (an empty FDC_SIM_MEDIUM: no disk).
  e2e::Launch DriveLaunch(const std::string& drive, std::vector<std::string> arguments,
                          std::string keys = "",
                          std::map<std::string, std::string> settings = {}) const;
  e2e::Outcome RunOn(const std::string& drive, std::vector<std::string> arguments,
                     std::string keys = "", std::map<std::string, std::string> settings = {}) const;

  // The medium as a disk image of the cylinders in its IDs: position p
  // holds cylinder p / `step`. Empty tracks are left out.
  testing_support::ImdImage AsImage(int step) const;

  std::filesystem::path device_ = folder_ / "fd0";
  std::filesystem::path medium_ = folder_ / "medium";
};

}  // namespace fdc
