// The command driver: the run settings read from the command line, the one
// track buffer, the ATR image header and the two runs, write and read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "floppy/floppy.h"
#include "machine/dos_files.h"
#include "machine/real_mode_memory.h"
#include "machine/termination.h"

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

// What main, which starts the diskette side, tells the driver of the PC
// drives: their kinds as set, for the way out of an incompatible type; the
// disks in them, for -d and for what a run that did not finish left on a
// real drive; how far the disk in drive 0 (A:) or 1 (B:) is recorded where
// that is known (a disk file), for the note after a read run; and how the
// write run saves the disks once it has done its job.
enum class DiskKind : uint8_t { None, File, RealDrive };
struct PcDrive {
  bool present = true;     // false: the drive is set to `none`
  uint8_t drive_type = 0;  // BIOS drive-type code
  bool kind_set = false;   // by FLOPTRAX_DRIVE_A/B, else the default
  DiskKind disk_kind = DiskKind::None;
  std::string disk;          // its path as messages show it
  bool disk_exists = false;  // false for a disk file not made yet
};
struct RecordedExtent {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
};
using ExtentLookup = std::function<std::optional<RecordedExtent>(uint8_t drive)>;
// False when a save failed; standard error then says why.
using DiskSave = std::function<bool()>;
struct PcDrives {
  std::array<PcDrive, 2> drives;  // A:, B:
  ExtentLookup recorded_extent;
  DiskSave save_disks;  // empty: nothing to save
};

// The one buffer both runs lend to the track operations, 100 slots of 256
// bytes in real-mode memory, where the BIOS can reach it; reserved by
// ReserveTrackBuffer when main lays out the memory.
constexpr uint16_t kTrackBufferSize = 25600;
constexpr uint16_t kSlotSize = 256;
extern machine::FarPointer track_buffer;
void ReserveTrackBuffer();
std::span<uint8_t> TrackBuffer();

// Writes the text between two double-quote characters.
void WriteQuoted(std::string_view text);

// Exit statuses: the run did its job; it ended without doing it; the
// command line was wrong.
constexpr int kRunDone = machine::kExitDone;
constexpr int kRunFailed = machine::kExitFailed;
constexpr int kCommandLineWrong = machine::kExitRefused;

// The whole program between the banner and the end, given the words of the
// command tail; gives the exit status.
int RunFloptrax(const std::vector<std::string>& words, const PcDrives& drives);

// The main sequence's set-up of the floppy module, from run_settings: the
// drive chosen, the type named and, where the drive takes it, configured.
// FALSE when it does not; the messages have then been written.
bool SetUpFloppy(const std::array<PcDrive, 2>& drives);

// After the program's own line on an incompatible drive: the way out, on
// standard error.
void ExplainIncompatibility(const std::array<PcDrive, 2>& drives);

// At debug level 1: the disk in each drive, on standard error.
void ReportDisks(const std::array<PcDrive, 2>& drives);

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
bool ReadAtrHeader(machine::FileHandle file, const std::string& name, uint16_t& image_sectors,
                   bool& short_boot_sectors);
// The header of an image of `sectors` sectors in the short layout.
AtrHeader BuildAtrHeader(uint16_t sectors);
// Writes that header at the start of `file`; FALSE when the write failed.
bool StoreAtrHeader(machine::FileHandle file, uint16_t sectors);

// Where sector s (from 1) lies in an image file, and how long it is there.
uint32_t SectorOffset(uint16_t sector, bool short_boot_sectors);
uint32_t SectorLength(uint16_t sector, bool short_boot_sectors);

// The runs: TRUE when the whole disk was written or read, also after an
// Ignore at a disk error. The write run saves the disks before it says it
// succeeded; a run that does not finish leaves a real drive's disk part
// written and says how far.
bool WriteImageToDisk(const std::string& name, bool verify, const PcDrives& drives);
bool LoadImageSector(machine::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors);

// Without a lookup (empty), no note on tracks the type does not read.
bool ReadDiskToImage(const std::string& name, const ExtentLookup& recorded_extent);

// The progress counter: its first state, and its value after `done` of
// `total` tracks.
// "Going to VERB a total of ... on SIDES SIDES_WORD." and an empty line.
void WriteTrackPlan(std::string_view verb, uint16_t tracks, uint16_t sectors_per_track,
                    uint16_t sides, std::string_view sides_word);
void StartProgress();
void UpdateProgress(uint16_t done, uint16_t total);

}  // namespace driver
