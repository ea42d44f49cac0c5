// The disk file: read once, saved through a new file, locked while in use.
#include "diskette/disk_file.h"

#include <gmock/gmock.h>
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

#include "machine/run_end.h"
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
    // Refused where it is found, and up through every caller to main.
    EXPECT_THAT([&] { second.Read(0, 0, 1, Parameters(), data); },
                testing::ThrowsMessage<machine::RunEnded>(testing::HasSubstr(
                    "is in use by another run of floptrax")));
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
                    "made\n");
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
                " was made meanwhile, but not as a folder (a symbolic link is not followed)\n");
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
                        "disk operation on it fails\n");
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"disk.imd"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeDiskFileTest,
                         testing::Values(LargeFile{"OneByteTooMany",
                                                   off_t{diskette::kLargestDiskFile} + 1},
                                         LargeFile{"FourGiB", off_t{4} << 30}),
                         [](const testing::TestParamInfo<LargeFile>& info) {
                           return info.param.name;
                         });

// --- what is saved loads again --------------------------------------------------

constexpr std::size_t kLargeSector = 8192;

diskette::TrackParameters LargeSectors() {
  diskette::TrackParameters parameters;
  parameters.size_code = 6;
  parameters.fill = 0xE5;
  return parameters;
}

std::vector<uint8_t> LargePattern(unsigned seed) {
  std::vector<uint8_t> data(kLargeSector);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<uint8_t>(seed * 31 + i + i / 256);
  }
  return data;
}

// An ImageDisk file of `size` bytes: the shortest header line, a comment
// that pads it, and `tracks` tracks of eight 8192-byte sectors, each its
// own bytes, at 250 kbps MFM.
std::vector<char> FileOfSize(std::size_t size, unsigned tracks) {
  std::vector<char> file = {'I', 'M', 'D', ' ', '\r', '\n'};
  std::vector<char> records;
  for (unsigned track = 0; track < tracks; ++track) {
    for (const int byte : {5, static_cast<int>(track / 2), static_cast<int>(track % 2), 8, 6}) {
      records.push_back(static_cast<char>(byte));
    }
    for (char r = 1; r <= 8; ++r) records.push_back(r);
    for (unsigned r = 1; r <= 8; ++r) {
      records.push_back(1);
      const std::vector<uint8_t> data = LargePattern(track * 8 + r);
      records.insert(records.end(), data.begin(), data.end());
    }
  }
  file.resize(size - records.size() - 1, 'c');
  file.push_back(0x1A);
  file.insert(file.end(), records.begin(), records.end());
  return file;
}

void Store(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The disk saved, loaded again, holds `data` in sector 1 of cylinder 0,
// head 0.
void ExpectLoadedAgain(const fs::path& file, const std::vector<uint8_t>& data) {
  diskette::DiskFile again(file, false);
  testing::internal::CaptureStderr();
  std::vector<uint8_t> read(kLargeSector);
  EXPECT_EQ(again.Read(0, 0, 1, LargeSectors(), read), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(read == data) << "sector 1 is not as saved";
}

// A file of 16 MiB, as much as the medium holds, with the shortest header
// line: the header line a save writes is longer.
TEST_F(DiskFileTest, ADiskLoadedFromAFileOf16MiBWithAShortHeaderIsSavedAndLoadedAgain) {
  Store(file_, FileOfSize(diskette::kMediumDataCapacity, 255));
  diskette::DiskFile disk(file_, false);
  ASSERT_EQ(disk.Write(0, 0, 1, LargeSectors(), LargePattern(1000)), 0);
  ASSERT_TRUE(disk.Save());
  ASSERT_GT(fs::file_size(file_), diskette::kMediumDataCapacity);
  ExpectLoadedAgain(file_, LargePattern(1000));
}

// A disk filled in memory to the last byte the medium holds.
TEST_F(DiskFileTest, ADiskFilledInMemoryIsSavedAndLoadedAgain) {
  diskette::DiskFile disk(file_, false);
  constexpr unsigned kTracks = diskette::kMediumDataCapacity / (8 * kLargeSector);
  for (unsigned track = 0; track < kTracks; ++track) {
    const auto cylinder = static_cast<uint8_t>(track / 2);
    const auto head = static_cast<uint8_t>(track % 2);
    std::array<SectorId, 8> ids{};
    for (uint8_t r = 0; r < 8; ++r) ids[r] = SectorId{cylinder, head, static_cast<uint8_t>(r + 1)};
    ASSERT_EQ(disk.Format(cylinder, head, ids, LargeSectors(), DataRate::Kbps250), 0);
    for (uint8_t r = 1; r <= 8; ++r) {
      ASSERT_EQ(disk.Write(cylinder, head, r, LargeSectors(), LargePattern(track * 8 + r)), 0);
    }
  }
  ASSERT_TRUE(disk.Save());
  ASSERT_GT(fs::file_size(file_), diskette::kMediumDataCapacity);
  ExpectLoadedAgain(file_, LargePattern(1));
}

// A file within the largest size may hold more sector data than the disk
// in memory takes: it is refused with the reason and left as it is.
TEST_F(DiskFileTest, AFileOfMoreSectorDataThanTheDiskInMemoryTakesIsRefused) {
  constexpr unsigned kTracks = diskette::kMediumDataCapacity / (8 * kLargeSector) + 1;
  const std::vector<char> before = FileOfSize(diskette::kLargestDiskFile - 10, kTracks);
  Store(file_, before);
  diskette::DiskFile disk(file_, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FormatAndWrite(disk, 1), 0x0C);
  EXPECT_TRUE(disk.Save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "floptrax: " + file_.string() + " is not a readable ImageDisk file (the disk holds " +
                std::to_string(kTracks * 8 * kLargeSector) +
                " bytes of sector data, more than the 16 MiB any floppy disk could hold); it is "
                "left as it is and every disk operation on it fails\n");
  EXPECT_TRUE(Contents(file_) == before) << "the disk file changed";
}

// Only a comment kept from a file near the largest size takes a disk past
// it: the save is refused with the reason, and the file stays as it was.
TEST_F(DiskFileTest, ADiskThatWouldBeLargerThanAnyDiskFileIsNotSaved) {
  const std::vector<char> before = FileOfSize(diskette::kLargestDiskFile - 10, 0);
  Store(file_, before);
  diskette::DiskFile disk(file_, false);
  ASSERT_EQ(FormatAndWrite(disk, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(disk.Save());
  const std::string errors = testing::internal::GetCapturedStderr();
  const std::string reason = "floptrax: the changes to " + file_.string() +
                             " were not saved: the disk would take ";
  EXPECT_TRUE(errors.starts_with(reason)) << errors;
  EXPECT_TRUE(errors.ends_with(" bytes as a file, more than the " +
                               std::to_string(diskette::kLargestDiskFile) +
                               " a disk file may have, which could not be loaded again\n"))
      << errors;
  EXPECT_TRUE(Contents(file_) == before) << "the disk file changed";
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"disk.imd"});
}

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
                  " could not be saved: the disk is write-protected\n$");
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


// --- the tracks the last write run formatted ----------------------------------

// Formats cylinders 0 to cylinders - 1 on heads 0 to heads - 1.
void FormatTracks(diskette::Disk& disk, uint8_t cylinders, uint8_t heads) {
  for (uint8_t cylinder = 0; cylinder < cylinders; ++cylinder) {
    for (uint8_t head = 0; head < heads; ++head) {
      const std::array<SectorId, 1> ids{SectorId{cylinder, head, 1}};
      ASSERT_EQ(disk.Format(cylinder, head, ids, Parameters(), DataRate::Kbps250), 0);
    }
  }
}

TEST_F(DiskFileTest, KeepsTheTracksOfItsLastWriteInItsComment) {
  {
    diskette::DiskFile disk(file_, false);
    FormatTracks(disk, 4, 2);
    ASSERT_EQ(disk.RecordedLayout()->written_cylinders, 4);
    ASSERT_TRUE(disk.Save());
  }
  {
    diskette::DiskFile disk(file_, false);
    // Known before the disk's first operation, from the file.
    const auto layout = disk.RecordedLayout();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->written_cylinders, 4);
    EXPECT_EQ(layout->written_heads, 2);
    FormatTracks(disk, 2, 1);
    EXPECT_EQ(disk.RecordedLayout()->written_cylinders, 2);
    EXPECT_EQ(disk.RecordedLayout()->written_heads, 1);
    EXPECT_EQ(disk.RecordedLayout()->cylinders, 4);
    ASSERT_TRUE(disk.Save());
  }
  auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  // The line of the last write in the place of the earlier one.
  EXPECT_EQ(image->comment, "Atari disk written by Floptrax " FLOPTRAX_VERSION
                            "\r\nTracks last written by Floptrax: cylinders 0 to 1, head 0\r\n");
  // Read and not written, the disk keeps it.
  {
    diskette::DiskFile disk(file_, false);
    std::vector<uint8_t> data(256);
    EXPECT_EQ(disk.Read(0, 0, 1, Parameters(), data), 0);
    EXPECT_EQ(disk.RecordedLayout()->written_cylinders, 2);
    EXPECT_TRUE(disk.Save());
  }
  EXPECT_EQ(testing_support::ReadImdFile(file_)->comment, image->comment);
}

struct CommentCase {
  const char* what;
  std::string comment;
  uint16_t cylinders, heads;  // 0: not known
};

void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.what; }

class WrittenTracksComment : public testing::TestWithParam<CommentCase> {};

TEST_P(WrittenTracksComment, IsTakenOnlyAsThisProgramWritesIt) {
  testing_support::TempDirectory folder;
  const fs::path file = folder / "disk.imd";
  testing_support::ImdImage image;
  image.comment = GetParam().comment;
  image.tracks.push_back({5, 0, 0, {{0, 0, 1, 1, 2, std::vector<uint8_t>(256, 0xE5)}}});
  testing_support::WriteImdFile(file, image);
  diskette::DiskFile disk(file, false);
  const auto layout = disk.RecordedLayout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->written_cylinders, GetParam().cylinders);
  EXPECT_EQ(layout->written_heads, GetParam().heads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrittenTracksComment,
    testing::Values(
        CommentCase{"none", "a disk of another tool\r\n", 0, 0},
        CommentCase{"after other lines", "mine\r\nTracks last written by Floptrax: cylinders 0 to 79, heads 0 to 1\r\n",
                    80, 2},
        CommentCase{"one head", "Tracks last written by Floptrax: cylinders 0 to 39, head 0\r\n", 40, 1},
        CommentCase{"beyond the cylinders of a disk",
                    "Tracks last written by Floptrax: cylinders 0 to 256, head 0\r\n", 0, 0},
        CommentCase{"with more after it", "Tracks last written by Floptrax: cylinders 0 to 39, head 0 or so\r\n",
                    0, 0},
        CommentCase{"without its line end", "Tracks last written by Floptrax: cylinders 0 to 39, head 0", 0, 0}));

}  // namespace
