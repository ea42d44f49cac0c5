/*
 * Collects console output in one buffer and writes it to standard output in batches. The writing
 * functions end in Append, which flushes once the buffer reaches its threshold. Shorter text stays
 * unseen until FlushConsole is called, so a caller must flush before waiting for the user or
 * ending the process.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace platform {
namespace {

constexpr std::size_t kFlushThreshold = 4096;

std::string& Pending() {
  static std::string pending;
  return pending;
}

void Append(std::string_view text) {
  std::string& pending = Pending();
  pending.append(text);
  if (pending.size() >= kFlushThreshold) FlushConsole();
}

}  // namespace

void WriteText(std::string_view text) { Append(text); }

void WriteChar(char character) { Append(std::string_view(&character, 1)); }

void WriteLine(std::string_view text) {
  Append(text);
  Append("\r\n");
}

// Pads on the left with spaces and never cuts: 42 in width 5 gets three spaces, 1234 in width 2 is
// written whole. Ten characters hold the largest value, 4294967295.
void WriteNumber(uint32_t value, unsigned width) {
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<unsigned>(end - digits);
  for (unsigned i = length; i < width; ++i) Append(" ");
  Append(std::string_view(digits, length));
}

void WriteHexByte(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const char pair[2] = {kDigits[value >> 4], kDigits[value & 0x0F]};
  Append(std::string_view(pair, 2));
}

void RingBell() { WriteChar('\a'); }

void WriteBackspace() { WriteChar('\b'); }

void FlushConsole() {
  std::string& pending = Pending();
  std::size_t done = 0;
  while (done < pending.size()) {
    const ssize_t written = ::write(STDOUT_FILENO, pending.data() + done, pending.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // nowhere to write to: the output is dropped
    done += static_cast<std::size_t>(written);
  }
  pending.clear();
}

}  // namespace platform
