#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floppy/floppy.h"
#include "floppy_fixture.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"

namespace {

using floppy::SectorMapping;
using machine::BiosRegisters;

const std::vector<uint8_t> kFormatOrder18{1, 12, 4, 15, 7, 18, 10, 2,  13,
                                          5, 16, 8, 11, 3, 14, 6,  17, 9};
const std::vector<uint8_t> kFormatOrder36{1,  26, 15, 4,  29, 18, 7,  32, 21, 10, 35, 24,
                                          13, 2,  27, 16, 5,  30, 19, 8,  33, 22, 11, 36,
                                          25, 14, 3,  28, 17, 6,  31, 20, 9,  34, 23, 12};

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

  floppy::DriveParameterTable expected_table = machine::kBiosDisketteParameters;
  expected_table[3] = 0x01;
  expected_table[4] = static_cast<uint8_t>(c.sectors_per_track);
  expected_table[5] = c.gap;
  expected_table[7] = c.format_gap;
  expected_table[8] = 0xFF;
  EXPECT_EQ(TableBytes(), expected_table);

  const std::vector<uint8_t>& order = c.sectors_per_track == 36 ? kFormatOrder36 : kFormatOrder18;
  EXPECT_EQ(std::vector<uint8_t>(floppy::format_order.begin(),
                                 floppy::format_order.begin() + c.sectors_per_track),
            order);

  // The reset comes first, the media type after it.
  std::vector<BiosRegisters> expected_calls{Registers(0x00, 1)};
  if (c.media_type != 0) expected_calls.push_back(Registers(0x17, 1, c.media_type));
  EXPECT_EQ(RecordedRegisters(), expected_calls);
}

TEST_P(ConfigureDriveTest, WritesNothingAtDebugLevelZero) {
  const TypeCase& c = GetParam();
  ConfigureOnDriveB(c);
  EXPECT_EQ(floppy_testing::Printed([&] { floppy::ConfigureDrive(c.type); }), "");
}

const std::string k180kLine = "Perparing for 180k/5.25\" format\r\n";
const std::string k360kLine = "Perparing for 360k/5.25\" format\r\n";
const std::string k720kLine = "Perparing for 720k/3.5\" format\r\n";
const std::string k1440kLine = "Perparing for 1.44M/3.5\" format\r\n";
const std::string kIn360kDrive = "Preparing controller for a 360k disk in a 360k drive\r\n";
const std::string kIn1200kDrive = "Preparing controller for a 360k disk in a 1.2M drive\r\n";
const std::string k720kDisk = "Preparing controller for a 720k disk\r\n";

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

}  // namespace
