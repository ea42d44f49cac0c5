// The one track buffer of both runs, in real-mode memory.
#include "driver/track_buffer.h"

namespace driver {

machine::FarPointer track_buffer;

void ReserveTrackBuffer() { track_buffer = machine::ReserveMemory(kTrackBufferSize); }

std::span<uint8_t> TrackBuffer() { return machine::MemoryBlock(track_buffer, kTrackBufferSize); }

}  // namespace driver
