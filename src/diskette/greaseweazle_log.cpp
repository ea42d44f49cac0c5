#include "diskette/greaseweazle_log.h"

#include <algorithm>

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
  if (std::find(begun_.begin(), begun_.end(), named) != begun_.end()) return false;
  begun_.push_back(named);
  return true;
}

bool GwTrackLog::AllVerified() const { return verify_line_ == "All tracks verified"; }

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

}  // namespace diskette
