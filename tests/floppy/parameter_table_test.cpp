/*
 * Checks the life of the module's own diskette parameter table and the media-type calls made
 * before a format. Saving the vector, installing the table and restoring the vector run in that
 * order, because installing redirects the vector and a later save would record the module's own
 * table. The installed table starts from the one the vector pointed to, or from the BIOS default
 * for a null vector, and then has its format bytes patched. The remaining tests set the drive type
 * and debug level in module state and compare the recorded function 17h calls and the printed
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "floppy/controller.h"
#include "floppy/drive_identification.h"
#include "floppy/drive_types.h"
#include "floppy/module_state.h"
#include "floppy/parameter_table.h"
#include "floppy_fixture.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"

namespace {

using machine::BiosRegisters;
using machine::FarPointer;

using ParameterTable = floppy_testing::FloppyTest;

TEST_F(ParameterTable, CopiesTheTableInForceAndPatchesItsFormatBytes) {
  const FarPointer other_table{0x0010, 0x5000};
  // Eleven different values, so that a misplaced byte shows. After the install, indexes 3, 4, 5, 7
  // and 8 hold patched values and the other six must come through as they were.
  const floppy::DriveParameterTable other{0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                          0x17, 0x18, 0x19, 0x1A, 0x1B};
  machine::CopyToMemory(other_table, other);
  machine::WriteVector(machine::kDisketteParameterVector, other_table);

  floppy::SaveParameterVector();
  floppy::InstallParameterTable();

  EXPECT_EQ(floppy::saved_vector, other_table);
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), floppy::parameter_table);
  EXPECT_EQ(TableBytes(), (floppy::DriveParameterTable{0x11, 0x12, 0x13, 0x01, 0x12, 0x0A, 0x17,
                                                       0x14, 0xFF, 0x1A, 0x1B}));
  // Reads the source table back: patching has to happen in the copy, since the table belongs to
  // whoever set the vector.
  floppy::DriveParameterTable left{};
  machine::CopyFromMemory(other_table, left);
  EXPECT_EQ(left, other);

  floppy::RestoreParameterVector();
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), other_table);
}

TEST_F(ParameterTable, NullVectorIsNeverReadThroughAndComesBackNull) {
  machine::WriteVector(machine::kDisketteParameterVector, FarPointer{});
  // What a read through the null vector would find: the vector table itself.
  for (uint16_t i = 0; i < floppy::kParameterTableSize; ++i) {
    // FarPointer takes the offset first, so this fills 0000:0000 upwards. A copy made through the
    // null vector would leave AAh in the bytes that are not patched.
    machine::WriteByte(FarPointer{i, 0}, 0xAA);
  }

  floppy::SaveParameterVector();
  floppy::InstallParameterTable();

  floppy::DriveParameterTable expected = machine::kBiosDisketteParameters;
  expected[3] = 0x01;
  expected[4] = 0x12;
  expected[5] = 0x0A;
  expected[7] = 0x14;
  expected[8] = 0xFF;
  EXPECT_EQ(TableBytes(), expected);
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), floppy::parameter_table);

  floppy::RestoreParameterVector();
  EXPECT_EQ(machine::ReadVector(machine::kDisketteParameterVector), FarPointer{});
}

// Only the size code, the last sector and the two gaps, as each format needs
// them.
TEST_F(ParameterTable, FormatBytesForEighteenAndThirtySixSectors) {
  // Both calls patch the same table, so the second must replace the values of the first: last
  // sector 24h (36) becomes 12h (18). Index 8 stays 0 here, as its FFh comes from the install and
  // not from this function.
  floppy::SetFormatBytes(floppy::LayoutOf(3));
  EXPECT_EQ(TableBytes(),
            (floppy::DriveParameterTable{0, 0, 0, 0x01, 0x24, 0x06, 0, 0x0A, 0, 0, 0}));
  floppy::SetFormatBytes(floppy::LayoutOf(0));
  EXPECT_EQ(TableBytes(),
            (floppy::DriveParameterTable{0, 0, 0, 0x01, 0x12, 0x0A, 0, 0x14, 0, 0, 0}));
}

struct ControllerCase {
  void (*prepare)();
  const char* preparation;
  uint8_t drive_type;
  uint8_t media_type;  // AL of function 17h; 0 for no call
  std::string message;
};

TEST_F(ParameterTable, ControllerIsToldTheMediaTypeOnlyForDrivesThatTakeIt) {
  const std::string in_360k = "Preparing controller for a 360k disk in a 360k drive\r\n";
  const std::string in_1200k = "Preparing controller for a 360k disk in a 1.2M drive\r\n";
  const std::string disk_720k = "Preparing controller for a 720k disk\r\n";
  const std::vector<ControllerCase> cases{
      {floppy::PrepareController525, "5.25\"", 1, 0x01, in_360k},
      {floppy::PrepareController525, "5.25\"", 2, 0x02, in_1200k},
      {floppy::PrepareController525, "5.25\"", 3, 0, ""},
      {floppy::PrepareController525, "5.25\"", 4, 0, ""},
      {floppy::PrepareController525, "5.25\"", 0, 0, ""},
      {floppy::PrepareController525, "5.25\"", 6, 0, ""},
      {floppy::PrepareController35, "3.5\"", 3, 0x04, disk_720k},
      {floppy::PrepareController35, "3.5\"", 4, 0x04, disk_720k},
      {floppy::PrepareController35, "3.5\"", 1, 0, ""},
      {floppy::PrepareController35, "3.5\"", 2, 0, ""},
      {floppy::PrepareController35, "3.5\"", 6, 0, ""},
  };
  floppy::disk_config.drive = 1;
  // Level 0 must silence the message yet still make the same BIOS call.
  for (const uint8_t level : {0, 1}) {
    floppy::SetDebugLevel(level);
    for (const ControllerCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.preparation << " drive type " << int{c.drive_type}
                                      << " level " << int{level});
      floppy::disk_config.drive_type = c.drive_type;
      bios.Clear();
      EXPECT_EQ(floppy_testing::Printed(c.prepare), level == 0 ? "" : c.message);
      // Stays empty for a type that takes no media type, so a call of whatever function would fail
      // the comparison.
      std::vector<BiosRegisters> expected;
      if (c.media_type != 0) expected.push_back(Registers(0x17, 1, c.media_type));
      EXPECT_EQ(RecordedRegisters(), expected);
    }
  }
}

// A failed media-type call is neither examined nor reported.
TEST_F(ParameterTable, FailedMediaTypeCallIsIgnored) {
  floppy::disk_config.drive_type = 2;
  floppy::SetDebugLevel(1);
  bios.FailNext(0x17, 0x0C);
  EXPECT_EQ(floppy_testing::Printed(floppy::PrepareController525),
            "Preparing controller for a 360k disk in a 1.2M drive\r\n");
  // Exactly one call also shows that the failure is not retried.
  EXPECT_EQ(bios.CallsOf(0x17).size(), 1u);
}

}  // namespace
