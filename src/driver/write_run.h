// The write run: an ATR image onto the disk.
#pragma once

#include <cstdint>
#include <string>

#include "driver/run_target.h"
#include "machine/dos_files.h"
#include "machine/drives_and_disks.h"

namespace driver {

// TRUE when the whole disk was written, also after an Ignore at a disk
// error. The disks are saved before the run says it succeeded; a run that
// does not finish leaves a real drive's disk part written and says how far.
bool WriteImageToDisk(const std::string& name, bool verify, const RunTarget& target,
                      machine::PcDrives& drives);
// Sectors 1 to 3 of a packed image (HasPackedBootSectors) lie as in the
// short layout, the others as in the full one.
bool LoadImageSector(machine::FileHandle file, uint16_t sector, uint16_t image_sectors,
                     bool short_boot_sectors, bool packed_boot_sectors);

}  // namespace driver
