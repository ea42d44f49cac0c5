// Files named through a descriptor's link (/dev/fd/N, /proc/self/fd/N), the
// descriptor handed down as the shell's 3< does: of a file that has been
// removed the link's text, "NAME (deleted)", is no name, and the run makes
// nothing under it.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class RemovedFileByDescriptor : public FloptraxTest,
                                public testing::WithParamInterface<const char*> {
 protected:
  // `file` in the test's folder, opened for the program to inherit and then
  // removed; its descriptor's link through GetParam().
  std::string HandDownRemoved(const std::string& file) {
    WriteBytes(folder_ / file, MakeImage(720, true));
    descriptor_ = ::open((folder_ / file).c_str(), O_RDONLY);
    EXPECT_GE(descriptor_, 0);
    fs::remove(folder_ / file);
    return GetParam() + std::to_string(descriptor_);
  }
  void TearDown() override {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  int descriptor_ = -1;
};

TEST_P(RemovedFileByDescriptor, AsTheDiskIsNoDiskAndNothingIsMade) {
  const std::string disk = HandDownRemoved("disk.imd");
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", disk}});
  EXPECT_TRUE(outcome.errors.starts_with(
      "floptrax: " + disk + " leads to a file that has been removed: the drive has no disk\n"))
      << outcome.errors;
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"GAME.ATR"});
}

TEST_P(RemovedFileByDescriptor, AsTheReadRunsImageIsNotMade) {
  InsertWrittenDisk();
  const std::string image = HandDownRemoved("BACK.ATR");
  const Outcome outcome = Run({"-r", image});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) + "error creating file \"" +
                                image + "\"\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: " + image + " leads to a file that has been removed\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"drive-a.imd"});
}

INSTANTIATE_TEST_SUITE_P(Links, RemovedFileByDescriptor,
                         testing::Values("/dev/fd/", "/proc/self/fd/"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "DevFd" : "ProcSelfFd");
                         });

}  // namespace
}  // namespace e2e
