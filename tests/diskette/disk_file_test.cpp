// The disk file: read once, saved through a new file, locked while in use.
#include "diskette/disk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using diskette::DataRate;
using diskette::SectorId;

constexpr uid_t kNobody = 65534;

diskette::TrackParameters Parameters() {
  diskette::TrackParameters parameters;
  parameters.size_code = 1;
  parameters.fill = 0xFF;
  return parameters;
}

std::vector<uint8_t> Pattern(uint8_t seed) {
  std::vector<uint8_t> data(256);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed * 31 + i);
  return data;
}

std::vector<char> Contents(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Formats cylinder 0, head 0 with sectors 1 to 9 and writes `seed` into sector 1.
uint8_t FormatAndWrite(diskette::Disk& disk, uint8_t seed) {
  std::array<SectorId, 9> ids{};
  for (uint8_t i = 0; i < ids.size(); ++i) ids[i] = SectorId{0, 0, static_cast<uint8_t>(i + 1)};
  if (const uint8_t status = disk.Format(0, 0, ids, Parameters(), DataRate::Kbps250)) return status;
  return disk.Write(0, 0, 1, Parameters(), Pattern(seed));
}

std::vector<uint8_t> SectorOne(const fs::path& file) {
  const auto image = testing_support::ReadImdFile(file);
  if (!image || image->Find(0, 0) == nullptr) return {};
  return image->Find(0, 0)->sectors.at(0).data;
}

class DiskFileTest : public testing::Test {
 protected:
  // A disk with one formatted track whose sector 1 holds Pattern(1).
  void MakeDisk(const fs::path& file) {
    diskette::DiskFile disk(file, false);
    ASSERT_EQ(FormatAndWrite(disk, 1), 0);
    ASSERT_TRUE(disk.Save());
  }

  testing_support::TempDirectory folder_;
  fs::path file_ = folder_ / "disk.imd";
};

TEST_F(DiskFileTest, IsSavedWithTheRateOfEachTrackAndReadBack) {
  MakeDisk(file_);
  const auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Find(0, 0)->mode, 5);  // 250 kbps MFM
  EXPECT_EQ(SectorOne(file_), Pattern(1));
  diskette::DiskFile again(file_, false);
  std::vector<uint8_t> data(256);
  EXPECT_EQ(again.Read(0, 0, 1, Parameters(), data), 0);
  EXPECT_EQ(data, Pattern(1));
  EXPECT_EQ(again.FindSector(0, 0, 9, Parameters()), 0);
  EXPECT_EQ(again.FindSector(0, 0, 10, Parameters()), 0x04);
}

TEST_F(DiskFileTest, TheSameFileUnderAnotherNameIsInUse) {
  MakeDisk(file_);
  fs::create_directory(folder_ / "sub");
  ASSERT_EQ(::link(file_.c_str(), (folder_ / "hard.imd").c_str()), 0);
  fs::create_symlink(file_, folder_ / "soft.imd");
  diskette::DiskFile first(file_, false);
  std::vector<uint8_t> data(256);
  ASSERT_EQ(first.Read(0, 0, 1, Parameters(), data), 0);
  for (const fs::path& name : {file_, folder_ / "hard.imd", folder_ / "soft.imd",
                               folder_ / "sub" / ".." / "disk.imd"}) {
    SCOPED_TRACE(name);
    diskette::DiskFile second(name, false);
    EXPECT_EXIT(second.Read(0, 0, 1, Parameters(), data), testing::ExitedWithCode(2),
                "is in use by another run of floptrax");
  }
}

// A disk not made yet cannot be locked; when two runs make it, the one that
// saves second finds the file of the first and leaves it as it is.
TEST_F(DiskFileTest, ADiskMadeByAnotherRunMeanwhileIsNotOverwritten) {
  diskette::DiskFile first(file_, false);
  diskette::DiskFile second(file_, false);
  ASSERT_EQ(FormatAndWrite(first, 1), 0);
  ASSERT_EQ(FormatAndWrite(second, 2), 0);
  ASSERT_TRUE(second.Save());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(first.Save());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("were not saved"), std::string::npos) << errors;
  EXPECT_NE(errors.find("was made by someone else during the run"), std::string::npos) << errors;
  EXPECT_EQ(SectorOne(file_), Pattern(2));
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"disk.imd"});
}

TEST_F(DiskFileTest, ADiskReplacedDuringTheRunIsNotOverwritten) {
  MakeDisk(file_);
  diskette::DiskFile disk(file_, false);
  ASSERT_EQ(FormatAndWrite(disk, 2), 0);
  // Put there by another program, which does not take the lock.
  fs::rename(file_, folder_ / "old.imd");
  MakeDisk(file_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(disk.Save());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("replaced or removed by someone else"),
            std::string::npos);
  EXPECT_EQ(SectorOne(file_), Pattern(1));
}

// Among the device nodes no disk file is made, wherever the name led when
// the disk was first used: the save decides on the folders it holds.
TEST_F(DiskFileTest, NoDiskIsMadeAmongTheDeviceNodes) {
  const fs::path in_dev = "/dev/floptrax-disk-file-test-" + std::to_string(::getpid());
  for (const fs::path& file : {fs::path(in_dev.string() + ".imd"), in_dev / "sub" / "d.imd"}) {
    SCOPED_TRACE(file);
    {
      diskette::DiskFile disk(file, false);
      ASSERT_EQ(FormatAndWrite(disk, 1), 0);
      testing::internal::CaptureStderr();
      EXPECT_FALSE(disk.Save());
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "floptrax: the changes to " + file.string() + " were not saved: " + file.string() +
                    " would be made among the device nodes, which are the system's; it is not "
                    "made\r\n");
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(in_dev));
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove_all(in_dev, ignored);
  }
}

// The folders of a new disk are made from the folder above them that the
// disk's first use found: a link put where one of them is to be made is not
// followed.
TEST_F(DiskFileTest, AFolderToBeMadeThatBecameALinkIsNotFollowed) {
  const fs::path file = folder_ / "new" / "deeper" / "d.imd";
  fs::create_directory(folder_ / "victim");
  diskette::DiskFile disk(file, false);
  ASSERT_EQ(FormatAndWrite(disk, 1), 0);
  fs::create_directory_symlink(folder_ / "victim", folder_ / "new");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(disk.Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "floptrax: the changes to " + file.string() + " were not saved: " +
                (folder_ / "new").string() +
                " was made meanwhile, but not as a folder (a symbolic link is not followed)\r\n");
  EXPECT_EQ(Names(folder_ / "victim"), std::set<std::string>{});
}

// A `..` after a folder that does not exist leads nowhere, as for the
// system: the disk a link names so is unusable, and no folder is made for it.
TEST_F(DiskFileTest, ADotDotAfterAMissingFolderLeadsNowhere) {
  fs::create_symlink("missing/../x.imd", file_);
  diskette::DiskFile disk(file_, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FormatAndWrite(disk, 1), machine::kStatusInvalidMedia);
  EXPECT_TRUE(disk.Save());  // nothing changed, so nothing to save
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                (folder_ / "missing").string() + "/../x.imd leads nowhere: " +
                (folder_ / "missing").string() + " does not exist, so there is no .. after it"),
            std::string::npos);
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"disk.imd"});
}

// A folder made meanwhile by another run is a folder all the same.
TEST_F(DiskFileTest, AFolderMadeMeanwhileByAnotherRunIsUsed) {
  const fs::path file = folder_ / "new" / "d.imd";
  diskette::DiskFile disk(file, false);
  ASSERT_EQ(FormatAndWrite(disk, 1), 0);
  fs::create_directory(folder_ / "new");
  EXPECT_TRUE(disk.Save());
  EXPECT_EQ(SectorOne(file), Pattern(1));
}

struct LargeFile {
  const char* name;
  off_t size;
};

void PrintTo(const LargeFile& c, std::ostream* os) { *os << c.name; }

class LargeDiskFileTest : public DiskFileTest, public testing::WithParamInterface<LargeFile> {};

TEST_P(LargeDiskFileTest, IsRefusedUnreadAndLeftAsItIs) {
  {
    std::ofstream create(file_);
  }
  ASSERT_EQ(::truncate(file_.c_str(), GetParam().size), 0);  // sparse: costs no space
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  diskette::DiskFile disk(file_, false);
  testing::internal::CaptureStderr();
  std::vector<uint8_t> data(256);
  EXPECT_EQ(disk.Read(0, 0, 1, Parameters(), data), 0x0C);
  EXPECT_EQ(FormatAndWrite(disk, 1), 0x0C);
  EXPECT_TRUE(disk.Save());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "floptrax: " + file_.string() + " is not a readable ImageDisk file (" +
                        std::to_string(GetParam().size) +
                        " bytes, more than any disk image holds); it is left as it is and every "
                        "disk operation on it fails\r\n");
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"disk.imd"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeDiskFileTest,
                         testing::Values(LargeFile{"OneByteTooMany", (off_t{16} << 20) + 1},
                                         LargeFile{"FourGiB", off_t{4} << 30}),
                         [](const testing::TestParamInfo<LargeFile>& info) {
                           return info.param.name;
                         });

// Modes that a umask would change, so that only a mode taken from the old
// file gives them.
class SavedModeTest : public DiskFileTest, public testing::WithParamInterface<mode_t> {};

TEST_P(SavedModeTest, TheSaveKeepsTheModeOfTheFile) {
  MakeDisk(file_);
  ASSERT_EQ(::chmod(file_.c_str(), GetParam()), 0);
  diskette::DiskFile disk(file_, false);
  ASSERT_EQ(FormatAndWrite(disk, 2), 0);
  ASSERT_TRUE(disk.Save());
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, GetParam());
  EXPECT_EQ(SectorOne(file_), Pattern(2));
}

INSTANTIATE_TEST_SUITE_P(Modes, SavedModeTest, testing::Values(0604, 0660),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0604 ? "Mode0604" : "Mode0660";
                         });

TEST_F(DiskFileTest, ASaveByRootKeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can save a disk that belongs to another user";
  MakeDisk(file_);
  ASSERT_EQ(::chown(file_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
  diskette::DiskFile disk(file_, false);
  ASSERT_EQ(FormatAndWrite(disk, 2), 0);
  ASSERT_TRUE(disk.Save());
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Found out when the disk is opened, not at the save after the whole run.
TEST_F(DiskFileTest, ADiskInAFolderThatMayNotBeWrittenIsWriteProtected) {
  MakeDisk(file_);
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  const auto before = Contents(file_);
  const auto run_as_another_user = [&] {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(99);
    diskette::DiskFile disk(file_, false);
    std::vector<uint8_t> data(256);
    if (disk.Read(0, 0, 1, Parameters(), data) != 0 || data != Pattern(1)) std::_Exit(98);
    const uint8_t first = FormatAndWrite(disk, 2);
    const uint8_t second = disk.Write(0, 0, 2, Parameters(), Pattern(3));
    std::_Exit(first == 0x03 && second == 0x03 && disk.Save() ? 0 : 97);
  };
  // One line, at the first change refused.
  EXPECT_EXIT(run_as_another_user(), testing::ExitedWithCode(0),
              "^floptrax: the folder " + folder_.path().string() +
                  " may not be written: Permission denied, so the changes to " + file_.string() +
                  " could not be saved: the disk is write-protected\r\n$");
  EXPECT_EQ(Contents(file_), before);
}

TEST_F(DiskFileTest, TheLongestNameIsSaved) {
  const fs::path file = folder_ / std::string(255, 'd');
  MakeDisk(file);
  EXPECT_EQ(SectorOne(file), Pattern(1));
  MakeDisk(file);
  EXPECT_EQ(Names(folder_.path()).size(), 1u);
}

TEST_F(DiskFileTest, AFileNotChangedIsNotWritten) {
  MakeDisk(file_);
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  {
    diskette::DiskFile disk(file_, false);
    std::vector<uint8_t> data(256);
    ASSERT_EQ(disk.Read(0, 0, 1, Parameters(), data), 0);
    EXPECT_EQ(disk.Write(0, 0, 10, Parameters(), Pattern(2)), 0x04);
    EXPECT_EQ(disk.Write(0, 0, 1, Parameters(), std::vector<uint8_t>(255, 1)), 0x01);
    const SectorId id{0, 2, 1};
    EXPECT_EQ(disk.Format(0, 2, {&id, 1}, Parameters(), DataRate::Kbps250), 0x01);
    ASSERT_TRUE(disk.Save());
  }
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
