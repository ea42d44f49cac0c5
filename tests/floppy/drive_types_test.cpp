/*
 * Checks that configuring a drive for each Atari disk type yields the right geometry, parameter
 * table, format order, BIOS calls and messages, and that lookups made without configuring agree
 * with it. The parameterized tests set up drive B: through a recording BIOS, call ConfigureDrive
 * and then read the module's shared state: disk_config, format_order and the table in real-mode
 * memory. Other tests cover a refused type number, the type in force, size names and data rates.
 * The last test walks every cylinder, head and sector ID of each layout and compares the
 * whole-disk view with the per-sector addressing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "floppy_fixture.h"
#include "support/sector_orders.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"

namespace {

using floppy::SectorMapping;
using machine::BiosRegisters;
using DriveTypes = floppy_testing::FloppyTest;

using testing_support::kFormatOrder18;
using testing_support::kFormatOrder36;
using testing_support::kTransferOrder18;
using testing_support::kTransferOrder36;

// One row for each drive type, with the values expected after ConfigureDrive. The numbers multiply
// out to the disk's size: type 0 has 40 * 1 * 18 = 720 sectors of 256 bytes, which is 184320 bytes
// or 180k.
struct TypeCase {
  floppy::AtariDriveType type;
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  SectorMapping mapping;
  uint8_t gap;
  uint8_t format_gap;
  uint8_t drive_type;    // of drive B:, which the type is configured on
  uint8_t media_type;    // AL of function 17h; 0 for no call
  std::string messages;  // at debug level 1
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << "type " << int{c.type}; }

class ConfigureDriveTest : public floppy_testing::FloppyTest,
                           public testing::WithParamInterface<TypeCase> {
 protected:
  // The drive parameters must be in the recording BIOS before the Init calls, because the drive
  // type later expected in disk_config comes from them. Clear then drops the calls made during
  // initialization, so that a test sees just those of ConfigureDrive.
  void ConfigureOnDriveB(const TypeCase& c) {
    bios.SetDriveParameters(c.drive_type);
    floppy::InitFloppy();
    floppy::InitDriveB();
    bios.Clear();
  }
};

TEST_P(ConfigureDriveTest, SetsTheTypesGeometryTableBytesOrdersAndController) {
  const TypeCase& c = GetParam();
  ConfigureOnDriveB(c);
  // Set after the drive is initialized and before ConfigureDrive, whose messages appear at this
  // level.
  floppy::SetDebugLevel(1);
  EXPECT_EQ(floppy_testing::Printed([&] { floppy::ConfigureDrive(c.type); }), c.messages);
  const floppy::DiskConfig& config = floppy::disk_config;
  EXPECT_EQ(config.drive, 1);
  EXPECT_EQ(config.drive_type, c.drive_type);
  EXPECT_TRUE(config.invert_data);
  EXPECT_EQ(config.bytes_per_sector, 256);
  EXPECT_EQ(floppy::GetTracksPerSide(), c.tracks_per_side);
  EXPECT_EQ(floppy::GetSides(), c.sides);
  EXPECT_EQ(floppy::GetSectorsPerTrack(), c.sectors_per_track);
  EXPECT_EQ(config.sector_mapping, c.mapping);
  // Compares addresses, not contents: types 2, 5 and 8 share one geometry, so the pointer tells
  // which entry was chosen.
  EXPECT_EQ(floppy::LayoutInForce(), &floppy::LayoutOf(c.type));

  // Starts from the BIOS's own table, so the bytes not overwritten below are checked to be
  // unchanged. Byte 3 is the sector size code, where 1 means 128 << 1 = 256 bytes; byte 4 is the
  // last sector number, 5 and 7 are the gap lengths and 8 is the fill byte for formatting.
  floppy::DriveParameterTable expected_table = machine::kBiosDisketteParameters;
  expected_table[3] = 0x01;
  expected_table[4] = static_cast<uint8_t>(c.sectors_per_track);
  expected_table[5] = c.gap;
  expected_table[7] = c.format_gap;
  expected_table[8] = 0xFF;
  EXPECT_EQ(TableBytes(), expected_table);

  // Sector counts here are either 18 or 36, so two reference orders are enough. Just the first
  // sectors_per_track entries of format_order are compared; what lies behind them is left
  // unchecked.
  const std::vector<uint8_t>& order = c.sectors_per_track == 36 ? kFormatOrder36 : kFormatOrder18;
  EXPECT_EQ(std::vector<uint8_t>(floppy::format_order.begin(),
                                 floppy::format_order.begin() + c.sectors_per_track),
            order);

  // The reset comes first, the media type after it.
  std::vector<BiosRegisters> expected_calls{Registers(0x00, 1)};
  // Types 3 and 6 have media type 0, so for them the reset must be the whole list. The vectors are
  // compared entire, which also catches an extra or repeated call.
  if (c.media_type != 0) expected_calls.push_back(Registers(0x17, 1, c.media_type));
  EXPECT_EQ(RecordedRegisters(), expected_calls);
}

// What the notes after a run work out for each type without configuring it.
TEST_P(ConfigureDriveTest, DiskConfigOfGivesWhatConfigureDriveSets) {
  const TypeCase& c = GetParam();
  ConfigureOnDriveB(c);
  floppy::ConfigureDrive(c.type);
  const floppy::DiskConfig of = floppy::DiskConfigOf(c.type);
  const floppy::DiskConfig& set = floppy::disk_config;
  // The drive number and drive type are not compared, since they depend on the drive set up by
  // ConfigureOnDriveB and not on the disk type.
  EXPECT_EQ(of.invert_data, set.invert_data);
  EXPECT_EQ(of.sectors_per_track, set.sectors_per_track);
  EXPECT_EQ(of.tracks_per_side, set.tracks_per_side);
  EXPECT_EQ(of.sides, set.sides);
  EXPECT_EQ(of.bytes_per_sector, set.bytes_per_sector);
  EXPECT_EQ(of.sector_mapping, set.sector_mapping);
}

// The controller takes the table as it stands at the reset, so the type's
// bytes must be in it by then.
TEST_P(ConfigureDriveTest, TheTableHoldsTheTypesBytesAtTheReset) {
  const TypeCase& c = GetParam();
  ConfigureOnDriveB(c);
  std::vector<floppy::DriveParameterTable> at_reset;
  // The hook runs while ConfigureDrive is still at work, with the current call already at the back
  // of the list, so the table is copied as it stands at that moment. It holds a reference to the
  // local at_reset, so no BIOS call may follow the end of the test body.
  bios.on_call = [&](BiosRegisters&) {
    if (bios.calls().back().function() == 0x00) at_reset.push_back(TableBytes());
  };
  floppy::ConfigureDrive(c.type);
  // Must stop the test on failure, because the next lines index the first element. It also proves
  // that there is exactly one reset.
  ASSERT_EQ(at_reset.size(), 1u);
  EXPECT_EQ(at_reset[0][4], c.sectors_per_track);
  EXPECT_EQ(at_reset[0][5], c.gap);
  EXPECT_EQ(at_reset[0][7], c.format_gap);
}

TEST_P(ConfigureDriveTest, WritesNothingAtDebugLevelZero) {
  const TypeCase& c = GetParam();
  // Relies on the fixture's reset having left the debug level at zero; this test sets none itself.
  ConfigureOnDriveB(c);
  EXPECT_EQ(floppy_testing::Printed([&] { floppy::ConfigureDrive(c.type); }), "");
}

// Expected output is the size line, followed by a controller line for the types that make the
// function 17h call. Text is compared whole, including the CR LF endings.
const std::string k180kLine = "Perparing for 180k/5.25\" format\r\n";
const std::string k360kLine = "Perparing for 360k/5.25\" format\r\n";
const std::string k720kLine = "Perparing for 720k/3.5\" format\r\n";
const std::string k1440kLine = "Perparing for 1.44M/3.5\" format\r\n";
const std::string kIn360kDrive = "Preparing controller for a 360k disk in a 360k drive\r\n";
const std::string kIn1200kDrive = "Preparing controller for a 360k disk in a 1.2M drive\r\n";
const std::string k720kDisk = "Preparing controller for a 720k disk\r\n";

// Rows vary the drive as well as the disk. The 360k disk is configured in drive type 1 with media
// type 01h (type 4) and in drive type 2 with 02h (types 1 and 7), while 720k gives 04h on drive
// types 3 and 4 alike. The 36-sector rows make no 17h call and so expect no controller line.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, ConfigureDriveTest,
    testing::Values(TypeCase{0, 40, 1, 18, SectorMapping::TrackFirst, 0x0A, 0x14, 1, 0x01,
                             k180kLine + kIn360kDrive},
                    TypeCase{1, 40, 2, 18, SectorMapping::TrackFirst, 0x0A, 0x14, 2, 0x02,
                             k360kLine + kIn1200kDrive},
                    TypeCase{2, 80, 2, 18, SectorMapping::TrackFirst, 0x0A, 0x14, 3, 0x04,
                             k720kLine + k720kDisk},
                    TypeCase{3, 80, 2, 36, SectorMapping::TrackFirst, 0x06, 0x0A, 4, 0, k1440kLine},
                    TypeCase{4, 40, 2, 18, SectorMapping::HeadFirst, 0x0A, 0x14, 1, 0x01,
                             k360kLine + kIn360kDrive},
                    TypeCase{5, 80, 2, 18, SectorMapping::HeadFirst, 0x0A, 0x14, 4, 0x04,
                             k720kLine + k720kDisk},
                    TypeCase{6, 80, 2, 36, SectorMapping::HeadFirst, 0x06, 0x0A, 4, 0, k1440kLine},
                    TypeCase{7, 40, 2, 18, SectorMapping::XF551, 0x0A, 0x14, 2, 0x02,
                             k360kLine + kIn1200kDrive},
                    TypeCase{8, 80, 2, 18, SectorMapping::XF551, 0x0A, 0x14, 3, 0x04,
                             k720kLine + k720kDisk}));

// A type beyond the last is refused without a halt: the driver ends the
// run, and the configuration in force stays.
TEST_F(DriveTypes, ATypeBeyondTheLastIsRefusedAndChangesNothing) {
  // Puts a valid configuration in force first, so that there is something the refused call could
  // damage.
  floppy::ConfigureDrive(3);
  const floppy::DiskConfig before = floppy::disk_config;
  bios.Clear();
  // Starts as true, so the false checked below can only come from ConfigureDrive.
  bool configured = true;
  EXPECT_EQ(floppy_testing::Printed([&] { configured = floppy::ConfigureDrive(9); }),
            "unsupported floppy type!\r\n");
  EXPECT_FALSE(configured);
  EXPECT_EQ(floppy::disk_config, before);
  EXPECT_EQ(floppy::LayoutInForce(), &floppy::LayoutOf(3));
  // Not even a reset may reach the BIOS for a refused type.
  EXPECT_TRUE(bios.calls().empty());
  // LayoutOf reports the same bad number by throwing, where ConfigureDrive returns false; callers
  // must handle the two differently.
  EXPECT_THROW(floppy::LayoutOf(9), std::out_of_range);
}

// Before a type is configured, none is in force; the type in force is the
// one configured last, also where another of the same geometry was before.
TEST_F(DriveTypes, TheTypeInForceIsTheOneConfigured) {
  EXPECT_EQ(floppy::LayoutInForce(), nullptr);
  // Types 6 and 3 both have 80 cylinders, 2 sides and 36 sectors and differ in sector mapping, so
  // a layout looked up by geometry alone would fail here.
  floppy::ConfigureDrive(6);
  EXPECT_EQ(floppy::LayoutInForce(), &floppy::LayoutOf(6));
  floppy::ConfigureDrive(3);
  EXPECT_EQ(floppy::LayoutInForce(), &floppy::LayoutOf(3));
}

// The size each type's disk goes by, and the rates the BIOS records it at:
// the double-density 5.25" disks at 250 kbps in a 360k drive and 300 kbps in
// a 1.2M drive, 3.5" ones at 250 kbps, the high-density disk at 500 kbps.
struct SizeAndRates {
  floppy::AtariDriveType type;
  std::string_view size;
  // In ascending order, since the test collects the accepted rates in that order and compares the
  // vectors directly.
  std::vector<machine::DataRate> rates;
  // The rate on a drive turning at 300 rpm. A 1.2M drive turns at 360 rpm, so a 250 kbps disk is
  // recorded there at 250 * 360 / 300 = 300 kbps.
  machine::DataRate at_300_rpm;
};

TEST(DriveTypeFacts, SizeNamesAndRatesOfEveryType) {
  using machine::DataRate;
  const std::vector<DataRate> k525{DataRate::Kbps250, DataRate::Kbps300};
  const std::vector<DataRate> k35{DataRate::Kbps250};
  const std::vector<DataRate> kHigh{DataRate::Kbps500};
  const DataRate k250 = DataRate::Kbps250;
  const DataRate k500 = DataRate::Kbps500;
  const std::vector<SizeAndRates> expected{
      {0, "180k", k525, k250},  {1, "360k", k525, k250}, {2, "720k", k35, k250},
      {3, "1.44M", kHigh, k500}, {4, "360k", k525, k250}, {5, "720k", k35, k250},
      {6, "1.44M", kHigh, k500}, {7, "360k", k525, k250}, {8, "720k", k35, k250}};
  // Makes a newly added type fail until it gets a row in the table above.
  ASSERT_EQ(expected.size(), floppy::AtariDriveTypeCount());
  for (const SizeAndRates& type : expected) {
    EXPECT_EQ(floppy::DiskSizeName(type.type), type.size) << int{type.type};
    std::vector<DataRate> rates;
    // Asks about each of the four rates, so a type must refuse the rates it does not list, 1000
    // kbps among them, as well as accept its own.
    for (const DataRate rate :
         {DataRate::Kbps250, DataRate::Kbps300, DataRate::Kbps500, DataRate::Kbps1000}) {
      if (floppy::RecordedAtRate(type.type, rate)) rates.push_back(rate);
    }
    EXPECT_EQ(rates, type.rates) << int{type.type};
    EXPECT_EQ(floppy::LayoutOf(type.type).RateAt300Rpm(), type.at_300_rpm) << int{type.type};
  }
  // For a number beyond the last type these two lookups give an empty name and false and do not
  // throw.
  EXPECT_EQ(floppy::DiskSizeName(9), "");
  EXPECT_FALSE(floppy::RecordedAtRate(9, DataRate::Kbps250));
}

}  // namespace

// What a disk moved whole is told of each type: every sector ID where the
// type's own addressing puts it, and no other ID.
TEST(DiskLayout, PlacesEverySectorIdAsTheTypesAddressingDoes) {
  for (floppy::AtariDriveType type = 0; type < floppy::AtariDriveTypeCount(); ++type) {
    SCOPED_TRACE(int{type});
    const floppy::DriveTypeLayout& layout = floppy::LayoutOf(type);
    const machine::AtariLayout disk = layout.DiskLayout();
    EXPECT_EQ(disk.cylinders, layout.tracks_per_side);
    EXPECT_EQ(disk.heads, layout.sides);
    EXPECT_EQ(disk.sectors_per_track, layout.sectors_per_track);
    EXPECT_EQ(disk.rate, layout.RateAt300Rpm());
    for (uint8_t cylinder = 0; cylinder < layout.tracks_per_side; ++cylinder) {
      for (uint8_t head = 0; head < layout.sides; ++head) {
        // Sector IDs on a track count from 1 up to and including sectors_per_track, while
        // cylinders and heads count from 0.
        for (uint8_t sector = 1; sector <= layout.sectors_per_track; ++sector) {
          const std::optional<machine::AtariPlace> place = disk.PlaceOf(cylinder, head, sector);
          // Has to end the test on failure, as the place is dereferenced right after.
          ASSERT_TRUE(place.has_value());
          EXPECT_EQ(place->track, layout.TrackOf(cylinder, head));
          EXPECT_EQ(place->sector, layout.AtariSectorOf(sector, cylinder, head));
        }
      }
    }
    // One step outside each bound must give no place: sector ID 0, the ID after the last, the
    // cylinder after the last and the head after the last. For type 0, which has one side, that
    // already refuses head 1.
    EXPECT_FALSE(disk.PlaceOf(0, 0, 0).has_value());
    EXPECT_FALSE(disk.PlaceOf(0, 0, static_cast<uint8_t>(layout.sectors_per_track + 1)));
    EXPECT_FALSE(disk.PlaceOf(static_cast<uint8_t>(layout.tracks_per_side), 0, 1));
    EXPECT_FALSE(disk.PlaceOf(0, static_cast<uint8_t>(layout.sides), 1));
  }
  // The XF551 starts its second side on the last cylinder, its IDs backwards.
  const std::optional<machine::AtariPlace> xf551 =
      floppy::LayoutOf(7).DiskLayout().PlaceOf(39, 1, 18);
  ASSERT_TRUE(xf551.has_value());
  EXPECT_EQ(xf551->track, 40);
  // Cylinder 39 on head 1 is linear track 79 - 39 = 40, so 40 * 18 = 720 sectors come before it.
  // ID 18 is the first on the track, which gives 721.
  EXPECT_EQ(xf551->sector, 721);
}
