// Whether a name leads to the disk of a drive: a read run's image must never
// take the place of a disk in use, under whatever name the disk is reached
// (a symbolic or hard link, `..`, a bind mount).
#pragma once

#include <optional>
#include <string>

#include "diskette/drive_settings.h"

namespace diskette {

// "the disk in drive A:" when `name` leads to the disk of drive A:, and so
// for B:; nothing for any other name. A disk not made yet is reached only
// through its own name in its own folder.
std::optional<std::string> DriveDiskAt(const DisketteSettings& settings, const std::string& name);

}  // namespace diskette
