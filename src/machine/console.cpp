#include "machine/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace machine {
namespace {

constexpr std::size_t kFlushThreshold = 4096;

struct ConsoleState {
  std::string pending;
  // Whether the line on the screen is still open: the last character out
  // did not end it.
  bool line_open = false;
  // A progress line drawn in place on standard error, and its length.
  bool progress_open = false;
  std::size_t progress_length = 0;
};

ConsoleState& TheConsole() {
  static ConsoleState console;
  return console;
}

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
  if (!text.empty()) TheConsole().line_open = text.back() != '\n';
  std::string& pending = TheConsole().pending;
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

// A progress line on the screen ends before anything else is written there.
void EndProgressLine() {
  if (!TheConsole().progress_open) return;
  WriteAll(STDERR_FILENO, "\n");
  TheConsole().progress_open = false;
  TheConsole().progress_length = 0;
}

void FlushConsole() {
  std::string& pending = TheConsole().pending;
  if (!pending.empty() && OnOneScreen()) EndProgressLine();
  WriteAll(STDOUT_FILENO, pending);
  pending.clear();
}

void ReportProblem(std::string_view text) {
  FlushConsole();
  EndProgressLine();
  std::string message = TheConsole().line_open && OnOneScreen() ? "\r\nfloptrax: " : "floptrax: ";
  message += text;
  // Standard error carries lines of Linux's own kind; CR LF belongs to the
  // program's texts on standard output, one of which the CR LF above ends.
  message += '\n';
  WriteAll(STDERR_FILENO, message);
  TheConsole().line_open = false;
}

void ReportProgress(std::string_view text) {
  if (::isatty(STDERR_FILENO) != 1) {
    ReportProblem(text);
    return;
  }
  FlushConsole();
  ConsoleState& console = TheConsole();
  std::string line = console.line_open && OnOneScreen() ? "\r\nfloptrax: " : "\rfloptrax: ";
  line += text;
  const std::size_t length = line.size();
  // Blanks over what a longer line before left.
  if (length < console.progress_length) line.append(console.progress_length - length, ' ');
  WriteAll(STDERR_FILENO, line);
  if (OnOneScreen()) console.line_open = false;
  console.progress_open = true;
  console.progress_length = length;
}

void ResetConsole() {
  FlushConsole();
  TheConsole() = ConsoleState{};
}

}  // namespace machine
