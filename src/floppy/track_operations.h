// The four whole-track operations, reporting through operation_ok and
// last_status, and a read also through sectors_not_read_at_once. A track
// buffer is a far pointer into real-mode memory and its size; logical
// sector s of the track is at (s - 1) * bytes_per_sector.
#pragma once

#include <cstdint>

#include "floppy/module_state.h"
#include "machine/real_mode_memory.h"

namespace floppy {

void FormatTrack(uint16_t track);
void WriteTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
void VerifyTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
void ReadTrack(uint16_t track, machine::FarPointer buffer, uint16_t size);
// One sector, with the retries.
void TransferSector(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder, uint8_t head,
                    machine::FarPointer data);

}  // namespace floppy
