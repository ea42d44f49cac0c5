/*
 * Finds which drive, if any, has the file of a given name as its disk, and returns words naming
 * that drive. DriveDiskAt turns both names into places and SamePlace compares existing files by
 * inode rather than by text, so two spellings or links of one file match.
 */
#include "diskette/drive_disk_names.h"

#include <sys/stat.h>

#include "machine/bios_interrupt.h"
#include "machine/file_place.h"

namespace diskette {
namespace {

// Two places are one file when both exist as the same inode, or when
// neither exists and they are the same name in the same folder.
bool SamePlace(const machine::FilePlace& a, const machine::FilePlace& b) {
  struct stat a_status {}, b_status{};
  // Symbolic links are followed here, so a link and its target count as one file.
  const bool a_exists =
      a.folder() >= 0 && ::fstatat(a.folder(), a.name().c_str(), &a_status, 0) == 0;
  const bool b_exists =
      b.folder() >= 0 && ::fstatat(b.folder(), b.name().c_str(), &b_status, 0) == 0;
  if (a_exists || b_exists) {
    // Inode numbers are unique only within a device, hence both fields.
    return a_exists && b_exists && a_status.st_dev == b_status.st_dev &&
           a_status.st_ino == b_status.st_ino;
  }
  if (a.name() != b.name()) return false;
  if (a.folder() < 0 || b.folder() < 0) {
    // Without an open folder only the text is left: a/../b.img equals b.img.
    return a.path().lexically_normal() == b.path().lexically_normal();
  }
  return ::fstat(a.folder(), &a_status) == 0 && ::fstat(b.folder(), &b_status) == 0 &&
         a_status.st_dev == b_status.st_dev && a_status.st_ino == b_status.st_ino;
}

}  // namespace

std::optional<std::string> DriveDiskAt(const DisketteSettings& settings, const std::string& name) {
  std::string ignored;
  const std::optional<machine::FilePlace> place = machine::FilePlace::Find(name, ignored);
  if (!place) return std::nullopt;
  for (std::size_t i = 0; i < settings.drives.size(); ++i) {
    const DriveSettings& drive = settings.drives[i];
    if (drive.disk.empty()) continue;
    const std::optional<machine::FilePlace> disk =
        machine::FilePlace::Find(drive.disk.string(), ignored);
    // The first drive that matches is the answer.
    if (disk && SamePlace(*place, *disk)) {
      return std::string("the disk in drive ") + machine::DriveLetter(static_cast<uint8_t>(i)) +
             ":";
    }
  }
  return std::nullopt;
}

}  // namespace diskette
