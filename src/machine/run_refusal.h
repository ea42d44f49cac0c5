// A run refused at once where the work finds the reason, deep below the
// main sequence (a disk in use by another run): thrown there, it unwinds
// every call on the way, and main says why and ends the program with exit
// status 2, as for a refused command line or setting.
#pragma once

#include <stdexcept>

namespace machine {

class RunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace machine
