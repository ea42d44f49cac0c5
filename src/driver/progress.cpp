// The percentage counter of both runs, rewritten in place after each track
// and flushed at once, so that it moves while the disk works.
#include "driver/driver.h"
#include "machine/console.h"

namespace driver {
namespace {

constexpr unsigned kCounterWidth = 3;
constexpr int kCounterLength = 4;  // three digits and the percent sign

void WritePercent(uint16_t percent) {
  machine::WriteNumber(percent, kCounterWidth);
  machine::WriteChar('%');
  machine::FlushConsole();
}

}  // namespace

void StartProgress() { WritePercent(0); }

void UpdateProgress(uint16_t done, uint16_t total) {
  for (int i = 0; i < kCounterLength; ++i) machine::WriteBackspace();
  WritePercent(static_cast<uint16_t>(100u * done / total));
}

}  // namespace driver
