// The one track buffer of both runs, reserved in real-mode memory at start.
#include "driver/driver.h"

namespace driver {

const platform::FarPointer track_buffer = platform::ReserveMemory(kTrackBufferSize);

std::span<uint8_t> TrackBuffer() { return platform::MemoryBlock(track_buffer, kTrackBufferSize); }

}  // namespace driver
