/*
 * Runs the format, write, verify and read of a track against a BIOS double that records each call
 * and can be told to fail. The fixture reserves the buffer and puts a tiny geometry into module
 * state; a test then adjusts that state before it starts an operation. Outcomes are read from
 * operation_ok, last_status, the recorded calls, the prompt text and the data left in memory.
 * Together the tests pin down retries with resets, the answers to the prompt, sector order,
 * address fields, data inversion, wrapping within a segment and the record of troublesome reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "floppy/module_state.h"
#include "floppy/track_operations.h"
#include "floppy_fixture.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"
#include "support/sector_orders.h"
#include "support/standard_streams.h"

namespace {

using floppy::DiskOperation;
using floppy::SectorMapping;
using machine::BiosRegisters;
using machine::FarPointer;
using machine::HighByte;
using machine::LowByte;

// Room for 100 sectors of 256 bytes, well above the 36 * 256 = 9216 that the longest track here
// needs.
constexpr uint16_t kBufferSize = 25600;
// Reserved by each test after the module's own blocks, as the driver's
// buffer is in the program.
FarPointer test_buffer;

// The function numbers of interrupt 13h, as they are passed in AH.
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kVerify = 0x04;
constexpr uint8_t kFormat = 0x05;
constexpr const char* kPrompt = "(A)bort (R)etry (I)gnore? ";

// A view of the machine's memory and not a copy: what a test writes here is what the operations
// see.
std::span<uint8_t> Buffer(std::size_t size = kBufferSize) {
  return machine::MemoryBlock(test_buffer, size);
}

// The BIOS finds its data at ES:BX, and FarPointer takes the offset first. The default size is one
// sector; a format passes the length of its address field list instead.
std::span<uint8_t> DataOf(const BiosRegisters& cpu, std::size_t size = 256) {
  return machine::MemoryBlock(FarPointer{cpu.bx, cpu.es}, size);
}

bool AllBytesAre(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

// Runs `operation` with `keys` on standard input; gives what it wrote.
std::string RunWithKeys(const std::string& keys, const std::function<void()>& operation) {
  // An empty `keys` means end of input at once. The text is taken before the two objects go out of
  // scope and give the streams back.
  testing_support::PipedStdin input(keys);
  testing_support::CapturedStdout output;
  operation();
  return output.Text();
}

int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Three sectors a track on two cylinders of two sides, 256 bytes a sector, on
// drive B: small enough to see every call, with orders that are not ascending.
class TrackOperationsTest : public floppy_testing::FloppyTest {
 protected:
  // Track 3 is the last track of this disk: with two tracks a side, track first gives cylinder 3 -
  // 2 = 1 on head 1. The format and transfer orders differ from each other, so using one in place
  // of the other shows in the recorded calls.
  TrackOperationsTest() {
    test_buffer = machine::ReserveMemory(kBufferSize);
    floppy::disk_config.drive = 1;
    floppy::disk_config.sectors_per_track = 3;
    floppy::disk_config.tracks_per_side = 2;
    floppy::disk_config.sides = 2;
    floppy::disk_config.bytes_per_sector = 256;
    floppy::disk_config.sector_mapping = SectorMapping::TrackFirst;
    floppy::format_order = {1, 3, 2};
    floppy::transfer_order = {3, 1, 2};
  }

  // The BIOS functions called, 'r' for a reset and 'x' for any other.
  std::string CallPattern() const {
    std::string pattern;
    for (const auto& call : bios.calls()) pattern += call.function() == kReset ? 'r' : 'x';
    return pattern;
  }

  // The function of the call being answered: the double has set AH to the
  // status by the time on_call runs.
  uint8_t FunctionBeingAnswered() const { return bios.calls().back().function(); }

  // CL alone is the sector number here. Its upper two bits would carry cylinder bits from 256 up,
  // which no geometry in these tests reaches.
  std::vector<uint8_t> SectorsOf(uint8_t function) const {
    std::vector<uint8_t> sectors;
    for (const auto& call : bios.CallsOf(function)) sectors.push_back(LowByte(call.registers.cx));
    return sectors;
  }
};

// Gives the four operations one signature, so that a test can run them alike. The lambdas capture
// nothing and read test_buffer when they are run, which matters because these constants are built
// before a test has reserved its buffer.
struct TrackCall {
  const char* name;
  uint8_t function;
  int calls_per_track;
  void (*run)(uint16_t track);
  const char* report;  // for a failure on the first call of track 3
};

void PrintTo(const TrackCall& c, std::ostream* os) { *os << c.name; }

// One call formats the whole track, so the report names a track and a head but no sector.
const TrackCall kFormatCall{
    "Format", kFormat, 1, [](uint16_t track) { floppy::FormatTrack(track); },
    "\r\nError formatting track (status=03, disk write-protected)\r\n"
    "on drive B track 1/head 1\r\n"};
// The transfer order begins with sector 3, so the first call of track 3 is for Atari sector 3 * 3
// + 3 = 12.
const TrackCall kWriteCall{
    "Write", kWrite, 3, [](uint16_t track) { floppy::WriteTrack(track, test_buffer, kBufferSize); },
    "\r\nError writing sector (status=03, disk write-protected)\r\n"
    "on drive B sector 3/track 1/head 1 (Atari sector 12)\r\n"};
const TrackCall kVerifyCall{
    "Verify", kVerify, 3, [](uint16_t track) { floppy::VerifyTrack(track, test_buffer, kBufferSize); },
    "\r\nError verifying sector (status=03, disk write-protected)\r\n"
    "on drive B sector 3/track 1/head 1 (Atari sector 12)\r\n"};
const TrackCall kReadCall{
    "Read", kRead, 3, [](uint16_t track) { floppy::ReadTrack(track, test_buffer, kBufferSize); },
    "\r\nError reading sector (status=03, disk write-protected)\r\n"
    "on drive B sector 3/track 1/head 1 (Atari sector 12)\r\n"};

// `failures` is how many calls of the operation fail in a row, and `keys` holds the answers given
// at the prompt.
struct RetryCase {
  const char* name;
  int failures;
  bool ask;
  const char* keys;
  const char* failing_call;  // the calls of the first sector, or of the format
  // True when the sectors after the first are still transferred, which is so after a success and
  // after an ignore.
  bool track_goes_on;
  bool ok;
  int prompts;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// Five attempts make a round, and each failure is followed by a reset, the fifth included. Four
// failures therefore end in success without a prompt. A retry opens a new round: six failures are
// five, the answer, one more and then a success. Ten failures use up two rounds, and ignoring the
// second still counts as ok.
const RetryCase kRetryCases[] = {
    {"FourFailuresThenSuccess", 4, true, "", "xrxrxrxrx", true, true, 0},
    {"FiveFailuresWithoutPrompt", 5, false, "", "xrxrxrxrxr", false, false, 0},
    {"FiveFailuresThenAbort", 5, true, "a", "xrxrxrxrxr", false, false, 1},
    {"RetryThenSuccess", 6, true, "r", "xrxrxrxrxrxrx", true, true, 1},
    {"RetryFiveMoreThenIgnore", 10, true, "ri", "xrxrxrxrxrxrxrxrxrxr", true, true, 2},
};

class RetryPolicyTest : public TrackOperationsTest,
                        public testing::WithParamInterface<std::tuple<TrackCall, RetryCase>> {};

TEST_P(RetryPolicyTest, AttemptsResetsAndAnswerDecideTheOutcome) {
  const TrackCall& call = std::get<0>(GetParam());
  const RetryCase& retry = std::get<1>(GetParam());
  floppy::ask_on_error = retry.ask;
  // The failures are bound to the operation's own function, so the resets in between succeed and
  // do not use them up.
  bios.FailNext(call.function, 0x03, retry.failures);
  const std::string text = RunWithKeys(retry.keys, [&] { call.run(3); });

  std::string expected_calls = retry.failing_call;
  // A write, verify or read has two more sectors to go, one call each. A format has 1 - 1 = 0
  // calls left.
  if (retry.track_goes_on) expected_calls += std::string(call.calls_per_track - 1, 'x');
  EXPECT_EQ(CallPattern(), expected_calls);
  EXPECT_EQ(floppy::operation_ok, retry.ok);
  // Holds for the cases that end in success too: a later good attempt does not clear the status of
  // the last failure.
  EXPECT_EQ(floppy::last_status, 0x03);

  EXPECT_EQ(Count(text, kPrompt), retry.prompts);
  if (retry.prompts == 0) {
    EXPECT_EQ(text, "");
  } else {
    // The report has to open the output, before the first prompt.
    EXPECT_EQ(text.find(call.report), 0u) << text;
  }

  // Every attempt hands over a fresh record for the same place on drive B.
  const auto calls = bios.CallsOf(call.function);
  // DL is drive 1, DH head 1 and CH cylinder 1, which is where track 3 lies.
  for (const auto& attempt : calls) {
    EXPECT_EQ(LowByte(attempt.registers.dx), 1);
    EXPECT_EQ(HighByte(attempt.registers.dx), 1);
    EXPECT_EQ(HighByte(attempt.registers.cx), 1);
    // A failed answer sets the carry flag, so registers reused from the attempt before would show
    // up here.
    EXPECT_EQ(attempt.registers.flags, 0);
    EXPECT_EQ(attempt.interrupt, 0x13);
  }
  // Only the attempts at the first sector are compared with each other, since the later sectors
  // rightly have other registers.
  const std::string failing_call = retry.failing_call;
  const auto attempts = std::count(failing_call.begin(), failing_call.end(), 'x');
  for (std::size_t i = 1; i < static_cast<std::size_t>(attempts); ++i) {
    EXPECT_EQ(calls[i].registers, calls[0].registers) << "attempt " << i + 1;
  }
  for (const auto& reset : bios.CallsOf(kReset)) {
    // DL holds the drive and DH stays 0: a reset concerns the drive and not a head.
    EXPECT_EQ(reset.registers.dx, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TrackOperations, RetryPolicyTest,
    testing::Combine(testing::Values(kFormatCall, kWriteCall, kVerifyCall, kReadCall),
                     testing::ValuesIn(kRetryCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// `visited` lists the sector of each call of the operation in turn, repeated attempts included;
// resets are left out.
struct MidTrackCase {
  const char* name;
  const char* keys;
  std::vector<uint8_t> visited;
  bool ok;
};

void PrintTo(const MidTrackCase& c, std::ostream* os) { *os << c.name; }

class MidTrackFailureTest : public TrackOperationsTest,
                            public testing::WithParamInterface<std::tuple<TrackCall, MidTrackCase>> {
};

// Sector 1 is the second of the track's transfer order 3, 1, 2.
TEST_P(MidTrackFailureTest, AbortStopsTheTrackAndIgnoreGoesOn) {
  const TrackCall& call = std::get<0>(GetParam());
  const MidTrackCase& mid_track = std::get<1>(GetParam());
  floppy::ask_on_error = true;
  // Fails every attempt at sector 1 the way the BIOS does, with the status in AH and carry set.
  // Resets are let through, so that what is tested is the sector's failure alone.
  bios.on_call = [this](BiosRegisters& cpu) {
    if (FunctionBeingAnswered() != kReset && LowByte(cpu.cx) == 1) {
      machine::SetHighByte(cpu.ax, 0x04);
      cpu.flags |= machine::kCarryFlag;
    }
  };
  const std::string text = RunWithKeys(mid_track.keys, [&] { call.run(0); });

  // Sector 3 takes one call and sector 1 its five attempts. Sector 2 follows after an ignore,
  // while an abort leaves it untouched.
  EXPECT_EQ(SectorsOf(call.function), mid_track.visited);
  EXPECT_EQ(floppy::operation_ok, mid_track.ok);
  EXPECT_EQ(Count(text, kPrompt), 1);
}

// Format is left out because its single call covers the track, so there is no middle to fail in.
INSTANTIATE_TEST_SUITE_P(
    TrackOperations, MidTrackFailureTest,
    testing::Combine(testing::Values(kWriteCall, kVerifyCall, kReadCall),
                     testing::Values(MidTrackCase{"Abort", "a", {3, 1, 1, 1, 1, 1}, false},
                                     MidTrackCase{"Ignore", "i", {3, 1, 1, 1, 1, 1, 2}, true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

using testing_support::kTransferOrder18;
using testing_support::kTransferOrder36;

// The orders the module builds for a track of 18 or 36 sectors.
void UseSectorOrders(uint16_t sectors_per_track) {
  // The count is an argument and is not read from disk_config, so the caller has to set
  // sectors_per_track to the same number. The step of 13 serves the 36-sector track; the 18-sector
  // order is a fixed one.
  const floppy::SectorOrders orders = sectors_per_track == 18
                                          ? floppy::LoadSectorOrder18()
                                          : floppy::BuildSectorOrder(sectors_per_track, 13);
  floppy::format_order = orders.format_order;
  floppy::transfer_order = orders.transfer_order;
}

// `bios_sectors` are the numbers expected in CL. They differ from the logical sectors on head 1 of
// an XF551 disk.
struct OrderCase {
  const char* name;
  SectorMapping mapping;
  uint16_t tracks_per_side;
  uint16_t sectors_per_track;
  uint16_t track;
  uint8_t cylinder;
  uint8_t head;
  std::vector<uint8_t> logical_sectors;  // in the order transferred
  std::vector<uint8_t> bios_sectors;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// In the XF551 case, track 40 of 80 lies at cylinder 79 - 40 = 39 on head 1, and the numbers are
// mirrored: logical sector 1 is asked for as 18 and sector 4 as 15. The data must still come from
// the slots of logical sectors 1 and 4.
const OrderCase kOrderCases[] = {
    {"Sectors18", SectorMapping::TrackFirst, 40, 18, 41, 1, 1, kTransferOrder18, kTransferOrder18},
    {"Sectors36", SectorMapping::TrackFirst, 80, 36, 2, 2, 0, kTransferOrder36, kTransferOrder36},
    {"XF551Head1", SectorMapping::XF551, 40, 18, 40, 39, 1, kTransferOrder18,
     {18, 15, 12, 9, 6, 3, 8, 5, 2, 7, 4, 1, 17, 14, 11, 16, 13, 10}},
};

class TransferOrderTest : public TrackOperationsTest,
                          public testing::WithParamInterface<std::tuple<TrackCall, OrderCase>> {};

TEST_P(TransferOrderTest, SectorsGoOnePerCallInTransferOrder) {
  const auto& [call, order] = GetParam();
  floppy::disk_config.sector_mapping = order.mapping;
  floppy::disk_config.tracks_per_side = order.tracks_per_side;
  floppy::disk_config.sectors_per_track = order.sectors_per_track;
  UseSectorOrders(order.sectors_per_track);
  // Every byte of slot k names its logical sector k + 1.
  for (uint16_t s = 1; s <= order.sectors_per_track; ++s) {
    std::fill_n(Buffer().begin() + (s - 1) * 256, 256, static_cast<uint8_t>(s));
  }
  std::vector<uint8_t> data_of_call;
  // The data is judged while the call is being answered, before the module can go on to the next
  // sector.
  bios.on_call = [&](BiosRegisters& cpu) {
    const auto data = DataOf(cpu);
    // No logical sector is 0, so 0 marks a transfer whose 256 bytes reach into two slots.
    data_of_call.push_back(AllBytesAre(data, data[0]) ? data[0] : 0);
  };

  call.run(order.track);

  EXPECT_TRUE(floppy::operation_ok);
  EXPECT_EQ(SectorsOf(call.function), order.bios_sectors);
  EXPECT_EQ(data_of_call, order.logical_sectors);
  for (const auto& transfer : bios.calls()) {
    const BiosRegisters& r = transfer.registers;
    EXPECT_EQ(HighByte(r.ax), call.function);
    // One sector a call, as the sectors next in the transfer order are not neighbours in number.
    EXPECT_EQ(LowByte(r.ax), 1);
    EXPECT_EQ(HighByte(r.cx), order.cylinder);
    EXPECT_EQ(HighByte(r.dx), order.head);
    EXPECT_EQ(LowByte(r.dx), 1);
    // Registers that the call does not use must be zero, so nothing left over from elsewhere
    // reaches the BIOS.
    EXPECT_EQ(std::tie(r.bp, r.si, r.di, r.ds, r.flags), std::make_tuple(0, 0, 0, 0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    TrackOperations, TransferOrderTest,
    testing::Combine(testing::Values(kWriteCall, kVerifyCall, kReadCall),
                     testing::ValuesIn(kOrderCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The size code stands for 128 shifted left by the code: 0 is 128 bytes, 1 is 256 and 2 is 512.
struct FormatCase {
  const char* name;
  SectorMapping mapping;
  uint16_t sectors_per_track;
  uint16_t bytes_per_sector;
  uint16_t track;
  uint8_t cylinder;
  uint8_t head;
  std::vector<uint8_t> bios_sectors;  // in the order of the address fields
  uint8_t size_code;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

using testing_support::kFormatOrder18;

// The mirrored numbers on head 1 of an XF551 disk are written into the address fields themselves,
// so that later transfers find them there. Track 3 of the head-first case is cylinder 3 / 2 = 1 on
// head 1.
const FormatCase kFormatCases[] = {
    {"XF551Head0", SectorMapping::XF551, 18, 256, 0, 0, 0, kFormatOrder18, 1},
    {"XF551Head1", SectorMapping::XF551, 18, 256, 40, 39, 1,
     {18, 7, 15, 4, 12, 1, 9, 17, 6, 14, 3, 11, 8, 16, 5, 13, 2, 10}, 1},
    {"HeadFirst36", SectorMapping::HeadFirst, 36, 256, 3, 1, 1,
     {1,  26, 15, 4, 29, 18, 7,  32, 21, 10, 35, 24, 13, 2,  27, 16, 5, 30,
      19, 8,  33, 22, 11, 36, 25, 14, 3,  28, 17, 6,  31, 20, 9,  34, 23, 12}, 1},
    {"Sectors128", SectorMapping::TrackFirst, 18, 128, 5, 5, 0, kFormatOrder18, 0},
    {"Sectors512", SectorMapping::TrackFirst, 18, 512, 5, 5, 0, kFormatOrder18, 2},
};

class FormatTrackTest : public TrackOperationsTest,
                        public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTrackTest, OneCallWithTheTracksAddressFields) {
  const FormatCase& c = GetParam();
  floppy::disk_config.sector_mapping = c.mapping;
  floppy::disk_config.tracks_per_side = 40;
  floppy::disk_config.sectors_per_track = c.sectors_per_track;
  floppy::disk_config.bytes_per_sector = c.bytes_per_sector;
  UseSectorOrders(c.sectors_per_track);
  std::vector<std::array<uint8_t, 4>> fields;
  bios.on_call = [&](BiosRegisters& cpu) {
    // Four bytes for each sector, so 18 sectors make a list of 72 bytes. It is copied during the
    // call, while the memory at ES:BX still holds it.
    const auto list = DataOf(cpu, c.sectors_per_track * 4u);
    for (std::size_t i = 0; i < list.size(); i += 4) {
      fields.push_back({list[i], list[i + 1], list[i + 2], list[i + 3]});
    }
  };

  floppy::FormatTrack(c.track);

  EXPECT_TRUE(floppy::operation_ok);
  ASSERT_EQ(bios.calls().size(), 1u);
  const BiosRegisters& r = bios.calls()[0].registers;
  EXPECT_EQ(HighByte(r.ax), kFormat);
  // For a format, AL carries the number of sectors on the track, and CL is 0 because no single
  // sector is meant.
  EXPECT_EQ(LowByte(r.ax), c.sectors_per_track);
  EXPECT_EQ(HighByte(r.cx), c.cylinder);
  EXPECT_EQ(LowByte(r.cx), 0);
  EXPECT_EQ(HighByte(r.dx), c.head);
  EXPECT_EQ(LowByte(r.dx), 1);
  EXPECT_EQ(std::tie(r.bp, r.si, r.di, r.ds, r.flags), std::make_tuple(0, 0, 0, 0, 0));
  std::vector<std::array<uint8_t, 4>> expected;
  for (uint8_t sector : c.bios_sectors) expected.push_back({c.cylinder, c.head, sector, c.size_code});
  // The order counts as well as the contents, since the controller lays the sectors down in the
  // order of this list.
  EXPECT_EQ(fields, expected);
}

INSTANTIATE_TEST_SUITE_P(TrackOperations, FormatTrackTest, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk of three-sector tracks kept by the BIOS double: writes store the
// bytes handed over, verifies compare with them, reads hand them back.
class StoringTrackTest : public TrackOperationsTest {
 protected:
  StoringTrackTest() {
    bios.on_call = [this](BiosRegisters& cpu) {
      const uint8_t function = FunctionBeingAnswered();
      // Leaving early keeps other functions, such as a reset, from adding an entry to `disk`,
      // whose size the tests check.
      if (function != kWrite && function != kVerify && function != kRead) return;
      const auto data = DataOf(cpu);
      // A sector not yet on the disk is created filled with zeros, so reading or verifying one
      // that was never written works on zeros and does not fail.
      auto& sector = disk[{HighByte(cpu.cx), HighByte(cpu.dx), LowByte(cpu.cx)}];
      switch (function) {
        case kWrite:
          std::copy(data.begin(), data.end(), sector.begin());
          break;
        case kVerify:
          // A mismatch is counted but the call still succeeds, so operation_ok says nothing about
          // it; a test has to look at verify_mismatches.
          if (!std::equal(data.begin(), data.end(), sector.begin())) ++verify_mismatches;
          break;
        case kRead:
          std::copy(sector.begin(), sector.end(), data.begin());
          break;
      }
    };
  }

  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::array<uint8_t, 256>> disk;
  int verify_mismatches = 0;
};

TEST_F(StoringTrackTest, InvertedZerosGoToDiskAsFFAndReadBackAsZeros) {
  floppy::disk_config.invert_data = true;

  floppy::WriteTrack(2, test_buffer, kBufferSize);
  EXPECT_TRUE(floppy::operation_ok);
  // The buffer holds zeros and the disk FFh, so the verify matches only if it inverts its data
  // just as the write did.
  floppy::VerifyTrack(2, test_buffer, kBufferSize);
  EXPECT_TRUE(floppy::operation_ok);

  ASSERT_EQ(disk.size(), 3u);
  for (const auto& [address, bytes] : disk) EXPECT_TRUE(AllBytesAre(bytes, 0xFF));
  EXPECT_EQ(verify_mismatches, 0);
  EXPECT_TRUE(AllBytesAre(Buffer(), 0x00)) << "the caller's buffer was changed";

  // 5Ah is neither the expected 00h nor its inverse, so both the bytes the read stored and those
  // it left alone can be told.
  std::fill_n(Buffer().begin(), kBufferSize, uint8_t{0x5A});
  floppy::ReadTrack(2, test_buffer, kBufferSize);
  EXPECT_TRUE(floppy::operation_ok);
  EXPECT_TRUE(AllBytesAre(Buffer(3 * 256), 0x00));
  EXPECT_TRUE(AllBytesAre(Buffer().subspan(3 * 256), 0x5A)) << "bytes past the track changed";
}

TEST_F(StoringTrackTest, WithoutInversionTheBytesGoAsTheyAre) {
  for (std::size_t i = 0; i < 3 * 256; ++i) Buffer()[i] = static_cast<uint8_t>(i * 7);

  floppy::WriteTrack(0, test_buffer, kBufferSize);
  ASSERT_EQ(disk.size(), 3u);
  for (const auto& [address, bytes] : disk) {
    // The third part of the key is the sector number, which on track 0 of this mapping is the
    // logical one. Sector 3 is compared with the slot at (3 - 1) * 256 = 512.
    const std::size_t start = (std::get<2>(address) - 1) * 256u;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Buffer().begin() + start));
  }
  std::fill_n(Buffer().begin(), kBufferSize, uint8_t{0});
  floppy::ReadTrack(0, test_buffer, kBufferSize);

  for (std::size_t i = 0; i < 3 * 256; ++i) ASSERT_EQ(Buffer()[i], static_cast<uint8_t>(i * 7));
}

// A track buffer at offset FF00h of its segment runs past the segment's end:
// as on an 8086 its offsets wrap to the start of the same segment, so its
// first sector lies at FF00h and the next ones from offset 0 on. The write
// hands the BIOS the bytes found there inverted, the read inverts the bytes
// where it read them to, and the memory past the segment's end is never
// touched.
TEST_F(StoringTrackTest, ABufferAcrossTheSegmentEndWrapsWithinItsSegment) {
  floppy::disk_config.invert_data = true;
  // The whole segment, then the memory after it.
  const FarPointer segment = machine::ReserveMemory(0xFFF0);
  // FFF0h and 10h bytes make 10000h together, so `beyond` starts right where the segment ends. The
  // assertion on the linear addresses makes sure of that before the test relies on it.
  machine::ReserveMemory(0x10);
  const FarPointer beyond = machine::ReserveMemory(3 * 256);
  ASSERT_EQ(machine::LinearAddress(beyond), machine::LinearAddress(segment) + 0x10000);
  // Sector 1 takes offsets FF00h to FFFFh, sector 2 0000h to 00FFh and sector 3 0100h to 01FFh.
  const FarPointer buffer{0xFF00, segment.segment};
  // The i / 256 term makes the three sectors differ, which i * 7 alone would not, as it repeats
  // after 256 bytes. They start with 1, 2 and 3, so a sector taken from the wrong place is
  // noticed.
  const auto slot_byte = [](uint16_t i) { return static_cast<uint8_t>(i * 7 + i / 256 + 1); };
  for (uint16_t i = 0; i < 3 * 256; ++i) {
    machine::WriteByte(machine::Advance(buffer, i), slot_byte(i));
  }
  std::fill_n(machine::MemoryBlock(beyond, 3 * 256).begin(), 3 * 256, uint8_t{0x33});

  floppy::WriteTrack(0, buffer, 3 * 256);
  ASSERT_TRUE(floppy::operation_ok);
  ASSERT_EQ(disk.size(), 3u);
  for (uint8_t s = 1; s <= 3; ++s) {
    const auto& bytes = disk[{0, 0, s}];
    for (uint16_t j = 0; j < 256; ++j) {
      const auto slot = static_cast<uint16_t>((s - 1) * 256 + j);
      // Subtracting from 255 inverts all eight bits of the byte.
      ASSERT_EQ(bytes[j], static_cast<uint8_t>(255 - slot_byte(slot)))
          << "sector " << int{s} << " byte " << j;
    }
  }

  // Wipes the pattern, so that the bytes found afterwards must have come from the read.
  for (uint16_t i = 0; i < 3 * 256; ++i) machine::WriteByte(machine::Advance(buffer, i), 0x5A);
  floppy::ReadTrack(0, buffer, 3 * 256);
  ASSERT_TRUE(floppy::operation_ok);
  for (uint16_t i = 0; i < 3 * 256; ++i) {
    ASSERT_EQ(machine::ReadByte(machine::Advance(buffer, i)), slot_byte(i)) << "byte " << i;
  }
  // The wrapped buffer ends at 01FFh and begins again at FF00h. What lies between was never
  // written and must still be zero.
  const FarPointer after_buffer{0x0200, segment.segment};
  EXPECT_TRUE(AllBytesAre(machine::MemoryBlock(after_buffer, 0xFF00 - 0x0200), 0))
      << "the segment changed outside the buffer";
  EXPECT_TRUE(AllBytesAre(machine::MemoryBlock(beyond, 3 * 256), 0x33))
      << "the memory past the segment's end changed";
}

struct FailedReadCase {
  const char* name;
  const char* keys;
  uint8_t status;  // of each read of logical sector 1
  bool ok;
  // The byte that fills each of logical sectors 1 (the failing one), 2 and 3.
  std::array<uint8_t, 3> sector_bytes;
  std::vector<floppy::SectorNotReadAtOnce> record;
};

void PrintTo(const FailedReadCase& c, std::ostream* os) { *os << c.name; }

class FailedInvertedReadTest : public StoringTrackTest,
                               public testing::WithParamInterface<FailedReadCase> {};

// Sector 1 is read second in the order 3, 1, 2; the disk holds CCh bytes,
// 33h as read. A CRC error hands the sector's data over, any other failure
// nothing.
TEST_P(FailedInvertedReadTest, ComplementsOnlyAWholeTrackAndZerosWhatWasNotRead) {
  // The read runs with a prompt, since sector 1 fails on every attempt. An abort leaves the track
  // as the BIOS delivered it, with sector 3 still CCh and sector 2 still the filler 5Ah. After an
  // ignore the track counts as whole and is inverted to 33h, except that a sector that delivered
  // nothing becomes 00h and not the inverse of the filler.
  const FailedReadCase& c = GetParam();
  floppy::disk_config.invert_data = true;
  floppy::ask_on_error = true;
  std::fill_n(Buffer().begin(), kBufferSize, uint8_t{0x33});
  floppy::WriteTrack(0, test_buffer, kBufferSize);
  // A copy of the storing handler, taken before on_call is replaced, so the new handler can pass
  // the other calls on to it.
  const auto store = bios.on_call;
  bios.on_call = [&](BiosRegisters& cpu) {
    if (FunctionBeingAnswered() == kRead && LowByte(cpu.cx) == 1) {
      // The data is stored first and the failure reported after it, so the buffer holds the sector
      // although the call failed.
      if (c.status == machine::kStatusCrcError) store(cpu);
      machine::SetHighByte(cpu.ax, c.status);
      cpu.flags |= machine::kCarryFlag;
      return;
    }
    store(cpu);
  };
  std::fill_n(Buffer().begin(), kBufferSize, uint8_t{0x5A});
  RunWithKeys(c.keys, [] { floppy::ReadTrack(0, test_buffer, kBufferSize); });

  EXPECT_EQ(floppy::operation_ok, c.ok);
  EXPECT_EQ(floppy::last_status, c.status);
  for (int s = 1; s <= 3; ++s) {
    const auto sector = Buffer().subspan((s - 1) * 256u, 256);
    EXPECT_TRUE(AllBytesAre(sector, c.sector_bytes[s - 1])) << "sector " << s;
  }
  EXPECT_EQ(floppy::sectors_not_read_at_once, c.record);
}

using floppy::SectorOutcome;

// The sixth value of a record is the number of attempts: 5 after one round, 10 when a retry added
// a second. An aborted read leaves no record, although its sector failed five times.
INSTANTIATE_TEST_SUITE_P(
    TrackOperations, FailedInvertedReadTest,
    testing::Values(
        FailedReadCase{"Abort", "a", 0x04, false, {0x5A, 0x5A, 0xCC}, {}},
        FailedReadCase{"AbortAfterACrcError", "a", 0x10, false, {0xCC, 0x5A, 0xCC}, {}},
        FailedReadCase{"IgnoreACrcError",
                       "i",
                       0x10,
                       true,
                       {0x33, 0x33, 0x33},
                       {{0, 1, 0, 0, 1, 5, 0x10, SectorOutcome::CrcError}}},
        FailedReadCase{"IgnoreASectorNotFound",
                       "i",
                       0x04,
                       true,
                       {0x00, 0x33, 0x33},
                       {{0, 1, 0, 0, 1, 5, 0x04, SectorOutcome::Missing}}},
        FailedReadCase{"RetryThenIgnore",
                       "ri",
                       0x02,
                       true,
                       {0x00, 0x33, 0x33},
                       {{0, 1, 0, 0, 1, 10, 0x02, SectorOutcome::Missing}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sector that failed before it was read is recorded with its attempts;
// those read at once are not.
TEST_F(StoringTrackTest, RecordsASectorReadAfterRetries) {
  floppy::WriteTrack(1, test_buffer, kBufferSize);
  const auto store = bios.on_call;
  // Two failures stay below the five of a round, so no prompt appears and no keys are needed.
  int failures = 2;
  bios.on_call = [&](BiosRegisters& cpu) {
    if (FunctionBeingAnswered() == kRead && LowByte(cpu.cx) == 2 && failures > 0) {
      --failures;
      machine::SetHighByte(cpu.ax, 0x10);
      cpu.flags |= machine::kCarryFlag;
      return;
    }
    store(cpu);
  };
  floppy::ReadTrack(1, test_buffer, kBufferSize);
  EXPECT_TRUE(floppy::operation_ok);
  // Two failures and the success make three attempts. The record keeps 10h, the status of the
  // failures, although the last attempt went well.
  const std::vector<floppy::SectorNotReadAtOnce> expected{
      {1, 2, 1, 0, 2, 3, 0x10, SectorOutcome::Retried}};
  EXPECT_EQ(floppy::sectors_not_read_at_once, expected);
}

TEST_F(TrackOperationsTest, BufferShorterThanTheTrackTransfersNothing) {
  using Operation = void (*)(uint16_t, FarPointer, uint16_t);
  const std::pair<const char*, Operation> operations[] = {
      {"Write", floppy::WriteTrack}, {"Verify", floppy::VerifyTrack}, {"Read", floppy::ReadTrack}};
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    bios.Clear();
    // Set to true beforehand, so the false expected below must come from the refused operation
    // itself.
    floppy::operation_ok = true;
    // 767 bytes are one short of the track. The operation must refuse before its first call, even
    // though two whole sectors would fit.
    operation(0, test_buffer, 3 * 256 - 1);
    EXPECT_FALSE(floppy::operation_ok);
    EXPECT_TRUE(bios.calls().empty());

    // Exactly 768 bytes are enough, and the refusal just before leaves nothing behind: the flag
    // turns true again and all three sectors are transferred.
    operation(0, test_buffer, 3 * 256);
    EXPECT_TRUE(floppy::operation_ok);
    EXPECT_EQ(bios.calls().size(), 3u);
  }
}

}  // namespace
