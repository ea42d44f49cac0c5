/*
 * Checks how a break signal or a halt ends the program, each time in a process of its own, since
 * the code under test sets signal handlers and exits. Cases that raise the signal themselves run
 * as death tests, matched by exit status and by the marks on standard error. For a break from
 * outside, BreakChild forks a child that sets up termination and break handling, says through a
 * pipe that it is ready, and waits; the parent then signals it, gathers its output and turns the
 * wait status into a ChildEnd.
 */
#include "machine/break_handling.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "machine/console.h"
#include "machine/keyboard.h"
#include "machine/termination.h"
#include "support/break_signals.h"

namespace {

// Procedures leave their marks on standard error, where a death test sees
// what ran and in which order.
void Mark(const char* text) {
  // Goes straight to the descriptor, past any buffer, so the mark keeps its place among other
  // output and is not lost when the process ends without a flush.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, text, std::strlen(text));
}

void FirstProcedure() { Mark("first\n"); }

void BreakIgnoringProcedure() {
  // raise returns after the handler has run, so CheckBreak is called with the break already
  // delivered; the mark after it shows that the procedure was not cut short.
  std::raise(SIGINT);
  machine::CheckBreak();
  Mark("finished\n");
}

TEST(BreakHandlingDeathTest, ABreakWhileTerminatingIsIgnored) {
  EXPECT_EXIT(
      {
        machine::StartBreakHandling();
        machine::InstallTermination(BreakIgnoringProcedure);
        machine::Halt(0);
      },
      testing::ExitedWithCode(0), "^finished\n$");
}

// With the reading end closed, the flush writes to a pipe without a reader, which raises SIGPIPE
// or fails with EPIPE. Neither may end the process before Halt has run the procedure.
TEST(BreakHandlingDeathTest, AnOutputWithoutReaderStillEndsThroughTheProcedure) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        machine::StartBreakHandling();
        machine::InstallTermination(FirstProcedure);
        machine::WriteLine("nobody reads this");
        machine::FlushConsole();
        machine::Halt(0);
      },
      testing::ExitedWithCode(0), "^first\n$");
}

// A child process that waits until a break arrives, as the program does
// between disk calls or at the prompt.
void WaitCheckingBreaks() {
  for (;;) {
    pollfd wait{machine::BreakDescriptor(), POLLIN, 0};
    ::poll(&wait, 1, 10);
    machine::CheckBreak();
  }
}

// Standard input is a pipe whose writing end the parent keeps open, so the read meets neither data
// nor an end and waits for the break.
void WaitForKey() { machine::ReadKey(); }

void MarkTerminated() { Mark("terminated\n"); }

struct ChildEnd {
  int status = -1;
  std::string output;  // standard output and error together
};

// Everything the child writes, up to its end or a time-out that kills it.
std::string ReadUntilEnd(int descriptor, pid_t child) {
  std::string text;
  char chunk[256];
  for (;;) {
    pollfd wait{descriptor, POLLIN, 0};
    // The 10 seconds run anew for each piece of output. The text added on a time-out makes the
    // comparison with the expected output fail.
    if (::poll(&wait, 1, 10000) <= 0) {
      ::kill(child, SIGKILL);
      return text + "<timed out>";
    }
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

ChildEnd BreakChild(int signal, void (*wait)()) {
  // Text still buffered at the fork would be copied into the child and could come out there a
  // second time.
  machine::FlushConsole();
  std::fflush(nullptr);
  int output[2], ready[2], input[2];
  if (::pipe(output) != 0 || ::pipe(ready) != 0 || ::pipe(input) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    testing_support::DefaultBreakSignals();
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::dup2(input[0], STDIN_FILENO);
    for (const int end : {output[0], output[1], ready[0], input[0], input[1]}) ::close(end);
    machine::InstallTermination(MarkTerminated);
    machine::StartBreakHandling();
    // Left without a flush, so the test also shows that the break brings out held text before its
    // report.
    machine::WriteText("pending");
    // Sent after break handling has started; a signal that came earlier could meet the default
    // action and kill the child.
    [[maybe_unused]] auto ignored = ::write(ready[1], "r", 1);
    wait();
    ::_exit(99);
  }
  // While the parent held output[1], reading the output would not reach an end of file.
  for (const int end : {output[1], ready[1], input[0]}) ::close(end);
  ChildEnd end;
  char byte;
  if (::read(ready[0], &byte, 1) == 1) ::kill(child, signal);
  end.output = ReadUntilEnd(output[0], child);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit with 1 gives 1; an end by SIGKILL, signal 9, gives 137.
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (const int end_left : {output[0], ready[0], input[1]}) ::close(end_left);
  return end;
}

struct Waiting {
  const char* name;
  void (*wait)();
  const char* output;
};

void PrintTo(const Waiting& c, std::ostream* os) { *os << c.name; }

class UserBreakTest : public testing::TestWithParam<std::tuple<int, Waiting>> {};

TEST_P(UserBreakTest, ReportsRunsTheProcedureOnceAndExitsWithOne) {
  const auto [signal, waiting] = GetParam();
  const ChildEnd end = BreakChild(signal, waiting.wait);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.output, waiting.output);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, UserBreakTest,
    testing::Combine(
        testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
        // The report comes after what the program wrote, on a line of its own.
        testing::Values(Waiting{"BetweenCalls", WaitCheckingBreaks,
                                "pending\r\nfloptrax: stopped by user break\nterminated\n"},
                        Waiting{"AtTheKeyboard", WaitForKey,
                                "pending\r\nfloptrax: stopped by user break\nterminated\n"})),
    [](const auto& info) {
      return std::string(sigabbrev_np(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

// A signal the caller ignored before the start (nohup, a shell's `trap ''`)
// is no break: it is still ignored afterwards, and the run goes on.
class IgnoredSignalTest : public testing::TestWithParam<int> {};

TEST_P(IgnoredSignalTest, StaysIgnoredAndIsNoBreak) {
  const int signal = GetParam();
  EXPECT_EXIT(
      {
        std::signal(signal, SIG_IGN);
        machine::InstallTermination(MarkTerminated);
        machine::StartBreakHandling();
        std::raise(signal);
        machine::CheckBreak();
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        Mark(now.sa_handler == SIG_IGN ? "went on, still ignored\n" : "went on, caught\n");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^went on, still ignored\n$");
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignalTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
