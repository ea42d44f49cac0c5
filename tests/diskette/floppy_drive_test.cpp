// The real floppy drive without its lock: a drive whose device node cannot
// be opened to be locked is not used at all, as another run may be on it.
#include "diskette/floppy_drive.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_directory.h"

namespace {

TEST(FloppyDriveTest, ADriveThatCannotBeLockedIsNotUsedAndSaysWhy) {
  testing_support::TempDirectory folder;
  const std::filesystem::path device = folder / "fd0";
  diskette::FloppyDrive drive(device, false);
  diskette::TrackParameters parameters;
  std::vector<uint8_t> data(512);
  testing::internal::CaptureStderr();
  EXPECT_EQ(drive.Read(0, 0, 1, parameters, data), 0x80);
  EXPECT_EQ(drive.Write(0, 0, 1, parameters, data), 0x80);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "floptrax: the floppy drive " + device.string() +
                " is not used: cannot open it: No such file or directory\n");
  EXPECT_TRUE(drive.Save());
}

}  // namespace
