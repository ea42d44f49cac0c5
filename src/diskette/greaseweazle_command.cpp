#include "diskette/greaseweazle_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "machine/break_handling.h"

namespace diskette {
namespace {

constexpr std::string_view kCommandFailed = "Command Failed:";
constexpr std::string_view kFatalError = "** FATAL ERROR:";
// How long gw may take to end its command after a break before it is
// killed: it stops between two flux transfers, well within this.
constexpr std::chrono::milliseconds kGracePeriod{1000};

void CloseIfOpen(int& descriptor) {
  // The descriptor becomes -1, so a second call for it does nothing.
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void ExecGw(const std::vector<char*>& argv, int output, int exec_error, pid_t parent,
                         std::span<const int> kept) {
  // A group of its own: a break reaches gw only as the program passes it
  // on, once. And gw dies with the program, however that ends; a parent
  // already gone before the request took hold is seen by getppid.
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  const int input = ::open("/dev/null", O_RDONLY);
  if (input >= 0) ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  for (const int descriptor : kept) ::fcntl(descriptor, F_SETFD, 0);
  // The program ignores these for itself; gw gets the usual behaviour.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv.data());
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(exec_error, &error, sizeof error);
  ::_exit(127);
}

// Reads gw's output until it ends; a break stops gw, and a gw that does not
// end in the grace period is killed with its group. After that only what
// is already there is read: a process gw left behind may hold the pipe.
void ReadOutput(int output, pid_t child, GwOutput& taken, bool& broken) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    pollfd waits[2] = {{output, POLLIN, 0}, {deadline ? -1 : machine::BreakDescriptor(), POLLIN, 0}};
    int timeout = -1;
    if (deadline && !killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    if (killed) timeout = 0;
    const int ready = ::poll(waits, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (waits[1].revents != 0) {
      broken = true;
      ::kill(-child, SIGINT);
      deadline = Clock::now() + kGracePeriod;
      continue;
    }
    if (ready == 0) {
      if (killed) return;
      ::kill(-child, SIGKILL);
      killed = true;
      continue;
    }
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    taken.Take(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
}

}  // namespace

void GwOutput::Take(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n' || c == '\r') {
      TakeLine();
    } else {
      line_ += c;
    }
  }
}

void GwOutput::End() { TakeLine(); }

void GwOutput::TakeLine() {
  if (line_.empty()) return;
  if (in_fatal_) {
    fatal_ += " " + line_;
  } else if (line_.starts_with(kFatalError)) {
    in_fatal_ = true;
    fatal_ = line_;
  } else if (line_.starts_with(kCommandFailed) && command_failed_.empty()) {
    command_failed_ = line_;
  }
  failure_ = command_failed_.empty() ? fatal_ : command_failed_;
  if (sink_) sink_(line_);
  lines_.push_back(std::move(line_));
  line_.clear();
}

std::string GwOutcome::Reason() const {
  if (!started) return problem;
  if (!failure.empty()) return failure;
  std::string last = lines.empty() ? std::string("it printed nothing")
                                   : "its last words: " + lines.back();
  if (broken) return "gw was stopped by the user break (" + last + ")";
  if (signal != 0) return "gw was ended by signal " + std::to_string(signal) + " (" + last + ")";
  if (status != 0) return "gw ended with exit status " + std::to_string(status) + " (" + last + ")";
  return "gw gave no reason (" + last + ")";
}

GwOutcome RunGw(const std::vector<std::string>& arguments, const GwOutput::LineSink& each_line,
                std::span<const int> kept) {
  GwOutcome outcome;
  std::vector<std::string> words{"gw"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int output[2] = {-1, -1};
  int exec_error[2] = {-1, -1};
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(exec_error, O_CLOEXEC) != 0) {
    outcome.problem = std::string("cannot run gw: ") + std::strerror(errno);
    CloseIfOpen(output[0]);
    CloseIfOpen(output[1]);
    return outcome;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) ExecGw(argv, output[1], exec_error[1], parent, kept);
  CloseIfOpen(output[1]);
  CloseIfOpen(exec_error[1]);
  if (child < 0) {
    outcome.problem = std::string("cannot run gw: ") + std::strerror(errno);
    CloseIfOpen(output[0]);
    CloseIfOpen(exec_error[0]);
    return outcome;
  }
  // Also here, so that a break right away finds the group.
  ::setpgid(child, child);
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_error[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  CloseIfOpen(exec_error[0]);
  outcome.started = got != static_cast<ssize_t>(sizeof error);
  if (!outcome.started) {
    outcome.missing = error == ENOENT;
    outcome.problem = outcome.missing ? "there is no gw command on PATH"
                                      : std::string("gw cannot be run: ") + std::strerror(error);
  }

  GwOutput taken(each_line);
  ReadOutput(output[0], child, taken, outcome.broken);
  taken.End();
  CloseIfOpen(output[0]);
  outcome.lines = taken.lines();
  outcome.failure = taken.failure();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

std::optional<GwTrackLine> ParseTrackLine(std::string_view line) {
  // Digits at the front of `text`, taken off it; nothing when there are none.
  const auto number = [](std::string_view& text) -> std::optional<unsigned> {
    std::size_t length = 0;
    unsigned value = 0;
    while (length < text.size() && length < 4 && text[length] >= '0' && text[length] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[length] - '0');
      ++length;
    }
    if (length == 0) return std::nullopt;
    text.remove_prefix(length);
    return value;
  };
  const auto place = [&](std::string_view& text, unsigned& cylinder, unsigned& head) {
    const std::optional<unsigned> c = number(text);
    if (!c || !text.starts_with('.')) return false;
    text.remove_prefix(1);
    const std::optional<unsigned> h = number(text);
    if (!h) return false;
    cylinder = *c;
    head = *h;
    return true;
  };
  if (!line.starts_with('T')) return std::nullopt;
  line.remove_prefix(1);
  GwTrackLine track;
  if (!place(line, track.cylinder, track.head)) return std::nullopt;
  if (line.starts_with(" -> Drive ") || line.starts_with(" <- Drive ")) {
    line.remove_prefix(10);
    unsigned drive_cylinder = 0;
    unsigned drive_head = 0;
    if (!place(line, drive_cylinder, drive_head)) return std::nullopt;
  }
  if (!line.starts_with(": ")) return std::nullopt;
  line.remove_prefix(2);
  track.text = std::string(line);
  return track;
}

std::optional<unsigned> HostToolsVersion(const std::vector<std::string>& lines) {
  constexpr std::string_view kLabel = "Host Tools:";
  for (const std::string& line : lines) {
    const std::size_t at = line.find(kLabel);
    if (at == std::string::npos) continue;
    unsigned major = 0;
    unsigned minor = 0;
    // \"Host Tools: 1.23\" gives 1023 and 1.9 gives 1009, so versions compare as numbers. A third
    // part, as in 1.23.1, is not read.
    if (std::sscanf(line.c_str() + at + kLabel.size(), " %u.%u", &major, &minor) == 2) {
      return major * 1000 + minor;
    }
  }
  return std::nullopt;
}

bool NoAdapterFound(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Device:") == std::string::npos) continue;
    if (lines[i].find("Not found") != std::string::npos) return true;
    // The answer may stand on the line after the label.
    if (i + 1 < lines.size() && lines[i + 1].find("Not found") != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> AdapterPort(const std::vector<std::string>& lines) {
  constexpr std::string_view kLabel = "Port:";
  for (const std::string& line : lines) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, kLabel.size(), kLabel) != 0) continue;
    const std::size_t path = line.find_first_not_of(' ', start + kLabel.size());
    if (path == std::string::npos || line[path] != '/') return std::nullopt;
    return line.substr(path, line.find_last_not_of(' ') + 1 - path);
  }
  return std::nullopt;
}

}  // namespace diskette
