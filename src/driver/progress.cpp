// How both runs show their progress: the plan at debug level 1, and the
// percentage counter, rewritten in place after each track and flushed at
// once, so that it moves while the disk works.
#include "driver/progress.h"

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

void WriteTrackPlan(std::string_view verb, uint16_t tracks, uint16_t sectors_per_track,
                    uint16_t sides, std::string_view sides_word) {
  machine::WriteText("Going to ");
  machine::WriteText(verb);
  machine::WriteText(" a total of ");
  machine::WriteNumber(tracks);
  machine::WriteText(" tracks of ");
  machine::WriteNumber(sectors_per_track);
  machine::WriteText(" sectors on ");
  machine::WriteNumber(sides);
  machine::WriteChar(' ');
  machine::WriteText(sides_word);
  machine::WriteLine(".");
  machine::WriteLine();
}

}  // namespace driver
