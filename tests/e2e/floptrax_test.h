// The fixture of the end-to-end tests: a folder of the test's own with the
// disk of drive A: in it, and the program run there as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/atari_disk.h"
#include "e2e/floptrax_process.h"
#include "support/temp_directory.h"

namespace e2e {

class FloptraxTest : public testing::Test {
 protected:
  // Drive A: a 1.2M drive with its disk in the test's folder; `settings`
  // add to that or replace it.
  Launch UserLaunch(std::vector<std::string> arguments, std::string keys = "",
                    std::map<std::string, std::string> settings = {}) const {
    settings.try_emplace("FLOPTRAX_DRIVE_A", "1.2M");
    settings.try_emplace("FLOPTRAX_DISK_A", disk_.string());
    return Launch{folder_.path(), std::move(arguments), std::move(settings), std::move(keys), true, {}, FLOPTRAX_PROGRAM, {}, false, {}, false, {}};
  }
  Outcome Run(std::vector<std::string> arguments, std::string keys = "",
              std::map<std::string, std::string> settings = {}) const {
    return RunFloptrax(UserLaunch(std::move(arguments), std::move(keys), std::move(settings)));
  }
  // Drive A: holds a copy of a type 0 disk written once for the whole test
  // program from MakeImage(720, true).
  void InsertWrittenDisk() const;
  // The names in the test's folder, hidden ones included.
  std::vector<std::string> FolderContents() const;

  testing_support::TempDirectory folder_;
  std::filesystem::path disk_ = folder_ / "drive-a.imd";
};

std::string Quoted(const std::string& text);
std::string SelectedType(const DriveType& type);  // the type line and the empty line after it
extern const std::string kUsage;

// The error report and prompt for a failed sector, answered with `key`.
std::string SectorErrorPrompt(const char* operation, const char* status, char drive,
                              const DiskAddress& address, uint16_t atari_sector, char key);

}  // namespace e2e
