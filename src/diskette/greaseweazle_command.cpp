/*
 * Starts gw as a child process, gathers what it prints and works out how it ended. RunGw uses two
 * pipes: one carries gw's output, the other tells whether exec worked. TakeLine cuts the output
 * into lines, picks out gw's words of failure and hands each line to the caller's sink. RunGw
 * returns only when the output has ended and the child has been waited for. HostToolsVersion and
 * NoAdapterFound then search the lines of `gw info`.
 */
#include "diskette/greaseweazle_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace diskette {
namespace {

constexpr std::string_view kCommandFailed = "Command Failed:";
constexpr std::string_view kFatalError = "** FATAL ERROR:";

void CloseIfOpen(int& descriptor) {
  // The descriptor becomes -1, so a second call for it does nothing.
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void ExecGw(const std::vector<char*>& argv, int output, int exec_error) {
  // gw gets an empty input, so it cannot take keys meant for the program or wait for them.
  const int input = ::open("/dev/null", O_RDONLY);
  if (input >= 0) ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(output, STDERR_FILENO);
  // The program ignores these for itself; gw gets the usual behaviour.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  // The signal mask outlives exec, as ignored signals do, so gw would start with whatever the
  // program had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvp(argv[0], argv.data());
  // Kept before the next call can change errno. The parent takes these bytes as the news that exec
  // failed.
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(exec_error, &error, sizeof error);
  ::_exit(127);
}

void TakeLine(std::string& line, GwOutcome& outcome, bool& in_fatal, const GwLineSink& sink) {
  // CR followed by LF gives an empty line between them, which is dropped here.
  if (line.empty()) return;
  if (in_fatal) {
    // Once the fatal mark was seen each later line joins the reason, and the mark replaces a
    // \"Command Failed:\" line noted before it. Of several \"Command Failed:\" lines the first is
    // kept.
    outcome.failure += " " + line;
  } else if (line.starts_with(kFatalError)) {
    in_fatal = true;
    outcome.failure = line;
  } else if (line.starts_with(kCommandFailed) && outcome.failure.empty()) {
    outcome.failure = line;
  }
  if (sink) sink(line);
  outcome.lines.push_back(std::move(line));
  line.clear();
}

}  // namespace

// The most telling cause comes first: gw not started, gw's own words, a signal, an exit status.
// The last answer serves a caller that is not content although gw ended with status 0.
std::string GwOutcome::Reason() const {
  if (!started) return problem;
  if (!failure.empty()) return failure;
  std::string last = lines.empty() ? std::string("it printed nothing")
                                   : "its last words: " + lines.back();
  if (signal != 0) return "gw was ended by signal " + std::to_string(signal) + " (" + last + ")";
  if (status != 0) return "gw ended with exit status " + std::to_string(status) + " (" + last + ")";
  return "gw gave no reason (" + last + ")";
}

GwOutcome RunGw(const std::vector<std::string>& arguments, const GwLineSink& each_line) {
  GwOutcome outcome;
  std::vector<std::string> words{"gw"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not change until exec has used them.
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
  const pid_t child = ::fork();
  // ExecGw does not return, so everything after this line runs in the parent.
  if (child == 0) ExecGw(argv, output[1], exec_error[1]);
  // The parent must give up its writing ends, or its reads below would never see the end of the
  // pipes.
  CloseIfOpen(output[1]);
  CloseIfOpen(exec_error[1]);
  if (child < 0) {
    outcome.problem = std::string("cannot run gw: ") + std::strerror(errno);
    CloseIfOpen(output[0]);
    CloseIfOpen(exec_error[0]);
    return outcome;
  }
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_error[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  CloseIfOpen(exec_error[0]);
  // A successful exec closes the pipe, which reads as 0 bytes; a failed one sends a whole errno.
  // There is no early return after a failure: the child still has to be waited for below.
  outcome.started = got != static_cast<ssize_t>(sizeof error);
  if (!outcome.started) {
    outcome.missing = error == ENOENT;
    outcome.problem = outcome.missing ? "there is no gw command on PATH"
                                      : std::string("gw cannot be run: ") + std::strerror(error);
  }

  // gw ends its progress lines with LF, and may redraw one with CR.
  std::string line;
  bool in_fatal = false;
  char buffer[4096];
  for (;;) {
    // The output is read to its end before waitpid: gw would block on a full pipe, and neither
    // side would go on.
    const ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (ssize_t i = 0; i < count; ++i) {
      if (buffer[i] == '\n' || buffer[i] == '\r') {
        TakeLine(line, outcome, in_fatal, each_line);
      } else {
        line += buffer[i];
      }
    }
  }
  // The last line may come without a line end.
  TakeLine(line, outcome, in_fatal, each_line);
  CloseIfOpen(output[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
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

}  // namespace diskette
