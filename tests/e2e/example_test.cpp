// The sample image of the Quick start: its generator still makes the
// committed file, and the program writes it to the default disk of drive A:.
#include <filesystem>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

const std::filesystem::path kExamples = std::filesystem::path(FLOPTRAX_SOURCE_DIR) / "examples";

// Sector s holds "Atari sector NNN" over and over; the boot sectors keep 128
// bytes of it.
Bytes SampleSector(uint16_t sector) {
  const std::string text = (sector < 10 ? "Atari sector 00" : sector < 100 ? "Atari sector 0" : "Atari sector ") +
                           std::to_string(sector);
  Bytes bytes;
  while (bytes.size() < 256) bytes.insert(bytes.end(), text.begin(), text.end());
  if (sector <= 3) std::fill(bytes.begin() + 128, bytes.end(), uint8_t{0});
  return bytes;
}

TEST_F(FloptraxTest, SampleGeneratorMakesTheCommittedImage) {
  Launch launch = UserLaunch({(folder_ / "made.atr").string()});
  launch.program = (kExamples / "make-sample").string();
  const Outcome outcome = RunFloptrax(launch);
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  const Bytes made = ReadBytes(folder_ / "made.atr");
  EXPECT_EQ(made.size(), 16u + 720u * 256u - 384u);
  EXPECT_TRUE(made == ReadBytes(kExamples / "sample-180k.atr")) << "examples/sample-180k.atr is stale";
}

TEST_F(FloptraxTest, SampleGoesToTheDefaultDiskOfDriveA) {
  Launch launch = UserLaunch({(kExamples / "sample-180k.atr").string()});
  launch.settings.erase("FLOPTRAX_DRIVE_A");
  launch.settings.erase("FLOPTRAX_DISK_A");
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  const auto disk = testing_support::ReadImdFile(folder_ / "data" / "floptrax" / "drive-a.imd");
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, kDriveTypes[0], SampleSector), "");
}

}  // namespace
}  // namespace e2e
