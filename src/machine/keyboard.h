// One key from standard input, without echo.
#pragma once

#include <cstdint>
#include <optional>

namespace machine {

// The key's code; nothing at the end of input. An extended key (a function or
// cursor key, a terminal escape sequence) comes as two calls: 0, then its
// second code. Flushes the console first; a user break ends the program here.
std::optional<uint8_t> ReadKey();

// No key half read, as at program start (see ResetMachine).
void ResetKeyboard();

}  // namespace machine
