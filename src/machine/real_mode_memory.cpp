/*
 * Keeps the simulated megabyte in one static record, which all access reaches through TheMemory.
 * LinearAddress turns far pointers into array indexes, and its mask keeps them inside the array.
 * Words and vectors are built on the byte access, while block copies take a direct path when their
 * range is contiguous. Reservations only move next_free upward; a reset alone gives blocks back.
 */
#include "machine/real_mode_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace machine {
namespace {

// Programs' own data starts above the vector table and the BIOS data area
// and must stay below the video memory at A000:0000.
constexpr uint32_t kFirstDataAddress = 0x10000;
constexpr uint32_t kDataLimit = 0xA0000;

struct Memory {
  std::array<uint8_t, kMemorySize> bytes{};
  uint32_t next_free = kFirstDataAddress;
};

// Vector 1Eh lies at 4 * 1Eh = 78h, and its four bytes become C7 EF 00 F0, offset before segment
// and low byte first, so that ReadVector gives F000:EFC7.
void InstallBiosData(Memory& memory) {
  std::copy(kBiosDisketteParameters.begin(), kBiosDisketteParameters.end(),
            memory.bytes.begin() + LinearAddress(kBiosDisketteParameterTable));
  const uint32_t vector = 4u * kDisketteParameterVector;
  memory.bytes[vector] = kBiosDisketteParameterTable.offset & 0xFF;
  memory.bytes[vector + 1] = kBiosDisketteParameterTable.offset >> 8;
  memory.bytes[vector + 2] = kBiosDisketteParameterTable.segment & 0xFF;
  memory.bytes[vector + 3] = kBiosDisketteParameterTable.segment >> 8;
}

Memory& TheMemory() {
  static Memory memory;
  // Runs once, on the first call. InstallBiosData gets the record as an argument because a call
  // back into TheMemory from here would re-enter this initialization.
  static const bool installed = (InstallBiosData(memory), true);
  (void)installed;
  return memory;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "floptrax: internal error: %s\n", what);
  std::abort();
}

}  // namespace

uint8_t ReadByte(FarPointer address) { return TheMemory().bytes[LinearAddress(address)]; }

void WriteByte(FarPointer address, uint8_t value) {
  TheMemory().bytes[LinearAddress(address)] = value;
}

uint16_t ReadWord(FarPointer address) {
  // The high byte goes through Advance, so a word at offset FFFFh takes it from offset 0 of the
  // same segment.
  return static_cast<uint16_t>(ReadByte(address) | (ReadByte(Advance(address, 1)) << 8));
}

void WriteWord(FarPointer address, uint16_t value) {
  WriteByte(address, static_cast<uint8_t>(value & 0xFF));
  WriteByte(Advance(address, 1), static_cast<uint8_t>(value >> 8));
}

bool IsContiguous(FarPointer start, std::size_t size) {
  // The end is exclusive: 10h bytes from offset FFF0h reach exactly 10000h and still fit, 11h
  // bytes do not.
  return start.offset + size <= 0x10000 && LinearAddress(start) + size <= kMemorySize;
}

// A copy that wraps within its segment or past the megabyte goes byte by
// byte; every other one, a track's sectors among them, in one piece.
void CopyFromMemory(FarPointer source, std::span<uint8_t> destination) {
  if (IsContiguous(source, destination.size())) {
    const auto from = TheMemory().bytes.begin() + LinearAddress(source);
    std::copy_n(from, destination.size(), destination.begin());
    return;
  }
  for (std::size_t i = 0; i < destination.size(); ++i) {
    destination[i] = ReadByte(Advance(source, static_cast<uint16_t>(i)));
  }
}

void CopyToMemory(FarPointer destination, std::span<const uint8_t> source) {
  if (IsContiguous(destination, source.size())) {
    std::copy(source.begin(), source.end(), TheMemory().bytes.begin() + LinearAddress(destination));
    return;
  }
  for (std::size_t i = 0; i < source.size(); ++i) {
    WriteByte(Advance(destination, static_cast<uint16_t>(i)), source[i]);
  }
}

FarPointer ReadVector(uint8_t number) {
  const FarPointer entry{static_cast<uint16_t>(4u * number), 0};
  return FarPointer{ReadWord(entry), ReadWord(Advance(entry, 2))};
}

void WriteVector(uint8_t number, FarPointer value) {
  const FarPointer entry{static_cast<uint16_t>(4u * number), 0};
  WriteWord(entry, value.offset);
  WriteWord(Advance(entry, 2), value.segment);
}

FarPointer ReserveMemory(uint16_t size) {
  Memory& memory = TheMemory();
  const uint32_t start = memory.next_free;
  if (start + size > kDataLimit) Fail("simulated memory exhausted");
  // Rounds up to the next paragraph: 11 bytes from 10000h end at 1000Bh, and the next block starts
  // at 10010h. So start is a multiple of 16, and the shift below loses nothing.
  memory.next_free = (start + size + 15u) & ~15u;
  // Each block gets a segment of its own, so its offsets start at 0.
  return FarPointer{0, static_cast<uint16_t>(start >> 4)};
}

std::span<uint8_t> MemoryBlock(FarPointer start, std::size_t size) {
  if (!IsContiguous(start, size)) Fail("memory block crosses the end of its segment");
  return std::span<uint8_t>(TheMemory().bytes.data() + LinearAddress(start), size);
}

void ResetRealModeMemory() {
  Memory& memory = TheMemory();
  // The clearing comes before InstallBiosData, which writes only the table and its vector. Blocks
  // reserved earlier become invalid, as their addresses are handed out again.
  memory.bytes.fill(0);
  memory.next_free = kFirstDataAddress;
  InstallBiosData(memory);
}

}  // namespace machine
