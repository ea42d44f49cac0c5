#include "machine/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace machine {
namespace {

constexpr std::size_t kFlushThreshold = 4096;

std::string& Pending() {
  static std::string pending;
  return pending;
}

// Whether the last character out ended a line, as the screen shows it.
bool line_open = false;

void WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write to: the output is dropped
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool OnOneScreen() {
  struct stat output {}, errors{};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &errors) == 0 &&
         output.st_dev == errors.st_dev && output.st_ino == errors.st_ino;
}

void Append(std::string_view text) {
  if (!text.empty()) line_open = text.back() != '\n';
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
  WriteAll(STDOUT_FILENO, pending);
  pending.clear();
}

void ReportProblem(std::string_view text) {
  FlushConsole();
  std::string message = line_open && OnOneScreen() ? "\r\nfloptrax: " : "floptrax: ";
  message += text;
  message += "\r\n";
  WriteAll(STDERR_FILENO, message);
  line_open = false;
}

}  // namespace machine
