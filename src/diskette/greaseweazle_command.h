// Runs Greaseweazle's gw command: found on PATH, its arguments handed over
// as they are (no shell), everything it prints (gw writes to standard
// error) read line by line as it comes. gw's output and exit status are
// taken only as far as gw 1.23 documents them: a command the adapter
// refuses prints "Command Failed: ..." and still ends with status 0, so
// success is status 0 with neither that nor "** FATAL ERROR:" printed.
//
// gw runs in a process group of its own and dies with the program (even a
// killed one). A user break while it runs is passed on to it as SIGINT,
// which gw answers by ending its command; one that does not end within a
// grace period is killed.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace diskette {

// What gw printed, taken in as it comes: lines end in LF or CR (a line gw
// redraws in place), and empty lines are dropped.
class GwOutput {
 public:
  // Called with each whole line.
  using LineSink = std::function<void(const std::string& line)>;
  explicit GwOutput(LineSink sink = nullptr) : sink_(std::move(sink)) {}

  void Take(std::string_view bytes);
  // The last line, when gw's output ended without a line end.
  void End();

  const std::vector<std::string>& lines() const { return lines_; }
  // gw's own words where it says it failed: the first "Command Failed:"
  // line, else the lines from "** FATAL ERROR:" on, joined.
  const std::string& failure() const { return failure_; }

 private:
  void TakeLine();

  LineSink sink_;
  std::string line_;
  std::vector<std::string> lines_;
  std::string command_failed_;
  std::string fatal_;
  std::string failure_;
  bool in_fatal_ = false;
};

struct GwOutcome {
  bool started = false;  // false: gw could not be run at all; `problem` says why
  bool missing = false;  // no gw on PATH
  bool broken = false;   // a user break arrived while gw ran, and gw was stopped
  std::string problem;
  int status = -1;  // the exit status; -1 when a signal ended gw
  int signal = 0;
  std::vector<std::string> lines;
  std::string failure;  // as GwOutput gives it

  bool Succeeded() const {
    return started && !broken && status == 0 && signal == 0 && failure.empty();
  }
  // Why it did not succeed, in gw's words where it gave any.
  std::string Reason() const;
};

// Runs gw with `arguments`, each line to `each_line` as it comes. The
// descriptors `kept` stay open in gw: locks held on them last while gw lives.
GwOutcome RunGw(const std::vector<std::string>& arguments, const GwOutput::LineSink& each_line,
                std::span<const int> kept = {});

// A line of gw's about one track: "T{c}.{h}: text", or where a step or an
// offset moves the head, "T{c}.{h} -> Drive {pc}.{ph}: text" (write) and
// "T{c}.{h} <- Drive {pc}.{ph}: text" (read). The track is the image's.
struct GwTrackLine {
  unsigned cylinder = 0;
  unsigned head = 0;
  std::string text;  // after ": "
};
std::optional<GwTrackLine> ParseTrackLine(std::string_view line);

// The version "Host Tools: X.Y" in the output of `gw info`, as X * 1000 + Y;
// nothing when there is no such line.
std::optional<unsigned> HostToolsVersion(const std::vector<std::string>& lines);

// Whether `gw info` says it found no adapter ("Device:" ... "Not found").
bool NoAdapterFound(const std::vector<std::string>& lines);

// The adapter's serial device in `gw info`: "  Port:     /dev/ttyACM0".
std::optional<std::string> AdapterPort(const std::vector<std::string>& lines);

}  // namespace diskette
