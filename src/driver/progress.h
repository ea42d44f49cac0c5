// How both runs show their progress.
#pragma once

#include <cstdint>
#include <string_view>

namespace driver {

// "Going to VERB a total of ... on SIDES SIDES_WORD." and an empty line.
void WriteTrackPlan(std::string_view verb, uint16_t tracks, uint16_t sectors_per_track,
                    uint16_t sides, std::string_view sides_word);
// The progress counter: its first state, and its value after `done` of
// `total` tracks.
void StartProgress();
void UpdateProgress(uint16_t done, uint16_t total);

}  // namespace driver
