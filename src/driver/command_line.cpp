// The command line: options and the image file name into run_settings, and
// for a command line that is wrong the usage text and, on standard error,
// what was wrong and how to put it right.
#include "driver/command_line.h"

#include <string>
#include <string_view>

#include "driver/quoted_name.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "machine/command_tail.h"
#include "machine/console.h"

namespace driver {

// Turns the shell's arguments into run_settings, or stops the program with a reason.
// ReadCommandLine resets the settings, has WordsOf cut the arguments into words and hands those
// that begin with - to ApplyOption, while the first other word becomes the image file name. Rules
// that join several settings are tested after the last word, so options may come in any order. A
// refusal goes through Refuse or RefuseCommandLine, which write the usage text before the reason
// and return false; run_settings may then be half filled.
RunSettings run_settings;

namespace {

constexpr uint16_t kMaxDebugLevel = 2;

char UpperCase(char letter) {
  return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

// An optional sign, then one or more decimal digits and nothing else, with the
// value of a drive type.
bool ReadDriveType(std::string_view text, floppy::AtariDriveType& type) {
  const unsigned last_type = floppy::AtariDriveTypeCount() - 1u;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches the empty text and a sign with no digit behind it, which the loop below would let
  // through as 0.
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    // Beyond the last type the exact value no longer matters, only that it
    // is too big; capping it keeps a long number from overflowing.
    value = value > last_type ? value : value * 10 + static_cast<unsigned>(digit - '0');
  }
  // A minus sign passes with zero alone: -0 gives type 0 and -3 is refused, while +3 gives 3 and
  // 007 gives 7. `type` is written on success only, so a refused word leaves the caller's value as
  // it was.
  if (value > last_type || (negative && value != 0)) return false;
  type = static_cast<floppy::AtariDriveType>(value);
  return true;
}

// "0 to 8", or "-f0 to -f8": the first and the last type.
std::string TypeRange(std::string_view between, std::string_view prefix = "") {
  return std::string(prefix) + "0" + std::string(between) + std::string(prefix) +
         std::to_string(floppy::AtariDriveTypeCount() - 1u);
}

constexpr std::string_view kOptions = "the options are -b, -d, -fX, -n and -r (floptrax --help)";

// A new option letter has to be added here as well as in ApplyOption, or WhyRefused gives the
// wrong reason for joined words such as -bd.
bool IsOptionLetter(char letter) {
  return std::string_view("BDFNR").find(UpperCase(letter)) != std::string_view::npos;
}

// The long options people type from habit, and the option each one means.
std::string_view OptionMeant(std::string_view word) {
  struct Meant {
    std::string_view typed;
    std::string_view option;
  };
  static constexpr Meant kMeant[] = {{"--read", "-r"},      {"--debug", "-d"},
                                     {"--no-verify", "-n"}, {"--noverify", "-n"},
                                     {"--drive-b", "-b"},   {"--type", "-fX"}};
  for (const Meant& meant : kMeant) {
    if (word == meant.typed) return meant.option;
  }
  return {};
}

// Why an option is refused, and what to type instead.
std::string WhyRefused(const std::string& word, const std::string* next) {
  // The order of the tests matters: a lone - is answered first, so word[1] is a real character
  // further down, and --help, --version and --report get their own texts before the general answer
  // for long options.
  if (word == "-") return "- alone is no option; name the ATR image file, as in floptrax GAME.ATR";
  if (word == "--") {
    return "-- does not end the options here; a file name that begins with - is given with "
           "its folder, as in ./" +
           (next != nullptr && next->starts_with('-') ? *next : std::string("-GAME.ATR"));
  }
  if (word == "--help" || word == "--version") {
    return word + " stands alone on the command line: floptrax " + word;
  }
  if (word == "--report") {
    return "--report takes the report's file name after =, as in --report=GAME.JSON";
  }
  if (word.starts_with("--")) {
    const std::string_view meant = OptionMeant(word);
    return word + " is no option: floptrax takes no long options but --help, --version, "
                  "--detect and --report=FILE; " +
           (meant.empty() ? std::string(kOptions)
                          : std::string(meant) + " is the option meant, " + std::string(kOptions));
  }
  // Reached by words such as -GAME.ATR. A word with more text behind -f does not get here, dot or
  // not: ApplyOption reads that text as a drive type and refuses it itself.
  if (word.find('.') != std::string::npos) {
    return word + " is taken as an option, for it begins with -; a file name that begins "
                  "with - is given with its folder, as in ./" + word;
  }
  const char letter = UpperCase(word[1]);
  if (letter == 'H' || letter == '?') {
    return word + " is no option; floptrax --help shows the usage text, and " +
           std::string(kOptions.substr(0, kOptions.find(" (")));
  }
  // Only a bare -f arrives here. In -f 3 the next word is a valid type, so the advice is to type
  // -f3; in -f GAME.ATR it is not, and the range is given instead.
  if (letter == 'F') {
    if (next != nullptr) {
      floppy::AtariDriveType type = 0;
      if (ReadDriveType(*next, type)) {
        return "the drive type follows -f without a blank: -f" + *next;
      }
    }
    return "-f needs its drive type, " + TypeRange(" to ") + ", right after the f: " +
           TypeRange(" to ", "-f");
  }
  if (!IsOptionLetter(letter)) return word + " is no option; " + std::string(kOptions);
  // -b2 stops here, as 2 is no option letter, while -bd goes on and is taken apart below into -b
  // -d.
  for (const char other : std::string_view(word).substr(2)) {
    if (!IsOptionLetter(other)) return word.substr(0, 2) + " takes nothing after its letter";
  }
  std::string apart = word.substr(0, 2);
  for (const char other : std::string_view(word).substr(2)) apart += std::string(" -") + other;
  return "options are not joined: each is a word of its own, as in " + apart;
}

// "invalid option "-x"" and the like, the usage text, and the reason on
// standard error.
bool Refuse(std::string_view what, std::string_view word, std::string_view reason) {
  machine::WriteText(what);
  WriteQuoted(word);
  machine::WriteLine();
  machine::WriteLine();
  WriteUsage();
  machine::ReportProblem(reason);
  return false;
}

bool RefuseOption(const std::string& word, const std::string* next) {
  return Refuse("invalid option ", word, WhyRefused(word, next));
}

// The = is part of the prefix, so --report without it does not match and ends in WhyRefused.
constexpr std::string_view kReportOption = "--report=";

// Long options are matched exactly, in lower case, before the word is read as a dash and a letter;
// the letters work in either case. When -f or --report= is repeated, the later one wins.
bool ApplyOption(const std::string& word, const std::string* next) {
  if (word == "--detect") {
    run_settings.detect = true;
    return true;
  }
  if (word.starts_with(kReportOption)) {
    run_settings.report_file_name = word.substr(kReportOption.size());
    if (run_settings.report_file_name.empty()) {
      return Refuse("invalid option ", word,
                    "--report needs the report's file name after =, as in --report=GAME.JSON");
    }
    return true;
  }
  if (word.size() < 2) return RefuseOption(word, next);
  const char letter = UpperCase(word[1]);
  if (letter == 'F') {
    if (word.size() < 3) return RefuseOption(word, next);
    const std::string_view number = std::string_view(word).substr(2);
    if (!ReadDriveType(number, run_settings.drive_type)) {
      return Refuse("invalid drive type ", number,
                    "the drive types are " + TypeRange(" to ") + ", as " + TypeRange(" to ", "-f") +
                        "; the usage text lists them");
    }
    // Type 0 is also the default, so the number alone cannot show that -f was typed; the test
    // against --detect needs this flag.
    run_settings.type_given = true;
    return true;
  }
  if (word.size() != 2) return RefuseOption(word, next);
  switch (letter) {
    case 'B':
      run_settings.use_drive_b = true;
      return true;
    case 'D':
      // Counting stops at the highest level, so no number of -d wraps around.
      if (run_settings.debug_level < kMaxDebugLevel) ++run_settings.debug_level;
      return true;
    case 'N':
      // Leaves CreateImage alone, so -r -n and -n -r both end as a read run.
      if (run_settings.run_mode == RunMode::WriteVerify) {
        run_settings.run_mode = RunMode::WriteNoVerify;
      }
      return true;
    case 'R':
      run_settings.run_mode = RunMode::CreateImage;
      return true;
    default:
      return RefuseOption(word, next);
  }
}

bool RefuseCommandLine(const std::string& problem) {
  machine::WriteLine();
  WriteUsage();
  machine::ReportProblem(problem);
  return false;
}

// A word, and the argument as the shell handed it over that it was cut
// from: more than one word where the argument held commas.
struct Word {
  std::string text;
  const std::string* argument;
  bool after_comma;  // not the argument's first word
};

std::vector<Word> WordsOf(const std::vector<std::string>& arguments) {
  std::vector<Word> words;
  // Each argument is split by itself, so that a word keeps its link to the argument it came from:
  // A,B.ATR gives A, then B.ATR with after_comma set. The words point into `arguments`, which
  // therefore has to outlive them.
  for (const std::string& argument : arguments) {
    const char* const typed[] = {argument.c_str()};
    bool first = true;
    for (std::string& text : machine::SplitCommandTail(typed)) {
      words.push_back({std::move(text), &argument, !first});
      first = false;
    }
  }
  return words;
}

std::string SecondNameProblem(const Word& second) {
  if (second.after_comma) {
    return *second.argument + " holds a comma, which separates words as a blank does, so " +
           second.text + " was taken as a second file name; a file name with a comma "
           "cannot be given: rename the file";
  }
  return run_settings.image_file_name + " and " + second.text +
         " are two file names; floptrax takes one image a run (a name with blanks goes in "
         "quotes)";
}

}  // namespace

void WriteUsage() {
  // The range and the list of types are fixed text here, while the refusal messages take their
  // upper end from AtariDriveTypeCount, so a new type has to be added to these lines by hand.
  machine::WriteLine("Usage: floptrax [-b] [-d] [-fX] [-n] [-r] filename.atr");
  machine::WriteLine();
  machine::WriteLine("options:");
  machine::WriteLine("    -b : use drive B");
  machine::WriteLine("    -fX : set atari floppy drive type (X=0..8)");
  machine::WriteLine("          0=180k/5.25\" (this is the default)");
  machine::WriteLine("          1=360k/5.25\"        2=720k/3.5\"        3=1.44M/3.5\"");
  machine::WriteLine("          4=360k/5.25\"/head   5=720k/3.5\"/head   6=1.44M/3.5\"/head");
  machine::WriteLine("          7=360k/5.25\"/XF551  8=720k/3.5\"/XF551");
  machine::WriteLine("    -r : read disk (create ATR-image of disk)");
  machine::WriteLine("    -d : increase debug level by 1");
  machine::WriteLine("    -n : no verify when writing (DANGEROUS!)");
}

bool ReadCommandLine(const std::vector<std::string>& arguments) {
  run_settings = RunSettings{};
  const std::vector<Word> words = WordsOf(arguments);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i].text;
    // Serves the refusal texts alone: no option takes the next word as its value, so the loop
    // still treats it as a word of its own.
    const std::string* next = i + 1 < words.size() ? &words[i + 1].text : nullptr;
    if (word.starts_with('-')) {
      if (!ApplyOption(word, next)) return false;
    } else if (run_settings.file_name_given) {
      return RefuseCommandLine(SecondNameProblem(words[i]));
    } else {
      run_settings.image_file_name = word;
      run_settings.file_name_given = true;
    }
  }
  if (!run_settings.file_name_given) {
    return RefuseCommandLine(run_settings.run_mode == RunMode::CreateImage
                                 ? "-r needs the name of the image to make: floptrax -r GAME.ATR"
                                 : "no image file named: floptrax GAME.ATR writes GAME.ATR to "
                                   "the disk, floptrax -r GAME.ATR reads the disk into it");
  }
  if (run_settings.detect && run_settings.type_given) {
    return RefuseCommandLine("--detect and -f both choose the type: give one of them, as in "
                             "floptrax -r --detect " + run_settings.image_file_name);
  }
  if (run_settings.detect && run_settings.run_mode != RunMode::CreateImage) {
    return RefuseCommandLine("--detect tells the type of a disk to read: floptrax -r --detect " +
                             run_settings.image_file_name);
  }
  const std::string& report = run_settings.report_file_name;
  // An empty name can stand for no report, because ApplyOption refuses --report= with nothing
  // behind it.
  if (!report.empty() && run_settings.run_mode != RunMode::CreateImage) {
    return RefuseCommandLine("--report tells of a read run: floptrax -r --report=" + report + " " +
                             run_settings.image_file_name);
  }
  if (!report.empty() && report == run_settings.image_file_name) {
    return RefuseCommandLine("--report=" + report + " names the image itself; the report needs a "
                             "file of its own, as in --report=GAME.JSON");
  }
  // Derived here, once each -d has been counted; after a refusal above it keeps its default,
  // false.
  run_settings.verbose = run_settings.debug_level >= 1;
  return true;
}

}  // namespace driver
