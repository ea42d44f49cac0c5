/*
 * Checks the exact bytes that the console functions put on standard output: line endings, number
 * and hex formats, control codes and buffering. CapturedStdout takes the place of standard output
 * from its construction on, and its Text() flushes the console before handing back what arrived.
 * Messages for standard error are captured apart, since their lines end differently.
 */
#include "machine/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/standard_streams.h"

namespace {

using testing_support::CapturedStdout;

TEST(ConsoleTest, LinesEndInCarriageReturnAndLineFeed) {
  CapturedStdout out;
  machine::WriteLine("first");
  machine::WriteLine();
  machine::WriteText("part");
  machine::WriteChar('!');
  machine::WriteLine();
  EXPECT_EQ(out.Text(), "first\r\n\r\npart!\r\n");
}

// The program's own messages are Linux lines, LF alone, whatever standard
// output ends its lines with.
TEST(ConsoleTest, MessagesOnStandardErrorEndInLineFeedAlone) {
  CapturedStdout out;
  testing::internal::CaptureStderr();
  machine::WriteText("part");
  machine::ReportProblem("the first");
  machine::ReportProblem("the second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "floptrax: the first\nfloptrax: the second\n");
  // The reports add nothing to standard output, not even a line end after the unfinished text.
  EXPECT_EQ(out.Text(), "part");
}

// The width is a minimum: 42 in 3 gets one blank, while 1234 in 3 keeps all four digits.
struct NumberCase {
  uint32_t value;
  unsigned width;
  const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.value << " in " << c.width; }

class ConsoleNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ConsoleNumberTest, IsRightAlignedInItsWidth) {
  CapturedStdout out;
  machine::WriteNumber(GetParam().value, GetParam().width);
  EXPECT_EQ(out.Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ConsoleNumberTest,
                         testing::Values(NumberCase{0, 3, "  0"}, NumberCase{42, 3, " 42"},
                                         NumberCase{100, 3, "100"}, NumberCase{1234, 3, "1234"},
                                         NumberCase{7, 0, "7"},
                                         NumberCase{4294967295u, 0, "4294967295"},
                                         NumberCase{4294967295u, 12, "  4294967295"}));

TEST(ConsoleTest, HexBytesHaveTwoUpperCaseDigits) {
  CapturedStdout out;
  // 0x05 and 0x00 show that a leading zero is kept.
  for (const uint8_t value : {0x0A, 0x80, 0xFF, 0x05, 0x00}) {
    machine::WriteHexByte(value);
    machine::WriteChar(' ');
  }
  EXPECT_EQ(out.Text(), "0A 80 FF 05 00 ");
}

TEST(ConsoleTest, BellAndBackspaceAreTheirControlCodes) {
  CapturedStdout out;
  machine::RingBell();
  machine::WriteBackspace();
  EXPECT_EQ(out.Text(), "\x07\x08");
}

TEST(ConsoleTest, OutputWaitsForTheFlush) {
  CapturedStdout out;
  machine::WriteText("held back");
  std::string before;
  // The read must come before FlushConsole. As pread takes its own offset, it does not move the
  // position at which the held text lands later.
  char chunk[64];
  // Read the file behind standard output directly, without Text()'s flush.
  const ssize_t got = ::pread(STDOUT_FILENO, chunk, sizeof chunk, 0);
  if (got > 0) before.assign(chunk, static_cast<std::size_t>(got));
  EXPECT_EQ(before, "");
  machine::FlushConsole();
  EXPECT_EQ(out.Text(), "held back");
}

TEST(ConsoleTest, LongOutputIsKeptWholeAndInOrder) {
  CapturedStdout out;
  std::string expected;
  for (int line = 0; line < 2000; ++line) {
    machine::WriteNumber(static_cast<uint32_t>(line), 5);
    machine::WriteLine();
    expected += std::string(5 - std::to_string(line).size(), ' ') + std::to_string(line) + "\r\n";
  }
  EXPECT_EQ(out.Text(), expected);
}

}  // namespace
