// The command tail as words: each argument Linux hands over is one word of
// the shell's, split again only at commas. Blanks and other characters of a
// code of 32 or less inside it belong to the word, so that a file name may
// hold them; the shell has already split the command line at its blanks.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace machine {

std::vector<std::string> SplitCommandTail(std::span<const char* const> arguments);

}  // namespace machine
