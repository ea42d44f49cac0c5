#include "e2e/floptrax_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/blocked_call.h"
#include "support/break_signals.h"
#include "support/temp_directory.h"

extern char** environ;

namespace e2e {
namespace {

constexpr auto kQuietLimit = std::chrono::seconds(30);

void Require(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}

std::vector<std::string> ChildEnvironment(const Launch& launch) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("FLOPTRAX_") || text.starts_with("HOME=") ||
        text.starts_with("XDG_DATA_HOME=")) {
      continue;
    }
    // A setting of the launch takes the place of the test's own (PATH).
    if (launch.settings.contains(text.substr(0, text.find('=')))) continue;
    entries.push_back(text);
  }
  std::map<std::string, std::string> settings = launch.settings;
  settings.try_emplace("HOME", launch.folder.string());
  settings.try_emplace("XDG_DATA_HOME", (launch.folder / "data").string());
  for (const auto& [name, value] : settings) entries.push_back(name + "=" + value);
  return entries;
}

// The program as another user can run it: a copy in a folder of the test
// program's own that everyone may enter, so that a checkout in a folder
// that user cannot enter (a home of mode 0700, one made by mktemp -d) does
// not keep it from running.
const std::string& ReachableCopy(const std::string& program) {
  namespace fs = std::filesystem;
  constexpr fs::perms kRunByAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
  static const testing_support::TempDirectory folder;
  static std::map<std::string, std::string> copies;
  auto [copy, made] = copies.try_emplace(program, (folder / std::to_string(copies.size())).string());
  if (made) {
    fs::permissions(folder.path(), kRunByAll);
    // A new file in a new folder: copy_file creates it with O_EXCL.
    fs::copy_file(program, copy->second);
    fs::permissions(copy->second, kRunByAll);
  }
  return copy->second;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

FloptraxProcess::FloptraxProcess(const Launch& launch) {
  std::vector<std::string> arguments{launch.user ? ReachableCopy(launch.program) : launch.program};
  arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment = ChildEnvironment(launch);
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);
  const std::string folder = launch.folder.string();

  int input[2], output[2], errors[2];
  Require(::pipe2(input, O_CLOEXEC) == 0 && ::pipe2(output, O_CLOEXEC) == 0 &&
              ::pipe2(errors, O_CLOEXEC) == 0,
          "pipe");
  if (launch.terminal) {
    // The keys go in at the terminal's other side, in place of the pipe's.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    Require(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pseudo-terminal");
    terminal_ = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Require(terminal_ >= 0, "pseudo-terminal");
    ::close(input[1]);
    input[1] = master;
  }
  if (launch.output_room) {
    // The pipe shrunk to a page and filled but for the room.
    const int capacity = ::fcntl(output[1], F_SETPIPE_SZ, 4096);
    Require(capacity > 0 && static_cast<std::size_t>(capacity) > *launch.output_room, "pipe size");
    filler_ = static_cast<std::size_t>(capacity) - *launch.output_room;
    const std::string filler(filler_, '#');
    Require(::write(output[1], filler.data(), filler.size()) == static_cast<ssize_t>(filler.size()),
            "pipe filler");
  }
  child_ = ::fork();
  Require(child_ >= 0, "fork");
  if (child_ == 0) {
    // Only calls that are safe between fork and exec.
    testing_support::DefaultBreakSignals();
    ::dup2(launch.terminal ? terminal_ : input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(launch.errors_to_output ? output[1] : errors[1], STDERR_FILENO);
    for (const int descriptor : launch.closed) ::close(descriptor);
    if (launch.user && (::setgroups(0, nullptr) != 0 || ::setgid(*launch.user) != 0 ||
                        ::setuid(*launch.user) != 0)) {
      ::_exit(125);
    }
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (launch.file_size_limit) {
      const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(errors[1]);
  input_ = input[1];
  output_ = output[0];
  errors_ = errors[0];
  // A program that ends without reading its keys must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t sent = 0;
  while (sent < launch.keys.size()) {
    const ssize_t done = ::write(input_, launch.keys.data() + sent, launch.keys.size() - sent);
    if (done <= 0) break;
    sent += static_cast<std::size_t>(done);
  }
  if (launch.close_input) {
    ::close(input_);
    input_ = -1;
  }
}

FloptraxProcess::~FloptraxProcess() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    Finish();
  }
  if (terminal_ >= 0) ::close(terminal_);
}

termios FloptraxProcess::TerminalMode() const {
  if (final_mode_) return *final_mode_;
  termios mode{};
  Require(::tcgetattr(terminal_, &mode) == 0, "tcgetattr");
  return mode;
}

bool FloptraxProcess::Collect(std::chrono::milliseconds wait) {
  pollfd ends[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
  const int ready = ::poll(ends, 2, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i].revents == 0) continue;
    int& end = i == 0 ? output_ : errors_;
    std::string& text = i == 0 ? outcome_.output : outcome_.errors;
    char chunk[4096];
    const ssize_t got = ::read(end, chunk, sizeof chunk);
    if (got > 0) {
      std::size_t skipped = 0;
      if (i == 0) {
        skipped = std::min(filler_, static_cast<std::size_t>(got));
        filler_ -= skipped;
      }
      text.append(chunk + skipped, static_cast<std::size_t>(got) - skipped);
    } else {
      ::close(end);
      end = -1;
    }
  }
  return true;
}

bool FloptraxProcess::WaitForOutput(const std::string& text) {
  while (!outcome_.output.ends_with(text)) {
    if (output_ < 0 || !Collect(kQuietLimit)) return false;
  }
  return true;
}

// The program cannot leave a write to standard output that the room does
// not take before the test collects its output, so waiting for it races
// nothing.
bool FloptraxProcess::WaitUntilOutputIsHeld() {
  return testing_support::AwaitBlockedCall(child_, [](const testing_support::BlockedCall& call) {
    return call.number == SYS_write && !call.arguments.empty() &&
           call.arguments[0] == STDOUT_FILENO;
  });
}

void FloptraxProcess::Signal(int number) { ::kill(child_, number); }

void FloptraxProcess::SendKeys(const std::string& keys) {
  Require(input_ >= 0 && ::write(input_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()),
          "keys");
}

Outcome FloptraxProcess::Finish() {
  // An input kept open stays open until the program has ended, so that its
  // end cannot be taken for an answer.
  while (output_ >= 0 || errors_ >= 0) {
    if (!Collect(kQuietLimit)) {
      ::kill(child_, SIGKILL);  // hangs: the test fails on its output
      break;
    }
  }
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  // Closing the terminal's other side hangs it up; its mode is read before.
  if (terminal_ >= 0) final_mode_ = TerminalMode();
  for (int* end : {&input_, &output_, &errors_}) {
    if (*end >= 0) ::close(*end);
    *end = -1;
  }
  outcome_.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome_;
}

Outcome RunFloptrax(const Launch& launch) {
  FloptraxProcess process(launch);
  return process.Finish();
}

}  // namespace e2e
