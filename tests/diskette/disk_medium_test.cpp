// The disk in memory: its tracks as formats, records and writes leave them,
// the search for a sector's ID, and the reserved storage that holds every
// track whole.
#include "diskette/disk_medium.h"

#include <gtest/gtest.h>

#include <optional>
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

// The two recordings differ only in rate, so a check that compares a track's recording with one of
// them fails if the rate of another track was kept.
constexpr Recording kMfm250{DataRate::Kbps250, Encoding::Mfm};
constexpr Recording kMfm500{DataRate::Kbps500, Encoding::Mfm};

TEST(DiskMediumFormatTest, LaysTheIdsInTheGivenOrderEachNormalDataOfTheFill) {
  DiskMedium medium;
  // The IDs are out of order, hold {3, 1, 1} twice and partly name a cylinder or head other than
  // the track's own 3 and 1. Format has to record them as given, without sorting, merging or
  // correcting them.
  const SectorId ids[] = {{3, 1, 1}, {3, 1, 10}, {3, 1, 2}, {9, 1, 11}, {3, 0, 3}, {3, 1, 1}};
  medium.Format(3, 1, kMfm500, ids, 2, 0xE5);
  const DiskMedium::Track& track = medium.TrackAt(3, 1);
  EXPECT_TRUE(track.recorded);
  EXPECT_EQ(track.recording, kMfm500);
  EXPECT_EQ(track.size_code, 2);
  Sectors expected;
  for (const SectorId& id : ids) {
    // Size code 2 means 512 bytes, and the data follows from the format alone: nothing has been
    // written to the track yet.
    expected.push_back(Normal(id.cylinder, id.head, id.sector, 2, std::vector<uint8_t>(512, 0xE5)));
  }
  EXPECT_EQ(SectorsOf(medium, 3, 1), expected);
  // The other head of the same cylinder and the same head of the cylinder before must stay
  // unrecorded, which would show a track index computed from the wrong cylinder or head.
  EXPECT_FALSE(medium.TrackAt(3, 0).recorded);
  EXPECT_FALSE(medium.TrackAt(2, 1).recorded);
}

// A track formatted with no IDs counts as recorded but holds no sectors. The layout considers only
// tracks with sectors, so it still equals a default one.
TEST(DiskMediumFormatTest, NoIdsRecordABlankTrackThatKeepsItsSizeCode) {
  DiskMedium medium;
  medium.Format(7, 0, kMfm250, {}, 3, 0xE5);
  const DiskMedium::Track& track = medium.TrackAt(7, 0);
  EXPECT_TRUE(track.recorded);
  EXPECT_EQ(track.count, 0);
  EXPECT_EQ(track.size_code, 3);
  EXPECT_EQ(medium.RecordedLayout(), machine::RecordedLayout{});
}

// The two fields of the recorded layout that tell how far the disk reaches. Comparing only these
// leaves the layout test below independent of rate, sector count and head 1's IDs.
struct Extent {
  uint16_t cylinders;
  uint16_t heads;
  friend bool operator==(const Extent&, const Extent&) = default;
};

Extent ExtentOf(const DiskMedium& medium) {
  const machine::RecordedLayout layout = medium.RecordedLayout();
  return {layout.cylinders, layout.heads};
}

TEST(DiskMediumLayoutTest, ReachesTheLastCylinderAndTheLastHeadThatHoldSectors) {
  DiskMedium medium;
  // The same ID, naming cylinder 0 and head 0, goes on each track that gets a sector here, so the
  // extent can only come from where the track lies and not from what its ID says.
  const SectorId id{0, 0, 1};
  medium.Format(3, 0, kMfm250, {&id, 1}, 1, 0);
  EXPECT_EQ(ExtentOf(medium), (Extent{4, 1}));
  // A blank track on cylinder 9, head 1 is recorded but holds no sectors, so the extent stays at 4
  // cylinders and 1 head.
  medium.Format(9, 1, kMfm250, {}, 1, 0);
  EXPECT_EQ(ExtentOf(medium), (Extent{4, 1}));
  // Cylinder 1 lies below the last one reached, so only the head count grows, from 1 to 2, and the
  // cylinder count stays at 4.
  medium.Format(1, 1, kMfm250, {&id, 1}, 1, 0);
  EXPECT_EQ(ExtentOf(medium), (Extent{4, 2}));
  // The last cylinder, 255, gives a count of 256, one more than a uint8_t holds. This is why the
  // counts are 16 bits wide.
  medium.Format(255, 0, kMfm250, {&id, 1}, 1, 0);
  EXPECT_EQ(ExtentOf(medium), (Extent{256, 2}));
  medium.Clear();
  EXPECT_EQ(ExtentOf(medium), (Extent{0, 0}));
  EXPECT_FALSE(medium.TrackAt(255, 0).recorded);
}

// The first track with sectors gives the count and rate, head 1's first
// such track its IDs in their order.
TEST(DiskMediumLayoutTest, TellsHowTheDiskIsRecorded) {
  DiskMedium medium;
  const SectorId first[] = {{3, 0, 2}, {3, 0, 1}, {3, 0, 3}};
  const SectorId on_head1[] = {{5, 1, 7}, {5, 1, 1}, {5, 1, 4}};
  const SectorId later[] = {{6, 1, 9}};
  // Blank tracks lie before the first track with sectors and, on cylinder 9, after the last one.
  // Neither may supply the sector count or the rate, nor raise the cylinder count above the 7 that
  // track (6, 1) gives.
  medium.Format(2, 0, kMfm250, {}, 1, 0);
  medium.Format(3, 0, {DataRate::Kbps300, Encoding::Mfm}, first, 1, 0);
  medium.Format(5, 1, kMfm250, on_head1, 1, 0);
  // This track differs from the earlier ones in rate, count and sector number, so a layout that
  // lets later tracks replace the first finding fails the comparison.
  medium.Format(6, 1, kMfm500, later, 1, 0);
  medium.Format(9, 0, kMfm250, {}, 1, 0);
  machine::RecordedLayout expected;
  expected.cylinders = 7;
  expected.heads = 2;
  expected.sectors_per_track = 3;
  expected.rate = DataRate::Kbps300;
  // Only the sector numbers of head 1's IDs are kept, in recorded order 7, 1, 4 and not sorted.
  expected.head1_sectors[0] = 7;
  expected.head1_sectors[1] = 1;
  expected.head1_sectors[2] = 4;
  expected.head1_count = 3;
  EXPECT_EQ(medium.RecordedLayout(), expected);
}

// The rate is optional in the layout: an FM track supplies cylinders, heads and a sector count but
// leaves the rate empty, even though its recording names one. Head 1 holds no sectors here, so its
// count stays 0.
TEST(DiskMediumLayoutTest, AnFmTrackHasNoRate) {
  DiskMedium medium;
  const SectorId id{0, 0, 1};
  medium.Format(0, 0, {DataRate::Kbps250, Encoding::Fm}, {&id, 1}, 0, 7);
  const machine::RecordedLayout layout = medium.RecordedLayout();
  EXPECT_EQ(layout.cylinders, 1);
  EXPECT_EQ(layout.heads, 1);
  EXPECT_EQ(layout.sectors_per_track, 1);
  EXPECT_EQ(layout.rate, std::nullopt);
  EXPECT_EQ(layout.head1_count, 0);
}

// Builds a normal sector of zeros with the length its size code calls for. The find tests look
// only at IDs, so the data need only be valid.
medium_facts::Sector Id(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code) {
  return Normal(cylinder, head, sector, size_code,
                std::vector<uint8_t>(diskette::SectorSizeOf(size_code), 0));
}

// Track (5, 1): sector 1, then IDs numbered 3 that differ from C = 5, H = 1,
// N = 2 in one field each, two IDs that match, and the numbers 255 and 0.
class DiskMediumFindTest : public testing::Test {
 protected:
  void SetUp() override {
    // A sector's place is its index in this list. The full match for C = 5, H = 1, R = 3, N = 2 is
    // at places 4 and 5, so a search that compares the number alone would stop too early, at place
    // 1.
    medium_facts::Put(medium_, 5, 1, kMfm500, 2,
                      {Id(5, 1, 1, 2), Id(9, 1, 3, 2), Id(5, 0, 3, 2), Id(5, 1, 3, 1),
                       Id(5, 1, 3, 2), Id(5, 1, 3, 2), Id(5, 1, 255, 2), Id(5, 1, 0, 2)});
  }

  DiskMedium medium_;
};

// One search on track (5, 1): the ID and size code asked for, and the zero-based place expected,
// or nullopt when no sector matches in all four fields.
struct FindCase {
  const char* name;
  SectorId id;
  uint8_t size_code;
  std::optional<std::size_t> place;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

// Combines the prepared track of the plain fixture with a parameter, so the table of cases and the
// TEST_F tests below search the same track.
class DiskMediumFindCaseTest : public DiskMediumFindTest,
                               public testing::WithParamInterface<FindCase> {};

TEST_P(DiskMediumFindCaseTest, FindsTheFirstSectorWhoseWholeIdMatches) {
  // The first two arguments choose the track to search, while the ID comes from the case and may
  // name another cylinder or head. {9, 1, 3} is therefore found on track (5, 1), at place 1.
  EXPECT_EQ(medium_.Find(5, 1, GetParam().id, GetParam().size_code), GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DiskMediumFindCaseTest,
    testing::Values(FindCase{"FirstSector", {5, 1, 1}, 2, 0},
                    FindCase{"FirstOfTwoEqualIdsAfterOthersOfItsNumber", {5, 1, 3}, 2, 4},
                    FindCase{"OfAnotherCylinder", {9, 1, 3}, 2, 1},
                    FindCase{"OfAnotherHead", {5, 0, 3}, 2, 2},
                    FindCase{"OfAnotherSize", {5, 1, 3}, 1, 3},
                    FindCase{"NumberButNoSuchSize", {5, 1, 3}, 0, std::nullopt},
                    FindCase{"NumberButNoSuchCylinder", {6, 1, 3}, 2, std::nullopt},
                    FindCase{"Number255", {5, 1, 255}, 2, 6},
                    FindCase{"Number0", {5, 1, 0}, 2, 7},
                    FindCase{"NoSuchNumber", {5, 1, 2}, 2, std::nullopt}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// Covers both ways a track can lack sectors: never formatted, then formatted with an empty list of
// IDs.
TEST_F(DiskMediumFindTest, FindsNothingOnATrackWithoutSectors) {
  EXPECT_EQ(medium_.Find(5, 0, {5, 0, 1}, 2), std::nullopt);
  medium_.Format(5, 0, kMfm500, {}, 2, 0);
  EXPECT_EQ(medium_.Find(5, 0, {5, 0, 1}, 2), std::nullopt);
}

// The new format has two sectors where eight were. Number 3 must now be found at place 1 instead
// of 4, and the numbers 1, 255 and 0, which only the old format had, must no longer be found.
TEST_F(DiskMediumFindTest, AFormatForgetsTheNumbersThatWereThere) {
  const SectorId ids[] = {{5, 1, 7}, {5, 1, 3}};
  medium_.Format(5, 1, kMfm500, ids, 2, 0);
  EXPECT_EQ(medium_.Find(5, 1, {5, 1, 3}, 2), 1u);
  EXPECT_EQ(medium_.Find(5, 1, {5, 1, 7}, 2), 0u);
  EXPECT_EQ(medium_.Find(5, 1, {5, 1, 1}, 2), std::nullopt);
  EXPECT_EQ(medium_.Find(5, 1, {5, 1, 255}, 2), std::nullopt);
  EXPECT_EQ(medium_.Find(5, 1, {5, 1, 0}, 2), std::nullopt);
}

TEST(DiskMediumWriteTest, AWriteMakesANormalSectorWhereSetDataKeepsItsState) {
  DiskMedium medium;
  // The first two sectors start with the same flags, so the different outcome comes from the call
  // alone: SetData replaces just the bytes, Write also resets the state to that of a normal
  // sector. The third starts with no data and gets its 256 bytes from Write.
  medium_facts::Put(medium, 0, 0, kMfm250, 1,
                    {{0, 0, 1, 1, true, true, false, Pattern(256, 1)},
                     {0, 0, 2, 1, true, true, false, Pattern(256, 2)},
                     {0, 0, 3, 1, false, false, true, {}}});
  // The third argument is the sector's place on the track, counted from 0, and not its number:
  // place 0 is sector 1.
  ASSERT_TRUE(medium.SetData(0, 0, 0, Pattern(256, 7)));
  ASSERT_TRUE(medium.Write(0, 0, 1, Pattern(256, 8)));
  ASSERT_TRUE(medium.Write(0, 0, 2, std::vector<uint8_t>(256, 0x42)));
  EXPECT_EQ(SectorsOf(medium, 0, 0),
            (Sectors{{0, 0, 1, 1, true, true, false, Pattern(256, 7)},
                     Normal(0, 0, 2, 1, Pattern(256, 8)),
                     Normal(0, 0, 3, 1, std::vector<uint8_t>(256, 0x42))}));
}

// Sector data and the number of bytes it should take from the medium's storage: 0 when one fill
// byte describes it, otherwise its full length.
struct StorageCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::size_t storage;
};

void PrintTo(const StorageCase& c, std::ostream* out) { *out << c.name; }

// Returns 256 equal bytes except for the one at `at`, which must be below 256. Moving it to the
// first, second, middle and last position shows a comparison that skips either end.
std::vector<uint8_t> AllButOne(std::size_t at) {
  std::vector<uint8_t> bytes(256, 0x6C);
  bytes[at] = 0x6D;
  return bytes;
}

class DiskMediumStorageTest : public testing::TestWithParam<StorageCase> {};

TEST_P(DiskMediumStorageTest, BytesAllEqualTakeNoStorage) {
  EXPECT_EQ(DiskMedium::StorageFor(GetParam().bytes), GetParam().storage);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DiskMediumStorageTest,
    testing::Values(StorageCase{"AllEqual", std::vector<uint8_t>(256, 0x6C), 0},
                    StorageCase{"AllZero", std::vector<uint8_t>(8192, 0), 0},
                    StorageCase{"FirstDiffers", AllButOne(0), 256},
                    StorageCase{"SecondDiffers", AllButOne(1), 256},
                    StorageCase{"OneInTheMiddleDiffers", AllButOne(128), 256},
                    StorageCase{"LastDiffers", AllButOne(255), 256},
                    StorageCase{"OneByte", std::vector<uint8_t>(1, 0x6C), 0}),
    [](const testing::TestParamInfo<StorageCase>& info) { return std::string(info.param.name); });

TEST(DiskMediumWriteTest, HoldsNoMoreDataThanItsCapacityAndChangesNothingBeyond) {
  DiskMedium medium;
  ASSERT_TRUE(medium_facts::FillDataCapacity(medium));
  const SectorId id{200, 0, 1};
  // Formatting works on a full medium because sectors made of one fill byte take no storage. The
  // pattern tried next needs 8192 bytes and must be refused, leaving the 0xF6 fill in place.
  medium.Format(200, 0, kMfm500, {&id, 1}, 6, 0xF6);
  EXPECT_FALSE(medium.SetData(200, 0, 0, Pattern(8192, 1)));
  EXPECT_FALSE(medium.Write(200, 0, 0, Pattern(8192, 1)));
  EXPECT_EQ(SectorsOf(medium, 200, 0),
            (Sectors{Normal(200, 0, 1, 6, std::vector<uint8_t>(8192, 0xF6))}));
  // Equal bytes take no room; a sector's own room is used again.
  EXPECT_TRUE(medium.Write(200, 0, 0, std::vector<uint8_t>(8192, 3)));
  EXPECT_TRUE(medium.Write(0, 0, 0, Pattern(8192, 2)));
  EXPECT_EQ(SectorsOf(medium, 0, 0).front(), Normal(0, 0, 1, 6, Pattern(8192, 2)));
}

// Formats `count` sectors numbered from 1 on the track and gives each its
// own bytes, seeded by `seed`.
void FormatAndWrite(DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t count,
                    uint8_t size_code, unsigned seed) {
  std::vector<SectorId> ids;
  // The counter is wider than a byte on purpose: with a count of 255, a uint8_t would wrap to 0
  // and the loop would never end.
  for (unsigned r = 1; r <= count; ++r) ids.push_back({cylinder, head, static_cast<uint8_t>(r)});
  medium.Format(cylinder, head, kMfm500, ids, size_code, 0xF6);
  for (unsigned r = 1; r <= count; ++r) {
    // Sector r is at place r - 1 and gets seed + r, which Written must mirror. A failed ASSERT
    // leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(medium.Write(cylinder, head, r - 1,
                             Pattern(diskette::SectorSizeOf(size_code), seed + r)));
  }
}

// The sectors a track should hold after FormatAndWrite with the same arguments. The two must keep
// the same numbering and seeds, or the comparisons lose their meaning.
Sectors Written(uint8_t cylinder, uint8_t head, uint8_t count, uint8_t size_code, unsigned seed) {
  Sectors sectors;
  for (unsigned r = 1; r <= count; ++r) {
    sectors.push_back(Normal(cylinder, head, static_cast<uint8_t>(r), size_code,
                             Pattern(diskette::SectorSizeOf(size_code), seed + r)));
  }
  return sectors;
}

// Two layouts that one track takes in turn, each as a sector count and a size code.
struct Reformat {
  const char* name;
  uint8_t count, size_code;  // of the first format; then those of the second
  uint8_t new_count, new_size_code;
};

void PrintTo(const Reformat& c, std::ostream* out) { *out << c.name; }

class DiskMediumReformatTest : public testing::TestWithParam<Reformat> {};

// Between two tracks with data, so that a track that outgrows its storage
// shows when it overwrites a neighbour's.
TEST_P(DiskMediumReformatTest, ReplacesTheTrackAndLeavesTheOthersAsTheyWere) {
  const Reformat& c = GetParam();
  DiskMedium medium;
  // The seeds 0, 50, 100 and 150 keep the tracks' patterns apart: the neighbours use 1 to 18 and
  // 101 to 118, the middle track 51 to 86 at most and then 151 upwards.
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 0, 18, 1, 0));
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, c.count, c.size_code, 50));
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 1, 0, 18, 1, 100));
  const SectorId id{0, 1, 1};
  // In between, the track shrinks to a single 128-byte sector of one fill byte, so the second
  // layout has to grow from there, even in the case where it equals the first.
  medium.Format(0, 1, kMfm250, {&id, 1}, 0, 0x00);
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, c.new_count, c.new_size_code, 150));
  EXPECT_EQ(SectorsOf(medium, 0, 0), Written(0, 0, 18, 1, 0));
  EXPECT_EQ(SectorsOf(medium, 0, 1), Written(0, 1, c.new_count, c.new_size_code, 150));
  EXPECT_EQ(SectorsOf(medium, 1, 0), Written(1, 0, 18, 1, 100));
}

// Count and data size change separately. FarMoreAndLarger goes from 2 x 128 = 256 bytes to 255 x
// 1024 = 261120, while FewerButLarger drops from 36 sectors to 2 yet grows from 4608 bytes to
// 16384.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskMediumReformatTest,
    testing::Values(Reformat{"Same", 18, 1, 18, 1}, Reformat{"FewerSectors", 18, 1, 9, 1},
                    Reformat{"MoreSectors", 9, 1, 18, 1}, Reformat{"LargerSectors", 18, 1, 18, 2},
                    Reformat{"SmallerSectors", 9, 2, 18, 0},
                    Reformat{"FarMoreAndLarger", 2, 0, 255, 3},
                    Reformat{"FewerButLarger", 36, 0, 2, 6}),
    [](const testing::TestParamInfo<Reformat>& info) { return std::string(info.param.name); });

TEST(DiskMediumFormatTest, GrowingAndShrinkingATrackManyTimesKeepsEveryTrackWhole) {
  DiskMedium medium;
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 0, 18, 1, 0));
  for (unsigned round = 1; round <= 300; ++round) {
    // The count runs from 1 to 255 and falls back to 1 at round 255, while the size code cycles
    // through 0 to 3, so growth and shrinkage mix. The last round, 300, leaves 46 sectors of 128
    // bytes.
    ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, static_cast<uint8_t>(round % 255 + 1),
                                           static_cast<uint8_t>(round % 4), round));
  }
  // This track is recorded only after the 300 rounds, so it takes its storage when the medium has
  // already been reused many times, and must not disturb the two tracks before it.
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 1, 0, 18, 1, 7));
  EXPECT_EQ(SectorsOf(medium, 0, 0), Written(0, 0, 18, 1, 0));
  EXPECT_EQ(SectorsOf(medium, 0, 1), Written(0, 1, 300 % 255 + 1, 300 % 4, 300));
  EXPECT_EQ(SectorsOf(medium, 1, 0), Written(1, 0, 18, 1, 7));
}

// The layout, as a sector count and a size code, that replaces the full medium's 8 sectors of 8192
// bytes on a track.
struct Layout {
  const char* name;
  uint8_t count, size_code;
};

void PrintTo(const Layout& c, std::ostream* out) { *out << c.name; }

class DiskMediumFullTest : public testing::TestWithParam<Layout> {};

// The sectors FillDataCapacity gave the track.
Sectors Filled(uint8_t cylinder, uint8_t head) {
  Sectors sectors;
  // Seeds here start at the track's number, 2 x cylinder + head, for sector 1, whereas Written
  // starts one higher. The original fill and a later rewrite in the same layout thus use different
  // seeds for the same sector.
  const unsigned track = cylinder * 2u + head;
  for (unsigned i = 0; i < 8; ++i) {
    sectors.push_back(
        Normal(cylinder, head, static_cast<uint8_t>(i + 1), 6, Pattern(8192, track + i)));
  }
  return sectors;
}

// A full medium, as a disk file that filled it loads, written over with
// another layout on its first 80 cylinders and then with its own again: the
// tracks recorded anew give their storage back, and the tracks left alone
// keep their bytes when the storage in use is moved together.
TEST_P(DiskMediumFullTest, TakesAnyLayoutOverItsTracksAndThenItsOwnAgain) {
  const Layout& c = GetParam();
  DiskMedium medium;
  ASSERT_TRUE(medium_facts::FillDataCapacity(medium));
  // These 160 tracks held 64 KiB each. The largest replacement, 255 sectors of 128 bytes, needs
  // 32640 bytes per track, so each write must succeed once the old storage is given back.
  for (uint8_t cylinder = 0; cylinder < 80; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      ASSERT_NO_FATAL_FAILURE(
          FormatAndWrite(medium, cylinder, head, c.count, c.size_code, cylinder * 2u + head))
          << "cylinder " << int{cylinder} << " head " << int{head};
    }
  }
  // Checked only after all 160 tracks are rewritten, so that damage done by a later track to an
  // earlier one, or to the untouched cylinders 80 to 127, is seen.
  for (uint8_t cylinder = 0; cylinder < 128; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      ASSERT_EQ(SectorsOf(medium, cylinder, head),
                cylinder < 80 ? Written(cylinder, head, c.count, c.size_code, cylinder * 2u + head)
                              : Filled(cylinder, head))
          << "cylinder " << int{cylinder} << " head " << int{head};
    }
  }
  // The 96 untouched tracks hold 6 MiB and these 160 need 10 MiB again, which together is the full
  // 16 MiB. The writes succeed only if no storage was lost in the pass before.
  for (uint8_t cylinder = 0; cylinder < 80; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, cylinder, head, 8, 6, cylinder * 2u + head))
          << "cylinder " << int{cylinder} << " head " << int{head};
    }
  }
  // Seed 159 is 2 x 79 + 1, the value the loop passed for the last track it rewrote.
  EXPECT_EQ(SectorsOf(medium, 79, 1), Written(79, 1, 8, 6, 159));
  EXPECT_EQ(SectorsOf(medium, 127, 1), Filled(127, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DiskMediumFullTest,
    testing::Values(Layout{"MoreSmallerSectors", 36, 1}, Layout{"SmallestSectors", 255, 0},
                    Layout{"FewerOfTheSameSize", 1, 6}, Layout{"OtherSize", 4, 5}),
    [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// The first track that is not as formatted, none when every track holds
// `count` sectors, sector i with C = cylinder, H = head, R = i, N = 0 and
// every byte `fill`.
std::string Damaged(const DiskMedium& medium, uint8_t count, uint8_t fill) {
  // The cylinder is counted in an unsigned because all 256 values of a uint8_t are valid
  // cylinders, so a byte counter would wrap before reaching the limit.
  for (unsigned c = 0; c < DiskMedium::kCylinders; ++c) {
    for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
      const auto cylinder = static_cast<uint8_t>(c);
      const std::string where = "track " + std::to_string(c) + "/" + std::to_string(head);
      // The count is compared first, so the loop below asks only for sectors the track holds.
      if (medium.TrackAt(cylinder, head).count != count) return where;
      for (std::size_t i = 0; i < count; ++i) {
        const diskette::SectorRecord& s = medium.SectorAt(cylinder, head, i);
        const diskette::SectorData data = medium.DataOf(cylinder, head, i);
        // Empty bytes mean the sector is kept as its fill value alone, as a format leaves it.
        // Sector numbers start at 0 here, so R equals the place, unlike in FormatAndWrite.
        if (s.cylinder != cylinder || s.head != head || s.sector != i || s.size_code != 0 ||
            !data.bytes.empty() || data.fill != fill) {
          return where + " sector " + std::to_string(i);
        }
      }
    }
  }
  return "";
}

// Every track outgrows its slots again and again, in the counts that take
// the most slots when a track's slots at least double each time it
// outgrows them, the tracks taking turns: the pool must hold all of them
// at their largest, and no two tracks may share a slot or a byte of data.
// A pool reserved too small shows under the sanitizers.
TEST(DiskMediumPoolTest, EveryTrackFormattedWithOneTo255SectorsStaysWhole) {
  constexpr uint8_t kCounts[] = {1, 3, 7, 15, 31, 63, 127, 128, 255};
  DiskMedium medium;
  std::vector<SectorId> ids;
  for (const uint8_t count : kCounts) {
    for (unsigned c = 0; c < DiskMedium::kCylinders; ++c) {
      for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
        const auto cylinder = static_cast<uint8_t>(c);
        ids.clear();
        for (unsigned r = 0; r < count; ++r) ids.push_back({cylinder, head, static_cast<uint8_t>(r)});
        // The count also serves as the fill byte, so a sector left over from the round before
        // shows by its data as well as by the number of sectors.
        medium.Format(cylinder, head, kMfm500, ids, 0, count);
      }
    }
    ASSERT_EQ(Damaged(medium, count, count), "") << count << " sectors";
  }
  // Every sector of the disk its own bytes: 130560 sectors of 128 bytes
  // fill all but 64 KiB of the medium's data capacity.
  const auto own = [](unsigned c, uint8_t head, std::size_t i) {
    // The pattern depends only on the place and would repeat on each track. Putting cylinder, head
    // and place into the first three bytes makes each sector's data unique, so a mismatch reveals
    // storage shared by two sectors.
    std::vector<uint8_t> bytes = Pattern(128, static_cast<unsigned>(i));
    bytes[0] = static_cast<uint8_t>(c);
    bytes[1] = head;
    bytes[2] = static_cast<uint8_t>(i);
    return bytes;
  };
  for (unsigned c = 0; c < DiskMedium::kCylinders; ++c) {
    for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
      // The last round left 255 sectors on each track, at places 0 to 254.
      for (std::size_t i = 0; i < 255; ++i) {
        ASSERT_TRUE(medium.Write(static_cast<uint8_t>(c), head, i, own(c, head, i)));
      }
    }
  }
  // Reading starts only once all the writes are done; checking each sector right after its write
  // would miss a later write that lands on it.
  for (unsigned c = 0; c < DiskMedium::kCylinders; ++c) {
    for (uint8_t head = 0; head < DiskMedium::kHeads; ++head) {
      for (std::size_t i = 0; i < 255; ++i) {
        const diskette::SectorData data = medium.DataOf(static_cast<uint8_t>(c), head, i);
        ASSERT_EQ(std::vector<uint8_t>(data.bytes.begin(), data.bytes.end()), own(c, head, i))
            << "track " << c << "/" << int{head} << " sector " << i;
      }
    }
  }
}

}  // namespace
