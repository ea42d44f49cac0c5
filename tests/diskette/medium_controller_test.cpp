// The controller's answers on a disk medium: which BIOS status each way of
// finding or missing a sector gives, what a transfer hands over and what a
// format or write leaves on the medium.
#include "diskette/medium_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diskette/medium_facts.h"

namespace {

using diskette::DataRate;
using diskette::DiskMedium;
using diskette::Encoding;
using diskette::Recording;
using diskette::SectorId;
using medium_facts::Normal;
using medium_facts::Pattern;
using medium_facts::SectorsOf;
using Sectors = std::vector<medium_facts::Sector>;

constexpr uint8_t kOk = machine::kStatusOk;
// Two situations below give this: no ID on the track can be read (never recorded, blank, FM or
// another rate), and an ID that matches but has no data after it.
constexpr uint8_t kNoMark = machine::kStatusAddressMarkNotFound;
// Needs a track whose IDs can be read at the rate asked for. It means that none of them agrees in
// cylinder, head, number and size code together.
constexpr uint8_t kNotFound = machine::kStatusSectorNotFound;
constexpr uint8_t kCrc = machine::kStatusCrcError;
constexpr uint8_t kBad = machine::kStatusBadCommand;
constexpr DataRate k250 = DataRate::Kbps250;

// Builds a sector whose ID has C = 0 and H = 0 and which does have data. Sectors with another C or
// H are patched afterwards, and the one without data is spelled out in full.
medium_facts::Sector Sector(uint8_t sector, uint8_t size_code, bool deleted, bool data_error,
                            std::vector<uint8_t> bytes) {
  return {0, 0, sector, size_code, deleted, data_error, false, std::move(bytes)};
}

// Sectors of one repeated byte are tested beside patterned ones because a full medium still takes
// the former and refuses the latter, as the last test shows.
std::vector<uint8_t> Equal(uint8_t byte) { return std::vector<uint8_t>(256, byte); }

// On cylinder 0 head 0, at 250 kbps, sectors of 256 bytes: 1 normal, 2
// without data, 3 data error, 4 deleted, 5 with C = 7, 6 with H = 1, 7 of
// 128 bytes, a second 1, 8 deleted with data error, then of equal bytes: 9
// normal, 10 data error, 11 deleted; last, a 12 with C = 9 before the 12
// that is the sector.
Sectors MainTrack() {
  // The order matters: the tests address entries by index, and where two IDs match, the first one
  // is the sector. Index and number part ways after the second 1 at index 7, so sector 8 is at
  // index 8 but the first 12 is at index 12 and the second at 13.
  Sectors sectors = {Sector(1, 1, false, false, Pattern(256, 1)),
                     {0, 0, 2, 1, false, false, true, {}},
                     Sector(3, 1, false, true, Pattern(256, 3)),
                     Sector(4, 1, true, false, Pattern(256, 4)),
                     Sector(5, 1, false, false, Pattern(256, 5)),
                     Sector(6, 1, false, false, Pattern(256, 6)),
                     Sector(7, 0, false, false, Pattern(128, 7)),
                     Sector(1, 1, false, false, Pattern(256, 8)),
                     Sector(8, 1, true, true, Pattern(256, 9)),
                     Sector(9, 1, false, false, Equal(10)),
                     Sector(10, 1, false, true, Equal(11)),
                     Sector(11, 1, true, false, Equal(12)),
                     Sector(12, 1, false, false, Pattern(256, 15)),
                     Sector(12, 1, false, false, Pattern(256, 16))};
  // Index 4 is sector 5, index 5 is sector 6, and index 12 is the first of the two 12s. Each now
  // fails to match a request for cylinder 0, head 0, though its number and size do.
  std::get<0>(sectors[4]) = 7;
  std::get<1>(sectors[5]) = 1;
  std::get<0>(sectors[12]) = 9;
  return sectors;
}

// The main track; cylinder 1 blank, 2 in FM, 3 at 500 kbps.
class MediumControllerTest : public testing::Test {
 protected:
  // Runs before each test and each parameter case, so a write in one case can't change what the
  // next one finds.
  void SetUp() override {
    medium_facts::Put(medium_, 0, 0, {k250, Encoding::Mfm}, 1, MainTrack());
    medium_facts::Put(medium_, 1, 0, {k250, Encoding::Mfm}, 1, {});
    medium_facts::Put(medium_, 2, 0, {k250, Encoding::Fm}, 1,
                      {Normal(2, 0, 1, 1, Pattern(256, 13))});
    medium_facts::Put(medium_, 3, 0, {DataRate::Kbps500, Encoding::Mfm}, 1,
                      {Normal(3, 0, 1, 1, Pattern(256, 14))});
  }

  DiskMedium medium_;
};

// One request and its expected answers. The request's cylinder and head say where to look and are
// also what the sector's ID must contain.
struct TransferCase {
  const char* name;
  uint8_t cylinder, head, sector, size_code;
  DataRate rate;
  uint8_t read_status;        // and verify's
  // Empty means that the buffer isn't compared, not that it must stay unchanged.
  std::vector<uint8_t> data;  // read, when the status has data
  uint8_t write_status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of its bytes.
void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class MediumControllerCaseTest : public MediumControllerTest,
                                 public testing::WithParamInterface<TransferCase> {};

// Read and verify come first because a successful write replaces the sector's state: sector 3
// reads with a CRC error before the write and with success after it.
TEST_P(MediumControllerCaseTest, ReadsVerifiesAndWritesWithTheControllersStatus) {
  const TransferCase& c = GetParam();
  // The length follows the size code: 0 gives 128 bytes, 1 gives 256. The cap at 6 keeps the
  // buffer at 8192 bytes for code 7, which has to be refused anyway.
  std::vector<uint8_t> data(std::size_t{128} << std::min<uint8_t>(c.size_code, 6), 0xEE);
  EXPECT_EQ(ReadFromMedium(medium_, c.cylinder, c.head, c.sector, c.size_code, c.rate, data),
            c.read_status);
  // This depends on the data, not on the status, since a read that ends in a CRC error must still
  // hand the bytes over.
  if (!c.data.empty()) {
    EXPECT_EQ(data, c.data);
  }
  EXPECT_EQ(VerifyOnMedium(medium_, c.cylinder, c.head, c.sector, c.size_code, c.rate),
            c.read_status);

  // The remainder turns the invalid head 2 into head 0, so that the snapshot is taken from a side
  // that exists.
  const Sectors before = SectorsOf(medium_, c.cylinder, c.head % 2);
  // No sector of the fixture uses seed 99, so reading this pattern back shows that the write took
  // effect.
  const std::vector<uint8_t> written = Pattern(data.size(), 99);
  EXPECT_EQ(WriteToMedium(medium_, c.cylinder, c.head, c.sector, c.size_code, c.rate, written),
            c.write_status);
  if (c.write_status == kOk) {
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(ReadFromMedium(medium_, c.cylinder, c.head, c.sector, c.size_code, c.rate, back),
              kOk);
    EXPECT_EQ(back, written);
    EXPECT_EQ(VerifyOnMedium(medium_, c.cylinder, c.head, c.sector, c.size_code, c.rate), kOk);
  } else {
    EXPECT_EQ(SectorsOf(medium_, c.cylinder, c.head % 2), before);
  }
}

// Read and write statuses differ only where an ID matches but its data is missing or damaged: a
// write needs just the ID and lays the data anew. Arguments out of range, head 2 or size code 7,
// give a bad command before any question of what the track holds. The lambda makes each case's
// name part of the test's name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Sectors, MediumControllerCaseTest,
    testing::Values(
        TransferCase{"Normal", 0, 0, 9, 1, k250, kOk, Equal(10), kOk},
        TransferCase{"FirstOfTwoEqualIds", 0, 0, 1, 1, k250, kOk, Pattern(256, 1), kOk},
        TransferCase{"TheIdOfItsNumberThatMatches", 0, 0, 12, 1, k250, kOk, Pattern(256, 16),
                     kOk},
        TransferCase{"SizeOfItsId", 0, 0, 7, 0, k250, kOk, Pattern(128, 7), kOk},
        TransferCase{"NoDataAfterTheId", 0, 0, 2, 1, k250, kNoMark, {}, kOk},
        TransferCase{"DataErrorHandsTheDataOver", 0, 0, 3, 1, k250, kCrc, Pattern(256, 3), kOk},
        TransferCase{"EqualBytesDataError", 0, 0, 10, 1, k250, kCrc, Equal(11), kOk},
        TransferCase{"DeletedReadsNormally", 0, 0, 4, 1, k250, kOk, Pattern(256, 4), kOk},
        TransferCase{"DeletedEqualBytes", 0, 0, 11, 1, k250, kOk, Equal(12), kOk},
        TransferCase{"DeletedWithDataError", 0, 0, 8, 1, k250, kCrc, Pattern(256, 9), kOk},
        TransferCase{"IdOfAnotherCylinder", 0, 0, 5, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"IdOfAnotherHead", 0, 0, 6, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"IdOfAnotherSize", 0, 0, 7, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"SizeOfNoId", 0, 0, 1, 2, k250, kNotFound, {}, kNotFound},
        TransferCase{"NoSuchSector", 0, 0, 99, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"TrackNeverRecorded", 5, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"OtherHeadNeverRecorded", 0, 1, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"BlankTrack", 1, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"FmTrack", 2, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"FmTrackAt500", 2, 0, 1, 1, DataRate::Kbps500, kNoMark, {}, kNoMark},
        TransferCase{"TrackOfAnotherRate300", 0, 0, 1, 1, DataRate::Kbps300, kNoMark, {}, kNoMark},
        TransferCase{"TrackOfAnotherRate500", 0, 0, 1, 1, DataRate::Kbps500, kNoMark, {}, kNoMark},
        TransferCase{"TrackAt500", 3, 0, 1, 1, DataRate::Kbps500, kOk, Pattern(256, 14), kOk},
        TransferCase{"HeadTwo", 0, 2, 1, 1, k250, kBad, {}, kBad},
        TransferCase{"SizeCodeSeven", 0, 0, 1, 7, k250, kBad, {}, kBad}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

TEST_F(MediumControllerTest, AWriteMakesANormalSectorOfItsData) {
  // Covers the sectors with missing, damaged or deleted data beside the normal 1. Numbers 5 and 6
  // can't be matched here, 7 has another size, and 9 is written separately with equal bytes.
  const uint8_t numbers[] = {1, 2, 3, 4, 8, 10, 11};
  for (const uint8_t r : numbers) {
    // Each number gets its own seed, 101 to 111, so data that landed in the wrong sector would
    // show up in the comparison.
    ASSERT_EQ(WriteToMedium(medium_, 0, 0, r, 1, k250, Pattern(256, 100 + r)), kOk) << int{r};
  }
  ASSERT_EQ(WriteToMedium(medium_, 0, 0, 9, 1, k250, Equal(0x42)), kOk);
  Sectors expected = MainTrack();
  for (medium_facts::Sector& s : expected) {
    const uint8_t r = static_cast<uint8_t>(std::get<2>(s));
    if (std::find(std::begin(numbers), std::end(numbers), r) == std::end(numbers)) continue;
    // Clears the deleted, data error and missing data flags along with replacing the bytes. It
    // also hits both entries numbered 1, which is why index 7 is put back below.
    s = Sector(r, 1, false, false, Pattern(256, 100 + r));
  }
  // Of two sectors 1, only the first is written.
  expected[7] = Sector(1, 1, false, false, Pattern(256, 8));
  expected[9] = Sector(9, 1, false, false, Equal(0x42));
  EXPECT_EQ(SectorsOf(medium_, 0, 0), expected);
}

// Sector 1 exists and holds 256 bytes, so only the length is wrong: one byte short for the read,
// twice the size for the write. Neither the caller's buffer nor the track may change.
TEST_F(MediumControllerTest, ATransferOfAnotherLengthThanTheSectorIsABadCommand) {
  std::vector<uint8_t> data(255, 0xEE);
  EXPECT_EQ(ReadFromMedium(medium_, 0, 0, 1, 1, k250, data), kBad);
  EXPECT_EQ(data, std::vector<uint8_t>(255, 0xEE));
  EXPECT_EQ(WriteToMedium(medium_, 0, 0, 1, 1, k250, std::vector<uint8_t>(512, 1)), kBad);
  EXPECT_EQ(SectorsOf(medium_, 0, 0), MainTrack());
}

class MediumControllerRateTest : public testing::TestWithParam<DataRate> {};

TEST_P(MediumControllerRateTest, AFormatRecordsMfmAtItsRateAndIsReadOnlyAtThatRate) {
  DiskMedium medium;
  // The ID carries H = 1 to agree with the head being formatted; otherwise the verify below
  // wouldn't find it even at the right rate.
  const SectorId id{0, 1, 1};
  ASSERT_EQ(FormatOnMedium(medium, 0, 1, {&id, 1}, 2, 0x11, GetParam()), kOk);
  EXPECT_EQ(medium.TrackAt(0, 1).recording, (Recording{GetParam(), Encoding::Mfm}));
  for (const DataRate rate :
       {DataRate::Kbps250, DataRate::Kbps300, DataRate::Kbps500, DataRate::Kbps1000}) {
    // At the three other rates the answer is a missing address mark, not a missing sector, because
    // no ID can be read at all.
    EXPECT_EQ(VerifyOnMedium(medium, 0, 1, 1, 2, rate), rate == GetParam() ? kOk : kNoMark);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, MediumControllerRateTest,
                         testing::Values(DataRate::Kbps250, DataRate::Kbps300, DataRate::Kbps500,
                                         DataRate::Kbps1000));

TEST(MediumControllerFormatTest, LaysTheIdsForTransfersWithTheirFill) {
  DiskMedium medium;
  // The last ID says H = 0 although it is laid on head 1. The format accepts it as given, but a
  // transfer on head 1 can't match it, hence the sector not found at the end.
  const SectorId ids[] = {{3, 1, 1}, {3, 1, 10}, {3, 0, 2}};
  ASSERT_EQ(FormatOnMedium(medium, 3, 1, ids, 2, 0xE5, DataRate::Kbps500), kOk);
  std::vector<uint8_t> data(512);
  EXPECT_EQ(ReadFromMedium(medium, 3, 1, 10, 2, DataRate::Kbps500, data), kOk);
  EXPECT_EQ(data, std::vector<uint8_t>(512, 0xE5));
  EXPECT_EQ(VerifyOnMedium(medium, 3, 1, 2, 2, DataRate::Kbps500), kNotFound);
}

// A blank track counts as recorded, unlike one that was never formatted, yet both answer a verify
// with the same status.
TEST(MediumControllerFormatTest, NoIdsRecordABlankTrack) {
  DiskMedium medium;
  ASSERT_EQ(FormatOnMedium(medium, 7, 0, {}, 2, 0xE5, k250), kOk);
  EXPECT_TRUE(medium.TrackAt(7, 0).recorded);
  EXPECT_EQ(VerifyOnMedium(medium, 7, 0, 1, 2, k250), kNoMark);
}

TEST(MediumControllerFormatTest, RefusesWhatNoControllerFormatsAndChangesNothing) {
  DiskMedium medium;
  // 256 IDs are one more than an eight-bit count can express.
  const std::vector<SectorId> too_many(256, SectorId{0, 0, 1});
  const SectorId id{0, 0, 1};
  EXPECT_EQ(FormatOnMedium(medium, 0, 0, too_many, 2, 0, k250), kBad);
  EXPECT_EQ(FormatOnMedium(medium, 0, 0, {&id, 1}, 7, 0, k250), kBad);
  EXPECT_EQ(FormatOnMedium(medium, 0, 2, {&id, 1}, 2, 0, k250), kBad);
  EXPECT_FALSE(medium.TrackAt(0, 0).recorded);
  EXPECT_FALSE(medium.TrackAt(0, 1).recorded);
  // Checked for the head 2 request: if tracks were numbered as cylinder * 2 + head, head 2 of
  // cylinder 0 would fall on cylinder 1, head 0.
  EXPECT_FALSE(medium.TrackAt(1, 0).recorded);
}

TEST(MediumControllerWriteTest, AnswersControllerFailureWhenItWouldHoldMoreThanAnyFloppy) {
  DiskMedium medium;
  ASSERT_TRUE(medium_facts::FillDataCapacity(medium));
  const SectorId id{200, 0, 1};
  // Succeeds on the full medium because the 8192 bytes of the new sector are all the same fill
  // byte.
  ASSERT_EQ(FormatOnMedium(medium, 200, 0, {&id, 1}, 6, 0xF6, DataRate::Kbps500), kOk);
  // The same sector now needs room for differing bytes, which is refused. The next write shows
  // that the refusal is about the content, as equal bytes of the same length still go in.
  EXPECT_EQ(WriteToMedium(medium, 200, 0, 1, 6, DataRate::Kbps500, Pattern(8192, 1)),
            machine::kStatusControllerFailure);
  EXPECT_EQ(WriteToMedium(medium, 200, 0, 1, 6, DataRate::Kbps500,
                          std::vector<uint8_t>(8192, 3)),
            kOk);
  // Patterned data is accepted here despite the full medium, since it replaces what this sector
  // already held.
  EXPECT_EQ(WriteToMedium(medium, 0, 0, 1, 6, DataRate::Kbps500, Pattern(8192, 2)), kOk);
}

}  // namespace
