// What the disk setting of a drive names: an ImageDisk file (also one not
// made yet), a real floppy drive, a drive on a Greaseweazle adapter, or
// nothing that can be a disk.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>

#include "diskette/atari_types.h"
#include "diskette/disk.h"
#include "diskette/drive_settings.h"
#include "machine/drives_and_disks.h"

namespace diskette {

// True for a block device of the kernel's floppy driver.
bool IsFloppyDrive(const struct stat& status);

using machine::DiskKind;
using machine::DiskNature;

// What the disk setting names, as the path is now.
DiskNature WhatDiskIs(const DriveSettings& drive);

// The disk in the drive, or nullptr when there is none: no disk set, or a
// path that is neither a disk file nor a floppy drive (standard error then
// says which, and names the setting left empty). Only looks at the path; the disk itself is opened at its
// first use.
// A disk moved whole keeps `types`, which must outlive it.
std::unique_ptr<Disk> ChooseDisk(const DriveSettings& drive, const AtariTypes& types);

}  // namespace diskette
