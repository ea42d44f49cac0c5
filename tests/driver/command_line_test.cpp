/*
 * Tests how the words of a command line become the global run_settings, or are refused. An
 * accepted line fills the settings and prints nothing in the table of plain options; a refused one
 * writes a short message and the usage text to standard output, and a one-line reason to standard
 * error. The tables treat these two outputs separately, one checking the exact standard output and
 * another the exact reason. No fixture clears run_settings, so the tests rely on ReadCommandLine
 * starting afresh at each call. The last test ties the accepted type numbers to the drive type
 * table.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/command_line.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "support/standard_streams.h"
#include "support/usage_text.h"

namespace driver {
namespace {

// Captures what WriteUsage prints, so that the refusal tests compare against the program's own
// text; the test below is what pins that text down.
std::string UsageText() {
  testing_support::CapturedStdout out;
  WriteUsage();
  return out.Text();
}

TEST(UsageText, IsTheTwelveLinesWithInchSigns) {
  EXPECT_EQ(UsageText(), testing_support::kUsageText);
}

// One accepted command line and the settings it must leave. There is no field for verbose, as the
// test derives it from debug_level.
struct Accepted {
  std::vector<std::string> words;
  std::string name;
  bool drive_b;
  uint16_t debug_level;
  RunMode mode;
  floppy::AtariDriveType type;
};

// The words as typed, each in double quotes.
void PrintWords(const std::vector<std::string>& words, std::ostream* os) {
  const char* separator = "";
  // The exchange returns the empty string for the first word and a blank from then on, so the
  // words -b and x print as "-b" "x" without a blank at either end.
  for (const std::string& word : words) *os << std::exchange(separator, " ") << '"' << word << '"';
}
void PrintTo(const Accepted& c, std::ostream* os) { PrintWords(c.words, os); }

class CommandLineAccepts : public testing::TestWithParam<Accepted> {};

// A plain TEST may share its name with the parameterised suite, whose rows are registered under
// the prefix Table/. The calls follow one another on the same settings: the report name of the
// first must be gone after the second. -f0 picks the type that is also the default, so type_given
// is what tells a typed 0 from no option at all.
TEST(CommandLineAccepts, TheReportOfAReadRunAndWhetherTheTypeWasGiven) {
  testing_support::CapturedStdout out;
  ASSERT_TRUE(ReadCommandLine({"--report=READ.JSON", "-r", "DISK.ATR"}));
  EXPECT_EQ(run_settings.report_file_name, "READ.JSON");
  EXPECT_FALSE(run_settings.type_given);
  EXPECT_FALSE(run_settings.detect);
  ASSERT_TRUE(ReadCommandLine({"-r", "-f0", "DISK.ATR"}));
  EXPECT_EQ(run_settings.report_file_name, "");
  EXPECT_TRUE(run_settings.type_given);
  ASSERT_TRUE(ReadCommandLine({"DISK.ATR", "--detect", "-r"}));
  EXPECT_TRUE(run_settings.detect);
}

// The rows run one after the other on the same global, so a debug level or drive B left over from
// an earlier row would show here.
TEST_P(CommandLineAccepts, FillsTheRunSettings) {
  const Accepted& c = GetParam();
  testing_support::CapturedStdout out;
  ASSERT_TRUE(ReadCommandLine(c.words));
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(run_settings.image_file_name, c.name);
  EXPECT_TRUE(run_settings.file_name_given);
  EXPECT_EQ(run_settings.use_drive_b, c.drive_b);
  EXPECT_EQ(run_settings.debug_level, c.debug_level);
  EXPECT_EQ(run_settings.verbose, c.debug_level >= 1);
  EXPECT_EQ(run_settings.run_mode, c.mode);
  EXPECT_EQ(run_settings.drive_type, c.type);
}

// The rows fix these rules: the file name keeps its case while option letters ignore it; -d counts
// up to 2 and stays there; -r wins over -n in either order; of several -f the last one counts;
// options may follow the file name. The type is read as a number with an optional sign and leading
// zeros, so +3 and 03 are both 3, and -0 is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineAccepts,
    testing::Values(
        Accepted{{"Game.Atr"}, "Game.Atr", false, 0, RunMode::WriteVerify, 0},
        Accepted{{"-b", "-d", "-r", "DISK.ATR"}, "DISK.ATR", true, 1, RunMode::CreateImage, 0},
        Accepted{{"-B", "-D", "-R", "DISK.ATR"}, "DISK.ATR", true, 1, RunMode::CreateImage, 0},
        Accepted{{"-b", "-b", "x"}, "x", true, 0, RunMode::WriteVerify, 0},
        Accepted{{"-d", "-d", "x"}, "x", false, 2, RunMode::WriteVerify, 0},
        Accepted{{"-d", "-d", "-d", "-D", "x"}, "x", false, 2, RunMode::WriteVerify, 0},
        Accepted{{"-n", "x"}, "x", false, 0, RunMode::WriteNoVerify, 0},
        Accepted{{"-N", "-n", "x"}, "x", false, 0, RunMode::WriteNoVerify, 0},
        Accepted{{"-n", "-r", "x"}, "x", false, 0, RunMode::CreateImage, 0},
        Accepted{{"-r", "-n", "x"}, "x", false, 0, RunMode::CreateImage, 0},
        Accepted{{"-f+3", "x"}, "x", false, 0, RunMode::WriteVerify, 3},
        Accepted{{"-f03", "x"}, "x", false, 0, RunMode::WriteVerify, 3},
        Accepted{{"-F8", "x"}, "x", false, 0, RunMode::WriteVerify, 8},
        Accepted{{"-f+8", "x"}, "x", false, 0, RunMode::WriteVerify, 8},
        Accepted{{"-f-0", "x"}, "x", false, 0, RunMode::WriteVerify, 0},
        Accepted{{"-f0000000000000000000000000007", "x"}, "x", false, 0, RunMode::WriteVerify, 7},
        Accepted{{"DISK.ATR", "-f3", "-f1"}, "DISK.ATR", false, 0, RunMode::WriteVerify, 1}));

struct Refused {
  std::vector<std::string> words;
  std::string message;  // the lines before the usage text
};

void PrintTo(const Refused& c, std::ostream* os) { PrintWords(c.words, os); }

class CommandLineRefuses : public testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefuses, WritesItsMessageAndTheUsage) {
  const Refused& c = GetParam();
  // Fetched before out begins to capture, so this copy of the usage text is not part of the output
  // under test.
  const std::string usage = UsageText();
  testing_support::CapturedStdout out;
  EXPECT_FALSE(ReadCommandLine(c.words));
  EXPECT_EQ(out.Text(), c.message + usage);
}

// A bare -f is an invalid option, while -f with something unusable behind it is an invalid drive
// type, quoted as typed, blank or sign included. Twenty nines exceed a 64-bit number and must be
// refused rather than wrap round to a valid type. A missing or second file name gives just an
// empty line before the usage. In the row A.ATR B.ATR -x, the second name is refused before -x is
// looked at, or the message would name that option.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineRefuses,
    testing::Values(
        Refused{{"-"}, "invalid option \"-\"\r\n\r\n"},
        Refused{{"--"}, "invalid option \"--\"\r\n\r\n"},
        Refused{{"-x", "a"}, "invalid option \"-x\"\r\n\r\n"},
        Refused{{"-bd", "a"}, "invalid option \"-bd\"\r\n\r\n"},
        Refused{{"-rr", "a"}, "invalid option \"-rr\"\r\n\r\n"},
        Refused{{"-f"}, "invalid option \"-f\"\r\n\r\n"},
        Refused{{"-\xe4", "a"}, "invalid option \"-\xe4\"\r\n\r\n"},
        Refused{{"-f9", "a"}, "invalid drive type \"9\"\r\n\r\n"},
        Refused{{"-f-1", "a"}, "invalid drive type \"-1\"\r\n\r\n"},
        Refused{{"-fA"}, "invalid drive type \"A\"\r\n\r\n"},
        Refused{{"-f3x"}, "invalid drive type \"3x\"\r\n\r\n"},
        Refused{{"-f+"}, "invalid drive type \"+\"\r\n\r\n"},
        Refused{{"-f 3"}, "invalid drive type \" 3\"\r\n\r\n"},
        Refused{{"-f99999999999999999999"}, "invalid drive type \"99999999999999999999\"\r\n\r\n"},
        Refused{{"-d"}, "\r\n"},
        Refused{{"A.ATR", "B.ATR", "-x"}, "\r\n"},
        Refused{{"-f1", "A.ATR", "-f9"}, "invalid drive type \"9\"\r\n\r\n"}));

// Each refusal says on standard error, in one line, what was wrong and what
// to type instead.
struct Reason {
  // A comma inside an argument still splits it later: "a,b.atr" is one argument here but two words
  // to the parser.
  std::vector<std::string> arguments;  // as the shell hands them over
  std::string reason;
};

void PrintTo(const Reason& c, std::ostream* os) { PrintWords(c.arguments, os); }

class CommandLineReasons : public testing::TestWithParam<Reason> {};

TEST_P(CommandLineReasons, NameTheFix) {
  testing_support::CapturedStdout out;
  // Standard error is captured apart from standard output, and fetching the text ends the capture.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ReadCommandLine(GetParam().arguments));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "floptrax: " + GetParam().reason + "\n");
  // Just the end is compared, since the message in front of the usage text is the concern of the
  // table above.
  EXPECT_TRUE(out.Text().ends_with(UsageText()));
}

// The reason depends on the neighbouring words as well as the faulty one. A bare -f followed by 1
// is told to join the two, but followed by a file name it is told the range of types. No file name
// at all gives one text with -r and another without. --detect and --report need -r beside them,
// and --detect excludes -f. A report named like the image is refused, as both would be the same
// file.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineReasons,
    testing::Values(
        Reason{{"a,b.atr"}, "a,b.atr holds a comma, which separates words as a blank does, so b.atr was "
                            "taken as a second file name; a file name with a comma cannot be given: "
                            "rename the file"},
        Reason{{"-f1,a,b.atr"}, "-f1,a,b.atr holds a comma, which separates words as a blank does, so "
                                "b.atr was taken as a second file name; a file name with a comma "
                                "cannot be given: rename the file"},
        Reason{{"A.ATR", "B.ATR"}, "A.ATR and B.ATR are two file names; floptrax takes one image a run "
                                   "(a name with blanks goes in quotes)"},
        Reason{{"-r"}, "-r needs the name of the image to make: floptrax -r GAME.ATR"},
        Reason{{"-d", "-n"}, "no image file named: floptrax GAME.ATR writes GAME.ATR to the disk, "
                             "floptrax -r GAME.ATR reads the disk into it"},
        Reason{{"-f", "1", "GAME.ATR"}, "the drive type follows -f without a blank: -f1"},
        Reason{{"-f", "GAME.ATR"}, "-f needs its drive type, 0 to 8, right after the f: -f0 to -f8"},
        Reason{{"-f9", "GAME.ATR"}, "the drive types are 0 to 8, as -f0 to -f8; the usage text lists them"},
        Reason{{"-h"}, "-h is no option; floptrax --help shows the usage text, and the options are -b, -d, "
                       "-fX, -n and -r"},
        Reason{{"--read", "GAME.ATR"}, "--read is no option: floptrax takes no long options but --help, "
                                       "--version, --detect and --report=FILE; -r is the option meant, the "
                                       "options are -b, -d, -fX, -n and -r (floptrax --help)"},
        Reason{{"-r", "--detect", "-f7", "GAME.ATR"},
               "--detect and -f both choose the type: give one of them, as in floptrax -r --detect GAME.ATR"},
        Reason{{"--detect", "GAME.ATR"}, "--detect tells the type of a disk to read: floptrax -r --detect GAME.ATR"},
        Reason{{"-r", "--report", "GAME.ATR"},
               "--report takes the report's file name after =, as in --report=GAME.JSON"},
        Reason{{"-r", "--report=", "GAME.ATR"},
               "--report needs the report's file name after =, as in --report=GAME.JSON"},
        Reason{{"--report=GAME.JSON", "GAME.ATR"},
               "--report tells of a read run: floptrax -r --report=GAME.JSON GAME.ATR"},
        Reason{{"-r", "--report=GAME.ATR", "GAME.ATR"},
               "--report=GAME.ATR names the image itself; the report needs a file of its own, as in "
               "--report=GAME.JSON"},
        Reason{{"--help", "GAME.ATR"}, "--help stands alone on the command line: floptrax --help"},
        Reason{{"--", "-x.atr"}, "-- does not end the options here; a file name that begins with - is "
                                 "given with its folder, as in ./-x.atr"},
        Reason{{"-x.atr"}, "-x.atr is taken as an option, for it begins with -; a file name that begins "
                           "with - is given with its folder, as in ./-x.atr"},
        Reason{{"-"}, "- alone is no option; name the ATR image file, as in floptrax GAME.ATR"},
        Reason{{"-x", "a"}, "-x is no option; the options are -b, -d, -fX, -n and -r (floptrax --help)"},
        Reason{{"-bd", "a"}, "options are not joined: each is a word of its own, as in -b -d"},
        Reason{{"-r2", "a"}, "-r takes nothing after its letter"}));

// Whatever number the command line takes is a type the run can name and set
// up; the first number beyond the table is refused.
TEST(CommandLineDriveTypes, AreTheTypesOfTheTable) {
  const floppy::AtariDriveType count = floppy::AtariDriveTypeCount();
  for (floppy::AtariDriveType type = 0; type < count; ++type) {
    testing_support::CapturedStdout out;
    // The name x is needed: without a file name the line would be refused whatever its type.
    ASSERT_TRUE(ReadCommandLine({"-f" + std::to_string(type), "x"}));
    EXPECT_EQ(run_settings.drive_type, type);
    // The braces make an int of the type, so a failure prints a number and not a character, should
    // the type be as narrow as one.
    EXPECT_FALSE(floppy::AtariDriveName(type).empty()) << int{type};
  }
  testing_support::CapturedStdout out;
  // The count is itself the first number beyond the table, since types start at 0. A type added to
  // the table without the parser accepting it fails in the loop; a parser that accepts more than
  // the table holds fails here.
  EXPECT_FALSE(ReadCommandLine({"-f" + std::to_string(count), "x"}));
  EXPECT_TRUE(out.Text().starts_with("invalid drive type")) << out.Text();
}

}  // namespace
}  // namespace driver
