// A name that leads to a drive's disk, under whatever name it is reached.
#include "diskette/drive_disk_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

TEST(DriveDiskNamesTest, FindsTheDiskOfADriveUnderEveryName) {
  testing_support::TempDirectory folder;
  fs::create_directories(folder / "disks");
  const fs::path disk = folder / "disks" / "drive-a.imd";
  std::ofstream(disk) << "disk";
  const fs::path missing_disk = folder / "disks" / "drive-b.imd";
  diskette::DisketteSettings settings;
  settings.drives[0].disk = disk;
  settings.drives[1].disk = missing_disk;
  ASSERT_EQ(::link(disk.c_str(), (folder / "hard").c_str()), 0);
  fs::create_symlink(disk, folder / "soft");
  fs::create_symlink(folder / "disks", folder / "folder link");
  const struct {
    fs::path name;
    std::optional<std::string> disk;
  } cases[] = {
      {disk, "the disk in drive A:"},
      {folder / "hard", "the disk in drive A:"},
      {folder / "soft", "the disk in drive A:"},
      {folder / "disks" / ".." / "disks" / "drive-a.imd", "the disk in drive A:"},
      {folder / "folder link" / "drive-a.imd", "the disk in drive A:"},
      // Not made yet: only its own name in its own folder.
      {missing_disk, "the disk in drive B:"},
      {folder / "folder link" / "drive-b.imd", "the disk in drive B:"},
      {folder / "disks" / "other.imd", std::nullopt},
      {folder / "drive-a.imd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diskette::DriveDiskAt(settings, c.name.string()), c.disk);
  }
}

// A disk whose folder is not made yet either, as the default disk of a new
// user: its own name leads to it, another name in that folder or the same
// name in another does not.
TEST(DriveDiskNamesTest, FindsTheDiskOfADriveInAFolderNotMadeYet) {
  testing_support::TempDirectory folder;
  const fs::path disk = folder / "new" / "drive-b.imd";
  diskette::DisketteSettings settings;
  settings.drives[1].disk = disk;
  EXPECT_EQ(diskette::DriveDiskAt(settings, disk.string()), "the disk in drive B:");
  EXPECT_EQ(diskette::DriveDiskAt(settings, (folder / "new" / "other.imd").string()),
            std::nullopt);
  EXPECT_EQ(diskette::DriveDiskAt(settings, (folder / "newer" / "drive-b.imd").string()),
            std::nullopt);
}

TEST(DriveDiskNamesTest, ADriveWithoutADiskHasNoName) {
  testing_support::TempDirectory folder;
  diskette::DisketteSettings settings;
  EXPECT_EQ(diskette::DriveDiskAt(settings, (folder / "x.imd").string()), std::nullopt);
  EXPECT_EQ(diskette::DriveDiskAt(settings, ""), std::nullopt);
}

}  // namespace
