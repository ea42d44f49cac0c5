// The one track buffer of both runs, reserved in real-mode memory at start.
#include "driver/driver.h"

namespace driver {

const machine::FarPointer track_buffer = machine::ReserveMemory(kTrackBufferSize);

std::span<uint8_t> TrackBuffer() { return machine::MemoryBlock(track_buffer, kTrackBufferSize); }

}  // namespace driver
