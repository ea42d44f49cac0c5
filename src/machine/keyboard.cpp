#include "machine/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <span>
#include <string>

#include "machine/break_handling.h"
#include "machine/console.h"

namespace machine {
namespace {

// The second code of an extended key for which a terminal has no PC key.
constexpr uint8_t kUnknownKey = 0xFF;
// A lone ESC is told from a sequence by nothing following within this time.
// Once ESC [ or ESC O has come, the rest of the sequence is waited for as
// long as it takes: a byte of it that came late would otherwise be a key of
// its own, and a cursor key's final A would answer Abort.
constexpr int kSequenceGapMs = 50;
constexpr int kRestOfSequence = -1;
constexpr std::size_t kLongestSequence = 16;

struct KeyState {
  std::optional<uint8_t> second_code;
  std::optional<uint8_t> unread_byte;  // read past a lone ESC, the next key's
};
KeyState key_state;

struct KeyMode {
  bool terminal = false;
  termios saved{};
};

// Signals that end the program without its termination procedure, beside
// the breaks (which the program acts on itself): while the terminal is in
// key mode, each gives the terminal its own mode back before it ends the
// program as it would have.
constexpr int kEndingSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                  SIGPWR,  SIGXCPU, SIGSYS,  SIGTRAP,   SIGABRT, SIGSEGV,
                                  SIGBUS,  SIGFPE,  SIGILL,  SIGSTKFLT};
termios mode_to_restore{};
struct sigaction replaced_actions[std::size(kEndingSignals)];

void RestoreAndEnd(int signal) {
  const int saved_errno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &mode_to_restore);
  errno = saved_errno;
  // The action is the default again (SA_RESETHAND): the signal, raised anew,
  // ends the program once this handler returns.
  ::raise(signal);
}

// Non-canonical and without echo, but signals stay on: Ctrl-C remains a break.
void EnterKeyMode(const KeyMode& mode) {
  if (!mode.terminal) return;
  mode_to_restore = mode.saved;
  struct sigaction action {};
  action.sa_handler = RestoreAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &action, &replaced_actions[i]);
  }
  termios keys = mode.saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

void LeaveKeyMode(const KeyMode& mode) {
  if (!mode.terminal) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &mode.saved);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &replaced_actions[i], nullptr);
  }
}

enum class Arrival { Byte, Timeout, End };

// Waits for one byte of standard input, at most timeout_ms (-1: for ever).
// A break that arrives meanwhile is acted on with the terminal's own mode back.
Arrival NextByte(const KeyMode& mode, int timeout_ms, uint8_t& byte) {
  if (key_state.unread_byte) {
    byte = *key_state.unread_byte;
    key_state.unread_byte.reset();
    return Arrival::Byte;
  }
  bool watch_break = true;
  for (;;) {
    pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0},
                       {watch_break ? BreakDescriptor() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Arrival::End;
    if (ready == 0) return Arrival::Timeout;
    if (waits[1].revents != 0) {
      LeaveKeyMode(mode);
      CheckBreak();
      // Still here: the program is already ending and ignores the break.
      EnterKeyMode(mode);
      watch_break = false;
      continue;
    }
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return Arrival::Byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Arrival::End;
  }
}

struct KeyCode {
  int key;
  uint8_t code;
};

// The final byte of ESC [ x or ESC O x: cursor keys, Home, End, F1 to F4.
constexpr KeyCode kFinalBytes[] = {{'A', 0x48}, {'B', 0x50}, {'C', 0x4D}, {'D', 0x4B}, {'H', 0x47},
                                   {'F', 0x4F}, {'P', 0x3B}, {'Q', 0x3C}, {'R', 0x3D}, {'S', 0x3E}};

// The number of ESC [ n ~: the editing block and the function keys.
constexpr KeyCode kNumberedKeys[] = {{1, 0x47},  {2, 0x52},  {3, 0x53},  {4, 0x4F},  {5, 0x49},
                                     {6, 0x51},  {7, 0x47},  {8, 0x4F},  {11, 0x3B}, {12, 0x3C},
                                     {13, 0x3D}, {14, 0x3E}, {15, 0x3F}, {17, 0x40}, {18, 0x41},
                                     {19, 0x42}, {20, 0x43}, {21, 0x44}, {23, 0x85}, {24, 0x86}};

uint8_t CodeOf(std::span<const KeyCode> table, int key) {
  for (const KeyCode& entry : table) {
    if (entry.key == key) return entry.code;
  }
  return kUnknownKey;
}

// The rest of a sequence after ESC [ : parameters, then one final byte.
uint8_t ReadControlSequence(const KeyMode& mode) {
  std::string parameters;
  uint8_t byte = 0;
  while (parameters.size() < kLongestSequence) {
    if (NextByte(mode, kRestOfSequence, byte) != Arrival::Byte) return kUnknownKey;
    if (byte == '[' && parameters.empty()) {
      // The Linux console's F1 to F5: ESC [ [ A to E.
      if (NextByte(mode, kRestOfSequence, byte) != Arrival::Byte) return kUnknownKey;
      return byte >= 'A' && byte <= 'E' ? static_cast<uint8_t>(0x3B + byte - 'A') : kUnknownKey;
    }
    if (byte < 0x20 || byte > 0x3F) break;
    parameters.push_back(static_cast<char>(byte));
  }
  if (byte == '~') {
    int number = 0;
    for (const char c : parameters) {
      if (c < '0' || c > '9' || number > 99) break;
      number = number * 10 + (c - '0');
    }
    return CodeOf(kNumberedKeys, number);
  }
  return CodeOf(kFinalBytes, byte);
}

// After an ESC: a sequence makes one extended key; a lone ESC is the key 27.
std::optional<uint8_t> ReadAfterEscape(const KeyMode& mode) {
  uint8_t byte = 0;
  if (NextByte(mode, kSequenceGapMs, byte) != Arrival::Byte) return 27;
  if (byte == '[') {
    key_state.second_code = ReadControlSequence(mode);
  } else if (byte == 'O') {
    key_state.second_code = NextByte(mode, kRestOfSequence, byte) == Arrival::Byte
                                ? CodeOf(kFinalBytes, byte)
                                : kUnknownKey;
  } else {
    key_state.unread_byte = byte;
    return 27;
  }
  return 0;
}

}  // namespace

std::optional<uint8_t> ReadKey() {
  FlushConsole();
  if (key_state.second_code) {
    const uint8_t code = *key_state.second_code;
    key_state.second_code.reset();
    return code;
  }
  KeyMode mode;
  mode.terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &mode.saved) == 0;
  EnterKeyMode(mode);
  std::optional<uint8_t> key;
  uint8_t byte = 0;
  // A closed input keeps reporting its end at once, so that no later call
  // waits for ever either.
  // The terminal's end of input (Ctrl-D) arrives as a byte in key mode; it
  // ends the input as the end of a pipe does.
  if (NextByte(mode, -1, byte) == Arrival::Byte &&
      !(mode.terminal && byte == mode.saved.c_cc[VEOF] && byte != _POSIX_VDISABLE)) {
    key = byte == 27 && mode.terminal ? ReadAfterEscape(mode) : byte;
  }
  LeaveKeyMode(mode);
  return key;
}

void ResetKeyboard() { key_state = KeyState{}; }

}  // namespace machine
