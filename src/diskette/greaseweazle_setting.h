// The disk setting that names a drive on a Greaseweazle adapter instead of a
// disk file: "greaseweazle", optionally followed by the drive on the
// adapter's bus and the adapter's serial device, as gw's --drive and
// --device take them:
//
//   greaseweazle[:DRIVE][@DEVICE]    DRIVE: A, B, 0, 1 or 2
//
// with "greaseweazle" in any letter case
//
// and the density select of a double-density disk in a high-density 5.25"
// drive (FLOPTRAX_DENSEL_A/B: L, H or none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace diskette {

enum class DensitySelect { Low, High, Leave };

struct GreaseweazleDrive {
  std::string drive = "A";  // gw's --drive
  std::string device;       // gw's --device; empty: gw finds the adapter itself
  // Most high-density 5.25" drives take double density at a low level of pin 2.
  DensitySelect density_select = DensitySelect::Low;
  friend bool operator==(const GreaseweazleDrive&, const GreaseweazleDrive&) = default;
};

// Whether the value of a disk setting is meant as a Greaseweazle drive; a
// disk file of that name is reached as ./greaseweazle.
bool NamesGreaseweazle(std::string_view value);

// The drive a value that NamesGreaseweazle gives; nothing, with `problem`
// saying why, for a malformed one.
std::optional<GreaseweazleDrive> ParseGreaseweazle(std::string_view value, std::string& problem);

// The value of FLOPTRAX_DENSEL_A/B into `drive`; false for a value it does
// not take.
bool ParseDensitySelect(std::string_view value, GreaseweazleDrive& drive);

// "drive A of the Greaseweazle gw finds" or "... at /dev/ttyACM0".
std::string GreaseweazleName(const GreaseweazleDrive& drive);

}  // namespace diskette
