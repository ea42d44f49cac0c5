// The command driver: the run settings read from the command line, the one
// track buffer, the ATR image header and the two runs, write and read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "floppy/floppy.h"
#include "machine/dos_files.h"
#include "machine/drives_and_disks.h"
#include "machine/pc_drive_kinds.h"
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

// The drives of the run and the disks in them, as main hands them over from
// the diskette side.
using machine::DiskKind;
using machine::PcDrive;
using machine::PcDrives;
using machine::RecordedLayout;

// The one buffer both runs lend to the track operations, 100 slots of one
// Atari sector in real-mode memory, where the BIOS can reach it; reserved by
// ReserveTrackBuffer when main lays out the memory.
constexpr uint16_t kTrackBufferSize = 25600;
using machine::kAtariSectorBytes;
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

// The whole program between the banner and the end, given the arguments as
// the shell hands them over; gives the exit status.
int RunFloptrax(const std::vector<std::string>& arguments, PcDrives& drives);
// The same when a FLOPTRAX_* setting was refused for `problem`: only --help
// and --version still answer.
int RunWithRefusedSetting(const std::vector<std::string>& arguments, const std::string& problem);

// The main sequence's set-up of the floppy module, from run_settings: the
// drive chosen, the type named and, where the drive takes it, configured.
// FALSE when it does not; the messages have then been written.
bool SetUpFloppy(const PcDrives& drives);

// After the program's own line on an incompatible drive: the way out, on
// standard error.
void ExplainIncompatibility(const PcDrives& drives);

// After the usage text of --help: the disks of the run and the settings.
void WriteHelp(const PcDrives& drives);
// Its last part: the settings that choose the drives and disks.
void WriteSettingsHelp();

// At debug level 1: the disk in each drive, on standard error.
void ReportDisks(const PcDrives& drives);

// Fills run_settings from the words of the arguments (split again at commas),
// left to right. FALSE when the program is to stop; the message, the usage
// text and, on standard error, the reason have then been written.
bool ReadCommandLine(const std::vector<std::string>& arguments);
void WriteUsage();

constexpr uint16_t kAtrMagic = 0x0296;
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
// Whether `start`, the first bytes of a file of `size` bytes, are those of
// an image the read run writes: a header StoreAtrHeader writes, and no more
// bytes than it announces. Tells the new versions of an image that killed
// read runs left (see RemoveLeftVersions).
bool BeginsAsAReadImage(std::span<const uint8_t> start, uint64_t size);

// Whether an image of full sectors keeps sectors 1 to 3 as SIO2PC writes
// them: 3 x 128 bytes, then 384 zero bytes, where the full layout has 3 x
// 256; sector 4 on lie as in the full layout. Says on standard error which
// layout was found where that is not plain.
bool HasPackedBootSectors(machine::FileHandle file, const std::string& name,
                          uint16_t image_sectors);

// Where sector s (from 1) lies in an image file, and how long it is there.
uint32_t SectorOffset(uint16_t sector, bool short_boot_sectors);
uint32_t SectorLength(uint16_t sector, bool short_boot_sectors);

// The sectors of a disk of that configuration.
inline uint32_t DiskSectors(const floppy::DiskConfig& config) {
  return uint32_t{config.tracks_per_side} * config.sides * config.sectors_per_track;
}

// The sectors of an image, as the file-system check reads them.
class ImageSectors {
 public:
  virtual ~ImageSectors() = default;
  // Sector s, from 1, into `bytes`: of sectors 1 to 3 the 128 bytes an image
  // keeps, then zeros. FALSE when it cannot be had.
  virtual bool Read(uint16_t sector, std::span<uint8_t, kAtariSectorBytes> bytes) const = 0;
};

enum class FileSystemKind : uint8_t { Dos2, MyDos, SpartaDos };
enum class FileSystemState : uint8_t {
  None,          // no marks of a file system
  Empty,         // a file system without a file, which tells nothing of the order
  Inconsistent,  // the marks of one, whose directory, chains or maps do not hold
  Consistent,    // one with files, each of them whole
};
struct FileSystemFinding {
  FileSystemState state = FileSystemState::None;
  FileSystemKind kind = FileSystemKind::Dos2;
  friend bool operator==(const FileSystemFinding&, const FileSystemFinding&) = default;
};
// Which Atari file system an image of `sectors` sectors holds, looked at past
// its boot sector and VTOC: the DOS 2 family's directory and the chains of
// its files, SpartaDOS's main directory, its entries and their sector maps.
FileSystemFinding FindFileSystem(uint16_t sectors, const ImageSectors& image);
// As the notes name it: "DOS 2", "MyDOS", "SpartaDOS".
std::string_view FileSystemName(FileSystemKind kind);

// The runs: TRUE when the whole disk was written or read, also after an
// Ignore at a disk error. The write run saves the disks before it says it
// succeeded; a run that does not finish leaves a real drive's disk part
// written and says how far.
bool WriteImageToDisk(const std::string& name, bool verify, PcDrives& drives);
// Sectors 1 to 3 of a packed image (HasPackedBootSectors) lie as in the
// short layout, the others as in the full one.
bool LoadImageSector(machine::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors, bool packed_boot_sectors);

// Where the drives know no disk file's layout, the notes after it are none
// on tracks the type does not read, and the order told by the image's file
// system alone.
bool ReadDiskToImage(const std::string& name, const PcDrives& drives);
// After a read run into `name`, a regular file when `is_file` (a device or
// pipe cannot be read back), on standard error: a disk file recorded beyond
// what the type reads, with the types that read it, or holding tracks an
// earlier disk left; an image read in an order that gives no consistent file
// system, or against the disk's sector numbers, when exactly one other type
// of the format reads one; else sector numbers of another type's order.
void NoteReadMistakes(const std::string& name, bool is_file, const PcDrives& drives);

// Before a read run's first track: the first track the type reads that the
// disk file plainly lacks (beyond its cylinders or sides, or all of them
// when it has fewer sectors a track), kMostTracks when none or not known.
uint16_t FirstTrackNotRecorded(const PcDrives& drives);
// Before that track is read, that is at its first error: the disk file
// holds less than the type reads, and the types that read it, on standard
// error.
void NoteTrackNotRecorded(const PcDrives& drives);

// The tracks of a disk file beyond the cylinders and heads from 0 given, as
// the notes name them ("cylinders 0 to 39 of side 1"); "" when none.
std::string TracksBeyond(const RecordedLayout& layout, uint16_t cylinders, uint16_t heads);
// After a write run, given the disk file's layout before it was saved, on
// standard error: the tracks of an earlier disk that the type did not write.
void NoteEarlierTracks(const std::optional<RecordedLayout>& layout, const std::string& disk);

// After a run in which disk errors were answered with Ignore: how many, on
// which tracks, on standard error.
void NoteIgnoredErrors();

// The progress counter: its first state, and its value after `done` of
// `total` tracks.
// "Going to VERB a total of ... on SIDES SIDES_WORD." and an empty line.
void WriteTrackPlan(std::string_view verb, uint16_t tracks, uint16_t sectors_per_track,
                    uint16_t sides, std::string_view sides_word);
void StartProgress();
void UpdateProgress(uint16_t done, uint16_t total);

}  // namespace driver
