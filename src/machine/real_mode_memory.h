// The simulated 1 MiB real-mode address space: far pointers, byte and word
// access, the interrupt vector table and the BIOS's own diskette parameter
// table. Everything the BIOS reads or writes through a far pointer lives here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace machine {

struct FarPointer {
  uint16_t offset = 0;
  uint16_t segment = 0;
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

constexpr uint32_t kMemorySize = 1u << 20;

// Addresses past the first megabyte wrap around to 0, as on an 8086.
constexpr uint32_t LinearAddress(FarPointer pointer) {
  return ((uint32_t{pointer.segment} << 4) + pointer.offset) & (kMemorySize - 1);
}

// A pointer `count` bytes further on; the offset wraps within its segment.
constexpr FarPointer Advance(FarPointer pointer, uint16_t count) {
  return FarPointer{static_cast<uint16_t>(pointer.offset + count), pointer.segment};
}

constexpr bool IsNull(FarPointer pointer) { return pointer.offset == 0 && pointer.segment == 0; }

uint8_t ReadByte(FarPointer address);
void WriteByte(FarPointer address, uint8_t value);
uint16_t ReadWord(FarPointer address);  // low byte first
void WriteWord(FarPointer address, uint16_t value);

// Copies that follow Advance byte for byte, so that they never leave the
// memory.
void CopyFromMemory(FarPointer source, std::span<uint8_t> destination);
void CopyToMemory(FarPointer destination, std::span<const uint8_t> source);

// Interrupt vectors: the far pointer at 0000:(4 * number), offset word first.
FarPointer ReadVector(uint8_t number);
void WriteVector(uint8_t number, FarPointer value);

constexpr uint8_t kDisketteParameterVector = 0x1E;

// The BIOS's own table, the standard AT table for a 1.44M drive.
constexpr FarPointer kBiosDisketteParameterTable{0xEFC7, 0xF000};
constexpr std::array<uint8_t, 11> kBiosDisketteParameters{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B,
                                                          0xFF, 0x6C, 0xF6, 0x0F, 0x08};
// The bytes of a diskette parameter table that transfers and formats take.
constexpr uint16_t kSizeCodeByte = 3;
constexpr uint16_t kLastSectorByte = 4;
constexpr uint16_t kGapByte = 5;
constexpr uint16_t kFormatGapByte = 7;
constexpr uint16_t kFillByte = 8;

// A block of the program's own data (a buffer, a table) at a fixed address for
// the whole run, paragraph aligned and zero at start. The layers reserve their
// blocks when main lays out the memory, so that the addresses follow that
// order alone. Reserved blocks never
// cross a segment's end, so they can be seen as one contiguous span.
FarPointer ReserveMemory(uint16_t size);
std::span<uint8_t> MemoryBlock(FarPointer start, std::size_t size);
// True when `size` bytes from `start` neither wrap within the segment nor
// leave the megabyte, so that MemoryBlock can show them.
bool IsContiguous(FarPointer start, std::size_t size);

// Back to the state at program start: all zero but for vector 1Eh and the
// BIOS's table, and no block reserved.
void ResetRealModeMemory();

}  // namespace machine
