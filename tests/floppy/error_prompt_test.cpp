/*
 * Checks the disk error report and the question that follows it: the wording, the keys accepted as
 * an answer and the record kept of ignored errors. Each test sets last_status and the 360k
 * geometry in the module's shared state, then feeds keys through a piped standard input and
 * captures what ReportDiskError prints. Tables of cases drive the tests, one each for places,
 * status codes, keys and ignored tracks. The geometry must be set before a report, because the
 * Atari sector and the track counted are worked out from it.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <ostream>
#include <string>

#include "floppy/error_prompt.h"
#include "floppy/module_state.h"
#include "floppy_fixture.h"
#include "support/standard_streams.h"

namespace {

using floppy::DiskOperation;
using floppy::ErrorChoice;
using floppy::SectorMapping;

constexpr const char* kPrompt = "(A)bort (R)etry (I)gnore? ";

class ErrorPromptTest : public floppy_testing::FloppyTest {
 protected:
  // Runs after the base fixture has reset the module, so the geometry set here is not wiped again.
  ErrorPromptTest() { Use360k(SectorMapping::TrackFirst); }

  // Writes the geometry straight into disk_config without configuring a drive. The drive number is
  // left alone, so it stays at the reset value 0, drive A, unless a test sets it.
  static void Use360k(SectorMapping mapping) {
    floppy::disk_config.tracks_per_side = 40;
    floppy::disk_config.sides = 2;
    floppy::disk_config.sectors_per_track = 18;
    floppy::disk_config.bytes_per_sector = 256;
    floppy::disk_config.sector_mapping = mapping;
  }

  // The report and the answer to `keys`; the output in `text`.
  static ErrorChoice Report(DiskOperation operation, uint8_t sector, uint8_t cylinder,
                            uint8_t head, const std::string& keys, std::string& text) {
    // Both redirections end when this function returns, so the callers' checks print to the real
    // output. The end of `keys` is the end of input for the prompt. The text has to be fetched
    // while the capture is still alive.
    testing_support::PipedStdin input(keys);
    testing_support::CapturedStdout output;
    const ErrorChoice choice = floppy::ReportDiskError(operation, sector, cylinder, head);
    text = output.Text();
    return choice;
  }
};

struct ReportCase {
  const char* name;
  DiskOperation operation;
  uint8_t sector, cylinder, head;
  uint8_t drive;
  SectorMapping mapping;
  uint8_t status;
  const char* expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// Atari sectors follow from the mapping at 18 sectors per track. TrackFirst, cylinder 12, head 0:
// 12 * 18 + 5 = 221. XF551, cylinder 39, head 1: track 79 - 39 = 40 with its IDs reversed, so ID
// 18 is the first and 40 * 18 + 1 = 721. HeadFirst, cylinder 20, head 0: track 20 * 2 = 40, again
// 721. A format concerns the whole track, so its row expects neither sector number.
const ReportCase kReportCases[] = {
    {"WriteOnTrackFirst", DiskOperation::Write, 5, 12, 0, 0, SectorMapping::TrackFirst, 0x04,
     "\r\nError writing sector (status=04, sector not found/read error)\r\n"
     "on drive A sector 5/track 12/head 0 (Atari sector 221)\r\n"},
    {"FormatNamesNoSector", DiskOperation::Format, 0, 12, 0, 0, SectorMapping::TrackFirst, 0x03,
     "\r\nError formatting track (status=03, disk write-protected)\r\n"
     "on drive A track 12/head 0\r\n"},
    {"ReadOnXF551Head1", DiskOperation::Read, 18, 39, 1, 1, SectorMapping::XF551, 0x80,
     "\r\nError reading sector (status=80, timeout)\r\n"
     "on drive B sector 18/track 39/head 1 (Atari sector 721)\r\n"},
    {"VerifyOnHeadFirst", DiskOperation::Verify, 1, 20, 0, 0, SectorMapping::HeadFirst, 0x0A,
     "\r\nError verifying sector (status=0A, bad sector detected)\r\n"
     "on drive A sector 1/track 20/head 0 (Atari sector 721)\r\n"},
};

class DiskErrorReportTest : public ErrorPromptTest,
                            public testing::WithParamInterface<ReportCase> {};

TEST_P(DiskErrorReportTest, ReportsOperationStatusAndPlaceThenPrompts) {
  const ReportCase& c = GetParam();
  // Replaces the TrackFirst mapping set by the constructor; the geometry stays the same.
  Use360k(c.mapping);
  floppy::disk_config.drive = c.drive;
  // The status reaches the report through this module variable and not as an argument.
  floppy::last_status = c.status;
  std::string text;

  EXPECT_EQ(Report(c.operation, c.sector, c.cylinder, c.head, "a", text), ErrorChoice::Abort);

  // Compares the whole output, so nothing may be printed before the report or after the echoed
  // answer. The key is typed in lower case and echoed in upper case.
  EXPECT_EQ(text, std::string(c.expected) + kPrompt + "A\r\n");
  EXPECT_EQ(floppy::last_status, c.status);
}

INSTANTIATE_TEST_SUITE_P(ErrorPrompt, DiskErrorReportTest, testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  uint8_t status;
  const char* shown;  // the status as the report writes it, with its text
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.shown; }

// The last three rows are codes without a text of their own, which must still show their number.
// BBh is different: it has its own entry, "undefined error".
const StatusCase kStatusCases[] = {
    {0x00, "00, successful completion"},
    {0x01, "01, invalid function in AH or invalid parameter"},
    {0x02, "02, address mark not found"},
    {0x03, "03, disk write-protected"},
    {0x04, "04, sector not found/read error"},
    {0x05, "05, reset failed"},
    {0x06, "06, disk changed"},
    {0x07, "07, drive parameter activity failed"},
    {0x08, "08, DMA overrun"},
    {0x09, "09, data boundary error"},
    {0x0A, "0A, bad sector detected"},
    {0x0B, "0B, bad track detected"},
    {0x0C, "0C, unsupported track or invalid media"},
    {0x0D, "0D, invalid number of sectors on format"},
    {0x0E, "0E, control data address mark detected"},
    {0x0F, "0F, DMA arbitration level out of range"},
    {0x10, "10, uncorrectable CRC or ECC error"},
    {0x11, "11, data ECC corrected"},
    {0x20, "20, controller failure"},
    {0x31, "31, no media in drive"},
    {0x32, "32, incorrect drive type stored in CMOS"},
    {0x40, "40, seek failed"},
    {0x80, "80, timeout"},
    {0xAA, "AA, drive not ready"},
    {0xB0, "B0, volume not locked in drive"},
    {0xB1, "B1, volume locked in drive"},
    {0xB2, "B2, volume not removable"},
    {0xB3, "B3, volume in use"},
    {0xB4, "B4, lock count exceeded"},
    {0xB5, "B5, valid eject request failed"},
    {0xB6, "B6, volume present but read protected"},
    {0xBB, "BB, undefined error"},
    {0xCC, "CC, write fault"},
    {0xE0, "E0, status register error"},
    {0xFF, "FF, sense operation failed"},
    {0x12, "12, unknown error"},
    {0x5A, "5A, unknown error"},
    {0xFE, "FE, unknown error"},
};

class StatusTextTest : public ErrorPromptTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTextTest, StatusIsWrittenInHexWithItsText) {
  floppy::last_status = GetParam().status;
  std::string text;

  Report(DiskOperation::Read, 1, 0, 0, "a", text);

  const std::string line = std::string("Error reading sector (status=") + GetParam().shown + ")\r\n";
  // The 2 stands for the CR LF before the line. The place and the prompt that follow are not
  // compared here.
  EXPECT_EQ(text.substr(0, line.size() + 2), "\r\n" + line);
}

// Test names must be unique and may not contain punctuation, so they are built from the two hex
// digits: 5Ah gives "Status5A".
INSTANTIATE_TEST_SUITE_P(ErrorPrompt, StatusTextTest, testing::ValuesIn(kStatusCases),
                         [](const auto& info) {
                           static constexpr char kDigits[] = "0123456789ABCDEF";
                           const uint8_t status = info.param.status;
                           return std::string("Status") + kDigits[status >> 4] +
                                  kDigits[status & 0x0F];
                         });

struct KeyCase {
  const char* name;
  // A std::string and not a character pointer, because some of the inputs contain zero bytes.
  std::string keys;
  ErrorChoice choice;
  const char* after_prompt;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// A zero byte starts an extended key and the byte after it belongs to the same key, so the pair
// rings once. In "x1\r r" four keys ring before r answers. Strings with a zero byte need the
// explicit length, or they would end at that byte. Take care when adding rows: a letter from a to
// f directly after a \x escape would be read as part of its number.
const KeyCase kKeyCases[] = {
    {"LowerA", "a", ErrorChoice::Abort, "A\r\n"},
    {"UpperR", "R", ErrorChoice::Retry, "R\r\n"},
    {"LowerI", "i", ErrorChoice::Ignore, "I\r\n"},
    {"OtherKeysRingTheBell", "x1\r r", ErrorChoice::Retry, "\a\a\a\aR\r\n"},
    {"ExtendedKeyRingsTheBell", std::string("\x00\x48i", 3), ErrorChoice::Ignore, "\aI\r\n"},
    // PgUp's second code is the code of I: it is dropped, not taken as I.
    {"ExtendedSecondCodeIsDropped", std::string("\x00\x49r", 3), ErrorChoice::Retry, "\aR\r\n"},
    {"EndOfInputIsAbort", "", ErrorChoice::Abort, "A\r\n"},
    {"EndOfInputAfterOtherKeysIsAbort", std::string("x\x00\x48", 3), ErrorChoice::Abort,
     "\a\aA\r\n"},
    {"EndOfInputInsideExtendedKeyIsAbort", std::string("\x00", 1), ErrorChoice::Abort, "A\r\n"},
};

class AnswerKeyTest : public ErrorPromptTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(AnswerKeyTest, KeysGiveTheAnswerOnThePromptLine) {
  floppy::last_status = 0x04;
  std::string text;

  EXPECT_EQ(Report(DiskOperation::Write, 5, 12, 0, GetParam().keys, text), GetParam().choice);

  const auto prompt = text.find(kPrompt);
  ASSERT_NE(prompt, std::string::npos) << text;
  // Takes everything after the first prompt to the end, which shows that a wrong key rings the
  // bell without the prompt being written again.
  EXPECT_EQ(text.substr(prompt + std::string(kPrompt).size()), GetParam().after_prompt);
}

INSTANTIATE_TEST_SUITE_P(ErrorPrompt, AnswerKeyTest, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each Ignore is counted with the linear track of the place it was asked
// for; Abort and Retry let nothing pass.
struct IgnoredCase {
  const char* name;
  SectorMapping mapping;
  DiskOperation operation;
  uint8_t sector, cylinder, head;
  uint16_t track;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

// Linear tracks for 40 cylinders and 2 sides: TrackFirst gives 40 + 3 = 43 for head 1, HeadFirst 3
// * 2 + 1 = 7. XF551 counts head 1 backwards, 79 - 39 = 40 and 79 - 0 = 79, while head 0 keeps the
// cylinder number. The format row shows that the track is found without a valid sector.
const IgnoredCase kIgnoredCases[] = {
    {"TrackFirstHead1", SectorMapping::TrackFirst, DiskOperation::Read, 5, 3, 1, 43},
    {"HeadFirstHead1", SectorMapping::HeadFirst, DiskOperation::Write, 5, 3, 1, 7},
    {"XF551Head1", SectorMapping::XF551, DiskOperation::Verify, 18, 39, 1, 40},
    {"XF551Head0", SectorMapping::XF551, DiskOperation::Read, 1, 39, 0, 39},
    {"FormatWithoutSector", SectorMapping::XF551, DiskOperation::Format, 0, 0, 1, 79},
};

class IgnoredErrorTest : public ErrorPromptTest, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredErrorTest, CountsTheErrorAndItsTrack) {
  const IgnoredCase& c = GetParam();
  Use360k(c.mapping);
  std::string text;
  // Retry and Abort come first, while the counters are still zero, so any count they left behind
  // would show.
  EXPECT_EQ(Report(c.operation, c.sector, c.cylinder, c.head, "r", text), ErrorChoice::Retry);
  EXPECT_EQ(Report(c.operation, c.sector, c.cylinder, c.head, "a", text), ErrorChoice::Abort);
  EXPECT_EQ(floppy::ignored_errors, 0u);
  EXPECT_TRUE(floppy::ignored_tracks.none());
  // Ignoring the same place twice, once with each letter case, must count two errors but mark a
  // single track.
  EXPECT_EQ(Report(c.operation, c.sector, c.cylinder, c.head, "i", text), ErrorChoice::Ignore);
  EXPECT_EQ(Report(c.operation, c.sector, c.cylinder, c.head, "I", text), ErrorChoice::Ignore);
  EXPECT_EQ(floppy::ignored_errors, 2u);
  std::bitset<floppy::kMostTracks> expected;
  expected.set(c.track);
  EXPECT_EQ(floppy::ignored_tracks, expected);
}

INSTANTIATE_TEST_SUITE_P(ErrorPrompt, IgnoredErrorTest, testing::ValuesIn(kIgnoredCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
