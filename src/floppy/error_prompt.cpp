// The report of a disk operation that kept failing, and the user's answer to
// the abort/retry/ignore prompt; an Ignore is counted, with its track.
#include "floppy/error_prompt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"
#include "machine/keyboard.h"

namespace floppy {
namespace {

struct StatusText {
  uint8_t status;
  std::string_view text;
};

// The lookup is a linear search and the first match wins, so the entries may stand in any order.
// The array length is spelled out: a 36th entry does not compile until it is raised.
constexpr std::array<StatusText, 35> kStatusTexts{{
    {0x00, "successful completion"},
    {0x01, "invalid function in AH or invalid parameter"},
    {0x02, "address mark not found"},
    {0x03, "disk write-protected"},
    {0x04, "sector not found/read error"},
    {0x05, "reset failed"},
    {0x06, "disk changed"},
    {0x07, "drive parameter activity failed"},
    {0x08, "DMA overrun"},
    {0x09, "data boundary error"},
    {0x0A, "bad sector detected"},
    {0x0B, "bad track detected"},
    {0x0C, "unsupported track or invalid media"},
    {0x0D, "invalid number of sectors on format"},
    {0x0E, "control data address mark detected"},
    {0x0F, "DMA arbitration level out of range"},
    {0x10, "uncorrectable CRC or ECC error"},
    {0x11, "data ECC corrected"},
    {0x20, "controller failure"},
    {0x31, "no media in drive"},
    {0x32, "incorrect drive type stored in CMOS"},
    {0x40, "seek failed"},
    {0x80, "timeout"},
    {0xAA, "drive not ready"},
    {0xB0, "volume not locked in drive"},
    {0xB1, "volume locked in drive"},
    {0xB2, "volume not removable"},
    {0xB3, "volume in use"},
    {0xB4, "lock count exceeded"},
    {0xB5, "valid eject request failed"},
    {0xB6, "volume present but read protected"},
    {0xBB, "undefined error"},
    {0xCC, "write fault"},
    {0xE0, "status register error"},
    {0xFF, "sense operation failed"},
}};

// Words of each DiskOperation: Read, Write, Verify, Format.
constexpr std::array<std::string_view, 4> kOperationWords{"reading sector", "writing sector",
                                                          "verifying sector", "formatting track"};

// A code without an entry, such as 0x12, gives "unknown error". The views point at string
// literals, so the result stays valid after the call.
std::string_view StatusTextOf(uint8_t status) {
  const auto entry = std::find_if(kStatusTexts.begin(), kStatusTexts.end(),
                                  [&](const StatusText& s) { return s.status == status; });
  return entry == kStatusTexts.end() ? "unknown error" : entry->text;
}

// The letter of the answer, in upper case. Once the input has ended no answer
// can come, so its end counts as A.
char ReadAnswer() {
  for (;;) {
    std::optional<uint8_t> key = machine::ReadKey();
    // An empty optional never equals 0, so the end of the input skips this branch and reaches the
    // A below.
    if (key == 0) {
      key = machine::ReadKey();  // the extended key's second code, dropped
      // If the input ends between the two codes, key is now empty and control falls through to the
      // A instead of waiting again.
      if (key) {
        machine::RingBell();
        continue;
      }
    }
    if (!key) return 'A';
    // Only a to z are folded, so 'r' (0x72) becomes 'R' (0x52); other bytes pass unchanged and are
    // refused below unless they are already A, R or I.
    const char letter = *key >= 'a' && *key <= 'z' ? static_cast<char>(*key - 'a' + 'A')
                                                   : static_cast<char>(*key);
    if (letter == 'A' || letter == 'R' || letter == 'I') return letter;
    machine::RingBell();
  }
}

// Counts errors, not tracks: two ignored sectors on one track add 2 to ignored_errors but set a
// single bit.
void CountIgnored(uint8_t cylinder, uint8_t head) {
  ++ignored_errors;
  const uint16_t track = TrackOf(cylinder, head);
  // TrackOf gives kMostTracks while nothing is configured, and bitset::set throws for a position
  // out of range. Such an error is still counted, only without its track.
  if (track < ignored_tracks.size()) ignored_tracks.set(track);
}

}  // namespace

// Reads last_status and disk_config, so the failed call must have stored its status first. It
// repeats nothing itself: CallWithRetries acts on the choice returned, and a Retry there starts
// another round of five attempts.
ErrorChoice ReportDiskError(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder,
                            uint8_t head) {
  // A format fails as a whole track, and FormatTrack passes 0 as its sector, which would give a
  // meaningless Atari sector number.
  const bool names_sector = operation != DiskOperation::Format;
  machine::WriteLine();
  machine::WriteText("Error ");
  // The enum value is the index, so kOperationWords must keep the order of DiskOperation.
  machine::WriteText(kOperationWords[static_cast<uint8_t>(operation)]);
  machine::WriteText(" (status=");
  machine::WriteHexByte(last_status);
  machine::WriteText(", ");
  machine::WriteText(StatusTextOf(last_status));
  machine::WriteLine(")");
  machine::WriteText("on drive ");
  machine::WriteChar(machine::DriveLetter(disk_config.drive));
  machine::WriteChar(' ');
  if (names_sector) {
    machine::WriteText("sector ");
    machine::WriteNumber(bios_sector);
    machine::WriteText("/");
  }
  machine::WriteText("track ");
  machine::WriteNumber(cylinder);
  machine::WriteText("/head ");
  machine::WriteNumber(head);
  if (names_sector) {
    machine::WriteText(" (Atari sector ");
    machine::WriteNumber(AtariSectorOf(bios_sector, cylinder, head));
    machine::WriteText(")");
  }
  machine::WriteLine();
  machine::WriteText("(A)bort (R)etry (I)gnore? ");

  const char answer = ReadAnswer();
  // Echoes the folded letter, so a typed r shows as R, and the end of the input shows as A.
  machine::WriteChar(answer);
  machine::WriteLine();
  if (answer == 'R') return ErrorChoice::Retry;
  if (answer == 'I') {
    // CallWithRetries turns an ignored failure into operation_ok = true, so for writes, verifies
    // and formats this count is the lasting trace of it; RecordRead keeps details for track reads
    // alone.
    CountIgnored(cylinder, head);
    return ErrorChoice::Ignore;
  }
  // ReadAnswer returns only A, R or I, so what is left here is A.
  return ErrorChoice::Abort;
}

}  // namespace floppy
