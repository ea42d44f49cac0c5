// Runs Greaseweazle's gw command: found on PATH, its arguments handed over
// as they are (no shell), everything it prints (gw writes to standard
// error) read line by line as it comes. gw's output and exit status are
// taken only as far as gw 1.23 documents them: a command the adapter
// refuses prints "Command Failed: ..." and still ends with status 0, so
// success is status 0 with neither that nor "** FATAL ERROR:" printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace diskette {

struct GwOutcome {
  bool started = false;  // false: gw could not be run at all; `problem` says why
  bool missing = false;  // no gw on PATH
  std::string problem;
  int status = -1;  // the exit status; -1 when a signal ended gw
  int signal = 0;
  std::vector<std::string> lines;
  // gw's own words where it says it failed: the "Command Failed:" line, or
  // the lines from "** FATAL ERROR:" on.
  std::string failure;

  bool Succeeded() const { return started && status == 0 && signal == 0 && failure.empty(); }
  // Why it did not succeed, in gw's words where it gave any.
  std::string Reason() const;
};

// Called with each line gw prints, as it prints it.
using GwLineSink = std::function<void(const std::string& line)>;

GwOutcome RunGw(const std::vector<std::string>& arguments, const GwLineSink& each_line);

// The version "Host Tools: X.Y" in the output of `gw info`, as X * 1000 + Y;
// nothing when there is no such line.
std::optional<unsigned> HostToolsVersion(const std::vector<std::string>& lines);

// Whether `gw info` says it found no adapter ("Device:" ... "Not found").
bool NoAdapterFound(const std::vector<std::string>& lines);

}  // namespace diskette
