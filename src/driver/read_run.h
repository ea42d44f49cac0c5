// The read run: every track of the disk into a new ATR image.
#pragma once

#include <string>

#include "driver/read_report.h"
#include "driver/run_target.h"
#include "machine/drives_and_disks.h"

namespace driver {

// TRUE when the whole disk was read, also after an Ignore at a disk error,
// and the report asked for was written. Where the drives know no disk file's
// layout, the notes after it are none on tracks the type does not read, and
// the order told by the image's file system alone.
bool ReadDiskToImage(const std::string& name, const RunTarget& target,
                     const machine::PcDrives& drives, const ReadReportRequest& report);

}  // namespace driver
