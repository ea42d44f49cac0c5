/*
 * Compares everything PrintConfiguration writes with complete expected reports, for a table of
 * drives and Atari types and for a module that was never set up. Each table case gives the
 * simulated BIOS a drive type, lets InitFloppy read it, moves on to drive B if asked, configures
 * the Atari type and captures the printed text. These calls all work on the module's one disk
 * configuration, so their order decides what the report shows. Whole strings are compared, so a
 * changed space or line end fails a case.
 */
#include <gtest/gtest.h>

#include <string>

#include "floppy/configuration_report.h"
#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/module_state.h"
#include "floppy_fixture.h"

namespace {

struct ReportCase {
  // Doubles as the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  bool drive_b;
  uint8_t drive_type;
  floppy::AtariDriveType type;
  // The complete output with its CR LF line ends. A space follows each byte of the parameter
  // table, the last one too, so that line ends in a space before its CR.
  std::string report;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReportCase; without it a failure would show the case as raw bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationReportTest : public floppy_testing::FloppyTest,
                                public testing::WithParamInterface<ReportCase> {};

TEST_P(ConfigurationReportTest, WritesEveryFieldAndTheTableInForce) {
  const ReportCase& c = GetParam();
  // Has to come before InitFloppy, which asks the BIOS for the drive type while it runs.
  bios.SetDriveParameters(c.drive_type);
  floppy::InitFloppy();
  // InitFloppy leaves drive A selected, so a case on drive B needs this second step after it.
  if (c.drive_b) floppy::InitDriveB();
  // Replaces the geometry InitFloppy prepared for type 0: Type8OnB goes from 40 tracks on 1 side
  // to 80 tracks on 2 sides.
  floppy::ConfigureDrive(c.type);
  EXPECT_EQ(floppy_testing::Printed(floppy::PrintConfiguration), c.report);
}

// Types 0, 3, 6 and 8 reach three mapping names between them. Types 3 and 6 differ in nothing but
// the mapping line. The two 18-sector cases share one parameter table and the two 36-sector cases
// another.
INSTANTIATE_TEST_SUITE_P(Types, ConfigurationReportTest,
                         testing::Values(ReportCase{"Type0OnA", false, 2, 0,
                                                    "disk controller configuration:\r\n"
                                                    "   drive = A\r\n"
                                                    "   BIOS drive_type = 2\r\n"
                                                    "   invert data = TRUE\r\n"
                                                    "   bytes per sector = 256\r\n"
                                                    "   sectors per track = 18\r\n"
                                                    "   tracks per side = 40\r\n"
                                                    "   sides = 1\r\n"
                                                    "   sector mapping: track first\r\n"
                                                    "   drive parameter table:\r\n"
                                                    "   DF 02 25 01 12 0A FF 14 FF 0F 08 \r\n"},
                                         ReportCase{"Type3OnA", false, 4, 3,
                                                    "disk controller configuration:\r\n"
                                                    "   drive = A\r\n"
                                                    "   BIOS drive_type = 4\r\n"
                                                    "   invert data = TRUE\r\n"
                                                    "   bytes per sector = 256\r\n"
                                                    "   sectors per track = 36\r\n"
                                                    "   tracks per side = 80\r\n"
                                                    "   sides = 2\r\n"
                                                    "   sector mapping: track first\r\n"
                                                    "   drive parameter table:\r\n"
                                                    "   DF 02 25 01 24 06 FF 0A FF 0F 08 \r\n"},
                                         ReportCase{"Type6OnA", false, 4, 6,
                                                    "disk controller configuration:\r\n"
                                                    "   drive = A\r\n"
                                                    "   BIOS drive_type = 4\r\n"
                                                    "   invert data = TRUE\r\n"
                                                    "   bytes per sector = 256\r\n"
                                                    "   sectors per track = 36\r\n"
                                                    "   tracks per side = 80\r\n"
                                                    "   sides = 2\r\n"
                                                    "   sector mapping: head first\r\n"
                                                    "   drive parameter table:\r\n"
                                                    "   DF 02 25 01 24 06 FF 0A FF 0F 08 \r\n"},
                                         ReportCase{"Type8OnB", true, 3, 8,
                                                    "disk controller configuration:\r\n"
                                                    "   drive = B\r\n"
                                                    "   BIOS drive_type = 3\r\n"
                                                    "   invert data = TRUE\r\n"
                                                    "   bytes per sector = 256\r\n"
                                                    "   sectors per track = 18\r\n"
                                                    "   tracks per side = 80\r\n"
                                                    "   sides = 2\r\n"
                                                    "   sector mapping: XF551\r\n"
                                                    "   drive parameter table:\r\n"
                                                    "   DF 02 25 01 12 0A FF 14 FF 0F 08 \r\n"}),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                           return info.param.name;
                         });

using ConfigurationReport = floppy_testing::FloppyTest;

// No initialization or configuration comes first, so zeros are expected: drive 0 still prints as
// A, the mapping as track first, and no line is left out.
TEST_F(ConfigurationReport, ShowsAnUnconfiguredModuleAsItStands) {
  EXPECT_EQ(floppy_testing::Printed(floppy::PrintConfiguration),
            "disk controller configuration:\r\n"
            "   drive = A\r\n"
            "   BIOS drive_type = 0\r\n"
            "   invert data = FALSE\r\n"
            "   bytes per sector = 0\r\n"
            "   sectors per track = 0\r\n"
            "   tracks per side = 0\r\n"
            "   sides = 0\r\n"
            "   sector mapping: track first\r\n"
            "   drive parameter table:\r\n"
            "   00 00 00 00 00 00 00 00 00 00 00 \r\n");
}

}  // namespace
