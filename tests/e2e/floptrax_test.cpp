/*
 * Provides the fixture's ready-written disk and folder listing, and builds text that tests expect
 * from the program. The first request for a written disk runs the real program once, and later
 * requests reuse that image. Each test gets its own copy, so changing it leaves the shared one
 * intact.
 */
#include "e2e/floptrax_test.h"

#include <algorithm>
#include <filesystem>

#include "support/usage_text.h"

namespace e2e {

// The header's extern declaration gives this const external linkage.
const std::string kUsage = testing_support::kUsageText;

namespace {

const std::filesystem::path& WrittenType0Disk() {
  // Declared before the path, so the folder exists when the initializer below writes into it.
  static const testing_support::TempDirectory folder;
  static const std::filesystem::path disk = [] {
    const std::filesystem::path imd = folder / "type0.imd";
    WriteBytes(folder / "GAME.ATR", MakeImage(720, true));
    const Outcome outcome = RunFloptrax(
        Launch{folder.path(), {"-n", "GAME.ATR"}, {{"FLOPTRAX_DRIVE_A", "1.2M"}, {"FLOPTRAX_DISK_A", imd.string()}}, "", true, {}, FLOPTRAX_PROGRAM, {}, false, {}, false, {}});
    EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
    return imd;
  }();
  return disk;
}

}  // namespace

void FloptraxTest::InsertWrittenDisk() const {
  // Without overwrite_existing, copy_file would fail when the test's disk file already exists.
  std::filesystem::copy_file(WrittenType0Disk(), disk_, std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> FloptraxTest::FolderContents() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string SelectedType(const DriveType& type) {
  return std::string("Selected Atari disk drive type: ") + type.name + "\r\n\r\n";
}

std::string SectorErrorPrompt(const char* operation, const char* status, char drive,
                              const DiskAddress& address, uint16_t atari_sector, char key) {
  // Starting from a std::string makes each + join text; two bare literals could not be added.
  return std::string("\r\nError ") + operation + " sector (status=" + status + ")\r\non drive " +
         drive + " sector " + std::to_string(address.sector) + "/track " +
         std::to_string(address.cylinder) + "/head " + std::to_string(address.head) +
         " (Atari sector " + std::to_string(atari_sector) + ")\r\n(A)bort (R)etry (I)gnore? " + key +
         "\r\n";
}

}  // namespace e2e
