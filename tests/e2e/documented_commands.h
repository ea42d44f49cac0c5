// The floptrax commands the README and the manual page show as examples,
// taken from the documents themselves, and what each needs to run.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct DocumentedCommand {
  std::string where;  // "README.md:108"
  std::string text;   // as the document shows it
  std::map<std::string, std::string> settings;  // NAME=VALUE in front of it
  std::vector<std::string> arguments;           // as the shell hands them over
};

// The words of a command line as a POSIX shell splits them: blanks separate,
// quotes and backslashes keep; a word beginning with ~/ starts in `home`.
// Only the first simple command counts: a pipe, a list, a redirection or a
// comment ends it. Nothing when a quote is left open.
std::optional<std::vector<std::string>> ShellWords(std::string_view line,
                                                   const std::filesystem::path& home);

// Every floptrax command of a Markdown text, from its code blocks and code
// spans, and of a manual page, from its bold (.B) lines. Left out: a
// synopsis (with [optional] parts) and a mention of options alone, such as
// `floptrax -r`, which names no image. The home is where ~/ leads.
std::vector<DocumentedCommand> MarkdownCommands(std::string_view text, std::string_view name,
                                                const std::filesystem::path& home);
std::vector<DocumentedCommand> ManualPageCommands(std::string_view text, std::string_view name,
                                                  const std::filesystem::path& home);

// What a command asks of the program, read as the program reads its
// arguments (split again at commas, letters in either case).
struct CommandNeeds {
  bool help_or_version = false;
  bool drive_b = false;
  bool read = false;
  std::optional<int> type = 0;  // nothing: -f with no type the test knows
  std::string image;            // the first word that is not an option
};
CommandNeeds NeedsOf(const std::vector<std::string>& arguments);

}  // namespace e2e
