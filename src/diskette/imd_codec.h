// The ImageDisk (.imd) file format: a file's bytes into a disk medium and its
// comment, and a medium and a comment back into a file's bytes. The only
// code that knows the format's mode bytes, record kinds, maps, size tables
// and compression. It does no file I/O of its own.
//
// The mode byte gives a track's encoding and data rate: 00h to 02h FM at
// 500, 300 and 250 kbps, 03h to 05h MFM at the same rates, and libdsk's 09h
// for MFM at 1 Mbps, which ImageDisk has no mode for.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskette/disk_medium.h"

namespace diskette {

// Takes a whole ImageDisk file: its tracks into `medium`, in place of what
// it held, and the text between its header line and the 1Ah that ends it
// into `comment`. False, with `problem` naming the fault and where it is,
// when the bytes are not one or need more than kMediumDataCapacity; the
// medium and the comment are then unchanged.
bool LoadImageDisk(std::span<const uint8_t> bytes, DiskMedium& medium, std::string& comment,
                   std::string& problem);

// Of a file that ends part way through a track record: what it still holds
// before that record, "whole records of 37 tracks: cylinders 0 to 18 of head
// 0; cylinders 0 to 17 of head 1" (or "no whole track record"). Nothing
// for a file that is not cut short so.
std::optional<std::string> TracksBeforeCut(std::span<const uint8_t> bytes);

// The whole file of `medium`: the line "IMD <program>: dd/mm/yyyy hh:mm:ss"
// CR LF, `comment` up to its first 1Ah (which would end it in the file),
// 1Ah, then every recorded track in cylinder then head order, every sector
// of equal bytes compressed.
void SaveImageDisk(const DiskMedium& medium, std::string_view comment, std::string_view program,
                   const std::tm& when, std::vector<uint8_t>& bytes);

}  // namespace diskette
