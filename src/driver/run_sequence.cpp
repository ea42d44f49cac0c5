// The program's main sequence: banner, command line, the floppy module set
// up for the chosen drive and type, then one run.
#include <array>

#include "driver/driver.h"
#include "platform/console.h"

namespace driver {
namespace {

constexpr std::array<const char*, 9> kDriveTypeNames{
    "180k SS/DD 5.25\"",
    "360k DS/DD 5.25\"",
    "720k DS/DD 3.5\"",
    "1.44M DS/HD 3.5\"",
    "360k DS/DD 5.25\" head first",
    "720k DS/DD 3.5\" head first",
    "1.44M DS/HD 3.5\" head first",
    "360k DS/DD 5.25\" XF551",
    "720k DS/DD 3.5\" XF551",
};

}  // namespace

void RunFloptrax(const std::vector<std::string>& words) {
  platform::WriteLine("Floptrax V" FLOPTRAX_VERSION);
  platform::WriteLine("writes Atari ATR images to floppy disks and reads them back");
  platform::WriteLine();
  if (words.empty()) return WriteUsage();
  if (!ReadCommandLine(words)) return;

  floppy::InitFloppy();
  floppy::SetDebugLevel(static_cast<uint8_t>(run_settings.debug_level));
  floppy::SetErrorPrompt(true);
  if (run_settings.use_drive_b) {
    floppy::InitDriveB();
  } else {
    floppy::InitDriveA();
  }
  platform::WriteText("Selected Atari disk drive type: ");
  platform::WriteLine(kDriveTypeNames.at(run_settings.drive_type));
  platform::WriteLine();
  if (!floppy::IsCompatible(run_settings.drive_type)) {
    platform::WriteLine("The selected atari disk drive type is not compatible with");
    platform::WriteLine("your floppy drive!");
    return;
  }
  floppy::ConfigureDrive(run_settings.drive_type);
  if (run_settings.debug_level == 2) {
    floppy::PrintConfiguration();
    platform::WriteLine();
  }

  switch (run_settings.run_mode) {
    case RunMode::WriteNoVerify:
      return WriteImageToDisk(run_settings.image_file_name, false);
    case RunMode::WriteVerify:
      return WriteImageToDisk(run_settings.image_file_name, true);
    case RunMode::CreateImage:
      return ReadDiskToImage(run_settings.image_file_name);
  }
}

}  // namespace driver
