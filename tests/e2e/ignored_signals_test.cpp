// Break signals that the caller set to be ignored before the program
// started, as nohup does for SIGHUP and a shell's `trap ''` for any: the
// program ignores them too, and a run they reach finishes as if none came.
// The run is held in its wait for a reader of the FIFO it reads the disk
// into, where a break it caught would end it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/floptrax_test.h"
#include "support/blocked_call.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct IgnoringCaller {
  const char* what;
  std::string program;
  std::vector<std::string> arguments;  // before the program's own
  int signal;
};

void PrintTo(const IgnoringCaller& c, std::ostream* os) { *os << c.what; }

// A shell that ignores `signal` and then becomes the program.
IgnoringCaller Trapping(const char* what, const char* name, int signal) {
  return {what, "/bin/sh",
          {"-c", std::string("trap '' ") + name + "; exec \"$0\" \"$@\"", FLOPTRAX_PROGRAM},
          signal};
}

const IgnoringCaller kCallers[] = {
    {"Nohup", "/usr/bin/nohup", {FLOPTRAX_PROGRAM}, SIGHUP},
    Trapping("TrapHup", "HUP", SIGHUP),
    Trapping("TrapInt", "INT", SIGINT),
    Trapping("TrapQuit", "QUIT", SIGQUIT),
    Trapping("TrapTerm", "TERM", SIGTERM),
};

class IgnoredSignals : public FloptraxTest, public testing::WithParamInterface<IgnoringCaller> {};

TEST_P(IgnoredSignals, AreNoBreak) {
  const IgnoringCaller& c = GetParam();
  if (!fs::exists(c.program)) GTEST_SKIP() << c.program << " is not installed";
  InsertWrittenDisk();
  const fs::path fifo = folder_ / "FIFO";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Launch launch = UserLaunch({"-r", "FIFO"});
  launch.program = c.program;
  launch.arguments.insert(launch.arguments.begin(), c.arguments.begin(), c.arguments.end());
  FloptraxProcess process(launch);
  // Held in the open of the FIFO for writing, which waits for a reader.
  ASSERT_TRUE(testing_support::AwaitBlockedCall(
      process.pid(), [](const testing_support::BlockedCall& call) {
        return call.number == SYS_openat && call.arguments.size() > 2 &&
               (call.arguments[2] & O_ACCMODE) == O_WRONLY;
      }));
  process.Signal(c.signal);
  // The run still waits: its open ends with the reader. A run that ended
  // meanwhile has left no writer, and nothing is read.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  Bytes received;
  char chunk[4096];
  for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
    received.insert(received.end(), chunk, chunk + got);
  }
  ::close(reader);
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) + "Reading: \"FIFO\"\r\n" +
                                Counter(40, 40) + "\r\n\r\nsuccessfully created image!\r\n");
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(received == MakeImage(720, true)) << "the image is not the disk's";
}

INSTANTIATE_TEST_SUITE_P(Callers, IgnoredSignals, testing::ValuesIn(kCallers),
                         [](const testing::TestParamInfo<IgnoringCaller>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace e2e
