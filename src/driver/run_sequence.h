// The program's main sequence, between the banner and the end, and its exit
// statuses.
#pragma once

#include <string>
#include <vector>

#include "machine/drives_and_disks.h"
#include "machine/termination.h"

namespace driver {

using machine::PcDrives;

// Exit statuses: the run did its job; it ended without doing it; the
// command line was wrong, or --detect found no single type.
constexpr int kRunDone = machine::kExitDone;
constexpr int kRunFailed = machine::kExitFailed;
constexpr int kCommandLineWrong = machine::kExitRefused;

// The whole program between the banner and the end, given the arguments as
// the shell hands them over; gives the exit status.
int RunFloptrax(const std::vector<std::string>& arguments, machine::PcDrives& drives);
// The same when a FLOPTRAX_* setting was refused for `problem`: only --help
// and --version still answer.
int RunWithRefusedSetting(const std::vector<std::string>& arguments, const std::string& problem);

// The main sequence's set-up of the floppy module, from run_settings: the
// drive chosen, the type named and, where the drive takes it, configured
// and named to the drives.
// FALSE when it does not; the messages have then been written.
bool SetUpFloppy(machine::PcDrives& drives);

}  // namespace driver
