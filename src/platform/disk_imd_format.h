// The structure of an ImageDisk (.imd) file, checked before libdsk sees it:
// libdsk takes a truncated or damaged file as far as it goes, and would then
// save only that much back; it leaks memory on a file without the end of the
// comment, and reads past its buffer when it saves a comment that is not
// plain text.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// True when the bytes are a whole ImageDisk file: the "IMD " line and
// comment up to 1Ah, in plain text, then complete tracks (mode, cylinder, head with its map
// flags, sector count, size code, the maps and a data record per sector) to
// the last byte.
bool IsWellFormedImageDisk(std::span<const uint8_t> bytes);

}  // namespace platform
