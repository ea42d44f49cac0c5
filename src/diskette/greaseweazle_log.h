// What gw's lines say of the floppy's tracks, line by line as they come:
// the tracks gw began, in its order, and whether it came to the end of its
// command. `gw write` prints a track's line before it writes the track, so
// a track is written once the next track's line or the final verify line
// follows; `gw read` prints a track's line once it has read the track.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/drives_and_disks.h"

namespace diskette {

using GwTrack = std::pair<unsigned, unsigned>;  // the image's cylinder and head

class GwTrackLog {
 public:
  // True when the line begins a track gw had not named before.
  bool Take(const std::string& line);

  // The tracks gw named, each once, in its order.
  const std::vector<GwTrack>& begun() const { return begun_; }
  // gw write's closing line about its verify ("All tracks verified", "No
  // tracks verified (...)", "N tracks verified; ..."), once it came.
  const std::optional<std::string>& verify_line() const { return verify_line_; }
  bool AllVerified() const;
  // The tracks gw finished writing, and the one it was at, not finished.
  std::size_t Written() const;
  std::optional<GwTrack> Unfinished() const;

 private:
  std::vector<GwTrack> begun_;
  std::optional<std::string> verify_line_;
};

// "T12.1", gw's name of a track.
std::string GwTrackName(GwTrack track);
// "T10.0 (track 10, Atari sectors 181 to 198)", where `layout` places the
// track's sectors.
std::string GwTrackAndSectors(GwTrack track, const machine::AtariLayout* layout);

// What the floppy holds after a gw write that did not end well, by the
// tracks its lines show it wrote of `total`; `failure` is gw's own reason.
std::string FloppyStateAfterWrite(const GwTrackLog& log, const std::string& failure,
                                  std::size_t total, const machine::AtariLayout* layout);

}  // namespace diskette
