/*
 * Checks the arithmetic that turns an Atari sector number into cylinder, head and BIOS sector and
 * back, and the orders in which sectors are formatted and transferred. The address functions work
 * from module state, so a test first sets a geometry with Use or configures one of the types 0 to
 * 8 with ConfigureDrive. One group traces chosen edge cases, another walks every sector of every
 * type. The rest compares a type's layout value with the configured module, and the built orders
 * with fixed lists.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "floppy/drive_configuration.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "floppy_fixture.h"
#include "support/sector_orders.h"

namespace {

using floppy::SectorMapping;
using SectorAddressing = floppy_testing::FloppyTest;

struct Geometry {
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  SectorMapping mapping;
};

constexpr Geometry k180kTrackFirst{40, 1, 18, SectorMapping::TrackFirst};
constexpr Geometry k180kHeadFirst{40, 1, 18, SectorMapping::HeadFirst};
constexpr Geometry k180kXF551{40, 1, 18, SectorMapping::XF551};
constexpr Geometry k360kTrackFirst{40, 2, 18, SectorMapping::TrackFirst};
constexpr Geometry k360kHeadFirst{40, 2, 18, SectorMapping::HeadFirst};
constexpr Geometry k360kXF551{40, 2, 18, SectorMapping::XF551};
constexpr Geometry k720kTrackFirst{80, 2, 18, SectorMapping::TrackFirst};
constexpr Geometry k720kXF551{80, 2, 18, SectorMapping::XF551};
constexpr Geometry k1440kTrackFirst{80, 2, 36, SectorMapping::TrackFirst};
constexpr Geometry k1440kHeadFirst{80, 2, 36, SectorMapping::HeadFirst};

// Sets just these four fields and leaves the sector orders alone. A test that reads format_order
// or transfer_order has to go through ConfigureDrive instead.
void Use(const Geometry& geometry) {
  floppy::disk_config.tracks_per_side = geometry.tracks_per_side;
  floppy::disk_config.sides = geometry.sides;
  floppy::disk_config.sectors_per_track = geometry.sectors_per_track;
  floppy::disk_config.sector_mapping = geometry.mapping;
}

// Atari and BIOS sectors count from 1, cylinders and heads from 0.
struct AddressCase {
  const char* name;
  Geometry geometry;
  uint16_t atari_sector;
  uint8_t cylinder;
  uint8_t head;
  uint8_t bios_sector;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class SectorAddressTest : public floppy_testing::FloppyTest,
                          public testing::WithParamInterface<AddressCase> {};

// Sector 721 with 18 sectors a track shows the three mappings apart. It is track 40, sector 1.
// Track first gives cylinder 40 - 40 = 0 on head 1, head first gives cylinder 40 / 2 = 20 on head
// 0, and XF551 gives cylinder 79 - 40 = 39 on head 1, where sector 1 becomes 19 - 1 = 18.
TEST_P(SectorAddressTest, AtariSectorLiesAtItsDiskAddressAndMapsBack) {
  const AddressCase& c = GetParam();
  Use(c.geometry);
  const uint16_t spt = c.geometry.sectors_per_track;
  // The number is made zero-based before dividing. Sector 1440 gives 1439 / 18 = 79 with remainder
  // 17, so track 79, sector 18; without the subtraction the last sector of a track would fall into
  // the next one.
  const auto track = static_cast<uint16_t>((c.atari_sector - 1) / spt);
  const auto sector = static_cast<uint8_t>((c.atari_sector - 1) % spt + 1);
  // EEh lies outside the cylinders and heads used here, so an output left unwritten fails the
  // comparison.
  uint8_t cylinder = 0xEE;
  uint8_t head = 0xEE;
  floppy::TrackToCylinderHead(track, cylinder, head);
  EXPECT_EQ(cylinder, c.cylinder);
  EXPECT_EQ(head, c.head);
  const uint8_t bios_sector = floppy::BiosSectorOf(sector, head);
  EXPECT_EQ(bios_sector, c.bios_sector);
  EXPECT_EQ(floppy::AtariSectorOf(bios_sector, cylinder, head), c.atari_sector);
}

// On the one-sided disks the three mappings must agree: 39 * 18 + 5 is track 39, sector 5,
// wherever head 1 would have begun.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SectorAddressTest,
    testing::Values(AddressCase{"FirstSectorTrackFirst", k360kTrackFirst, 1, 0, 0, 1},
                    AddressCase{"FirstSectorHeadFirst", k360kHeadFirst, 1, 0, 0, 1},
                    AddressCase{"FirstSectorXF551", k360kXF551, 1, 0, 0, 1},
                    AddressCase{"Sector721TrackFirst", k360kTrackFirst, 721, 0, 1, 1},
                    AddressCase{"Sector721HeadFirst", k360kHeadFirst, 721, 20, 0, 1},
                    AddressCase{"Sector721XF551", k360kXF551, 721, 39, 1, 18},
                    AddressCase{"Last360kSectorXF551", k360kXF551, 1440, 0, 1, 1},
                    AddressCase{"Sector37HeadFirst1440k", k1440kHeadFirst, 37, 0, 1, 1},
                    AddressCase{"Sector37TrackFirst1440k", k1440kTrackFirst, 37, 1, 0, 1},
                    AddressCase{"Last720kSectorTrackFirst", k720kTrackFirst, 2880, 79, 1, 18},
                    AddressCase{"Last720kSectorXF551", k720kXF551, 2880, 0, 1, 1},
                    AddressCase{"OneSideTrackFirst", k180kTrackFirst, 39 * 18 + 5, 39, 0, 5},
                    AddressCase{"OneSideHeadFirst", k180kHeadFirst, 39 * 18 + 5, 39, 0, 5},
                    AddressCase{"OneSideXF551", k180kXF551, 39 * 18 + 5, 39, 0, 5}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

TEST_F(SectorAddressing, TrackIndexIsTakenModuloTheDisk) {
  for (const Geometry& geometry :
       {k180kTrackFirst, k360kTrackFirst, k360kHeadFirst, k360kXF551, k1440kHeadFirst}) {
    Use(geometry);
    uint8_t cylinder = 0xEE;
    uint8_t head = 0xEE;
    // The first index past the end, for example 40 * 2 = 80, must come out as track 0, also for
    // XF551, whose head 1 runs backwards.
    floppy::TrackToCylinderHead(static_cast<uint16_t>(geometry.tracks_per_side * geometry.sides),
                                cylinder, head);
    EXPECT_EQ(cylinder, 0) << static_cast<int>(geometry.mapping);
    EXPECT_EQ(head, 0) << static_cast<int>(geometry.mapping);
  }
}

class EveryDriveTypeTest : public floppy_testing::FloppyTest,
                           public testing::WithParamInterface<floppy::AtariDriveType> {};

TEST_P(EveryDriveTypeTest, EveryAtariSectorHasItsOwnDiskAddressAndMapsBack) {
  floppy::ConfigureDrive(GetParam());
  const uint16_t tps = floppy::GetTracksPerSide();
  const uint16_t sides = floppy::GetSides();
  const uint16_t spt = floppy::GetSectorsPerTrack();
  std::set<std::tuple<uint8_t, uint8_t, uint8_t>> addresses;
  // The set drops duplicates, so a size equal to tracks times sides times sectors proves that no
  // two Atari sectors share a disk address. For 40 tracks, 2 sides and 18 sectors that is 1440
  // entries.
  for (uint16_t track = 0; track < tps * sides; ++track) {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    floppy::TrackToCylinderHead(track, cylinder, head);
    ASSERT_LT(cylinder, tps);
    ASSERT_LT(head, sides);
    for (uint8_t sector = 1; sector <= spt; ++sector) {
      const uint8_t bios_sector = floppy::BiosSectorOf(sector, head);
      ASSERT_GE(bios_sector, 1);
      ASSERT_LE(bios_sector, spt);
      const auto atari_sector = static_cast<uint16_t>(track * spt + sector);
      ASSERT_EQ(floppy::AtariSectorOf(bios_sector, cylinder, head), atari_sector);
      addresses.emplace(cylinder, head, bios_sector);
    }
  }
  EXPECT_EQ(addresses.size(), std::size_t{tps} * sides * spt);
}

// What the notes, the counts and a Greaseweazle drive ask of a type's value
// is what the configured module does with the type.
TEST_P(EveryDriveTypeTest, TypesValueAddressesAsTheConfiguredModule) {
  const floppy::DriveTypeLayout& layout = floppy::LayoutOf(GetParam());
  floppy::ConfigureDrive(GetParam());
  const uint16_t spt = layout.sectors_per_track;
  for (uint16_t track = 0; track < layout.tracks_per_side * layout.sides; ++track) {
    uint8_t cylinder = 0;
    uint8_t head = 0;
    floppy::TrackToCylinderHead(track, cylinder, head);
    uint8_t value_cylinder = 0xEE;
    uint8_t value_head = 0xEE;
    layout.TrackToCylinderHead(track, value_cylinder, value_head);
    ASSERT_EQ(value_cylinder, cylinder) << track;
    ASSERT_EQ(value_head, head) << track;
    // The way back from cylinder and head must give the same track index, from the type's value as
    // well as from the configured module.
    ASSERT_EQ(layout.TrackOf(cylinder, head), track);
    ASSERT_EQ(floppy::TrackOf(cylinder, head), track);
    for (uint8_t sector = 1; sector <= spt; ++sector) {
      ASSERT_EQ(layout.BiosSectorOf(sector, head), floppy::BiosSectorOf(sector, head));
      ASSERT_EQ(layout.AtariSectorOf(sector, cylinder, head),
                floppy::AtariSectorOf(sector, cylinder, head));
      // SectorIdAt takes a position around the track, counted from 0, and not a sector number. On
      // head 1 of an XF551 disk, position 1 holds logical sector 12 and so carries the number 19 -
      // 12 = 7.
      ASSERT_EQ(layout.SectorIdAt(sector - 1u, head),
                floppy::BiosSectorOf(floppy::format_order[sector - 1u], head));
    }
  }
}

TEST_F(SectorAddressing, NoTrackBeforeAConfiguration) {
  // Nothing here configures a drive, so the test relies on the fixture handing over an
  // unconfigured module. The answer must then be kMostTracks, which callers can tell from a track
  // that was found.
  EXPECT_EQ(floppy::TrackOf(0, 0), floppy::kMostTracks);
}

// The end of Range is excluded, so the types run from 0 to 8.
INSTANTIATE_TEST_SUITE_P(AllTypes, EveryDriveTypeTest, testing::Range<floppy::AtariDriveType>(0, 9),
                         [](const testing::TestParamInfo<floppy::AtariDriveType>& info) {
                           return "Type" + std::to_string(info.param);
                         });

// Takes the leading entries that a track uses; `count` must not exceed the length of the order.
std::vector<uint8_t> Entries(const floppy::SectorOrder& order, uint16_t count) {
  return std::vector<uint8_t>(order.begin(), order.begin() + count);
}

// The transfer order takes every second position of the format order: positions 0, 2, 4 and so on
// hold 1, 4, 7, then a second pass over the odd positions gives 12, 15, 18. A position lies
// between two transfers, which leaves time between the calls.
TEST(SectorOrders, EighteenSectorOrdersAreTheFixedInterleave) {
  const floppy::SectorOrders orders = floppy::LoadSectorOrder18();
  EXPECT_EQ(Entries(orders.format_order, 18),
            (std::vector<uint8_t>{1, 12, 4, 15, 7, 18, 10, 2, 13, 5, 16, 8, 11, 3, 14, 6, 17, 9}));
  EXPECT_EQ(Entries(orders.transfer_order, 18),
            (std::vector<uint8_t>{1, 4, 7, 10, 13, 16, 11, 14, 17, 12, 15, 18, 2, 5, 8, 3, 6, 9}));
}

// Sector 2 lies at position 13, sector 3 at 26 and sector 4 at 39 - 36 = 3. The transfer order
// then visits every third position, starting from 0, 1 and 2 in turn.
TEST(SectorOrders, ThirtySixSectorOrdersStepByThirteenInThreePasses) {
  const floppy::SectorOrders orders = floppy::BuildSectorOrder(36, 13);
  EXPECT_EQ(
      Entries(orders.format_order, 36),
      (std::vector<uint8_t>{1, 26, 15, 4,  29, 18, 7,  32, 21, 10, 35, 24, 13, 2, 27, 16, 5, 30, 19,
                            8, 33, 22, 11, 36, 25, 14, 3,  28, 17, 6,  31, 20, 9, 34, 23, 12}));
  EXPECT_EQ(
      Entries(orders.transfer_order, 36),
      (std::vector<uint8_t>{1, 4,  7,  10, 13, 16, 19, 22, 25, 28, 31, 34, 26, 29, 32, 35, 2, 5,
                            8, 11, 14, 17, 20, 23, 15, 18, 21, 24, 27, 30, 33, 36, 3,  6,  9, 12}));
}

// A step that lands on taken positions must move on to the next free one.
TEST(SectorOrders, BuiltOrderSkipsTakenPositions) {
  // With step 9, sector 2 lands on position 9 and sector 3 on 18 - 9 * 2 = 0, which sector 1
  // holds, so it moves to position 1. Sector 4 then goes to position 10.
  const floppy::SectorOrders orders = floppy::BuildSectorOrder(18, 9);
  EXPECT_EQ(Entries(orders.format_order, 18),
            (std::vector<uint8_t>{1, 3, 5, 7, 9, 11, 13, 15, 17, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_EQ(Entries(orders.transfer_order, 18),
            (std::vector<uint8_t>{1, 5, 9, 13, 17, 4, 8, 12, 16, 3, 7, 11, 15, 2, 6, 10, 14, 18}));
}

// The orders of each type's value are those its format builds, and the
// configured tables are those of the type configured.
TEST_P(EveryDriveTypeTest, ConfiguredOrdersAreThoseOfTheTypesValue) {
  const floppy::DriveTypeLayout& layout = floppy::LayoutOf(GetParam());
  const uint16_t spt = layout.sectors_per_track;
  // The XF551 types use the plain 18-sector lists too, because the reversal on head 1 is applied
  // by BiosSectorOf and is not part of the stored order.
  const std::vector<uint8_t>& format = spt == 36 ? testing_support::kFormatOrder36
                                                 : testing_support::kFormatOrder18;
  const std::vector<uint8_t>& transfer = spt == 36 ? testing_support::kTransferOrder36
                                                   : testing_support::kTransferOrder18;
  EXPECT_EQ(Entries(layout.orders.format_order, spt), format);
  EXPECT_EQ(Entries(layout.orders.transfer_order, spt), transfer);
  floppy::ConfigureDrive(GetParam());
  EXPECT_EQ(Entries(floppy::format_order, spt), format);
  EXPECT_EQ(Entries(floppy::transfer_order, spt), transfer);
}

}  // namespace
