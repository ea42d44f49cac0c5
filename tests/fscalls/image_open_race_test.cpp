// The image of a write run swapped for a FIFO between the test that it is a
// file and its open, at the same point of every run: the open does not wait
// for a writer that never comes, and the run ends at once with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;

TEST_F(FileCallsTest, AnImageSwappedForAFifoBeforeItsOpenIsRefusedWithoutWaiting) {
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, true));
  ASSERT_EQ(::mkfifo((place_ / "fifo").c_str(), 0600), 0);
  const std::string image = (place_ / "GAME.ATR").string();
  const e2e::Outcome outcome = RunRecorded(
      {"GAME.ATR"}, "open* " + image + " 1 rename " + (place_ / "fifo").string() + " " + image);
  EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(e2e::kDriveTypes[0]) +
                                "error opening file \"GAME.ATR\"\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: GAME.ATR is not a regular file\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(fs::is_fifo(place_ / "GAME.ATR")) << "the image was not swapped";
  EXPECT_FALSE(fs::exists(disk_path_)) << "the disk was touched";
}

}  // namespace
}  // namespace fscalls
