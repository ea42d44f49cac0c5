// The write run's warnings and its ends: images smaller or larger than the
// disk, an image shorter than its header, a write-protected disk answered
// at the prompt, and a break while the prompt waits.
#include <signal.h>

#include <filesystem>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

const std::string kProtected = "03, disk write-protected";

std::string FormatPrompt(char key) {
  return std::string("\r\nError formatting track (status=") + kProtected +
         ")\r\non drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? " + key + "\r\n";
}

Bytes Zero(uint16_t) { return Bytes(256, 0); }

TEST_F(FloptraxTest, SmallerImageIsPaddedWithZeros) {
  const DriveType& type = kDriveTypes[1];
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"-n", "-f1", "GAME.ATR"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(type) +
                                "Warning: ATR image is smaller than selected disk.\r\n"
                                "         (ATR: 720 sectors, disk: 1440 sectors)\r\n"
                                "         Padding remaining sectors with zeros.\r\n\r\n"
                                "Writing without verify: \"GAME.ATR\"\r\n" +
                                Counter(80, 80) + "\r\n\r\nsuccessfully wrote disk!\r\n");
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, type, ShortLayoutSector, 1, 720), "");
  EXPECT_EQ(CheckDisk(*disk, type, Zero, 721, 1440), "");
}

TEST_F(FloptraxTest, LargerImageGivesOnlyTheSectorsThatFit) {
  // The header claims a 360k disk, but the file ends after 720 sectors: a run
  // that read past the disk's sectors would fail.
  Bytes image = MakeImage(720, true);
  const Bytes header = MakeImage(1440, true);
  std::copy(header.begin(), header.begin() + 16, image.begin());
  WriteBytes(folder_ / "GAME.ATR", image);
  const Outcome outcome = Run({"GAME.ATR"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) +
                                "Warning: ATR image is larger than selected disk.\r\n"
                                "         (ATR: 1440 sectors, disk: 720 sectors)\r\n"
                                "         !!! Will only write the first 720 sectors to disk !!!\r\n\r\n"
                                "Writing with verify: \"GAME.ATR\"\r\n" +
                                Counter(40, 40) + "\r\n\r\nsuccessfully wrote disk!\r\n");
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, kDriveTypes[0], ShortLayoutSector), "");
}

// A run that cannot read its image to the end leaves the disk as it was.
TEST_F(FloptraxTest, ImageShorterThanItsHeaderStopsAtTheMissingSector) {
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  Bytes image = MakeImage(720, false);
  image.resize(16 + 256 * 100);  // sectors 1 to 100; track 5 holds 91 to 108
  WriteBytes(folder_ / "GAME.ATR", image);
  const Outcome outcome = Run({"GAME.ATR"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) +
                                "Writing with verify: \"GAME.ATR\"\r\n" + Counter(40, 5) +
                                "\r\nerror reading ATR-file!\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: GAME.ATR is cut short: it is 25616 bytes long, its header gives "
                            "184336 (16 bytes of header and 184320 of sectors); get a whole copy of it\n"
                            "floptrax: the disk in drive A: (~/drive-a.imd) is left as it was, "
                            "since the run did not finish\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "drive-a.imd"}));
}

struct ProtectedCase {
  const char* what;
  std::string keys;
  std::string output;  // after "Writing with verify: ..." and the counter's start
};

void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.what; }

class WriteProtectedDisk : public FloptraxTest, public testing::WithParamInterface<ProtectedCase> {};

TEST_P(WriteProtectedDisk, IsAnsweredAtThePromptAndStaysAsItWas) {
  const ProtectedCase& c = GetParam();
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  WriteBytes(folder_ / "OTHER.ATR", MakeImage(720, false));
  const Outcome outcome = Run({"-f0", "OTHER.ATR"}, c.keys, {{"FLOPTRAX_PROTECT_A", "1"}});
  ASSERT_TRUE(outcome.output.starts_with(kBanner + SelectedType(kDriveTypes[0]) +
                                         "Writing with verify: \"OTHER.ATR\"\r\n  0%"))
      << outcome.output;
  const std::string rest = outcome.output.substr(outcome.output.find("  0%") + 4);
  if (c.output.empty()) {
    // Ignore throughout: each track's format and each sector written asks
    // once; the verify reads the sectors the disk already holds.
    std::size_t prompts = 0;
    for (std::size_t at = rest.find("(A)bort"); at != std::string::npos; at = rest.find("(A)bort", at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, 40u * 19u);
    EXPECT_TRUE(rest.starts_with(FormatPrompt('I') +
                                 SectorErrorPrompt("writing", kProtected.c_str(), 'A', {0, 0, 1}, 1, 'I')));
    EXPECT_TRUE(rest.ends_with("100%\r\n\r\nsuccessfully wrote disk!\r\n"));
  } else {
    EXPECT_EQ(rest, c.output);
  }
  // Ignore to the end writes the disk, as far as the program knows.
  EXPECT_EQ(outcome.exit_status, c.output.empty() ? 0 : 1);
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the protected disk changed";
  // The setting that protects the disk is named once, at the first refusal.
  const std::string named = "floptrax: the disk in drive A: is write-protected by FLOPTRAX_PROTECT_A=1: "
                            "unset it, or set it to 0, to write the disk\n";
  EXPECT_TRUE(outcome.errors.starts_with(named)) << outcome.errors;
  EXPECT_EQ(outcome.errors.find(named, 1), std::string::npos) << outcome.errors;
}

// An empty FLOPTRAX_DISK_A takes the disk out of drive A:, which the first
// disk call, a time-out, says.
TEST_F(FloptraxTest, AnEmptyDiskSettingIsNamedAtTheFirstTimeout) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"GAME.ATR"}, "A", {{"FLOPTRAX_DISK_A", ""}});
  EXPECT_NE(outcome.output.find("(status=80, "), std::string::npos) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("\r\nerror formatting track - aborting!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "floptrax: drive A: has no disk, for FLOPTRAX_DISK_A is set empty: set it to a disk "
                            "file or a floppy drive, or unset it for the default disk file\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WriteProtectedDisk,
    testing::Values(
        ProtectedCase{"Abort", "A", FormatPrompt('A') + "\r\nerror formatting track - aborting!\r\n"},
        ProtectedCase{"Retry, then Abort", "rA",
                      FormatPrompt('R') + FormatPrompt('A') + "\r\nerror formatting track - aborting!\r\n"},
        ProtectedCase{"Ignore throughout", std::string(40 * 19, 'i'), ""}));

TEST_F(FloptraxTest, BreakAtThePromptEndsWithStatus1AndLeavesTheDiskWhole) {
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  // Track 0 is taken through by ignoring its format and its 18 sectors; the
  // break comes while track 1's format error waits for an answer.
  Launch launch = UserLaunch({"GAME.ATR"}, std::string(19, 'I'), {{"FLOPTRAX_PROTECT_A", "1"}});
  launch.close_input = false;
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitForOutput(
      "\b\b\b\b  2%\r\nError formatting track (status=03, disk write-protected)\r\n"
      "on drive A track 1/head 0\r\n(A)bort (R)etry (I)gnore? "));
  process.Signal(SIGINT);
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("break"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the protected disk changed";
  EXPECT_TRUE(testing_support::ReadImdFile(disk_).has_value());
}

}  // namespace
}  // namespace e2e
