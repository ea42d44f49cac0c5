#include "machine/file_replacement.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;

class FileReplacementTest : public testing::Test {
 protected:
  static void Store(const fs::path& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }

  static std::string Content(const fs::path& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  static struct stat Status(const fs::path& name) {
    struct stat status {};
    EXPECT_EQ(::stat(name.c_str(), &status), 0) << name;
    return status;
  }

  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Begins a replacement of `target` and writes `content` into it.
  static void Begin(machine::FileReplacement& replacement, const fs::path& target,
                    const std::string& content) {
    std::string problem;
    const machine::FileHandle file = replacement.Begin(target.string(), problem);
    ASSERT_NE(file, kNoFile) << problem;
    ASSERT_TRUE(machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size())));
  }

  static void Replace(const fs::path& target, const std::string& content) {
    machine::FileReplacement replacement;
    Begin(replacement, target, content);
    std::string problem;
    EXPECT_TRUE(replacement.Commit(problem)) << problem;
  }

  testing_support::TempDirectory folder;
};

TEST_F(FileReplacementTest, TheOldFileStaysUntilTheNewOneIsWhole) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  machine::FileReplacement replacement;
  Begin(replacement, target, "new");
  const std::set<std::string> during = Names(folder.path());
  ASSERT_EQ(during.size(), 2u);
  const std::string hidden = *during.begin();
  EXPECT_EQ(hidden.rfind(".IMAGE.ATR.", 0), 0u) << hidden;
  EXPECT_EQ(hidden.size(), std::string(".IMAGE.ATR.").size() + 6);
  EXPECT_EQ(Content(target), "old");

  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

TEST_F(FileReplacementTest, ADiscardedOrAbandonedReplacementLeavesTheOldFileAlone) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  {
    machine::FileReplacement abandoned;
    Begin(abandoned, target, "new");
  }
  machine::FileReplacement discarded;
  Begin(discarded, target, "new");
  discarded.Discard();
  EXPECT_EQ(Content(target), "old");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

TEST_F(FileReplacementTest, TwoNewVersionsNeverShareAName) {
  machine::FileReplacement one, two;
  Begin(one, folder / "A.ATR", "1");
  Begin(two, folder / "A.ATR", "2");
  EXPECT_EQ(Names(folder.path()).size(), 2u);
}

// Modes that a umask of 022 or 027 would change, so that only a mode taken
// from the old file gives them.
class KeptModeTest : public FileReplacementTest, public testing::WithParamInterface<mode_t> {};

TEST_P(KeptModeTest, TheModeOfTheFileReplacedStays) {
  const fs::path target = folder / "OLD.ATR";
  Store(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), GetParam()), 0);
  const mode_t mask = ::umask(027);
  Replace(target, "new");
  ::umask(mask);
  EXPECT_EQ(Status(target).st_mode & 07777, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptModeTest, testing::Values(0604, 0660, 0666, 0400),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return "Mode0" + std::to_string(info.param >> 6) +
                                  std::to_string((info.param >> 3) & 7) +
                                  std::to_string(info.param & 7);
                         });

TEST_F(FileReplacementTest, ANewFileGetsTheModeOfTheUmask) {
  const mode_t mask = ::umask(027);
  Replace(folder / "NEW.ATR", "new");
  ::umask(mask);
  EXPECT_EQ(Status(folder / "NEW.ATR").st_mode & 07777, 0640u);
}

TEST_F(FileReplacementTest, TheOwnerOfTheFileReplacedStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path target = folder / "THEIRS.ATR";
  Store(target, "theirs");
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
  Replace(target, "new");
  const struct stat status = Status(target);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(Content(target), "new");
}

TEST_F(FileReplacementTest, AFileThatMayNotBeWrittenIsNotReplaced) {
  const fs::path target = folder / "LOCKED.ATR";
  Store(target, "locked");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Root may write anything: the refusal is only seen by another user, who
  // may write the folder but not the file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        machine::FileReplacement replacement;
        std::string problem;
        const bool refused = replacement.Begin(target.string(), problem) == kNoFile;
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(refused ? 0 : 3);
      },
      testing::ExitedWithCode(0), "LOCKED.ATR may not be written");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"LOCKED.ATR"});
}

TEST_F(FileReplacementTest, AChainOfLinksIsFollowedToTheFileAndKept) {
  fs::create_directories(folder / "images");
  fs::create_directories(folder / "links");
  const fs::path real = folder / "images" / "GAME.ATR";
  Store(real, "old");
  fs::create_symlink("../images/GAME.ATR", folder / "links" / "second");
  fs::create_symlink("second", folder / "links" / "first");
  Replace(folder / "links" / "first", "new");
  EXPECT_TRUE(fs::is_symlink(folder / "links" / "first"));
  EXPECT_TRUE(fs::is_symlink(folder / "links" / "second"));
  EXPECT_EQ(Content(real), "new");
  EXPECT_EQ(Names(folder / "images"), std::set<std::string>{"GAME.ATR"});
}

TEST_F(FileReplacementTest, ALinkToAMissingFileMakesThatFile) {
  fs::create_directories(folder / "images");
  fs::create_symlink(folder / "images" / "NEW.ATR", folder / "link");
  Replace(folder / "link", "new");
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(Content(folder / "images" / "NEW.ATR"), "new");
}

TEST_F(FileReplacementTest, NothingIsMadeWhereNoFileCanBe) {
  fs::create_symlink("loop", folder / "loop");
  fs::create_directory(folder / "IMAGES");
  for (const fs::path& target : {folder / "MISSING" / "A.ATR", folder / "loop", folder / "IMAGES",
                                fs::path((folder / "IMAGES").string() + "/")}) {
    SCOPED_TRACE(target);
    machine::FileReplacement replacement;
    std::string problem;
    EXPECT_EQ(replacement.Begin(target.string(), problem), kNoFile);
    EXPECT_FALSE(problem.empty());
  }
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"IMAGES", "loop"}));
  EXPECT_TRUE(fs::is_empty(folder / "IMAGES"));
}

TEST_F(FileReplacementTest, AFailedCommitLeavesTheOldFileAndNoNewOne) {
  machine::FileReplacement replacement;
  Begin(replacement, folder / "OTHER.ATR", "new");
  // A folder in the way makes the rename itself fail.
  fs::create_directories(folder / "OTHER.ATR" / "inside");
  std::string problem;
  EXPECT_FALSE(replacement.Commit(problem));
  EXPECT_NE(problem.find("cannot replace"), std::string::npos) << problem;
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"OTHER.ATR"});
  EXPECT_TRUE(fs::exists(folder / "OTHER.ATR" / "inside"));
}

TEST_F(FileReplacementTest, TheLongestFileNameStillGetsANewVersion) {
  const fs::path target = folder / std::string(255, 'n');
  Store(target, "old");
  Replace(target, "new");
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Names(folder.path()).size(), 1u);
}

// The folder is held from the start: a folder swapped for a link to another
// one during the run does not move the file there.
TEST_F(FileReplacementTest, TheNewFileLandsInTheFolderThatWasChecked) {
  fs::create_directories(folder / "mine");
  fs::create_directories(folder / "elsewhere");
  Store(folder / "elsewhere" / "IMAGE.ATR", "theirs");
  machine::FileReplacement replacement;
  Begin(replacement, folder / "mine" / "IMAGE.ATR", "new");
  fs::rename(folder / "mine", folder / "moved");
  fs::create_directory_symlink(folder / "elsewhere", folder / "mine");
  ASSERT_TRUE(replacement.Commit());
  EXPECT_EQ(Content(folder / "elsewhere" / "IMAGE.ATR"), "theirs");
  EXPECT_EQ(Content(folder / "moved" / "IMAGE.ATR"), "new");
}

TEST_F(FileReplacementTest, AnExpectedFileOrFreeNameIsCheckedAtTheCommit) {
  const fs::path target = folder / "DISK.IMD";
  Store(target, "old");
  const struct stat old_file = Status(target);
  const std::optional<machine::FileIdentity> identity =
      machine::FileIdentity{old_file.st_dev, old_file.st_ino};

  machine::FileReplacement replaced_meanwhile;
  Begin(replaced_meanwhile, target, "mine");
  Replace(target, "theirs");
  std::string problem;
  EXPECT_FALSE(replaced_meanwhile.Commit(problem, identity));
  EXPECT_NE(problem.find("replaced or removed by someone else"), std::string::npos) << problem;
  EXPECT_EQ(Content(target), "theirs");

  const fs::path fresh = folder / "NEW.IMD";
  machine::FileReplacement made_meanwhile;
  Begin(made_meanwhile, fresh, "mine");
  Store(fresh, "theirs");
  EXPECT_FALSE(made_meanwhile.Commit(problem, std::nullopt, true));
  EXPECT_NE(problem.find("made by someone else"), std::string::npos) << problem;
  EXPECT_EQ(Content(fresh), "theirs");
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"DISK.IMD", "NEW.IMD"}));

  fs::remove(fresh);
  machine::FileReplacement free_name;
  Begin(free_name, fresh, "mine");
  EXPECT_TRUE(free_name.Commit(problem, std::nullopt, true)) << problem;
  EXPECT_EQ(Content(fresh), "mine");
}

TEST_F(FileReplacementTest, AReservedFileIsRefusedUnderEveryName) {
  fs::create_directories(folder / "disks");
  const fs::path disk = folder / "disks" / "drive-a.imd";
  Store(disk, "disk");
  const fs::path missing_disk = folder / "disks" / "drive-b.imd";
  machine::ReserveFile(disk, "the disk in drive A:");
  machine::ReserveFile(missing_disk, "the disk in drive B:");
  ASSERT_EQ(::link(disk.c_str(), (folder / "hard").c_str()), 0);
  fs::create_symlink(disk, folder / "soft");
  for (const fs::path& name : {disk, folder / "hard", folder / "soft",
                              folder / "disks" / ".." / "disks" / "drive-a.imd", missing_disk}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    machine::FileReplacement replacement;
    std::string problem;
    EXPECT_EQ(replacement.Begin(name.string(), problem), kNoFile);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(" is the disk in drive "), std::string::npos) << errors;
  }
  Replace(folder / "disks" / "other.imd", "other");
  machine::ClearReservedFiles();
  EXPECT_EQ(Content(disk), "disk");
  EXPECT_EQ(Names(folder / "disks"), (std::set<std::string>{"drive-a.imd", "other.imd"}));
}

// As the shell's > would: with fs.protected_symlinks the kernel follows a
// link in a shared sticky folder only for its owner or the folder's.
TEST_F(FileReplacementTest, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int enabled = 0;
  if (!(setting >> enabled) || enabled == 0) {
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Store(folder / "TARGET.ATR", "old");
  fs::create_symlink(folder / "TARGET.ATR", shared / "link");
  ASSERT_EQ(::lchown((shared / "link").c_str(), 65534, 65534), 0);
  machine::FileReplacement replacement;
  std::string problem;
  EXPECT_EQ(replacement.Begin((shared / "link").string(), problem), kNoFile);
  EXPECT_NE(problem.find("symbolic link of another user"), std::string::npos) << problem;
  EXPECT_EQ(Content(folder / "TARGET.ATR"), "old");
}

TEST_F(FileReplacementTest, DevicesFifosAndLinksToThemAreSpecial) {
  ASSERT_EQ(::mkfifo((folder / "FIFO").c_str(), 0600), 0);
  Store(folder / "FILE", "x");
  fs::create_symlink("/dev/null", folder / "NULL");
  EXPECT_TRUE(machine::IsSpecialFile("/dev/null"));
  EXPECT_TRUE(machine::IsSpecialFile((folder / "FIFO").string()));
  EXPECT_TRUE(machine::IsSpecialFile((folder / "NULL").string()));
  EXPECT_FALSE(machine::IsSpecialFile((folder / "FILE").string()));
  EXPECT_FALSE(machine::IsSpecialFile(folder.path().string()));
  EXPECT_FALSE(machine::IsSpecialFile((folder / "MISSING").string()));
}

}  // namespace
