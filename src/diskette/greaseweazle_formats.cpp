/*
 * Turns the layouts of the Atari drive types into the text and names gw needs to read them.
 * DiskdefsText and a later `gw read` must agree on a format's name, so both get it from
 * FormatName.
 */
#include "diskette/greaseweazle_formats.h"

#include <algorithm>
#include <array>

namespace diskette {
namespace {

// In kbps, by DataRate; gw scales the flux of a 300 rpm rate for a drive
// that turns at 360 rpm.
constexpr std::array<unsigned, 4> kKbps{250, 300, 500, 1000};

}  // namespace

AtariFormat FormatOf(const machine::AtariLayout& layout) {
  return {layout.cylinders, layout.heads, layout.sectors_per_track, layout.rate};
}

bool IsDoubleDensity(const AtariFormat& format) {
  return format.rate == machine::DataRate::Kbps250 || format.rate == machine::DataRate::Kbps300;
}

std::string FormatName(const AtariFormat& format) {
  // Multiplied out before the division, so rounding comes once, at the end: 40 * 1 * 9 sectors of
  // 512 bytes give 180.
  const unsigned kilobytes = format.cylinders * format.heads * format.sectors_per_track *
                             machine::kAtariSectorBytes / 1024;
  return "atari." + std::to_string(kilobytes) + "k";
}

std::string DiskdefsText(const std::vector<machine::AtariLayout>& types) {
  std::vector<AtariFormat> written;
  std::string text;
  for (const machine::AtariLayout& type : types) {
    const AtariFormat format = FormatOf(type);
    // Formats are equal only if all four fields are, the rate included.
    if (std::find(written.begin(), written.end(), format) != written.end()) continue;
    written.push_back(format);
    if (!text.empty()) text += "\n";
    text += "disk " + FormatName(format) + "\n";
    text += "    cyls = " + std::to_string(format.cylinders) + "\n";
    text += "    heads = " + std::to_string(format.heads) + "\n";
    text += "    tracks * ibm.mfm\n";
    text += "        secs = " + std::to_string(format.sectors_per_track) + "\n";
    text += "        bps = " + std::to_string(machine::kAtariSectorBytes) + "\n";
    // The enum's value is the index, so kKbps must keep the order of DataRate.
    text += "        rate = " + std::to_string(kKbps[static_cast<uint8_t>(format.rate)]) + "\n";
    // Sector numbers on a track start at 1, as GwTrackAndSectors counts them too.
    text += "        id = 1\n";
    text += "    end\n";
    text += "end\n";
  }
  return text;
}

}  // namespace diskette
