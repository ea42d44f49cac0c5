/*
 * Finds the floptrax command lines in Markdown and manual page text and works out what a command
 * needs in order to run. MarkdownCommands and ManualPageCommands cut the text into candidates and
 * hand each to CommandOf, which splits it with ShellWords and drops what is not a full call. A
 * command keeps its arguments as the shell would pass them, so NeedsOf splits them at commas
 * itself.
 */
#include "e2e/documented_commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace e2e {
namespace {

// The casts to unsigned char matter: isdigit and isalnum are undefined for negative values, which
// the bytes of UTF-8 text can be.
bool IsName(std::string_view text) {
  return !text.empty() && !std::isdigit(static_cast<unsigned char>(text.front())) &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// NAME= so far: a ~/ that follows starts in the home, as in an assignment.
bool IsAssignmentStart(const std::string& word) {
  return word.ends_with('=') && IsName(std::string_view(word).substr(0, word.size() - 1));
}

// Empty pieces are dropped: "-b,,GAME.ATR" gives -b and GAME.ATR. With no comma left, comma is the
// argument's size, so the last piece is taken and start moves past the end, which stops the loop.
std::vector<std::string> SplitAtCommas(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    std::size_t start = 0;
    while (start <= argument.size()) {
      const std::size_t comma = std::min(argument.find(',', start), argument.size());
      if (comma > start) words.push_back(argument.substr(start, comma - start));
      start = comma + 1;
    }
  }
  return words;
}

// A command of the documents, when `text` is one: settings, floptrax and its
// arguments, not a synopsis and not options alone.
std::optional<DocumentedCommand> CommandOf(std::string_view text, std::string where,
                                           const std::filesystem::path& home) {
  const std::optional<std::vector<std::string>> words = ShellWords(text, home);
  if (!words) return std::nullopt;
  DocumentedCommand command{std::move(where), std::string(text), {}, {}};
  auto word = words->begin();
  // Settings count only before the program's name, and the first word not of the form NAME=value
  // ends them. Only its first equals sign splits a word, so a value may hold more of them.
  for (; word != words->end(); ++word) {
    const std::size_t equals = word->find('=');
    if (equals == std::string::npos || !IsName(std::string_view(*word).substr(0, equals))) break;
    command.settings[word->substr(0, equals)] = word->substr(equals + 1);
  }
  if (word == words->end() || *word != "floptrax") return std::nullopt;
  command.arguments.assign(word + 1, words->end());
  const std::vector<std::string> split = SplitAtCommas(command.arguments);
  const bool synopsis =
      std::any_of(split.begin(), split.end(), [](const std::string& w) { return w.starts_with('['); });
  // all_of is true of an empty list, so a bare "floptrax" is turned down here just as "floptrax -b
  // -r" is, while --help lets a command through.
  const bool options_alone = std::all_of(split.begin(), split.end(), [](const std::string& w) {
    return w.starts_with('-') && !w.starts_with("--");
  });
  if (synopsis || options_alone) return std::nullopt;
  return command;
}

// Blank lines stay as empty entries, so that index + 1 is the line number. A newline at the very
// end adds no further entry.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

std::string Trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The code spans of one paragraph, its lines joined by '\n', found from
// line `first_line` on.
void SpansOf(const std::string& paragraph, std::size_t first_line, std::string_view name,
             const std::filesystem::path& home, std::vector<DocumentedCommand>& commands) {
  std::size_t at = 0;
  while ((at = paragraph.find('`', at)) != std::string::npos) {
    const std::size_t run = paragraph.find_first_not_of('`', at) - at;
    const std::string fence(run, '`');
    const std::size_t end = paragraph.find(fence, at + run);
    if (end == std::string::npos) return;
    std::string code = paragraph.substr(at + run, end - at - run);
    // ShellWords parts words at blanks and tabs only, so a newline left in a span that is broken
    // over two lines would join two words into one.
    std::replace(code.begin(), code.end(), '\n', ' ');
    const std::size_t line =
        first_line + static_cast<std::size_t>(std::count(paragraph.begin(), paragraph.begin() +
                                                         static_cast<std::ptrdiff_t>(at), '\n'));
    if (auto command = CommandOf(Trimmed(code), std::string(name) + ":" + std::to_string(line), home)) {
      commands.push_back(std::move(*command));
    }
    at = end + run;
  }
}

// The text as roff shows a line of arguments: quoted arguments kept whole,
// the arguments joined by blanks, escapes replaced by what they print.
std::string RoffText(std::string_view arguments) {
  // The first pass settles the quotes and leaves the escapes alone, the second replaces them: "say
  // ""hi""" becomes say \(dqhi\(dq and then say "hi".
  std::string joined;
  bool quoted = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char c = arguments[i];
    if (c == '\\' && i + 1 < arguments.size()) {
      joined += arguments.substr(i, 2);
      ++i;
    } else if (c == '"' && quoted && i + 1 < arguments.size() && arguments[i + 1] == '"') {
      joined += "\\(dq";
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else {
      joined += c;
    }
  }
  static const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\(ga", "`"}, {"\\-", "-"},  {"\\e", "\\"},  {"\\\\", "\\"},
      {"\\&", ""},     {"\\ ", " "},   {"\\~", " "},   {"\\c", ""},   {"\\fB", ""},   {"\\fI", ""},
      {"\\fR", ""},    {"\\fP", ""}};
  // What has been put out is not looked at again, so \e(dq gives \(dq and not a quote. An escape
  // that is not in the table is copied as it stands.
  std::string text;
  for (std::size_t i = 0; i < joined.size();) {
    const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](const auto& e) {
      return std::string_view(joined).substr(i).starts_with(e.first);
    });
    if (escape != std::end(kEscapes)) {
      text += escape->second;
      i += escape->first.size();
    } else {
      text += joined[i++];
    }
  }
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> ShellWords(std::string_view line,
                                                   const std::filesystem::path& home) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from none: a pair of quotes with nothing between them sets this while word
  // stays empty, so the empty argument is kept.
  bool in_word = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // An operator ends the command even in the middle of a word, a # only at the start of one, so
    // GAME#1.ATR stays whole. Quoted or escaped characters do not get here, as the branches below
    // consume them.
    if ((c == '#' && !in_word) || std::strchr("|&;<>", c) != nullptr) break;
    // Only the tilde is replaced; the slash is read as a plain character on the next turn, so
    // ~/a.imd becomes the home followed by /a.imd.
    if (c == '~' && i + 1 < line.size() && line[i + 1] == '/' && (!in_word || IsAssignmentStart(word))) {
      word += home.string();
      in_word = true;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 < line.size()) word += line[i + 1];
      i += 2;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        // Within double quotes a backslash escapes only these four characters; before any other it
        // stays in the word.
        if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]) != nullptr) ++i;
        word += line[i];
      }
      ++i;
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<DocumentedCommand> MarkdownCommands(std::string_view text, std::string_view name,
                                                const std::filesystem::path& home) {
  std::vector<DocumentedCommand> commands;
  std::string paragraph;
  std::size_t paragraph_line = 0;
  bool fenced = false;
  bool after_break = true;  // a blank line or a code line came last
  // Runs before a fence or a blank line is passed, so the commands come out in the order of the
  // text.
  const auto flush = [&] {
    SpansOf(paragraph, paragraph_line, name, home, commands);
    paragraph.clear();
  };
  const std::vector<std::string_view> lines = Lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = lines[index];
    const std::string where = std::string(name) + ":" + std::to_string(index + 1);
    if (line.starts_with("```")) {
      flush();
      fenced = !fenced;
      after_break = true;
      continue;
    }
    // An indented line right after a line of a paragraph belongs to that paragraph, so a span that
    // runs on into it is still found whole.
    const bool indented_code = line.starts_with("    ") && after_break && paragraph.empty();
    if (fenced || indented_code) {
      if (auto command = CommandOf(Trimmed(std::string(line)), where, home)) {
        commands.push_back(std::move(*command));
      }
      after_break = true;
      continue;
    }
    if (Trimmed(std::string(line)).empty()) {
      flush();
      after_break = true;
      continue;
    }
    if (paragraph.empty()) {
      paragraph_line = index + 1;
    } else {
      paragraph += '\n';
    }
    paragraph += line;
    after_break = false;
  }
  flush();
  return commands;
}

std::vector<DocumentedCommand> ManualPageCommands(std::string_view text, std::string_view name,
                                                  const std::filesystem::path& home) {
  std::vector<DocumentedCommand> commands;
  const std::vector<std::string_view> lines = Lines(text);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    // The blank is part of the test, so requests such as .BR are passed over.
    if (!lines[index].starts_with(".B ")) continue;
    const std::string where = std::string(name) + ":" + std::to_string(index + 1);
    if (auto command = CommandOf(RoffText(lines[index].substr(3)), where, home)) {
      commands.push_back(std::move(*command));
    }
  }
  return commands;
}

// The first word that is no option is the image, and later ones are ignored; a lone - counts as
// such a word. A later -f replaces the type of an earlier one.
CommandNeeds NeedsOf(const std::vector<std::string>& arguments) {
  CommandNeeds needs;
  for (const std::string& word : SplitAtCommas(arguments)) {
    if (word == "--help" || word == "--version") {
      needs.help_or_version = true;
    } else if (word.starts_with('-') && word.size() >= 2) {
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])));
      if (letter == 'B') needs.drive_b = true;
      if (letter == 'R') needs.read = true;
      if (letter == 'F') {
        std::string_view number = std::string_view(word).substr(2);
        // from_chars takes no plus sign, so it is removed first: -f+8 gives 8.
        if (number.starts_with('+')) number.remove_prefix(1);
        int type = -1;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), type);
        // The whole rest of the word must be a number from 0 to 8: -f03 gives 3, while -f9, -f1x
        // and a bare -f leave no type. from_chars does read a minus sign, hence the lower bound.
        needs.type = error == std::errc{} && end == number.data() + number.size() && type >= 0 && type <= 8
                         ? std::optional<int>(type)
                         : std::nullopt;
      }
    } else if (needs.image.empty()) {
      needs.image = word;
    }
  }
  return needs;
}

}  // namespace e2e
