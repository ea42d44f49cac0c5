// A file name or argument in double quotes, as every message shows it.
#include "driver/quoted_name.h"

#include "machine/console.h"

namespace driver {

void WriteQuoted(std::string_view text) {
  machine::WriteChar('"');
  machine::WriteText(text);
  machine::WriteChar('"');
}

}  // namespace driver
