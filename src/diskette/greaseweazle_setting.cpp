#include "diskette/greaseweazle_setting.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace diskette {
namespace {

constexpr std::string_view kName = "greaseweazle";
// gw's --drive: A or B on a PC cable, 0 to 2 on a Shugart bus (3 is no
// drive a PC cable or this program knows).
constexpr std::array<std::string_view, 5> kDrives = {"A", "B", "0", "1", "2"};

std::string Upper(std::string_view text) {
  std::string upper(text);
  // Taking unsigned char matters: std::toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

// In any letter case: "Greaseweazle" is the adapter as its makers write it.
bool NamesGreaseweazle(std::string_view value) {
  if (value.size() < kName.size() || Lower(value.substr(0, kName.size())) != kName) return false;
  return value.size() == kName.size() || value[kName.size()] == ':' || value[kName.size()] == '@';
}

std::optional<GreaseweazleDrive> ParseGreaseweazle(std::string_view value, std::string& problem) {
  GreaseweazleDrive drive;
  // Relies on the prefix being there: a value shorter than kName would make substr throw.
  std::string_view rest = value.substr(kName.size());
  // The device comes off first, so a colon in its path is not taken for the drive.
  // "greaseweazle:b@/dev/ttyACM0" gives the device "/dev/ttyACM0" and leaves ":b", which becomes
  // drive "B".
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
    drive.device = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
    // A path, never a word gw would take as an option of its own.
    if (drive.device.empty() || drive.device.front() != '/') {
      problem = "the adapter's device after @ must be a path such as /dev/ttyACM0";
      return std::nullopt;
    }
  }
  if (rest.starts_with(":")) {
    const std::string letter = Upper(rest.substr(1));
    // A bare colon leaves an empty letter, which is refused here too.
    if (std::find(kDrives.begin(), kDrives.end(), letter) == kDrives.end()) {
      problem = "the drive after : must be A or B (PC cable) or 0, 1 or 2 (Shugart bus)";
      return std::nullopt;
    }
    drive.drive = letter;
  } else if (!rest.empty()) {
    problem = "greaseweazle is followed by :DRIVE or @DEVICE";
    return std::nullopt;
  }
  return drive;
}

// Case does not matter, and a word it does not know returns false with the drive unchanged.
bool ParseDensitySelect(std::string_view value, GreaseweazleDrive& drive) {
  const std::string upper = Upper(value);
  if (upper == "L") {
    drive.density_select = DensitySelect::Low;
  } else if (upper == "H") {
    drive.density_select = DensitySelect::High;
  } else if (upper == "NONE") {
    drive.density_select = DensitySelect::Leave;
  } else {
    return false;
  }
  return true;
}

std::string GreaseweazleName(const GreaseweazleDrive& drive) {
  return "drive " + drive.drive + " of the Greaseweazle " +
         (drive.device.empty() ? std::string("gw finds") : "at " + drive.device);
}

}  // namespace diskette
