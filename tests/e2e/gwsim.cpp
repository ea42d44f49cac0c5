/*
 * Turns the gw path fixed at build time into a folder to run from or a reason to skip, and builds
 * the environment that leads a launched program to that gw.
 */
#include "e2e/gwsim.h"

#include <cstdlib>
#include <fstream>

namespace e2e {

namespace fs = std::filesystem;

std::optional<fs::path> GwsimFolder() {
  const fs::path gw = FLOPTRAX_GWSIM_GW;
  if (gw.empty() || !fs::exists(gw)) return std::nullopt;
  return gw.parent_path();
}

// Checks only whether the path is empty, so the second reason holds only once GwsimFolder has
// returned nothing.
std::string GwsimMissing() {
  return std::string("the tests against the real gw did not run: ") +
         (std::string(FLOPTRAX_GWSIM_GW).empty()
              ? "../shared/gwsim was not beside the sources when the build was configured"
              : std::string(FLOPTRAX_GWSIM_GW) + " is gone; run ../shared/gwsim/setup");
}

std::map<std::string, std::string> GwsimSettings(const fs::path& folder, const std::string& kind) {
  fs::create_directories(folder / "tmp");
  std::ofstream(folder / "ttyACM0").flush();
  // ChildEnvironment drops the test's own PATH for this one, so the old value is appended to keep
  // other commands reachable.
  const char* path = std::getenv("PATH");
  return {{"PATH", GwsimFolder().value_or(fs::path()).string() + ":" + (path ? path : "/usr/bin")},
          {"GWSIM_SURFACE", (folder / "surface.pkl").string()},
          {"GWSIM_DRIVE", kind},
          {"GWSIM_PORT", (folder / "ttyACM0").string()},
          {"TMPDIR", (folder / "tmp").string()}};
}

}  // namespace e2e
