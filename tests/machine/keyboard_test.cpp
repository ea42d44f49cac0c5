#include "machine/keyboard.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "machine/break_handling.h"
#include "machine/console.h"
#include "machine/termination.h"
#include "support/blocked_call.h"
#include "support/break_signals.h"
#include "support/standard_streams.h"

namespace {

using testing::ElementsAreArray;

// Every result of ReadKey until the end of input, which shows as -1.
std::vector<int> KeysUntilEnd() {
  std::vector<int> keys;
  for (int calls = 0; calls < 100; ++calls) {
    const std::optional<uint8_t> key = machine::ReadKey();
    keys.push_back(key ? *key : -1);
    if (!key) break;
  }
  return keys;
}

TEST(KeyboardTest, AnInputThatIsNoTerminalGivesOneByteACallAndThenStaysEnded) {
  testing_support::PipedStdin input(std::string("r\0H\x1b[A\xe4", 7));
  std::vector<int> keys = KeysUntilEnd();
  keys.push_back(machine::ReadKey() ? 1 : -1);
  EXPECT_THAT(keys, ElementsAreArray(std::vector<int>{'r', 0, 'H', 27, '[', 'A', 0xE4, -1, -1}));
}

TEST(KeyboardTest, TheConsoleIsFlushedBeforeTheKeyIsRead) {
  testing_support::CapturedStdout out;
  testing_support::PipedStdin input("a");
  machine::WriteText("(A)bort (R)etry (I)gnore? ");
  ASSERT_EQ(machine::ReadKey(), uint8_t{'a'});
  char text[64] = {};
  EXPECT_EQ(std::string_view(
                text, static_cast<std::size_t>(::pread(STDOUT_FILENO, text, sizeof text, 0))),
            "(A)bort (R)etry (I)gnore? ");
}

// A child reading keys from the slave side of a pseudo-terminal. After each
// key, and in its termination procedure, it reports the key and whether the
// terminal is back in its own mode (echo and line editing on).
class TerminalChild {
 public:
  TerminalChild() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int reports[2];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::pipe(reports) != 0) {
      return;
    }
    const std::string slave = ::ptsname(master_);
    machine::FlushConsole();
    std::fflush(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
      testing_support::DefaultBreakSignals();
      RunChild(slave, reports[1]);
    }
    ::close(reports[1]);
    reports_ = reports[0];
  }

  ~TerminalChild() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    ::close(reports_);
    ::close(master_);
  }

  bool started() const { return child_ > 0; }

  // TRUE once the child waits for a key in the key mode: no echo, no line
  // editing. It sets the mode before it waits.
  bool WaitForKeyMode() const {
    if (!testing_support::AwaitBlockedCall(child_, testing_support::InPoll)) return false;
    termios mode{};
    return ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == 0;
  }

  // The bytes the child has read so far, as the kernel counts them; nothing
  // where the kernel keeps no count.
  std::optional<uint64_t> BytesRead() const {
    std::ifstream io("/proc/" + std::to_string(child_) + "/io");
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value) {
      if (field == "rchar:") return value;
    }
    return std::nullopt;
  }

  // TRUE once the child has read `count` bytes more than `before` and waits
  // for more with no time limit: the point at which a byte typed next
  // comes, for the child, as late as any byte can.
  bool WaitForEndlessWait(uint64_t before, std::size_t count) const {
    while (BytesRead().value_or(0) < before + count) {
      if (testing_support::HasEnded(child_)) return false;
      ::sched_yield();
    }
    return testing_support::AwaitBlockedCall(child_, [](const testing_support::BlockedCall& call) {
      if (!testing_support::InPoll(call) || call.arguments.size() < 3) return false;
#ifdef SYS_poll
      if (call.number == SYS_poll) return static_cast<int32_t>(call.arguments[2]) == -1;
#endif
      return call.arguments[2] == 0;  // ppoll without a timeout
    });
  }

  bool InOwnMode() const {
    termios mode{};
    return ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
  }

  void Type(std::string_view keys) const {
    [[maybe_unused]] auto ignored = ::write(master_, keys.data(), keys.size());
  }

  void Signal(int signal) const { ::kill(child_, signal); }

  // The next report line, without its line end; "" when none comes.
  std::string NextReport() {
    for (;;) {
      const std::size_t end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      if (!Receive()) return std::exchange(received_, {});
    }
  }

  // Everything still to come, and the child's exit status.
  std::string Rest() {
    while (Receive()) {
    }
    return std::exchange(received_, {});
  }

  int ExitStatus() {
    int status = 0;
    ::waitpid(std::exchange(child_, -1), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static void Report(const char* what) {
    termios mode{};
    ::tcgetattr(STDIN_FILENO, &mode);
    const bool own_mode = (mode.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
    const std::string line = std::string(what) + (own_mode ? " restored\n" : " raw\n");
    [[maybe_unused]] auto ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  }

  static void ReportTermination() { Report("terminated"); }

  [[noreturn]] static void RunChild(const std::string& slave, int reports) {
    const int terminal = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0) ::_exit(90);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(reports, STDOUT_FILENO);
    ::dup2(reports, STDERR_FILENO);
    ::close(terminal);
    ::close(reports);
    machine::InstallTermination(ReportTermination);
    machine::StartBreakHandling();
    for (;;) {
      const std::optional<uint8_t> key = machine::ReadKey();
      Report(key ? std::to_string(*key).c_str() : "end");
      if (!key) ::_exit(0);
    }
  }

  bool Receive() {
    pollfd wait{reports_, POLLIN, 0};
    char chunk[256];
    if (::poll(&wait, 1, 10000) <= 0) return false;
    const ssize_t got = ::read(reports_, chunk, sizeof chunk);
    if (got <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int master_ = -1;
  int reports_ = -1;
  pid_t child_ = -1;
  std::string received_;
};

struct TypedCase {
  const char* name;
  std::string typed;
  std::vector<std::string> reports;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TerminalKeyTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TerminalKeyTest, ArrivesAsItsCodesWithTheModeRestoredAfterEachRead) {
  TerminalChild child;
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Type(GetParam().typed);
  std::vector<std::string> reports;
  for (std::size_t i = 0; i < GetParam().reports.size(); ++i) reports.push_back(child.NextReport());
  EXPECT_THAT(reports, ElementsAreArray(GetParam().reports));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeyTest,
    testing::Values(TypedCase{"PlainKey", "r", {"114 restored"}},
                    TypedCase{"CursorUp", "\x1b[A", {"0 restored", "72 restored"}},
                    TypedCase{"CursorLeftWithModifier", "\x1b[1;5D", {"0 restored", "75 restored"}},
                    TypedCase{"HomeInApplicationMode", "\x1bOH", {"0 restored", "71 restored"}},
                    TypedCase{"FunctionKeyOne", "\x1bOP", {"0 restored", "59 restored"}},
                    TypedCase{"FunctionKeyFive", "\x1b[15~", {"0 restored", "63 restored"}},
                    TypedCase{
                        "LinuxConsoleFunctionKeyTwo", "\x1b[[B", {"0 restored", "60 restored"}},
                    TypedCase{"KeyWithoutPcCode", "\x1b[Z", {"0 restored", "255 restored"}},
                    TypedCase{"LoneEscape", "\x1b", {"27 restored"}},
                    TypedCase{"EscapeBeforeAPlainKey", "\x1bi", {"27 restored", "105 restored"}}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

// The last bytes of a sequence typed as late as can be, after the first are
// read: they still make the one key, never keys of their own (an A would
// answer Abort at the error prompt).
TEST(TerminalKeyTest, ASequenceWhoseRestComesLateIsStillOneKey) {
  const struct {
    std::string first, rest;
    std::vector<std::string> reports;
  } cases[] = {{"\x1b[", "A", {"0 restored", "72 restored"}},
               {"\x1bO", "P", {"0 restored", "59 restored"}},
               {"\x1b[1", "5~", {"0 restored", "63 restored"}},
               {"\x1b[[", "A", {"0 restored", "59 restored"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + c.rest);
    TerminalChild child;
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.WaitForKeyMode());
    const std::optional<uint64_t> before = child.BytesRead();
    if (!before) GTEST_SKIP() << "the kernel counts no bytes read";
    child.Type(c.first);
    ASSERT_TRUE(child.WaitForEndlessWait(*before, c.first.size()));
    child.Type(c.rest);
    std::vector<std::string> reports;
    for (std::size_t i = 0; i < c.reports.size(); ++i) reports.push_back(child.NextReport());
    EXPECT_THAT(reports, ElementsAreArray(c.reports));
  }
}

TEST(TerminalBreakTest, ABreakWhileWaitingRestoresTheModeBeforeTheProgramEnds) {
  TerminalChild child;
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Signal(SIGINT);
  EXPECT_EQ(child.Rest(), "floptrax: stopped by user break\nterminated restored\n");
  EXPECT_EQ(child.ExitStatus(), 1);
  EXPECT_TRUE(child.InOwnMode());
}

}  // namespace
