// A file name or argument in double quotes, as every message shows it.
#include "driver/driver.h"
#include "platform/console.h"

namespace driver {

void WriteQuoted(std::string_view text) {
  platform::WriteChar('"');
  platform::WriteText(text);
  platform::WriteChar('"');
}

}  // namespace driver
