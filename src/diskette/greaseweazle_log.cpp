/*
 * Follows gw's output line by line to tell which tracks it began and finished, and words that for
 * messages. Take fills begun_ and verify_line_, from which Written, Unfinished and
 * FloppyStateAfterWrite draw their answers, so it must be given the lines in gw's order.
 */
#include "diskette/greaseweazle_log.h"

#include <algorithm>
#include <optional>
#include <string>

#include "diskette/greaseweazle_command.h"

namespace diskette {

bool GwTrackLog::Take(const std::string& line) {
  if (line == "All tracks verified" || line.starts_with("No tracks verified") ||
      line.find(" tracks verified; ") != std::string::npos) {
    verify_line_ = line;
    return false;
  }
  const std::optional<GwTrackLine> track = ParseTrackLine(line);
  if (!track) return false;
  const GwTrack named{track->cylinder, track->head};
  // gw may name a track again, as on a retry; it counts once, at its first place.
  if (std::find(begun_.begin(), begun_.end(), named) != begun_.end()) return false;
  begun_.push_back(named);
  return true;
}

bool GwTrackLog::AllVerified() const { return verify_line_ == "All tracks verified"; }

// A track counts as written once the next one begins or the line on the verify arrives. With 5
// begun and no such line, 4 are written and the fifth is the one Unfinished returns.
std::size_t GwTrackLog::Written() const {
  if (begun_.empty()) return 0;
  return verify_line_ ? begun_.size() : begun_.size() - 1;
}

std::optional<GwTrack> GwTrackLog::Unfinished() const {
  if (begun_.empty() || verify_line_) return std::nullopt;
  return begun_.back();
}

std::string GwTrackName(GwTrack track) {
  return "T" + std::to_string(track.first) + "." + std::to_string(track.second);
}

std::string GwTrackAndSectors(GwTrack track, const machine::AtariLayout* layout) {
  std::string text = GwTrackName(track);
  // PlaceOf takes 8-bit numbers; a cylinder of 256 would turn into 0 and name the wrong sectors.
  if (layout == nullptr || track.first > 255 || track.second > 255) return text;
  std::optional<machine::AtariPlace> first;
  std::optional<machine::AtariPlace> last;
  // Looks for the lowest and highest Atari sector instead of taking both ends, since the order on
  // the track need not be ascending.
  for (unsigned sector = 1; sector <= layout->sectors_per_track; ++sector) {
    const std::optional<machine::AtariPlace> place =
        layout->PlaceOf(static_cast<uint8_t>(track.first),
                                 static_cast<uint8_t>(track.second), static_cast<uint8_t>(sector));
    if (!place) continue;
    if (!first || place->sector < first->sector) first = place;
    if (!last || place->sector > last->sector) last = place;
  }
  if (!first) return text;
  return text + " (track " + std::to_string(first->track) + ", Atari sectors " +
         std::to_string(first->sector) + " to " + std::to_string(last->sector) + ")";
}

std::string FloppyStateAfterWrite(const GwTrackLog& log, const std::string& failure,
                                  std::size_t total, const machine::AtariLayout* layout) {
  const std::optional<GwTrack> unfinished = log.Unfinished();
  // Comes before the counts, because a track line printed ahead of the error would otherwise make
  // that track one that "may be changed".
  if (failure.find("Write Protected") != std::string::npos) {
    return "the disk is write-protected: the floppy is untouched";
  }
  if (log.begun().empty()) return "gw wrote no track: the floppy is untouched";
  if (log.Written() == total) {
    return "gw wrote all " + std::to_string(total) +
           " tracks, but the floppy was not read back to compare them";
  }
  // For one head, 40 tracks and 5 begun: 4 of 40 written, T0.0 to T3.0 hold the new disk, T4.0 may
  // be changed.
  std::string state = "gw wrote " + std::to_string(log.Written()) + " of " +
                      std::to_string(total) + " tracks; the floppy is partly written";
  if (log.Written() > 0) {
    state += ": " + GwTrackName(log.begun().front()) +
             (log.Written() > 1 ? " to " + GwTrackName(log.begun()[log.Written() - 1]) + " hold"
                                : std::string(" holds")) +
             " the new disk";
  }
  if (unfinished) {
    state += std::string(log.Written() > 0 ? ", " : ": ") + GwTrackAndSectors(*unfinished, layout) +
             " may be changed";
  }
  return state + ", the rest are as they were";
}

}  // namespace diskette
