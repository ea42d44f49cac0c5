// What a disk setting names is told by what the path is, not by its text.
#include "diskette/disk_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "diskette/disk_file.h"
#include "diskette/floppy_drive.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

diskette::DriveSettings Drive(const fs::path& disk) {
  diskette::DriveSettings drive;
  drive.disk = disk;
  return drive;
}

// What ChooseDisk makes of `disk`, and what it says on standard error.
struct Choice {
  std::string kind;  // "file", "floppy" or "none"
  std::string errors;
};

Choice Choose(const fs::path& disk) {
  static const diskette::AtariTypes kNoTypes;
  testing::internal::CaptureStderr();
  const std::unique_ptr<diskette::Disk> chosen = diskette::ChooseDisk(Drive(disk), kNoTypes);
  Choice choice{"none", testing::internal::GetCapturedStderr()};
  if (dynamic_cast<diskette::DiskFile*>(chosen.get()) != nullptr) choice.kind = "file";
  if (dynamic_cast<diskette::FloppyDrive*>(chosen.get()) != nullptr) choice.kind = "floppy";
  return choice;
}

TEST(DiskChoiceTest, AFileOrAMissingFileIsADiskFileWhereverItIs) {
  testing_support::TempDirectory folder;
  std::ofstream(folder / "disk.imd") << "x";
  EXPECT_EQ(Choose(folder / "disk.imd").kind, "file");
  EXPECT_EQ(Choose(folder / "new folder" / "disk.imd").kind, "file");
  // A regular file under /dev is a disk file too.
  const fs::path shared = "/dev/shm/floptrax-choice-" + std::to_string(::getpid()) + ".imd";
  std::ofstream(shared) << "x";
  const Choice in_dev = Choose(shared);
  fs::remove(shared);
  EXPECT_EQ(in_dev.kind, "file");
  EXPECT_EQ(in_dev.errors, "");
}

// Named through a descriptor's link, a disk file that has been removed is
// a disk that is gone.
TEST(DiskChoiceTest, ARemovedFileReachedThroughADescriptorIsNoDisk) {
  testing_support::TempDirectory folder;
  std::ofstream(folder / "disk.imd") << "x";
  const int descriptor = ::open((folder / "disk.imd").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  fs::remove(folder / "disk.imd");
  const fs::path link = "/dev/fd/" + std::to_string(descriptor);
  const Choice choice = Choose(link);
  ::close(descriptor);
  EXPECT_EQ(choice.kind, "none");
  EXPECT_EQ(choice.errors, "floptrax: " + link.string() +
                               " leads to a file that has been removed: the drive has no disk\n");
}

TEST(DiskChoiceTest, ABlockDeviceOfTheFloppyDriverIsARealDrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a device node";
  testing_support::TempDirectory folder;
  ASSERT_EQ(::mknod((folder / "fd0").c_str(), S_IFBLK | 0600, ::makedev(2, 0)), 0);
  ASSERT_EQ(::mknod((folder / "sda").c_str(), S_IFBLK | 0600, ::makedev(8, 0)), 0);
  EXPECT_EQ(Choose(folder / "fd0").kind, "floppy");
  const Choice other = Choose(folder / "sda");
  EXPECT_EQ(other.kind, "none");
  EXPECT_EQ(other.errors, "floptrax: " + (folder / "sda").string() +
                              " is a device (8:0) but not a floppy drive, nor a disk file: the "
                              "drive has no disk\n");
}

TEST(DiskChoiceTest, WhatCannotBeADiskLeavesTheDriveEmptyAndSaysWhy) {
  testing_support::TempDirectory folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path disk;
    std::string says;
  } cases[] = {
      {"/dev/null", " is a device (1:3) but not a floppy drive, nor a disk file: the drive has no disk"},
      {"/dev/fd9", " does not exist: there is no such floppy drive"},
      {folder.path(), " is a folder, not a disk file: the drive has no disk"},
      {folder / "fifo", " is neither a disk file nor a floppy drive: the drive has no disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    const Choice choice = Choose(c.disk);
    EXPECT_EQ(choice.kind, "none");
    EXPECT_EQ(choice.errors, "floptrax: " + c.disk.string() + c.says + "\n");
  }
  // A disk left unset by an empty setting names the setting.
  EXPECT_EQ(Choose({}).kind, "none");
  EXPECT_EQ(Choose({}).errors, "floptrax: drive A: has no disk, for FLOPTRAX_DISK_A is set empty: set it to "
                               "a disk file or a floppy drive, or unset it for the default disk file\n");
}

// Nothing is ever made among the system's device nodes, whatever link
// leads there: a missing name there is a floppy drive that is not there.
TEST(DiskChoiceTest, AMissingPathThatLeadsAmongTheDevicesIsNoDrive) {
  testing_support::TempDirectory folder;
  fs::create_symlink("/dev/fd9", folder / "d.imd");
  fs::create_directory_symlink("/dev", folder / "devices");
  const struct {
    fs::path disk;
    std::string says;
  } cases[] = {
      {"/dev/nonexistent/x.imd", "/dev/nonexistent/x.imd does not exist"},
      {folder / "d.imd", (folder / "d.imd").string() + " leads to /dev/fd9, which does not exist"},
      {folder / "devices" / "new" / "x.imd",
       (folder / "devices" / "new" / "x.imd").string() + " leads to /dev/new/x.imd, which does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    const Choice choice = Choose(c.disk);
    EXPECT_EQ(choice.kind, "none");
    EXPECT_EQ(choice.errors, "floptrax: " + c.says + ": there is no such floppy drive\n");
  }
  EXPECT_FALSE(fs::exists("/dev/nonexistent"));
  EXPECT_EQ(Choose("/dev/shm/floptrax-missing/x.imd").kind, "file");
}

}  // namespace
