// --detect: the type of a read run taken from the disk itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "floppy/module_state.h"
#include "machine/drives_and_disks.h"

namespace driver {

struct DetectedType {
  floppy::AtariDriveType type = 0;
  std::string evidence;  // "its side 1 sector numbers are in XF551 order and ..."
};

// After the floppy module's start for `drive`, with its error prompt off:
// the one type that fits the disk, and why. The format comes from the disk
// file's recorded layout; among the types of that format, the order of the
// sector numbers on side 1 and the file system each one's reading gives
// tell them apart. nullopt, after standard error said why and named the
// candidates, when no single type fits or the disk is no disk file.
std::optional<DetectedType> DetectType(uint8_t drive, const machine::PcDrives& drives);

}  // namespace driver
