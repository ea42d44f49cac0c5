// What a read run tells of what it read. The line on standard error counts
// the sectors by what became of them and names the damaged ones; the JSON
// report holds all an archivist keeps of the read: the image and its
// checksums, the drive, disk and type, every sector not read at once, the
// file system, the files on damaged sectors and the notes of the run.
#include "driver/read_report.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "machine/dos_files.h"
#include "machine/output_file.h"
#include "machine/system_error.h"

namespace driver {
namespace {

using floppy::SectorNotReadAtOnce;
using floppy::SectorOutcome;
using Json = nlohmann::ordered_json;

// ReportText must produce exactly these first bytes, since BeginsAsAReport compares against them:
// "report" has to stay the first key, with this value, and the dump has to keep its indent of 2.
// Changing one side alone means new reports are no longer recognised.
constexpr std::string_view kReportMark = "{\n  \"report\": \"floptrax read report\"";
// Sectors named by number on the line; past them, a count.
constexpr std::size_t kSectorsNamed = 8;

// A retried sector was read in the end and the image holds its data, so only CrcError and Missing
// count as damage.
bool Damaged(const SectorNotReadAtOnce& sector) { return sector.outcome != SectorOutcome::Retried; }

// "Atari sector 563", "Atari sectors 563 and 570", "Atari sectors 1, 2 and 3".
std::string SectorList(const std::vector<uint16_t>& sectors) {
  std::string list = sectors.size() == 1 ? "Atari sector " : "Atari sectors ";
  const std::size_t named = std::min(sectors.size(), kSectorsNamed);
  // The last separator is " and " only when the list is complete. With 3 sectors it reads "1, 2
  // and 3"; with 10, the first 8 are joined by commas throughout and " and 2 more" follows.
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) list += i + 1 == named && named == sectors.size() ? " and " : ", ";
    list += std::to_string(sectors[i]);
  }
  if (named < sectors.size()) list += " and " + std::to_string(sectors.size() - named) + " more";
  return list;
}

std::vector<uint16_t> SectorsWith(const ReadFacts& facts, SectorOutcome outcome) {
  std::vector<uint16_t> sectors;
  for (const SectorNotReadAtOnce& sector : facts.not_read_at_once) {
    if (sector.outcome == outcome) {
      sectors.push_back(AtariSectorOf(sector, facts.sectors_per_track));
    }
  }
  // Sorted by Atari number, so the line lists them in ascending order whatever order the read left
  // them in.
  std::sort(sectors.begin(), sectors.end());
  return sectors;
}

std::string_view OutcomeName(SectorOutcome outcome) {
  switch (outcome) {
    case SectorOutcome::Retried: return "read after retries";
    case SectorOutcome::CrcError: return "CRC error, ignored";
    case SectorOutcome::Missing: return "not read, ignored";
  }
  // Reached only by a value outside the enumeration. With no default case above, a compiler that
  // checks switches can point out an outcome added later without a name here.
  return "";
}

std::string_view ImageHolds(SectorOutcome outcome) {
  switch (outcome) {
    case SectorOutcome::Retried: return "the data read";
    case SectorOutcome::CrcError: return "the data as read with the CRC error";
    case SectorOutcome::Missing: return "zeros";
  }
  return "";
}

std::string Hex(uint8_t status) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // High digit first and always two digits, so a status of 4 gives "04h" and 16 gives "10h".
  return std::string{kDigits[status >> 4], kDigits[status & 15]} + "h";
}

std::string_view ChosenBy(TypeChosenBy by) {
  switch (by) {
    case TypeChosenBy::Default: return "the default";
    case TypeChosenBy::Option: return "-f";
    case TypeChosenBy::Detection: return "--detect";
  }
  return "";
}

std::string_view DiskKindName(machine::DiskKind kind) {
  switch (kind) {
    case machine::DiskKind::File: return "ImageDisk file";
    case machine::DiskKind::FloppyDrive: return "floppy drive";
    case machine::DiskKind::Greaseweazle: return "Greaseweazle drive";
    // None leaves the switch and shares the "none" below with any value outside the enumeration.
    case machine::DiskKind::None: break;
  }
  return "none";
}

std::string_view StateName(FileSystemState state) {
  switch (state) {
    case FileSystemState::None: return "none";
    case FileSystemState::Empty: return "empty";
    case FileSystemState::Inconsistent: return "not whole";
    case FileSystemState::Consistent: return "whole";
  }
  return "";
}

}  // namespace

uint16_t AtariSectorOf(const SectorNotReadAtOnce& sector, uint16_t sectors_per_track) {
  // Tracks count from 0 and logical sectors from 1: with 18 sectors per track, track 31 and
  // logical sector 5 give 31 * 18 + 5 = 563. The product is taken in 32 bits and then cut to 16,
  // so the disk's highest sector number has to fit in 16 bits.
  return static_cast<uint16_t>(uint32_t{sector.track} * sectors_per_track + sector.logical_sector);
}

// Matches each file's sectors against the damaged ones by Atari number. Files keep their given
// order, those without damage are left out, and a sector that belongs to two files is listed under
// both. The damaged numbers follow the order of `sectors`; they are not sorted here.
std::vector<FileTouched> FilesTouched(const std::vector<FileSectors>& files,
                                      const std::vector<SectorNotReadAtOnce>& sectors,
                                      uint16_t sectors_per_track) {
  std::vector<FileTouched> touched;
  for (const FileSectors& file : files) {
    FileTouched found{file.name, {}};
    for (const SectorNotReadAtOnce& sector : sectors) {
      const uint16_t atari_sector = AtariSectorOf(sector, sectors_per_track);
      if (Damaged(sector) &&
          std::find(file.sectors.begin(), file.sectors.end(), atari_sector) != file.sectors.end()) {
        found.damaged.push_back(atari_sector);
      }
    }
    if (!found.damaged.empty()) touched.push_back(std::move(found));
  }
  return touched;
}

// Gives "" when every sector was read at once. Otherwise the line begins with the total and the
// count read at once, and names an outcome only when it occurred.
std::string ReadSummary(const ReadFacts& facts) {
  if (facts.not_read_at_once.empty()) return "";
  const std::vector<uint16_t> retried = SectorsWith(facts, SectorOutcome::Retried);
  const std::vector<uint16_t> crc_errors = SectorsWith(facts, SectorOutcome::CrcError);
  const std::vector<uint16_t> missing = SectorsWith(facts, SectorOutcome::Missing);
  std::string line = "read " + std::to_string(facts.sectors) + " sectors: " +
                     std::to_string(facts.sectors - facts.not_read_at_once.size()) + " at once";
  if (!retried.empty()) line += ", " + std::to_string(retried.size()) + " after retries";
  if (!crc_errors.empty()) {
    line += ", " + std::to_string(crc_errors.size()) + " with a CRC error (" +
            SectorList(crc_errors) + ", data as read)";
  }
  if (!missing.empty()) {
    line += ", " + std::to_string(missing.size()) + " missing (" + SectorList(missing) + ", zeros)";
  }
  // With retries alone no data was lost, so there is nothing to say about files.
  if (crc_errors.empty() && missing.empty()) return line;
  const std::size_t files = facts.files_touched.size();
  if (files == 1) return line + "; 1 file touches them (see --report)";
  if (files > 1) return line + "; " + std::to_string(files) + " files touch them (see --report)";
  // "No file touches them" can only be claimed when a file system was found; without one there are
  // no files to judge by, and the line ends without a word on them.
  if (facts.file_system.state != FileSystemState::None) return line + "; no file touches them";
  return line;
}

std::string ReportText(const ReadFacts& facts, const machine::PcDrives& drives) {
  const floppy::DriveTypeLayout& type = floppy::LayoutOf(facts.target.type);
  const machine::PcDrive& drive = drives.Drive(facts.target.drive);
  Json report;
  // The JSON type keeps keys in the order they are inserted, so this assignment has to stay first
  // for the text to begin with kReportMark.
  report["report"] = "floptrax read report";
  report["program"] = "floptrax " FLOPTRAX_VERSION;
  report["image"] = {{"file", facts.image},       {"size", facts.image_size},
                     {"crc32", facts.digests.crc32}, {"md5", facts.digests.md5},
                     {"sha1", facts.digests.sha1},   {"sha256", facts.digests.sha256}};
  report["drive"] = {{"letter", std::string(1, machine::DriveLetter(facts.target.drive)) + ":"},
                     {"kind", std::string(floppy::DriveKindName(drive.drive_type))}};
  // Cylinders, sides and sectors per track are those of the type read with, not the layout the
  // disk is recorded on.
  report["disk"] = {{"name", drive.shown_disk},
                    {"kind", std::string(DiskKindName(drives.DiskIn(facts.target.drive).kind))},
                    {"cylinders", type.tracks_per_side},
                    {"sides", type.sides},
                    {"sectors_per_track", type.sectors_per_track},
                    {"sectors", facts.sectors}};
  Json type_entry = {{"number", facts.target.type},
                     {"name", std::string(floppy::AtariDriveName(facts.target.type))},
                     {"chosen_by", std::string(ChosenBy(facts.choice.by))}};
  // Added afterwards because the key is present only for a detected type; for the default or -f it
  // is absent rather than empty.
  if (facts.choice.by == TypeChosenBy::Detection) type_entry["evidence"] = facts.choice.evidence;
  report["type"] = type_entry;
  report["sectors"] = {
      {"read", facts.sectors},
      {"at_once", facts.sectors - facts.not_read_at_once.size()},
      {"after_retries", SectorsWith(facts, SectorOutcome::Retried).size()},
      {"crc_error", SectorsWith(facts, SectorOutcome::CrcError).size()},
      {"missing", SectorsWith(facts, SectorOutcome::Missing).size()}};
  // Made an array explicitly, so that a read without trouble prints [] and not null.
  Json not_at_once = Json::array();
  for (const SectorNotReadAtOnce& sector : facts.not_read_at_once) {
    not_at_once.push_back({{"atari_sector", AtariSectorOf(sector, facts.sectors_per_track)},
                           {"track", sector.track},
                           {"cylinder", sector.cylinder},
                           {"head", sector.head},
                           {"sector_id", sector.sector_id},
                           {"attempts", sector.attempts},
                           {"last_status", Hex(sector.status)},
                           {"outcome", std::string(OutcomeName(sector.outcome))},
                           {"image_holds", std::string(ImageHolds(sector.outcome))}});
  }
  report["sectors_not_read_at_once"] = not_at_once;
  // The double braces make an object with one member; single braces would make an array of two
  // strings.
  Json file_system = {{"state", std::string(StateName(facts.file_system.state))}};
  // The kind is left out when no file system was found, as it would then describe nothing.
  if (facts.file_system.state != FileSystemState::None) {
    file_system["kind"] = std::string(FileSystemName(facts.file_system.kind));
  }
  report["file_system"] = file_system;
  Json files = Json::array();
  for (const FileTouched& file : facts.files_touched) {
    files.push_back({{"name", file.name}, {"damaged_sectors", file.damaged}});
  }
  report["files_on_damaged_sectors"] = files;
  report["notes"] = facts.notes;
  // File names may hold bytes that are not valid UTF-8. The replace handler puts a replacement
  // character in their place, where the default handler would throw and lose the whole report.
  // Valid characters beyond ASCII are kept unescaped.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool BeginsAsAReport(std::span<const uint8_t> start, uint64_t) {
  // The size is compared first because std::equal reads the full length of the mark from `start`;
  // a shorter or empty start is simply no report. The second argument is ignored, so the first
  // bytes alone decide.
  return start.size() >= kReportMark.size() &&
         std::equal(kReportMark.begin(), kReportMark.end(), start.begin());
}

// Opens the output, builds the text, writes it, then either drops or finishes the file. The text
// is built only once the file is open, and each way of failing returns false.
bool WriteReport(const std::string& name, const ReadFacts& facts, const machine::PcDrives& drives,
                 std::string& problem) {
  machine::OutputFile report;
  const machine::FileHandle file = report.Open(name, BeginsAsAReport, problem);
  if (file == machine::kNoFile) return false;
  const std::string text = ReportText(facts, drives);
  if (!machine::WriteFile(file, text.data(), static_cast<uint32_t>(text.size()))) {
    // The message is made before Drop runs, so that nothing Drop does can change the system error
    // it tells of.
    problem = machine::SystemError("cannot write the report " + name);
    report.Drop();
    return false;
  }
  // A complete write is not yet success: the result is that of Finish, which can still fail and
  // fill in `problem`.
  return report.Finish(problem);
}

}  // namespace driver
