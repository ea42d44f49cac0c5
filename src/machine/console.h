// Console output to standard output. Every line ends in CR LF. Output is
// buffered and reaches the terminal at FlushConsole, which the keyboard calls
// before it reads a key and the run time calls at every end.
#pragma once

#include <cstdint>
#include <string_view>

namespace machine {

void WriteText(std::string_view text);
void WriteChar(char character);
void WriteLine(std::string_view text = {});  // the text, then CR LF
// Decimal without leading zeros, right-aligned in `width` characters with
// blanks on the left; a longer number is written whole.
void WriteNumber(uint32_t value, unsigned width = 0);
void WriteHexByte(uint8_t value);  // always two upper-case digits
void RingBell();
void WriteBackspace();
void FlushConsole();

// A message of the program's own on standard error: "floptrax: ", the text
// and LF, after everything written so far on standard output. Where both
// go to one screen and a line of standard output is part way (the progress
// counter), the message starts on a new line.
void ReportProblem(std::string_view text);

// Progress of long work on standard error, "floptrax: " and the text: on a
// terminal one line drawn anew in place, which the next message or output
// ends; elsewhere a line each, as ReportProblem writes it.
void ReportProgress(std::string_view text);

// The console as at program start (see ResetMachine); pending output goes
// out first.
void ResetConsole();

}  // namespace machine
