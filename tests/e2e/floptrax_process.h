// The real program run as a user runs it: in a folder of its own, with the
// drive settings in its environment, keys on standard input, and everything
// it writes collected.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  std::string output;  // standard output, byte for byte
  std::string errors;  // standard error
  int exit_status = -1;  // -1 when a signal ended it
};

struct Launch {
  std::filesystem::path folder;
  std::vector<std::string> arguments;
  // Set on top of the test's own environment (in place of a variable of the
  // same name), from which every FLOPTRAX_
  // setting is removed and whose HOME and XDG_DATA_HOME point into `folder`.
  std::map<std::string, std::string> settings;
  std::string keys;
  bool close_input = true;  // FALSE: standard input stays open, nothing comes
  std::optional<rlim_t> file_size_limit;
  std::string program = FLOPTRAX_PROGRAM;
  std::optional<uid_t> user;  // run as this user and group (the test runs as root)
  bool terminal = false;  // standard input is a pseudo-terminal, the keys typed on it
  // Standard output takes only this many bytes (less than a page) before a
  // write blocks, until the test collects the output: a run can be held at a
  // known point of its progress.
  std::optional<std::size_t> output_room;
  // Standard error goes where standard output goes, so that their order shows.
  bool errors_to_output = false;
  // Descriptors among 0, 1 and 2 the program starts with closed, as the
  // shell's <&- and >&- leave them.
  std::vector<int> closed;
};

class FloptraxProcess {
 public:
  explicit FloptraxProcess(const Launch& launch);
  ~FloptraxProcess();
  FloptraxProcess(const FloptraxProcess&) = delete;
  FloptraxProcess& operator=(const FloptraxProcess&) = delete;

  // Collects standard output until it ends with `text`; FALSE when the
  // program ended or went quiet for too long before that.
  bool WaitForOutput(const std::string& text);
  // Waits until the program is held in a write to standard output that the
  // room of a Launch with `output_room` does not take; FALSE when it ended
  // first.
  bool WaitUntilOutputIsHeld();
  void Signal(int number);
  // Keys typed now, on the terminal or into the input kept open.
  void SendKeys(const std::string& keys);
  pid_t pid() const { return child_; }
  Outcome Finish();
  // The mode of the pseudo-terminal: now, and after Finish as the program
  // left it. A Launch with `terminal` only.
  termios TerminalMode() const;

 private:
  // Takes in what arrives within `wait`; FALSE when nothing did.
  bool Collect(std::chrono::milliseconds wait);

  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int terminal_ = -1;  // the program's side of the pseudo-terminal
  std::size_t filler_ = 0;  // bytes in front of the program's output, not its own
  std::optional<termios> final_mode_;
  Outcome outcome_;
};

// Runs the program to its end.
Outcome RunFloptrax(const Launch& launch);

}  // namespace e2e
