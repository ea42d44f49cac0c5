// The one way a run ends from deep below the main sequence, where the work
// finds the reason and no status byte of the BIOS interface can carry it: a
// disk in use by another run, a Greaseweazle that cannot be used. Thrown
// there, it unwinds every call on the way; main alone catches it, says why
// and ends the program with its exit status through the termination
// procedure, as every other end does. A disk that merely fails answers with
// a status byte instead, which the floppy module retries and asks about.
#pragma once

#include <stdexcept>
#include <string>

namespace machine {

class RunEnded : public std::runtime_error {
 public:
  RunEnded(int status, const std::string& reason) : std::runtime_error(reason), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace machine
