// The one buffer both runs lend to the track operations, 100 slots of one
// Atari sector in real-mode memory, where the BIOS can reach it; reserved by
// ReserveTrackBuffer when main lays out the memory.
#pragma once

#include <cstdint>
#include <span>

#include "machine/pc_drive_kinds.h"
#include "machine/real_mode_memory.h"

namespace driver {

constexpr uint16_t kTrackBufferSize = 25600;
using machine::kAtariSectorBytes;
extern machine::FarPointer track_buffer;
void ReserveTrackBuffer();
std::span<uint8_t> TrackBuffer();

}  // namespace driver
