// The system call another process is blocked in, as /proc shows it: for tests
// that must act only once a process waits at a known point, never after a
// guessed time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace testing_support {

struct BlockedCall {
  long number;
  std::vector<uint64_t> arguments;
};

// Nothing while the process runs, waits outside a system call, or has ended.
std::optional<BlockedCall> BlockedCallOf(pid_t pid);

// A zombie, or a process already reaped.
bool HasEnded(pid_t pid);

// Looks again and again, giving the processor away in between, until `pid`
// is blocked in a call that `wanted` accepts; FALSE when the process ended
// first.
bool AwaitBlockedCall(pid_t pid, const std::function<bool(const BlockedCall&)>& wanted);

// A waiting poll, as the program's waits for the keyboard and for room in a
// FIFO or device are.
bool InPoll(const BlockedCall& call);

}  // namespace testing_support
