// What --help adds after the usage text: the disks of this run, where they
// are, the options of a read run beyond the usage text's, and the settings
// that choose the drives and disks.
#include "driver/help_text.h"

#include <string>

#include "floppy/drive_identification.h"
#include "machine/console.h"
#include "machine/pc_drive_kinds.h"

namespace driver {
namespace {

// Builds the text after a drive letter in WriteHelp's list. The drive settles the tail, the disk's
// kind what stands before it.
std::string DiskOf(const machine::PcDrive& drive, const machine::DiskNature& disk) {
  // Comes first, so for an absent drive neither its type nor the disk is looked at.
  if (!drive.present) return "none (set to none)";
  const std::string_view kind = floppy::DriveKindName(drive.drive_type);
  // A type without a name is shown by number: type 9, if it had none, would give " in a type 9
  // drive". The leading blank lets each return below append it directly.
  const std::string in =
      " in a " + (kind.empty() ? "type " + std::to_string(drive.drive_type) : std::string(kind)) +
      " drive";
  switch (disk.kind) {
    case machine::DiskKind::File:
      return drive.shown_disk + (disk.exists ? "" : " (not made yet)") + in;
    case machine::DiskKind::FloppyDrive:
      return "the floppy drive " + drive.shown_disk + in;
    case machine::DiskKind::Greaseweazle:
      return drive.shown_disk + ", through gw," + in;
    // Leaves the switch for the return below it, which also catches a value outside the
    // enumerators, so every path returns a text.
    case machine::DiskKind::None:
      break;
  }
  return "no disk" + in;
}

}  // namespace

void WriteHelp(const machine::PcDrives& drives) {
  machine::WriteLine();
  machine::WriteLine("disks of this run:");
  for (uint8_t i = 0; i < machine::kDriveCount; ++i) {
    machine::WriteText("    ");
    machine::WriteChar(machine::DriveLetter(i));
    machine::WriteText(": ");
    // DiskIn is asked even for an absent drive; DiskOf then ignores the answer.
    machine::WriteLine(DiskOf(drives.Drive(i), drives.DiskIn(i)));
  }
  machine::WriteLine("with -r:");
  machine::WriteLine("    --detect : take the type from the disk file instead of -fX");
  machine::WriteLine("    --report=FILE : write a JSON report of the read: the image's checksums,");
  machine::WriteLine("          every sector not read at once, the files on damaged sectors");
  // Stays last, as its text closes with the pointer to the manual page.
  WriteSettingsHelp();
}

void WriteSettingsHelp() {
  machine::WriteLine("settings (environment):");
  machine::WriteText("    FLOPTRAX_DRIVE_A/B=");
  // Each name brings its own bar and "none" closes the list, so names X and Y print as "X|Y|none".
  // A kind added to the table appears here by itself.
  for (const machine::PcDriveKind& kind : machine::kPcDriveKinds) {
    machine::WriteText(kind.name);
    machine::WriteText("|");
  }
  machine::WriteLine("none : the kind of drive");
  machine::WriteLine("    FLOPTRAX_DISK_A/B=PATH : the disk, an ImageDisk (.imd) file or a floppy");
  machine::WriteLine("          drive such as /dev/fd0; greaseweazle[:DRIVE][@DEVICE] for a drive on a");
  machine::WriteLine("          Greaseweazle adapter; empty for no disk");
  machine::WriteLine("    FLOPTRAX_DENSEL_A/B=L|H|none : the density select of a Greaseweazle drive");
  machine::WriteLine("    FLOPTRAX_PROTECT_A/B=1 : write-protect the disk");
  machine::WriteLine("more: man floptrax");
}

}  // namespace driver
