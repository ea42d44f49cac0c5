// A run started with standard descriptors closed, as the shell's <&- and >&-
// leave them: a closed input is one at its end, and no file the run opens
// takes the number of a closed output, so nothing meant for the screen
// reaches a file.
#include <filesystem>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const DriveType& kType0 = kDriveTypes[0];

struct PromptCase {
  const char* what;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> settings;
  bool written_disk;
};

void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.what; }

class ClosedInput : public FloptraxTest, public testing::WithParamInterface<PromptCase> {};

// The run meets a disk error and asks; a closed input answers as an input
// at its end does, instead of waiting for ever.
TEST_P(ClosedInput, AnswersThePromptAsAnInputAtItsEnd) {
  const PromptCase& c = GetParam();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  if (c.written_disk) InsertWrittenDisk();
  const Outcome ended = Run(c.arguments, "", c.settings);
  ASSERT_TRUE(ended.output.find("(A)bort (R)etry (I)gnore? ") != std::string::npos)
      << "the run met no prompt:\n" << ended.output;
  Launch launch = UserLaunch(c.arguments, "", c.settings);
  launch.closed = {0};
  const Outcome closed = RunFloptrax(launch);
  EXPECT_EQ(closed.output, ended.output);
  EXPECT_EQ(closed.errors, ended.errors);
  EXPECT_EQ(closed.exit_status, ended.exit_status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedInput,
    testing::Values(PromptCase{"ReadOfABlankDisk", {"-r", "BACK.ATR"}, {}, false},
                    PromptCase{"ReadPastTheDisk", {"-r", "-f1", "BACK.ATR"}, {}, true},
                    PromptCase{"WriteOntoAProtectedDisk", {"GAME.ATR"}, {{"FLOPTRAX_PROTECT_A", "1"}},
                               true}),
    [](const testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.what); });

// An image larger than the disk makes the run write a note on standard
// error; with all three closed, no file the run opens may take it.
TEST_F(FloptraxTest, WithEveryStandardDescriptorClosedTheRunTouchesOnlyTheDisk) {
  const Bytes image = MakeImage(1440, true);
  WriteBytes(folder_ / "BIG.ATR", image);
  Launch launch = UserLaunch({"BIG.ATR"});
  launch.closed = {0, 1, 2};
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(ReadBytes(folder_ / "BIG.ATR") == image) << "the image changed";
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value()) << "the disk is not a whole ImageDisk file";
  EXPECT_EQ(CheckDisk(*disk, kType0, ShortLayoutSector), "");
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"BIG.ATR", "drive-a.imd"}));
}

}  // namespace
}  // namespace e2e
