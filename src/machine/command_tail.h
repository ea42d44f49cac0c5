// The command tail as words: the arguments Linux hands over are split again
// at commas and at every character with a code of 32 or less.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace machine {

std::vector<std::string> SplitCommandTail(std::span<const char* const> arguments);

}  // namespace machine
