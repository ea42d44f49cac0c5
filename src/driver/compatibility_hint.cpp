// What to do when the PC drive cannot take the chosen Atari drive type: a
// line on standard error that names the drive, its kind and the setting it
// comes from, the kinds the type needs, and the way out.
#include "driver/compatibility_hint.h"

#include <string>

#include "driver/command_line.h"
#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "machine/console.h"
#include "machine/pc_drive_kinds.h"

namespace driver {
namespace {

std::string KindOf(const machine::PcDrive& drive) {
  if (!drive.present) return "no drive";
  const std::string_view name = floppy::DriveKindName(drive.drive_type);
  if (name.empty()) return "a drive of type code " + std::to_string(drive.drive_type);
  return "a " + std::string(name) + " drive";
}

}  // namespace

void ExplainIncompatibility(const RunTarget& target, const machine::PcDrives& drives) {
  const uint8_t used = target.drive;
  const machine::PcDrive& drive = drives.Drive(used);
  const machine::PcDrive& other = drives.Drive(static_cast<uint8_t>(1 - used));
  const char letter = machine::DriveLetter(used);
  const std::string variable = machine::DriveKindSetting(used);
  const floppy::AtariDriveType type = target.type;

  std::string kinds;
  std::string_view suggested;
  for (uint8_t code = 0; code <= machine::kHighestDriveTypeCode; ++code) {
    const std::string_view name = floppy::DriveKindName(code);
    if (name.empty() || !floppy::TakesType(code, type)) continue;
    if (!kinds.empty()) kinds += " or ";
    kinds += name;
    suggested = name;
  }
  // A drive on a Greaseweazle adapter is whatever drive is plugged in
  // there: its setting is the way out, not the other PC drive.
  if (drives.DiskIn(used).kind == machine::DiskKind::Greaseweazle) {
    machine::ReportProblem(std::string("drive ") + letter + ": is " + KindOf(drive) + " (" +
                           (drive.kind_set ? variable : "the default of " + variable) +
                           ", the drive on the Greaseweazle adapter); type " +
                           std::to_string(type) + " needs a " + kinds + " drive: set " + variable +
                           "=" + std::string(suggested) + " if that is the drive on the adapter");
    return;
  }
  std::string text = std::string("drive ") + letter + ": is " + KindOf(drive) + " (" +
                     (drive.kind_set ? variable : "the default") + "); type " +
                     std::to_string(type) + " needs a " + kinds + " drive: ";
  if (other.present && floppy::TakesType(other.drive_type, type)) {
    text += used == 0 ? "use -b for drive B: (" : "leave out -b for drive A: (";
    text += std::string(floppy::DriveKindName(other.drive_type)) + "), or ";
  }
  text += "set " + variable + "=" + std::string(suggested);
  machine::ReportProblem(text);
}

}  // namespace driver
