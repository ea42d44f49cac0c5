// The count of what the user let pass at the disk error prompt, said once
// the run is over: the errors answered with Ignore and their tracks.
#include "driver/ignored_errors.h"

#include <bitset>
#include <cstdint>
#include <string>

#include "floppy/module_state.h"

namespace driver {
namespace {

// "5, 17 and 40"; a run of three tracks or more as "0 to 39".
std::string TrackList(const std::bitset<floppy::kMostTracks>& tracks) {
  std::string list;
  std::string last_item;
  for (std::size_t track = 0; track < tracks.size(); ++track) {
    if (!tracks[track]) continue;
    std::size_t end = track;
    while (end + 1 < tracks.size() && tracks[end + 1]) ++end;
    std::string item = std::to_string(track);
    // Three or more in a row make one item; two stay two.
    if (end >= track + 2) {
      item += " to " + std::to_string(end);
      track = end;
    }
    if (!last_item.empty()) list += (list.empty() ? "" : ", ") + last_item;
    last_item = item;
  }
  return list.empty() ? last_item : list + " and " + last_item;
}

}  // namespace

std::string IgnoredErrorsNote(uint32_t errors, const std::bitset<floppy::kMostTracks>& tracks) {
  if (errors == 0) return "";
  std::string note = std::to_string(errors) +
                     (errors == 1 ? " disk error was ignored" : " disk errors were ignored");
  if (tracks.any()) {
    note += tracks.count() == 1 ? " (track " : " (tracks ";
    note += TrackList(tracks) + ")";
  }
  return note + "; the disk may hold bad sectors";
}

}  // namespace driver
