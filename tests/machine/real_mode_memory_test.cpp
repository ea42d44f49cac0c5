/*
 * Checks a megabyte of memory addressed by segment and offset, where the linear address is segment
 * * 16 + offset cut to 20 bits. FarPointer is written with the offset first, so {0x0078, 0} is
 * 0000:0078. The memory is state shared by all the free functions, and the fixture resets it
 * before each test that reads or writes it. Two kinds of wrapping are told apart: an address past
 * the megabyte returns to linear zero, and a copy past offset FFFFh returns to the start of its
 * segment.
 */
#include "machine/real_mode_memory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using machine::FarPointer;

class RealModeMemoryTest : public testing::Test {
 protected:
  // Bytes written, vectors and reservations would otherwise carry over from one test to the next,
  // and the tests that expect zeros would depend on their order.
  void SetUp() override { machine::ResetRealModeMemory(); }
};

TEST_F(RealModeMemoryTest, DisketteVectorPointsAtTheBiosTableAtStart) {
  // A vector is four bytes, offset word first and segment word second. The words EFC7h and F000h
  // give F000:EFC7, which is F0000h + EFC7h = FEFC7h, the linear address checked at the end.
  EXPECT_EQ(machine::ReadWord(FarPointer{0x0078, 0}), 0xEFC7);
  EXPECT_EQ(machine::ReadWord(FarPointer{0x007A, 0}), 0xF000);
  const FarPointer table = machine::ReadVector(machine::kDisketteParameterVector);
  ASSERT_EQ(table, machine::kBiosDisketteParameterTable);
  const std::vector<uint8_t> expected{0xDF, 0x02, 0x25, 0x02, 0x12, 0x1B, 0xFF, 0x6C, 0xF6, 0x0F, 0x08};
  std::vector<uint8_t> bytes(11);
  machine::CopyFromMemory(table, bytes);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(machine::LinearAddress(table), 0xFEFC7u);
}

TEST_F(RealModeMemoryTest, SegmentAndOffsetNameTheSameByte) {
  // Both pointers come to 12350h: 12340h + 10h here, and 12350h + 0 in the read.
  machine::WriteByte(FarPointer{0x0010, 0x1234}, 0xAB);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0000, 0x1235}), 0xAB);
}

TEST_F(RealModeMemoryTest, WordsAreStoredLowByteFirst) {
  machine::WriteWord(FarPointer{0x0100, 0x2000}, 0x1234);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0100, 0x2000}), 0x34);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0101, 0x2000}), 0x12);
}

TEST_F(RealModeMemoryTest, AddressesPastTheFirstMegabyteWrapToZero) {
  EXPECT_EQ(machine::LinearAddress(FarPointer{0x0010, 0xFFFF}), 0u);
  // FFFF0h + 15h = 100005h, which loses its 21st bit and becomes 5, the byte read back through
  // segment 0.
  machine::WriteByte(FarPointer{0x0015, 0xFFFF}, 0x5A);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0005, 0x0000}), 0x5A);
}

TEST_F(RealModeMemoryTest, CopiesWrapWithinTheirSegment) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  // The offsets run FFFFh, 0000h, 0001h, so the bytes land at 3FFFFh, 30000h and 30001h. A copy
  // that only counted up the linear address would put the second at 40000h, outside the segment.
  machine::CopyToMemory(FarPointer{0xFFFF, 0x3000}, bytes);
  EXPECT_EQ(machine::ReadByte(FarPointer{0xFFFF, 0x3000}), 1);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0000, 0x3000}), 2);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0001, 0x3000}), 3);
}

TEST_F(RealModeMemoryTest, CopiesWrapPastTheMegabyteAndWithinTheSegmentBothWays) {
  machine::WriteByte(FarPointer{0xFFFF, 0x3000}, 7);
  machine::WriteByte(FarPointer{0x0000, 0x3000}, 8);
  // FFFF0h + Fh = FFFFFh is the last byte of the megabyte. The offset after it, 10h, is still well
  // inside the segment, so here it is the linear address that wraps, to 0.
  machine::WriteByte(FarPointer{0x000F, 0xFFFF}, 9);
  machine::WriteByte(FarPointer{0x0000, 0x0000}, 10);
  std::vector<uint8_t> bytes(2);
  machine::CopyFromMemory(FarPointer{0xFFFF, 0x3000}, bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{7, 8}));
  machine::CopyFromMemory(FarPointer{0x000F, 0xFFFF}, bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 10}));
  machine::CopyToMemory(FarPointer{0x000F, 0xFFFF}, std::vector<uint8_t>{1, 2});
  EXPECT_EQ(machine::ReadByte(FarPointer{0x0000, 0x0000}), 2);
}

TEST_F(RealModeMemoryTest, CopiesInOnePieceMatchTheBytesOneByOne) {
  // More than 256 bytes, so the pattern goes past the point where its values start again. A step
  // of 7 makes neighbours differ, which shows up a copy shifted by one.
  std::vector<uint8_t> pattern(300);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
  machine::CopyToMemory(FarPointer{0x0010, 0x4000}, pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    ASSERT_EQ(machine::ReadByte(FarPointer{static_cast<uint16_t>(0x10 + i), 0x4000}), pattern[i]);
  }
  // The bytes just before and just after the block must be untouched: it starts at 10h and is 300
  // = 12Ch long, so the first offset past it is 13Ch.
  EXPECT_EQ(machine::ReadByte(FarPointer{0x000F, 0x4000}), 0);
  EXPECT_EQ(machine::ReadByte(FarPointer{0x013C, 0x4000}), 0);
  std::vector<uint8_t> back(300);
  machine::CopyFromMemory(FarPointer{0x0010, 0x4000}, back);
  EXPECT_EQ(back, pattern);
}

// A block is contiguous when neither its offsets nor its linear addresses wrap between the first
// byte and the last.
struct ContiguousCase {
  FarPointer start;
  std::size_t size;
  bool contiguous;
};

void PrintTo(const ContiguousCase& c, std::ostream* os) {
  *os << std::hex << std::uppercase << c.start.segment << ':' << c.start.offset << std::dec << ", "
      << c.size << " bytes";
}

class RealModeMemoryContiguousTest : public testing::TestWithParam<ContiguousCase> {};

TEST_P(RealModeMemoryContiguousTest, TellsWhetherABlockWrapsAround) {
  EXPECT_EQ(machine::IsContiguous(GetParam().start, GetParam().size), GetParam().contiguous);
}

// The cases sit on the limits. Offset 1 leaves FFFFh bytes in a segment, so 10000h is one too
// many. F001:0000 is linear F0010h, which leaves FFF0h bytes to the end of the megabyte, and FFF1h
// wraps. FFFF:0010 has already wrapped to linear 0 at its first byte, so FFEFh bytes from there
// run on without a break. An empty block has nothing that could wrap.
INSTANTIATE_TEST_SUITE_P(Blocks, RealModeMemoryContiguousTest,
                         testing::Values(ContiguousCase{{0x0000, 0x3000}, 0x10000, true},
                                         ContiguousCase{{0x0001, 0x3000}, 0x10000, false},
                                         ContiguousCase{{0xFFFF, 0x3000}, 1, true},
                                         ContiguousCase{{0xFFFF, 0x3000}, 2, false},
                                         ContiguousCase{{0x0000, 0xF000}, 0x10000, true},
                                         ContiguousCase{{0x0000, 0xF001}, 0xFFF0, true},
                                         ContiguousCase{{0x0000, 0xF001}, 0xFFF1, false},
                                         ContiguousCase{{0x0010, 0xFFFF}, 0xFFEF, true},
                                         ContiguousCase{{0x0000, 0x0000}, 0, true}));

TEST_F(RealModeMemoryTest, ReservedBlocksAreDistinctZeroAndContiguous) {
  const FarPointer first = machine::ReserveMemory(25600);
  const FarPointer second = machine::ReserveMemory(11);
  EXPECT_EQ(first.offset, 0);
  // The second block may start right at the end of the first or leave a gap, but may not overlap
  // it.
  EXPECT_GE(machine::LinearAddress(second), machine::LinearAddress(first) + 25600);
  auto block = machine::MemoryBlock(first, 25600);
  for (uint8_t byte : block) ASSERT_EQ(byte, 0);
  // The block is a view of the memory and no copy: what is stored through it is seen by ReadByte.
  // The second block still reads zero, so the last byte of the first lies outside it.
  block[25599] = 7;
  EXPECT_EQ(machine::ReadByte(Advance(first, 25599)), 7);
  EXPECT_EQ(machine::ReadByte(second), 0);
}

// The layout follows the order of the reservations alone: after a reset the
// same blocks, reserved again in the same order, lie where they lay.
TEST_F(RealModeMemoryTest, ResetFreesTheBlocks) {
  const FarPointer first = machine::ReserveMemory(11);
  const FarPointer second = machine::ReserveMemory(25600);
  machine::ResetRealModeMemory();
  EXPECT_EQ(machine::ReserveMemory(11), first);
  EXPECT_EQ(machine::ReserveMemory(25600), second);
}

TEST_F(RealModeMemoryTest, ResetClearsContentsAndRestoresTheVector) {
  // The reset has two things to undo: a vector that must return to its starting value, not to
  // zero, and a plain byte that must return to zero.
  machine::WriteVector(machine::kDisketteParameterVector, FarPointer{0x1234, 0x5678});
  machine::WriteByte(FarPointer{0, 0x2000}, 9);
  machine::ResetRealModeMemory();
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector),
            machine::kBiosDisketteParameterTable);
  EXPECT_EQ(machine::ReadByte(FarPointer{0, 0x2000}), 0);
}

}  // namespace
