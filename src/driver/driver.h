// The command driver: the run settings read from the command line, the one
// track buffer, the ATR image header and the two runs, write and read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "floppy/floppy.h"
#include "platform/dos_files.h"
#include "platform/real_mode_memory.h"

namespace driver {

enum class RunMode : uint8_t { WriteNoVerify, WriteVerify, CreateImage };

struct RunSettings {
  std::string image_file_name;
  bool file_name_given = false;
  bool use_drive_b = false;
  uint16_t debug_level = 0;
  bool verbose = false;
  RunMode run_mode = RunMode::WriteVerify;
  floppy::AtariDriveType drive_type = 0;
};

// The one instance for the whole run; the header and the runs read `verbose`.
extern RunSettings run_settings;

// The one buffer both runs lend to the track operations, 100 slots of 256
// bytes in real-mode memory, where the BIOS can reach it.
constexpr uint16_t kTrackBufferSize = 25600;
constexpr uint16_t kSlotSize = 256;
extern const platform::FarPointer track_buffer;
std::span<uint8_t> TrackBuffer();

// Writes the text between two double-quote characters.
void WriteQuoted(std::string_view text);

// Exit statuses: the run did its job; it ended without doing it; the
// command line was wrong.
constexpr int kRunDone = 0;
constexpr int kRunFailed = 1;
constexpr int kCommandLineWrong = 2;

// The whole program between the banner and the end, given the words of the
// command tail; gives the exit status.
int RunFloptrax(const std::vector<std::string>& words);

// After the program's own line on an incompatible drive: the way out, on
// standard error.
void ExplainIncompatibility();

// Fills run_settings from the words, left to right. FALSE when the program
// is to stop; the message and the usage text have then been written.
bool ReadCommandLine(const std::vector<std::string>& words);
void WriteUsage();

constexpr uint16_t kAtrMagic = 0x0296;
constexpr uint16_t kDoubleDensity = 256;
constexpr uint32_t kAtrHeaderSize = 16;
constexpr uint32_t kShortBootBytes = 128;  // sectors 1 to 3 in the short layout
constexpr uint32_t kShortBootSectors = 3;

using AtrHeader = std::array<uint8_t, kAtrHeaderSize>;

// Reads and tests the header at the start of `file`. TRUE with the sector
// count and layout; FALSE after its one message line.
bool ReadAtrHeader(platform::FileHandle file, const std::string& name, uint16_t& image_sectors,
                   bool& short_boot_sectors);
// The header of an image of `sectors` sectors in the short layout.
AtrHeader BuildAtrHeader(uint16_t sectors);
// Writes that header at the start of `file`; FALSE when the write failed.
bool StoreAtrHeader(platform::FileHandle file, uint16_t sectors);

// Where sector s (from 1) lies in an image file, and how long it is there.
uint32_t SectorOffset(uint16_t sector, bool short_boot_sectors);
uint32_t SectorLength(uint16_t sector, bool short_boot_sectors);

// The runs: TRUE when the whole disk was written or read, also after an
// Ignore at a disk error.
bool WriteImageToDisk(const std::string& name, bool verify);
bool LoadImageSector(platform::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors);

bool ReadDiskToImage(const std::string& name);

// The progress counter: its first state, and its value after `done` of
// `total` tracks.
void StartProgress();
void UpdateProgress(uint16_t done, uint16_t total);

}  // namespace driver
