// A floppy controller's formats and transfers on a disk medium, each
// answered with the BIOS diskette status the controller gives, 0 for
// success. The controller records and reads MFM only, at one data rate at a
// time.
//
// 01h (bad command) answers a head above 1, a size code above
// kLargestSizeCode, more than kMaxSectorsPerTrack IDs or a sector buffer of
// another length than the sector.
#pragma once

#include <cstdint>
#include <span>

#include "diskette/disk.h"
#include "diskette/disk_medium.h"

namespace diskette {

// Records physical track (cylinder, head) anew in MFM at `rate`: the IDs in
// the given physical order, each with the N it asks for (else N =
// size_code), every data byte `fill`. No IDs record a blank track.
uint8_t FormatOnMedium(DiskMedium& medium, uint8_t cylinder, uint8_t head,
                       std::span<const SectorId> ids, uint8_t size_code, uint8_t fill,
                       DataRate rate);

// Transfers the sector of physical track (cylinder, head) whose ID is
// C = cylinder, H = head, R = sector, N = size_code; `data` is one sector,
// 128 << size_code bytes. Of several such IDs the first in physical order
// is the sector. A track never recorded, blank, recorded in FM or at
// another rate answers 02h (address mark not found), a track without the
// ID 04h (sector not found), an ID without data 02h and a data error 10h
// (CRC error); a read of a data error still hands the data over, as a
// controller does, and a deleted-data mark reads as normal data. A write
// makes the sector a normal one, with no deleted-data mark and no data
// error, and answers 20h (controller failure) when the medium would need
// more than kMediumDataCapacity.
uint8_t ReadFromMedium(const DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t size_code, DataRate rate, std::span<uint8_t> data);
uint8_t WriteToMedium(DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t size_code, DataRate rate, std::span<const uint8_t> data);
// Finds and reads the sector without handing its data over.
uint8_t VerifyOnMedium(const DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t size_code, DataRate rate);

}  // namespace diskette
