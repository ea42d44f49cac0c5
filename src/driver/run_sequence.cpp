// The program's main sequence: banner, command line, the floppy module set
// up for the chosen drive and type, then one run.
#include "driver/run_sequence.h"

#include <optional>
#include <string>

#include "driver/command_line.h"
#include "driver/compatibility_hint.h"
#include "driver/disk_report.h"
#include "driver/help_text.h"
#include "driver/ignored_errors.h"
#include "driver/read_report.h"
#include "driver/read_run.h"
#include "driver/type_detection.h"
#include "driver/write_run.h"
#include "floppy/configuration_report.h"
#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "machine/command_tail.h"
#include "machine/console.h"
#include "machine/termination.h"

namespace driver {

namespace {

// The module's start for the drive chosen, with its error prompt as asked.
void StartFloppy(bool ask_on_error) {
  floppy::InitFloppy();
  floppy::SetDebugLevel(static_cast<uint8_t>(run_settings.debug_level));
  floppy::SetErrorPrompt(ask_on_error);
  if (run_settings.use_drive_b) {
    floppy::InitDriveB();
  } else {
    floppy::InitDriveA();
  }
}

// The type named and, where the drive takes it, configured.
bool SetUpType(machine::PcDrives& drives) {
  machine::WriteText("Selected Atari disk drive type: ");
  machine::WriteLine(floppy::AtariDriveName(run_settings.drive_type));
  machine::WriteLine();
  if (!floppy::IsCompatible(run_settings.drive_type)) {
    machine::WriteLine("The selected atari disk drive type is not compatible with");
    machine::WriteLine("your floppy drive!");
    ExplainIncompatibility(run_settings.Target(), drives);
    return false;
  }
  if (!floppy::ConfigureDrive(run_settings.drive_type)) return false;
  drives.UseAtariType(run_settings.drive_type, run_settings.verbose);
  if (run_settings.debug_level == 2) {
    floppy::PrintConfiguration();
    machine::WriteLine();
  }
  return true;
}

// With --detect, the type from the disk, read silently before the run; the
// error prompt is the run's own. kRunDone when the run goes on with it, else
// the exit status: kCommandLineWrong when no single type fits, as for a
// type the command line could not name.
int DetectAndSetUp(machine::PcDrives& drives, TypeChoice& choice) {
  StartFloppy(false);
  const std::optional<DetectedType> detected = DetectType(run_settings.Target().drive, drives);
  if (!detected) return kCommandLineWrong;
  run_settings.drive_type = detected->type;
  choice = {TypeChosenBy::Detection, detected->evidence};
  machine::ReportProblem("the disk reads as type " + std::to_string(detected->type) + ": " +
                         detected->evidence);
  floppy::SetErrorPrompt(true);
  return SetUpType(drives) ? kRunDone : kRunFailed;
}

}  // namespace

bool SetUpFloppy(machine::PcDrives& drives) {
  StartFloppy(true);
  return SetUpType(drives);
}

namespace {

// The whole run; without `drives` when a setting was refused, which ends
// every run but --help and --version: they answer before the settings count.
int Run(const std::vector<std::string>& arguments, machine::PcDrives* drives,
        const std::string& refused_setting) {
  std::vector<const char*> typed;
  for (const std::string& argument : arguments) typed.push_back(argument.c_str());
  const std::vector<std::string> words = machine::SplitCommandTail(typed);
  // --help and --version as Linux programs take them, but only as the whole
  // command line: beside other words they are invalid options. The version
  // comes alone, before the banner, as the one line a script reads.
  const bool alone = words.size() == 1;
  if (alone && words.front() == "--version") {
    machine::WriteLine("floptrax " FLOPTRAX_VERSION);
    return kRunDone;
  }
  const bool help = alone && words.front() == "--help";
  if (drives == nullptr && !help) {
    machine::ReportProblem(refused_setting);
    return machine::kExitRefused;
  }
  machine::WriteLine("Floptrax V" FLOPTRAX_VERSION);
  machine::WriteLine("writes Atari ATR images to floppy disks and reads them back");
  machine::WriteLine();
  if (words.empty()) {
    WriteUsage();
    return kCommandLineWrong;
  }
  if (help) {
    WriteUsage();
    if (drives == nullptr) {
      // The disks of the run cannot be told; the settings can.
      machine::ReportProblem(refused_setting);
      machine::WriteLine();
      WriteSettingsHelp();
    } else {
      WriteHelp(*drives);
    }
    return kRunDone;
  }
  if (!ReadCommandLine(arguments)) return kCommandLineWrong;
  if (run_settings.verbose) ReportDisks(*drives);
  TypeChoice choice{run_settings.type_given ? TypeChosenBy::Option : TypeChosenBy::Default, ""};
  if (run_settings.detect) {
    if (const int status = DetectAndSetUp(*drives, choice); status != kRunDone) return status;
  } else if (!SetUpFloppy(*drives)) {
    return kRunFailed;
  }
  AdviseOnDiskOfRun(run_settings.Target(), *drives);

  bool done = false;
  switch (run_settings.run_mode) {
    case RunMode::WriteNoVerify:
      done = WriteImageToDisk(run_settings.image_file_name, false, run_settings.Target(), *drives);
      break;
    case RunMode::WriteVerify:
      done = WriteImageToDisk(run_settings.image_file_name, true, run_settings.Target(), *drives);
      break;
    case RunMode::CreateImage:
      done = ReadDiskToImage(run_settings.image_file_name, run_settings.Target(), *drives,
                             {run_settings.report_file_name, choice});
      break;
  }
  const std::string ignored = IgnoredErrorsNote(floppy::ignored_errors, floppy::ignored_tracks);
  if (!ignored.empty()) machine::ReportProblem(ignored);
  return done ? kRunDone : kRunFailed;
}

}  // namespace

int RunFloptrax(const std::vector<std::string>& arguments, machine::PcDrives& drives) {
  return Run(arguments, &drives, "");
}

int RunWithRefusedSetting(const std::vector<std::string>& arguments, const std::string& problem) {
  return Run(arguments, nullptr, problem);
}

}  // namespace driver
