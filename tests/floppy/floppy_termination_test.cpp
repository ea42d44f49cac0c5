// Every end of the program puts vector 1Eh back. Each case runs a program of
// its own in a child process and ends it one way; the child's first
// termination procedure, which FloppyTermination passes on to, reports the
// vector through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/module_state.h"
#include "floppy/parameter_table.h"
#include "floppy_fixture.h"
#include "machine/break_handling.h"
#include "machine/console.h"
#include "machine/real_mode_memory.h"
#include "machine/termination.h"
#include "support/break_signals.h"
#include "support/recording_bios.h"

namespace {

using machine::FarPointer;

enum class Ending { Normal, Halt, Break };

struct EndingCase {
  const char* name;
  Ending ending;
  // What the vector holds before InitFloppy runs, and so what it must hold again at the end.
  FarPointer vector_at_start;
  int exit_status;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// Tags in the report pipe. The first is sent once the drive is configured, the second opens the
// five-byte record written at termination.
constexpr char kReady = 'R';
constexpr char kTerminated = 'T';

// A global because a termination procedure takes no arguments.
int report_pipe = -1;

void WriteAll(int fd, const void* bytes, std::size_t count) {
  // A short or failed write leaves through _exit, which skips the termination procedures; status
  // 99 matches no expected exit status.
  if (::write(fd, bytes, count) != static_cast<ssize_t>(count)) ::_exit(99);
}

// Installed before the floppy module's own procedure, so it runs after that one has restored the
// vector. The record is the tag, then offset and segment, each low byte first: offset 0010h and
// segment 5000h become 10 00 00 50 after the tag.
void ReportVector() {
  const FarPointer vector = machine::ReadVector(machine::kDisketteParameterVector);
  const uint8_t record[5] = {static_cast<uint8_t>(kTerminated), machine::LowByte(vector.offset),
                             machine::HighByte(vector.offset), machine::LowByte(vector.segment),
                             machine::HighByte(vector.segment)};
  WriteAll(report_pipe, record, sizeof record);
}

// Order matters here. The reporting procedure and the start value of the vector must be in place
// before InitFloppy, which saves both for FloppyTermination to use later.
[[noreturn]] void RunChild(const EndingCase& c, int report, int output) {
  report_pipe = report;
  ::dup2(output, STDOUT_FILENO);
  const int null_device = ::open("/dev/null", O_WRONLY);
  ::dup2(null_device, STDERR_FILENO);
  machine::StartBreakHandling();
  machine::InstallTermination(ReportVector);
  machine::WriteVector(machine::kDisketteParameterVector, c.vector_at_start);

  static testing_support::RecordingBios bios;
  bios.SetDriveParameters(4);
  floppy::InitFloppy();
  floppy::SetErrorPrompt(true);
  floppy::InitDriveA();
  // The driver ends the run when the type cannot be configured.
  if (!floppy::ConfigureDrive(c.ending == Ending::Halt ? 9 : 3)) machine::Halt(1);
  // Sent after ConfigureDrive, so a parent that has read this byte knows the module is fully set
  // up. The Halt case has ended before this point and never sends it.
  WriteAll(report, &kReady, 1);
  if (c.ending == Ending::Break) {
    // Waits for the break without a clock: the descriptor becomes readable
    // when it arrives, and CheckBreak then ends the program.
    for (;;) {
      // The wait has no timeout. If poll returns early, CheckBreak finds no break and the loop
      // waits again.
      pollfd wait{machine::BreakDescriptor(), POLLIN, 0};
      ::poll(&wait, 1, -1);
      machine::CheckBreak();
    }
  }
  machine::Halt(0);
}

std::string ReadToEnd(int fd) {
  std::string text;
  char chunk[256];
  ssize_t got;
  // Ends when every write end of the pipe is closed, so the parent must close its own copies
  // before calling this, or it would wait forever.
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// Ends a child the test did not reap, so that none is left waiting for a
// break after a failed assertion.
struct UnreapedChild {
  pid_t pid;
  ~UnreapedChild() {
    // The guard matters: kill with a pid of -1 would signal every process the user may signal.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class FloppyTerminationTest : public floppy_testing::FloppyTest,
                              public testing::WithParamInterface<EndingCase> {};

TEST_P(FloppyTerminationTest, VectorHoldsItsStartValueAfterTheEnd) {
  const EndingCase& c = GetParam();
  int report[2];
  int output[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(output), 0);
  // Both buffers are emptied before the fork. Otherwise the child would inherit the pending text
  // and write it into the output pipe, where it would spoil the comparison of `printed`.
  machine::FlushConsole();
  std::fflush(stdout);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_support::DefaultBreakSignals();
    ::close(report[0]);
    ::close(output[0]);
    RunChild(c, report[1], output[1]);
  }
  // Declared straight after the fork, so that a failing ASSERT from here on still ends the child.
  UnreapedChild unreaped{child};
  ::close(report[1]);
  ::close(output[1]);

  std::string reported;
  if (c.ending == Ending::Break) {
    // The break is sent only after the ready byte has arrived, so it hits a configured drive. The
    // byte is put back into `reported`, which lets the checks below treat all endings alike.
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ASSERT_EQ(ready, kReady);
    reported += ready;
    ::kill(child, SIGINT);
  }
  reported += ReadToEnd(report[0]);
  const std::string printed = ReadToEnd(output[0]);
  ::close(report[0]);
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child has been reaped, so its pid may be reused and must not be signalled any more.
  unreaped.pid = -1;

  // A break too must lead to a regular exit; a child killed by the signal would have skipped
  // termination.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
  EXPECT_EQ(printed, c.ending == Ending::Halt ? "unsupported floppy type!\r\n" : "");

  const std::string ready = c.ending == Ending::Halt ? "" : std::string(1, kReady);
  // Six bytes for Normal and Break, five for Halt, which sends no ready byte. A second termination
  // would add another record.
  ASSERT_EQ(reported.size(), ready.size() + 5) << "termination must run exactly once";
  EXPECT_EQ(reported.substr(0, ready.size()), ready);
  const std::string record = reported.substr(ready.size());
  EXPECT_EQ(record[0], kTerminated);
  // Goes through uint8_t because char may be signed: a byte of 80h or more would otherwise extend
  // its sign into the other half of the word.
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(record[i]); };
  const FarPointer vector{static_cast<uint16_t>(byte(1) | byte(2) << 8),
                          static_cast<uint16_t>(byte(3) | byte(4) << 8)};
  EXPECT_EQ(vector, c.vector_at_start);
}

// The rows with a null vector show that zero is a value to be restored like any other and not a
// sign that nothing was saved.
INSTANTIATE_TEST_SUITE_P(
    Endings, FloppyTerminationTest,
    testing::Values(
        EndingCase{"NormalEnd", Ending::Normal, machine::kBiosDisketteParameterTable, 0},
        EndingCase{"HaltOnUnsupportedType", Ending::Halt, machine::kBiosDisketteParameterTable, 1},
        EndingCase{"UserBreak", Ending::Break, machine::kBiosDisketteParameterTable, 1},
        EndingCase{"NormalEndFromAnotherTable", Ending::Normal, FarPointer{0x0010, 0x5000}, 0},
        EndingCase{"NormalEndFromNullVector", Ending::Normal, FarPointer{}, 0},
        EndingCase{"UserBreakFromNullVector", Ending::Break, FarPointer{}, 1}),
    [](const testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

using FloppyTerminationProcedure = floppy_testing::FloppyTest;

int chained_calls = 0;
void CountChainedCall() { ++chained_calls; }

TEST_F(FloppyTerminationProcedure, RestoresTheVectorThenPassesOn) {
  // Sets the saved state directly, without InitFloppy, so FloppyTermination is tested alone and in
  // this process.
  floppy::saved_vector = FarPointer{0x1234, 0x5678};
  floppy::previous_termination = CountChainedCall;
  chained_calls = 0;
  floppy::FloppyTermination();
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), (FarPointer{0x1234, 0x5678}));
  EXPECT_EQ(chained_calls, 1);

  // With no earlier procedure the chain ends here: the call must return normally and the count
  // stays at 1.
  floppy::previous_termination = nullptr;
  floppy::FloppyTermination();
  EXPECT_EQ(chained_calls, 1);
}

}  // namespace
