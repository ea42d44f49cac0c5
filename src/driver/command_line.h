// The command line: the run settings it fills, and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_target.h"
#include "floppy/module_state.h"

namespace driver {

enum class RunMode : uint8_t { WriteNoVerify, WriteVerify, CreateImage };

struct RunSettings {
  std::string image_file_name;
  bool file_name_given = false;
  bool use_drive_b = false;
  uint16_t debug_level = 0;
  bool verbose = false;
  RunMode run_mode = RunMode::WriteVerify;
  floppy::AtariDriveType drive_type = 0;
  bool type_given = false;        // by -f
  bool detect = false;            // --detect: the type from the disk
  std::string report_file_name;   // --report=FILE, "" for none

  RunTarget Target() const { return {static_cast<uint8_t>(use_drive_b ? 1 : 0), drive_type}; }
};

// The one instance for the whole run; the header and the runs read `verbose`.
extern RunSettings run_settings;

// Fills run_settings from the words of the arguments (split again at commas),
// left to right. FALSE when the program is to stop; the message, the usage
// text and, on standard error, the reason have then been written.
bool ReadCommandLine(const std::vector<std::string>& arguments);
void WriteUsage();

}  // namespace driver
