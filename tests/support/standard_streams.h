// Standard input and output redirected for the length of a test.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Standard output goes to a temporary file; Text() flushes the console and
// gives everything written so far.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string Text();

 private:
  int saved_;
  int file_;
};

// Standard input reads `bytes` from a pipe, then its end.
class PipedStdin {
 public:
  explicit PipedStdin(std::string_view bytes);
  ~PipedStdin();
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

 private:
  int saved_;
};

}  // namespace testing_support
