// Arbitrary bytes as an ATR image file: its header read and tested, then a
// whole write run of it onto a simulated disk. A refused header reaches no
// disk; an accepted one gives sectors that fill exactly the size it claims.
#include <cstdlib>

#include "driver/atr_header.h"
#include "driver/command_line.h"
#include "driver/write_run.h"
#include "floppy/module_state.h"
#include "fuzz/fuzz_run.h"
#include "support/plain_drives.h"
#include "support/recording_bios.h"
#include "support/temp_directory.h"

namespace {

// Removed with everything in it when the fuzzer exits.
const testing_support::TempDirectory& Folder() {
  static const testing_support::TempDirectory folder;
  return folder;
}

// The PC drive that takes each Atari drive type: 1.2M for the 5.25" ones.
uint16_t DriveFor(floppy::AtariDriveType type) {
  constexpr bool k525[] = {true, true, false, false, true, false, false, true, false};
  return k525[type] ? machine::kDrive1200k : machine::kDrive1440k;
}

void CheckAcceptedHeader(machine::FileHandle file, const std::string& name) {
  uint16_t sectors = 0;
  bool short_boot_sectors = false;
  machine::SeekFile(file, 0);
  if (!driver::ReadAtrHeader(file, name, sectors, short_boot_sectors)) return;
  machine::SeekFile(file, 0);
  driver::AtrHeader header{};
  machine::ReadFile(file, header.data(), header.size());
  const uint64_t without_byte_7 =
      uint64_t{header[2]} | uint64_t{header[3]} << 8 | uint64_t{header[6]} << 16;
  const uint64_t paragraphs = without_byte_7 | uint64_t{header[7]} << 24;
  // The data the sectors take up is exactly the size the header gives; when
  // bytes 6 and 7 give more than 65535 sectors, byte 7 is a checksum's and
  // the size is that of bytes 2, 3 and 6.
  const uint64_t end = sectors == 0 ? driver::kAtrHeaderSize
                                    : uint64_t{driver::SectorOffset(sectors, short_boot_sectors)} +
                                          driver::SectorLength(sectors, short_boot_sectors);
  const bool too_large = paragraphs * 16 > 65535u * 256 - 384;
  if (end != driver::kAtrHeaderSize + paragraphs * 16 &&
      !(too_large && end == driver::kAtrHeaderSize + without_byte_7 * 16)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartQuietly();
  Folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string name = (Folder() / "GAME.ATR").string();
  fuzzing::WriteFileBytes(name, {data, size});
  const auto type = static_cast<floppy::AtariDriveType>(size % 9);
  fuzzing::FreshProgram program;
  testing_support::RecordingBios bios;
  bios.SetDriveParameters(DriveFor(type));
  if (!program.SetUpDriveA(type, size % 2 == 1)) std::abort();

  std::string problem;
  const machine::FileHandle file = machine::OpenFile(name, problem);
  if (file == machine::kNoFile) std::abort();
  CheckAcceptedHeader(file, name);
  machine::CloseFile(file);

  bios.Clear();
  testing_support::PlainDrives drives;
  driver::WriteImageToDisk(name, true, driver::run_settings.Target(), drives);
  uint16_t sectors = 0;
  bool short_boot_sectors = false;
  const machine::FileHandle again = machine::OpenFile(name, problem);
  const bool accepted = driver::ReadAtrHeader(again, name, sectors, short_boot_sectors);
  machine::CloseFile(again);
  if (!accepted && !bios.calls().empty()) std::abort();
  return 0;
}
