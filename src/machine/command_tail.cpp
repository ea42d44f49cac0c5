/*
 * Splits each argument at its commas and drops empty pieces, so `a,,b` gives `a` and `b`.
 */
#include "machine/command_tail.h"

namespace machine {

std::vector<std::string> SplitCommandTail(std::span<const char* const> arguments) {
  std::vector<std::string> words;
  for (const char* argument : arguments) {
    std::string word;
    for (const char* c = argument; *c != '\0'; ++c) {
      if (*c != ',') {
        word.push_back(*c);
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        // The move leaves the string's content unspecified, so it is emptied before reuse.
        word.clear();
      }
    }
    // No comma follows an argument's last piece, so it is stored here.
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

}  // namespace machine
