// The command line: options and the image file name into run_settings, and
// the usage text for a command line that is wrong.
#include <string_view>

#include "driver/driver.h"
#include "machine/console.h"

namespace driver {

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
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    // Beyond the last type the exact value no longer matters, only that it
    // is too big; capping it keeps a long number from overflowing.
    value = value > last_type ? value : value * 10 + static_cast<unsigned>(digit - '0');
  }
  if (value > last_type || (negative && value != 0)) return false;
  type = static_cast<floppy::AtariDriveType>(value);
  return true;
}

bool RefuseOption(const std::string& word) {
  machine::WriteText("invalid option ");
  WriteQuoted(word);
  machine::WriteLine();
  machine::WriteLine();
  WriteUsage();
  return false;
}

bool ApplyOption(const std::string& word) {
  if (word.size() < 2) return RefuseOption(word);
  const char letter = UpperCase(word[1]);
  if (letter == 'F') {
    if (word.size() < 3) return RefuseOption(word);
    const std::string_view number = std::string_view(word).substr(2);
    if (!ReadDriveType(number, run_settings.drive_type)) {
      machine::WriteText("invalid drive type ");
      WriteQuoted(number);
      machine::WriteLine();
      machine::WriteLine();
      WriteUsage();
      return false;
    }
    return true;
  }
  if (word.size() != 2) return RefuseOption(word);
  switch (letter) {
    case 'B':
      run_settings.use_drive_b = true;
      return true;
    case 'D':
      // Counting stops at the highest level, so no number of -d wraps around.
      if (run_settings.debug_level < kMaxDebugLevel) ++run_settings.debug_level;
      return true;
    case 'N':
      if (run_settings.run_mode == RunMode::WriteVerify) {
        run_settings.run_mode = RunMode::WriteNoVerify;
      }
      return true;
    case 'R':
      run_settings.run_mode = RunMode::CreateImage;
      return true;
    default:
      return RefuseOption(word);
  }
}

bool RefuseCommandLine() {
  machine::WriteLine();
  WriteUsage();
  return false;
}

}  // namespace

void WriteUsage() {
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

bool ReadCommandLine(const std::vector<std::string>& words) {
  run_settings = RunSettings{};
  for (const std::string& word : words) {
    if (word.starts_with('-')) {
      if (!ApplyOption(word)) return false;
    } else if (run_settings.file_name_given) {
      return RefuseCommandLine();
    } else {
      run_settings.image_file_name = word;
      run_settings.file_name_given = true;
    }
  }
  if (!run_settings.file_name_given) return RefuseCommandLine();
  run_settings.verbose = run_settings.debug_level >= 1;
  return true;
}

}  // namespace driver
