// The command line as a user types it: usage, refused options, the drive
// type and run mode it picks, and what the program does before any run.
#include <filesystem>
#include <ostream>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

const std::string kType0 = SelectedType(kDriveTypes[0]);
const std::string kMissing = "file \"DISK.ATR\" does not exist!\r\n";

// What --help says after the usage text, of the disks given.
std::string HelpAfterUsage(const std::string& disk_a, const std::string& disk_b) {
  return "\r\ndisks of this run:\r\n"
         "    A: " + disk_a + "\r\n"
         "    B: " + disk_b + "\r\n"
         "with -r:\r\n"
         "    --detect : take the type from the disk file instead of -fX\r\n"
         "    --report=FILE : write a JSON report of the read: the image's checksums,\r\n"
         "          every sector not read at once, the files on damaged sectors\r\n"
         "settings (environment):\r\n"
         "    FLOPTRAX_DRIVE_A/B=360k|1.2M|720k|1.44M|2.88M|none : the kind of drive\r\n"
         "    FLOPTRAX_DISK_A/B=PATH : the disk, an ImageDisk (.imd) file or a floppy\r\n"
         "          drive such as /dev/fd0; greaseweazle[:DRIVE][@DEVICE] for a drive on a\r\n"
         "          Greaseweazle adapter; empty for no disk\r\n"
         "    FLOPTRAX_DENSEL_A/B=L|H|none : the density select of a Greaseweazle drive\r\n"
         "    FLOPTRAX_PROTECT_A/B=1 : write-protect the disk\r\n"
         "more: man floptrax\r\n";
}
// The test's disk in A:, the default disk file in B:, neither made yet.
const std::string kHelp = HelpAfterUsage("~/drive-a.imd (not made yet) in a 1.2M drive",
                                         "~/data/floptrax/drive-b.imd (not made yet) in a 1.44M drive");

// Reading a blank disk stops at its first sector; A gives up.
std::string BlankDiskAborted(char drive) {
  return "Reading: \"DISK.ATR\"\r\n  0%" +
         SectorErrorPrompt("reading", "02, address mark not found", drive, {0, 0, 1}, 1, 'A') +
         "\r\nerror reading track - aborting!\r\n";
}

struct CommandCase {
  const char* what;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> settings;
  std::string keys;
  std::string output;  // after the banner
  int exit_status;     // 2: the command line was wrong; 1: the run did not do its job
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

class CommandLine : public FloptraxTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLine, WritesExactlyThis) {
  const CommandCase& c = GetParam();
  const Outcome outcome = Run(c.arguments, c.keys, c.settings);
  EXPECT_EQ(outcome.output, kBanner + c.output) << c.what;
  EXPECT_EQ(outcome.exit_status, c.exit_status) << c.what;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "DISK.ATR")) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        CommandCase{"no arguments", {}, {}, "", kUsage, 2},
        CommandCase{"--help", {"--help"}, {}, "", kUsage + kHelp, 0},
        CommandCase{"--help with no disk and no drive",
                    {"--help"}, {{"FLOPTRAX_DISK_A", ""}, {"FLOPTRAX_DRIVE_B", "none"}}, "",
                    kUsage + HelpAfterUsage("no disk in a 1.2M drive", "none (set to none)"), 0},
        CommandCase{"--help beside a file name", {"--help", "DISK.ATR"}, {}, "",
                    "invalid option \"--help\"\r\n\r\n" + kUsage, 2},
        CommandCase{"--version beside a file name", {"DISK.ATR", "--version"}, {}, "",
                    "invalid option \"--version\"\r\n\r\n" + kUsage, 2},
        CommandCase{"--HELP", {"--HELP"}, {}, "", "invalid option \"--HELP\"\r\n\r\n" + kUsage, 2},
        CommandCase{"unknown letter", {"-x", "DISK.ATR"}, {}, "", "invalid option \"-x\"\r\n\r\n" + kUsage, 2},
        CommandCase{"type 9", {"-f9", "DISK.ATR"}, {}, "", "invalid drive type \"9\"\r\n\r\n" + kUsage, 2},
        CommandCase{"no file name", {"-d", "-r"}, {}, "", "\r\n" + kUsage, 2},
        CommandCase{"a comma splits an argument",
                    {"A.ATR,B.ATR"}, {}, "", "\r\n" + kUsage, 2},
        CommandCase{"type +8 in a 1.44M drive", {"-f+8", "DISK.ATR"}, {{"FLOPTRAX_DRIVE_A", "1.44M"}}, "",
                    SelectedType(kDriveTypes[8]) + kMissing, 1},
        CommandCase{"type 8 in a 1.2M drive", {"-f8", "DISK.ATR"}, {}, "",
                    SelectedType(kDriveTypes[8]) +
                        "The selected atari disk drive type is not compatible with\r\n"
                        "your floppy drive!\r\n", 1},
        CommandCase{"type 3 in a 720k drive", {"-f03", "-r", "DISK.ATR"}, {{"FLOPTRAX_DRIVE_A", "720k"}}, "",
                    SelectedType(kDriveTypes[3]) +
                        "The selected atari disk drive type is not compatible with\r\n"
                        "your floppy drive!\r\n", 1},
        CommandCase{"-n before -r reads", {"-n", "-r", "DISK.ATR"}, {}, "A", kType0 + BlankDiskAborted('A'), 1},
        CommandCase{"-r before -n reads", {"-r", "-n", "DISK.ATR"}, {}, "A", kType0 + BlankDiskAborted('A'), 1},
        CommandCase{"comma-separated words, drive B", {"-b,-r,DISK.ATR"},
                    {{"FLOPTRAX_DRIVE_B", "1.2M"}, {"FLOPTRAX_DISK_B", "b.imd"}}, "a", kType0 + BlankDiskAborted('B'), 1}));

// A wrong command line gets, beside the usage text, its reason on standard
// error: the arguments reach it as the shell split them, commas and all.
TEST_F(FloptraxTest, AWrongCommandLineSaysWhyOnStandardError) {
  const struct {
    std::vector<std::string> arguments;
    std::string errors;
  } cases[] = {
      {{"a,b.atr"}, "floptrax: a,b.atr holds a comma, which separates words as a blank does, so b.atr "
                    "was taken as a second file name; a file name with a comma cannot be given: "
                    "rename the file\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.arguments);
    EXPECT_TRUE(outcome.output.ends_with(kUsage)) << outcome.output;
    EXPECT_EQ(outcome.errors, c.errors);
    EXPECT_EQ(outcome.exit_status, 2);
  }
}

// The version alone, without the banner: one line for scripts to read.
TEST_F(FloptraxTest, VersionIsOneLine) {
  const Outcome outcome = Run({"--version"});
  EXPECT_EQ(outcome.output, "floptrax " FLOPTRAX_VERSION "\r\n");
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
}

// A refused setting ends every run with status 2 and nothing on standard
// output, but --version and --help still answer: --help with the settings
// alone, since the disks of the run cannot be told.
TEST_F(FloptraxTest, ARefusedSettingLeavesHelpAndVersionAnswering) {
  const std::map<std::string, std::string> refused = {{"FLOPTRAX_DRIVE_B", "3.5"}};
  const std::string why =
      "floptrax: FLOPTRAX_DRIVE_B=\"3.5\" is not accepted; it takes 360k, 1.2M, 720k, 1.44M, "
      "2.88M, none or a drive-type code from 0 to 15\n";
  const Outcome run = Run({"DISK.ATR"}, "", refused);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, why);
  EXPECT_EQ(run.exit_status, 2);

  const Outcome version = Run({"--version"}, "", refused);
  EXPECT_EQ(version.output, "floptrax " FLOPTRAX_VERSION "\r\n");
  EXPECT_EQ(version.errors, "");
  EXPECT_EQ(version.exit_status, 0);

  const Outcome help = Run({"--help"}, "", refused);
  const std::string all = HelpAfterUsage("", "");
  EXPECT_EQ(help.output, kBanner + kUsage + "\r\n" + all.substr(all.find("settings (environment)")));
  EXPECT_EQ(help.errors, why);
  EXPECT_EQ(help.exit_status, 0);
}

// A name as the shell hands it over, blanks and all, is written from and read
// into; commas still separate words.
struct BlankNameCase {
  const char* what;
  std::vector<std::string> write;  // the arguments of the write run
  std::string name;                // the image they name
  std::string copy;                // read back into this name
};

void PrintTo(const BlankNameCase& c, std::ostream* os) { *os << c.what; }

class NamesWithBlanks : public FloptraxTest, public testing::WithParamInterface<BlankNameCase> {};

TEST_P(NamesWithBlanks, AreUsedWhole) {
  const BlankNameCase& c = GetParam();
  const Bytes image = MakeImage(720, true);
  std::filesystem::create_directories((folder_ / c.name).parent_path());
  WriteBytes(folder_ / c.name, image);
  const Outcome written = Run(c.write);
  EXPECT_EQ(written.output, kBanner + kType0 + "Writing with verify: " + Quoted(c.name) + "\r\n" +
                                Counter(40, 40) + "\r\n\r\nsuccessfully wrote disk!\r\n");
  EXPECT_EQ(written.exit_status, 0);
  const Outcome read = Run({"-r", c.copy});
  EXPECT_TRUE(read.output.ends_with("successfully created image!\r\n")) << read.output;
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_TRUE(ReadBytes(folder_ / c.copy) == image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamesWithBlanks,
    testing::Values(
        BlankNameCase{"blanks in the folder and the file", {"my games/Star Raiders.atr"},
                      "my games/Star Raiders.atr", "my games/Star Raiders copy.atr"},
        BlankNameCase{"blanks at both ends", {"  GAME.ATR "}, "  GAME.ATR ", " COPY.ATR  "},
        BlankNameCase{"a tab", {"Star\tRaiders.atr"}, "Star\tRaiders.atr", "copy\t.atr"},
        BlankNameCase{"options before it, separated by commas", {"-f0,Star Raiders.atr"},
                      "Star Raiders.atr", "Star Raiders copy.atr"}));

// Pairs of command lines that must act exactly alike.
struct SameAs {
  std::vector<std::string> arguments;
  std::vector<std::string> equivalent;
};

void PrintTo(const SameAs& c, std::ostream* os) {
  for (const std::string& word : c.arguments) *os << word << ' ';
  *os << "as";
  for (const std::string& word : c.equivalent) *os << ' ' << word;
}

class CommandLineEquivalence : public FloptraxTest, public testing::WithParamInterface<SameAs> {};

TEST_P(CommandLineEquivalence, GivesTheSameOutput) {
  const Outcome first = Run(GetParam().arguments, "A");
  const Outcome second = Run(GetParam().equivalent, "A");
  EXPECT_EQ(first.output, second.output);
  EXPECT_EQ(first.exit_status, 1);  // Abort on the blank disk
  EXPECT_EQ(second.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineEquivalence,
                         testing::Values(SameAs{{"-B", "-D", "-R", "DISK.ATR"}, {"-b", "-d", "-r", "DISK.ATR"}},
                                         SameAs{{"-d", "-d", "-d", "DISK.ATR"}, {"-d", "-d", "DISK.ATR"}},
                                         SameAs{{"-b", "-b", "DISK.ATR"}, {"-b", "DISK.ATR"}}));

TEST_F(FloptraxTest, DebugLevelsAddTheirOwnOutput) {
  const std::string quiet = Run({"DISK.ATR"}).output;
  const std::string level1 = Run({"-d", "DISK.ATR"}).output;
  const std::string level2 = Run({"-D", "-d", "DISK.ATR"}).output;
  const std::string report = "disk controller configuration:\r\n";
  EXPECT_EQ(quiet, kBanner + kType0 + kMissing);
  ASSERT_TRUE(level1.starts_with(kBanner));
  ASSERT_TRUE(level1.ends_with(kMissing));
  EXPECT_NE(level1.find(kType0), std::string::npos);
  EXPECT_GT(level1.size(), quiet.size()) << "level 1 shows the drive's own lines";
  EXPECT_EQ(level1.find(report), std::string::npos);
  const std::size_t at = level2.find(report);
  ASSERT_NE(at, std::string::npos);
  // The report, an empty line, then the run.
  EXPECT_NE(level2.find(" \r\n\r\n" + kMissing, at), std::string::npos);
}

}  // namespace
}  // namespace e2e
