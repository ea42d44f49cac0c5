// The text of a failed system call, for the messages that say why.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace machine {

// "WHAT: the system's reason" for the error number `error`.
inline std::string SystemError(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

}  // namespace machine
