/*
 * Reads a process's state and pending system call from /proc, and looks at both in turn until a
 * wanted call shows up or the process is gone.
 */
#include "support/blocked_call.h"

#include <sched.h>
#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace testing_support {

bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may hold a ')' itself, so the state is looked for after the last one:
  // "7 (a) b) Z 1" gives ") Z".
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.compare(name_end, 3, ") Z") == 0 ||
         line.compare(name_end, 3, ") X") == 0;
}

std::optional<BlockedCall> BlockedCallOf(pid_t pid) {
  // "running", "-1 SP PC" outside a call, else the number, six arguments,
  // SP and PC.
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  BlockedCall call{};
  if (!(file >> call.number) || call.number < 0) return std::nullopt;
  std::string argument;
  // Stops at six, so that SP and PC are not taken for arguments.
  while (call.arguments.size() < 6 && file >> argument) {
    call.arguments.push_back(std::stoull(argument, nullptr, 16));
  }
  return call;
}

bool AwaitBlockedCall(pid_t pid, const std::function<bool(const BlockedCall&)>& wanted) {
  for (;;) {
    const std::optional<BlockedCall> call = BlockedCallOf(pid);
    if (call && wanted(*call)) return true;
    if (HasEnded(pid)) return false;
    ::sched_yield();
  }
}

bool InPoll(const BlockedCall& call) {
#ifdef SYS_poll
  if (call.number == SYS_poll) return true;
#endif
  return call.number == SYS_ppoll;
}

}  // namespace testing_support
