// The 16-byte ATR header, and where each sector lies behind it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "machine/dos_files.h"
#include "machine/pc_drive_kinds.h"

namespace driver {

using machine::kAtariSectorBytes;

constexpr uint16_t kAtrMagic = 0x0296;
constexpr uint32_t kAtrHeaderSize = 16;
constexpr uint32_t kShortBootBytes = 128;  // sectors 1 to 3 in the short layout
constexpr uint32_t kShortBootSectors = 3;

using AtrHeader = std::array<uint8_t, kAtrHeaderSize>;

// Reads and tests the header at the start of `file`. TRUE with the sector
// count and layout; FALSE after its one message line.
bool ReadAtrHeader(machine::FileHandle file, const std::string& name, uint16_t& image_sectors,
                   bool& short_boot_sectors);
// The header of an image of `sectors` sectors in the short layout.
AtrHeader BuildAtrHeader(uint16_t sectors);
// Writes that header at the start of `file`; FALSE when the write failed.
bool StoreAtrHeader(machine::FileHandle file, uint16_t sectors);
// Whether `start`, the first bytes of a file of `size` bytes, are those of
// an image the read run writes: a header StoreAtrHeader writes, and no more
// bytes than it announces. Tells the new versions of an image that killed
// read runs left (see RemoveLeftVersions).
bool BeginsAsAReadImage(std::span<const uint8_t> start, uint64_t size);

// Whether an image of full sectors keeps sectors 1 to 3 as SIO2PC writes
// them: 3 x 128 bytes, then 384 zero bytes, where the full layout has 3 x
// 256; sector 4 on lie as in the full layout. Says on standard error which
// layout was found where that is not plain.
bool HasPackedBootSectors(machine::FileHandle file, const std::string& name,
                          uint16_t image_sectors);

// Where sector s (from 1) lies in an image file, and how long it is there.
uint32_t SectorOffset(uint16_t sector, bool short_boot_sectors);
uint32_t SectorLength(uint16_t sector, bool short_boot_sectors);

}  // namespace driver
