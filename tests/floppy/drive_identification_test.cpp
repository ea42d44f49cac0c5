/*
 * Checks how the floppy module learns the drive type from the BIOS, what it sets up on the way and
 * which Atari types it then accepts. The tests script the simulated BIOS through its on_call hook
 * or a fixed answer, run an initialization or identification call, and compare the recorded
 * registers, the printed text and the fields of disk_config. That configuration, the debug level,
 * the diskette parameter vector and the installed termination are shared state, so what a test
 * sets before a call matters as much as the call.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "floppy/drive_identification.h"
#include "floppy/module_state.h"
#include "floppy/parameter_table.h"
#include "floppy_fixture.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"
#include "machine/termination.h"

namespace {

using machine::BiosRegisters;

class DriveIdentification : public floppy_testing::FloppyTest {
 protected:
  // Function 08h answers with a drive type per drive.
  void SetDriveTypes(uint8_t drive_a, uint8_t drive_b) {
    // AH already holds the status here; the function is the recorded one.
    bios.on_call = [this, drive_a, drive_b](BiosRegisters& cpu) {
      // The hook runs for every BIOS call, so the others, such as resets, must leave here with BX
      // untouched. Reading the last record works because a call is recorded before its hook runs.
      if (bios.calls().back().function() != 0x08) return;
      // DL carries the drive number: 0 gets drive A's type, any other value drive B's.
      cpu.bx = machine::LowByte(cpu.dx) == 0 ? drive_a : drive_b;
    };
  }
};

// Does nothing; its address alone serves as a recognizable earlier termination.
void TestTermination() {}

TEST_F(DriveIdentification, InitFloppyIdentifiesDriveAAndPreparesTypeZeroSilently) {
  struct Case {
    uint8_t drive_type;
    std::vector<BiosRegisters> calls;
  };
  // The first reset and function 08h are the identification of drive A; what follows belongs to
  // the preparation for type 0.
  const std::vector<Case> cases{
      {1, {Registers(0x00, 0), Registers(0x08, 0), Registers(0x00, 0), Registers(0x17, 0, 0x01)}},
      {2, {Registers(0x00, 0), Registers(0x08, 0), Registers(0x00, 0), Registers(0x17, 0, 0x02)}},
      // A 3.5" drive A: gets no media type for the 5.25" format.
      {4, {Registers(0x00, 0), Registers(0x08, 0), Registers(0x00, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "drive type " << int{c.drive_type});
    // All cases run in one test body, so the module state and the recorded calls of the case
    // before have to go first.
    floppy_testing::ResetFloppyModule();
    bios.Clear();
    SetDriveTypes(c.drive_type, 0);
    // Both start away from the expected values, so the checks below show that InitFloppy itself
    // resets them.
    floppy::debug_level = 2;
    floppy::ask_on_error = true;
    EXPECT_EQ(floppy_testing::Printed(floppy::InitFloppy), "");
    EXPECT_EQ(RecordedRegisters(), c.calls);
    EXPECT_EQ(floppy::debug_level, 0);
    EXPECT_FALSE(floppy::ask_on_error);
    EXPECT_EQ(floppy::disk_config.drive, 0);
    EXPECT_EQ(floppy::disk_config.drive_type, c.drive_type);
    // Type 0's geometry is expected for drive type 4 too, although IsCompatible refuses that pair:
    // the preparation does not depend on it.
    EXPECT_EQ(floppy::disk_config.sides, 1);
    EXPECT_EQ(floppy::disk_config.tracks_per_side, 40);
  }
}

TEST_F(DriveIdentification, InitFloppyInstallsTheTableAndItsTerminationLast) {
  machine::InstallTermination(TestTermination);
  // The last call is the reset of the preparation for type 0.
  bool table_in_force = false;
  machine::TerminationProcedure termination_in_force = nullptr;
  // Each BIOS call overwrites both variables, so after InitFloppy they hold what was in force at
  // its last call.
  bios.on_call = [&](BiosRegisters&) {
    table_in_force =
        machine::ReadVector(machine::kDisketteParameterVector) == floppy::parameter_table;
    // Installing a termination returns the one it replaces, so a look at it takes a swap. It must
    // be put back at once, or InitFloppy would save null as the previous termination.
    termination_in_force = machine::InstallTermination(nullptr);
    machine::InstallTermination(termination_in_force);
  };
  floppy::InitFloppy();
  EXPECT_TRUE(table_in_force);
  // The earlier termination is still installed at the last BIOS call, while the table is already
  // in force: the module's own termination comes after both.
  EXPECT_EQ(termination_in_force, &TestTermination);
  EXPECT_EQ(floppy::saved_vector, machine::kBiosDisketteParameterTable);
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), floppy::parameter_table);
  EXPECT_EQ(floppy::previous_termination, &TestTermination);
  // Stays last, since this look takes the module's termination out.
  EXPECT_EQ(machine::InstallTermination(nullptr), &floppy::FloppyTermination);
}

TEST_F(DriveIdentification, DriveBIsSelectedAfterDriveAWasPrepared) {
  // Different types for the two drives, so an answer taken from the wrong one would show.
  SetDriveTypes(4, 3);
  floppy::InitFloppy();
  // Has to follow InitFloppy, which sets the level back to 0.
  floppy::SetDebugLevel(1);
  // A copy, because InitDriveB changes disk_config in place; the reference named after sees the
  // new values.
  const floppy::DiskConfig before = floppy::disk_config;
  bios.Clear();
  EXPECT_EQ(floppy_testing::Printed(floppy::InitDriveB),
            "Initializing drive B\r\nDrive B is a 720k drive\r\n");
  // One reset and one query for drive 1, with no preparation after them, which is why the geometry
  // compared below stays that of drive A.
  EXPECT_EQ(RecordedRegisters(),
            (std::vector<BiosRegisters>{Registers(0x00, 1), Registers(0x08, 1)}));
  const floppy::DiskConfig& after = floppy::disk_config;
  EXPECT_EQ(after.drive, 1);
  EXPECT_EQ(after.drive_type, 3);
  EXPECT_EQ(after.sectors_per_track, before.sectors_per_track);
  EXPECT_EQ(after.tracks_per_side, before.tracks_per_side);
  EXPECT_EQ(after.sides, before.sides);
  EXPECT_EQ(after.sector_mapping, before.sector_mapping);
  EXPECT_EQ(after.invert_data, before.invert_data);
}

TEST_F(DriveIdentification, DriveAAnnouncesItselfAtDebugLevelOne) {
  SetDriveTypes(4, 0);
  floppy::SetDebugLevel(1);
  EXPECT_EQ(floppy_testing::Printed(floppy::InitDriveA),
            "Initializing drive A\r\nDrive A is a 1.44M drive\r\n");
  EXPECT_EQ(RecordedRegisters(),
            (std::vector<BiosRegisters>{Registers(0x00, 0), Registers(0x08, 0)}));
}

TEST_F(DriveIdentification, OnlyTheLowFourBitsOfBlNameTheDriveType) {
  // For example 0x00F3 & 0x0F is 3, and 0x1200 gives 0 because BH does not count. 0x000F keeps all
  // four bits and gives 15, a code without a name.
  const std::vector<std::pair<uint16_t, uint8_t>> cases{
      {0x0014, 4}, {0x00F3, 3}, {0xFF01, 1}, {0x1200, 0}, {0x000F, 15}};
  for (const auto& [bx, drive_type] : cases) {
    bios.SetDriveParameters(bx);
    floppy::IdentifyDrive();
    EXPECT_EQ(floppy::disk_config.drive_type, drive_type) << std::hex << bx;
  }
}

TEST_F(DriveIdentification, UntouchedBlGivesNoDriveType) {
  // A leftover type, so the test passes only if an answer of 0 overwrites it.
  floppy::disk_config.drive_type = 4;
  bios.on_call = [](BiosRegisters& cpu) { cpu.bx = 0; };
  floppy::IdentifyDrive();
  EXPECT_EQ(floppy::disk_config.drive_type, 0);
}

TEST_F(DriveIdentification, NamesEveryDriveTypeCode) {
  const std::array<std::string, 16> names{"unknown (type=0)",
                                          "360k",
                                          "1.2M",
                                          "720k",
                                          "1.44M",
                                          "unknown (type=5)",
                                          "2.88M",
                                          "unknown (type=7)",
                                          "unknown (type=8)",
                                          "unknown (type=9)",
                                          "unknown (type=10)",
                                          "unknown (type=11)",
                                          "unknown (type=12)",
                                          "unknown (type=13)",
                                          "unknown (type=14)",
                                          "unknown (type=15)"};
  floppy::SetDebugLevel(1);
  for (uint8_t code = 0; code < names.size(); ++code) {
    // Alternates the drive, so both letters appear in the messages; no initialization is needed,
    // as IdentifyDrive takes the drive from here.
    floppy::disk_config.drive = code % 2;
    bios.SetDriveParameters(code);
    const std::string letter = code % 2 == 0 ? "A" : "B";
    EXPECT_EQ(floppy_testing::Printed(floppy::IdentifyDrive),
              "Drive " + letter + " is a " + names[code] + " drive\r\n");
  }
}

TEST_F(DriveIdentification, IdentificationIsSilentAtDebugLevelZero) {
  // Code 5 is one without a name, so this covers the unknown type staying silent as well.
  bios.SetDriveParameters(5);
  EXPECT_EQ(floppy_testing::Printed([] {
              floppy::InitDriveA();
              floppy::InitDriveB();
            }),
            "");
}

TEST_F(DriveIdentification, CompatibilityOfEveryDriveTypeCodeWithEveryAtariType) {
  // Row: BIOS drive-type code; column: Atari type 0 to 8.
  const std::array<std::string, 16> accepted{"000000000",  // 0
                                             "110010010",  // 360k
                                             "110010010",  // 1.2M
                                             "001001001",  // 720k
                                             "001101101",  // 1.44M
                                             "000000000",  // 5
                                             "000000000",  // 2.88M
                                             "000000000", "000000000", "000000000",
                                             "000000000", "000000000", "000000000",
                                             "000000000", "000000000", "000000000"};
  std::array<std::string, 16> answers;
  const std::string printed = floppy_testing::Printed([&] {
    for (uint8_t code = 0; code < answers.size(); ++code) {
      floppy::disk_config.drive_type = code;
      // Stops at 8 because a higher type prints a message, and the output is expected to be empty:
      // refusing a known type is silent.
      for (floppy::AtariDriveType type = 0; type <= 8; ++type) {
        answers[code] += floppy::IsCompatible(type) ? '1' : '0';
      }
    }
  });
  EXPECT_EQ(printed, "");
  for (std::size_t code = 0; code < accepted.size(); ++code) {
    EXPECT_EQ(answers[code], accepted[code]) << "drive type " << code;
  }
}

TEST_F(DriveIdentification, AnAtariTypeAboveEightIsRefusedWithAMessage) {
  // This drive accepts several types, so the refusal below comes from the type number. 9 is the
  // first one past the range.
  floppy::disk_config.drive_type = 4;
  for (const floppy::AtariDriveType type : {9, 255}) {
    // Starts as true, so the false expected below can only come from the call.
    bool compatible = true;
    EXPECT_EQ(floppy_testing::Printed([&] { compatible = floppy::IsCompatible(type); }),
              "unsupported floppy type!\r\n");
    EXPECT_FALSE(compatible);
  }
}

}  // namespace
