// A file name or argument in double quotes, as every message shows it.
#pragma once

#include <string_view>

namespace driver {

// Writes the text between two double-quote characters.
void WriteQuoted(std::string_view text);

}  // namespace driver
