/*
 * Swaps a standard descriptor for a file or a pipe and puts the saved one back at the end of the
 * object's life.
 */
#include "support/standard_streams.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "machine/console.h"

namespace testing_support {
namespace {
void Require(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::abort();
  }
}
}  // namespace

CapturedStdout::CapturedStdout() {
  // Text written earlier must leave for the old output before the descriptor changes.
  machine::FlushConsole();
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  char name[] = "/tmp/floptrax-stdout-XXXXXX";
  file_ = ::mkstemp(name);
  Require(saved_ >= 0 && file_ >= 0, "capturing standard output");
  ::unlink(name);
  Require(::dup2(file_, STDOUT_FILENO) >= 0, "dup2");
}

CapturedStdout::~CapturedStdout() {
  // What is still buffered belongs to the capture, so it goes out before the old output returns.
  machine::FlushConsole();
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  ::close(file_);
}

std::string CapturedStdout::Text() {
  machine::FlushConsole();
  std::string text;
  char chunk[4096];
  ssize_t got;
  off_t offset = 0;
  // pread leaves the file offset alone; standard output shares it, and a plain read would move
  // where the next text lands.
  while ((got = ::pread(file_, chunk, sizeof chunk, offset)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

PipedStdin::PipedStdin(std::string_view bytes) {
  int ends[2];
  Require(::pipe(ends) == 0, "pipe");
  // Nobody reads yet, so a write beyond the pipe's room would block forever.
  Require(bytes.size() < 65536, "piped input larger than a pipe holds");
  Require(::write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "filling the pipe");
  ::close(ends[1]);
  saved_ = ::dup(STDIN_FILENO);
  Require(saved_ >= 0 && ::dup2(ends[0], STDIN_FILENO) >= 0, "redirecting standard input");
  ::close(ends[0]);
}

PipedStdin::~PipedStdin() {
  ::dup2(saved_, STDIN_FILENO);
  ::close(saved_);
}

}  // namespace testing_support
