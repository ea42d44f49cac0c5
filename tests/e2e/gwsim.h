// The real gw (Greaseweazle's host tools) on a simulated adapter and drive,
// as ../shared/gwsim beside the sources provides it: the folder of its gw
// command, found when the build was configured, and the environment that
// puts a run's simulated drive in a test's folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace e2e {

// The folder of the simulator's gw and atari-view; nothing where the
// simulator was not there.
std::optional<std::filesystem::path> GwsimFolder();
// Why the tests against the real gw did not run, for GTEST_SKIP.
std::string GwsimMissing();

// The program's environment for a Greaseweazle drive of `kind` (GWSIM_DRIVE,
// such as "1.2M"), with the simulator's gw first on PATH, the disk's surface
// `folder`/surface.pkl, the adapter's port the file `folder`/ttyACM0 (made
// here) and TMPDIR `folder`/tmp.
std::map<std::string, std::string> GwsimSettings(const std::filesystem::path& folder,
                                                 const std::string& kind);

}  // namespace e2e
