/*
 * Compares what the console functions write byte for byte. Text for standard output is buffered
 * and read back through CapturedStdout, so that object has to exist before a test's first write.
 * Messages and progress go to standard error, which is caught by gtest or, where a terminal
 * changes the result, by ErrorsOnATerminal.
 */
#include "machine/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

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
  EXPECT_EQ(out.Text(), "part");
}

struct NumberCase {
  uint32_t value;
  // A least width, not a limit: 42 in 3 gets one space in front, while 1234 in 3 keeps its four
  // digits.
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
  // 0x05 and 0x00 are there for the leading zero, 0x80 and 0xFF for values beyond the range of a
  // signed char.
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
  // pread takes its own offset and leaves the file position alone, so the text flushed later still
  // lands at the start of the file.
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

namespace {

// Standard error on a pseudo-terminal of the test's own, raw, for as long
// as it lives; what reached the terminal comes from Text.
class ErrorsOnATerminal {
 public:
  ErrorsOnATerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test. The
    // other side can be opened once grantpt and unlockpt have succeeded.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    // Raw mode turns off output processing, which would otherwise make CR LF of each LF and spoil
    // the comparison.
    termios mode{};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    // Saved before dup2 replaces standard error, so the destructor can put it back.
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    ::close(terminal);
  }
  ~ErrorsOnATerminal() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(master_);
  }
  std::string Text() const {
    // Without O_NONBLOCK the last read would wait for more, as the terminal is still open as
    // standard error; with it the read fails and ends the loop.
    std::string text;
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    char buffer[512];
    for (ssize_t got; (got = ::read(master_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

 private:
  int master_ = -1;
  int saved_ = -1;
};

// On a terminal one line drawn anew, a shorter one blanking what a longer
// one left, ended by the next message; elsewhere a line each.
TEST(ConsoleTest, ProgressIsOneLineOnATerminalAndALineEachElsewhere) {
  const auto report = [] {
    machine::ReportProgress("writing: track 9 of 10");
    machine::ReportProgress("writing: track 10 of 10");
    machine::ReportProgress("reading: 1");
    machine::ReportProblem("done");
  };
  {
    ErrorsOnATerminal terminal;
    report();
    // Each report starts with a carriage return and has no line feed. \"reading: 1\" has 10
    // characters and the report before it 23, so 13 spaces blank the rest; the line feed comes
    // with the problem that follows.
    EXPECT_EQ(terminal.Text(), "\rfloptrax: writing: track 9 of 10\rfloptrax: writing: track 10 of 10"
                               "\rfloptrax: reading: 1             \nfloptrax: done\n");
  }
  // The block above has ended, so standard error is restored and gtest redirects it to a file,
  // which is no terminal.
  testing::internal::CaptureStderr();
  report();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "floptrax: writing: track 9 of 10\nfloptrax: writing: track 10 of 10\nfloptrax: reading: 1\n"
            "floptrax: done\n");
}

}  // namespace
