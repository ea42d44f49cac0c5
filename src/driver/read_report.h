// What a read run tells of what it read: the one line on standard error
// when anything was not clean, and the JSON report --report asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/file_system_check.h"
#include "driver/image_checksums.h"
#include "driver/run_target.h"
#include "floppy/module_state.h"
#include "machine/drives_and_disks.h"

namespace driver {

// How the type of the run was chosen, and for --detect the evidence.
enum class TypeChosenBy : uint8_t { Default, Option, Detection };
struct TypeChoice {
  TypeChosenBy by = TypeChosenBy::Default;
  std::string evidence;
};

// What the report is to be, given to the read run.
struct ReadReportRequest {
  std::string file;  // "" for none
  TypeChoice choice;
};

// A file that lies on sectors the run could not read whole, and those sectors.
struct FileTouched {
  std::string name;
  std::vector<uint16_t> damaged;
};

// The facts of a read run that made its image.
struct ReadFacts {
  std::string image;
  uint64_t image_size = 0;
  ImageDigests digests;
  RunTarget target;
  TypeChoice choice;
  uint32_t sectors = 0;
  uint16_t sectors_per_track = 0;
  std::vector<floppy::SectorNotReadAtOnce> not_read_at_once;
  FileSystemFinding file_system;
  std::vector<FileTouched> files_touched;
  std::vector<std::string> notes;
};

// The Atari sector that a record names, on a disk of that many sectors a track.
uint16_t AtariSectorOf(const floppy::SectorNotReadAtOnce& sector, uint16_t sectors_per_track);

// The files of the image that touch a sector read with a CRC error or not at
// all, with those sectors, in directory order.
std::vector<FileTouched> FilesTouched(const std::vector<FileSectors>& files,
                                      const std::vector<floppy::SectorNotReadAtOnce>& sectors,
                                      uint16_t sectors_per_track);

// "read 1440 sectors: 1436 at once, 2 after retries, 1 with a CRC error
// (Atari sector 563, data as read), 1 missing (Atari sector 564, zeros); 2
// files touch them (see --report)"; "" when every sector was read at once.
std::string ReadSummary(const ReadFacts& facts);

// The report as JSON text.
std::string ReportText(const ReadFacts& facts, const machine::PcDrives& drives);
// Whether `start`, the first bytes of a file of `size` bytes, are those of
// a report: tells the versions killed runs left (see RemoveLeftVersions).
bool BeginsAsAReport(std::span<const uint8_t> start, uint64_t size);
// Writes the report through the safe replacement; FALSE, with `problem`
// saying why, when that failed.
bool WriteReport(const std::string& name, const ReadFacts& facts,
                 const machine::PcDrives& drives, std::string& problem);

}  // namespace driver
