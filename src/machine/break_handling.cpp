#include "machine/break_handling.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "machine/console.h"
#include "machine/termination.h"

namespace machine {
namespace {

volatile std::sig_atomic_t break_pending = 0;
int break_pipe[2] = {-1, -1};

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static_assert(std::atomic<const char*>::is_always_lock_free, "read by the break handler");
std::atomic<const char*> fifo_to_open{nullptr};
volatile std::sig_atomic_t fifo_opened = -1;

// Only async-signal-safe work: note the break and wake whoever waits for it.
void OnBreakSignal(int) {
  if (break_pending) return;
  break_pending = 1;
  const int saved_errno = errno;
  const char wake = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(break_pipe[1], &wake, 1);
  // A reader ends the wait of the FIFO's open for writing.
  if (const char* fifo = fifo_to_open.load(); fifo != nullptr) {
    fifo_opened = ::open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  errno = saved_errno;
}

}  // namespace

void StartBreakHandling() {
  static bool started = false;
  if (started) return;
  started = true;
  // Without the pipe a break is still caught; only waits do not end early.
  if (::pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) break_pipe[0] = break_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kBreakSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kBreakSignals) {
    // A signal the caller set to be ignored stays ignored, as nohup and the
    // shells' background jobs and `trap ''` rely on.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
  }
  // An output whose reader has gone away, or a file grown past the size
  // limit, must not end the program past its termination procedure: the
  // write fails instead, and its caller deals with that.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void CheckBreak() {
  if (!break_pending || Terminating()) return;
  ReportProblem("stopped by user break");
  Halt(kExitFailed);
}

int BreakDescriptor() { return break_pipe[0]; }

// The handler runs on the program's one thread, so it either stored its
// descriptor before `fifo_to_open` was cleared or found it cleared.
void OpenFifoOnBreak(const char* fifo) {
  fifo_to_open = fifo;
  if (fifo != nullptr || fifo_opened < 0) return;
  ::close(fifo_opened);
  fifo_opened = -1;
}

}  // namespace machine
