// The start of the run time: the drives and disks from the environment, the
// diskette service behind BiosInterrupt, the termination procedure that lets the
// disks go at every end, and the handling of user breaks.
#pragma once

#include <optional>
#include <string>

#include "diskette/disk.h"
#include "diskette/drive_settings.h"

namespace diskette {

// The first thing main does; gives the drives as the settings describe them.
// A setting it does not accept starts nothing: nullptr, with `problem`
// saying why.
const DisketteSettings* StartRunTime(std::string& problem);

// How the disk in drive 0 (A:) or 1 (B:) is recorded, where the diskette
// service knows it (see DisketteService::RecordedLayout).
std::optional<DiskLayout> RecordedDiskLayout(uint8_t drive);

// Saves the changed disks, once the run has done its job; without that the
// disk files stay as they were. False when a save failed (standard error
// says why).
bool SaveDisks();

// "the disk in drive A:" (or B:) when `name` leads to that drive's disk,
// which no image the run makes may take the place of.
std::optional<std::string> DriveDiskAt(const std::string& name);

}  // namespace diskette
