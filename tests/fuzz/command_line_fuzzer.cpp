// Arbitrary argument words, as Linux hands them over, through the splitting
// of the command tail and the reading of the options. What is accepted is a
// consistent set of run settings.
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "fuzz/fuzz_run.h"
#include "machine/command_tail.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartQuietly();
  return 0;
}

// The input is the argument vector: the arguments end at each NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const std::vector<std::string> words = machine::SplitCommandTail(pointers);
  for (const std::string& word : words) {
    if (word.empty() || word.find(',') != std::string::npos) std::abort();
  }

  fuzzing::FreshProgram program;
  if (!driver::ReadCommandLine(words)) return 0;
  const driver::RunSettings& settings = driver::run_settings;
  if (!settings.file_name_given || settings.image_file_name.empty() ||
      settings.image_file_name.front() == '-' || settings.drive_type > 8 ||
      settings.debug_level > 2 || settings.verbose != (settings.debug_level >= 1)) {
    std::abort();
  }
  // --detect and --report belong to a read run, --detect instead of -f; a
  // report is never the image.
  const bool reads = settings.run_mode == driver::RunMode::CreateImage;
  if ((settings.detect && (!reads || settings.type_given)) ||
      (!settings.report_file_name.empty() &&
       (!reads || settings.report_file_name == settings.image_file_name))) {
    std::abort();
  }
  return 0;
}
