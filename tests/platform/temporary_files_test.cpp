/*
 * Checks the two steps by which a file is replaced: CreateTemporaryBeside opens a new file in the
 * target's folder, and ReplaceFile renames it over the target. Between them the caller writes and
 * closes the temporary file, which WriteBeside does for most of these tests. The cases cover
 * permissions, owners, symbolic links, name lengths and failures, after which the old file must be
 * intact. IsSpecialFile is tested on its own at the end.
 */
#include "platform/temporary_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using platform::kNoFile;

class TemporaryFilesTest : public testing::Test {
 protected:
  static void Store(const fs::path& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }

  static std::string Content(const fs::path& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // Gives the permission bits with the set-id and sticky bits, or 0 if the file cannot be
  // examined, which makes a comparison with the expected mode fail.
  static mode_t Permissions(const fs::path& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  // Writes `content` through a temporary file beside `target`; gives its name.
  static std::string WriteBeside(const fs::path& target, const std::string& content) {
    // Stays empty if no file could be made. Otherwise the temporary file is closed but not yet in
    // place: the target changes when the test calls ReplaceFile.
    std::string temporary;
    const platform::FileHandle file = platform::CreateTemporaryBeside(target.string(), temporary);
    EXPECT_NE(file, kNoFile);
    if (file == kNoFile) return temporary;
    EXPECT_TRUE(platform::WriteFile(file, content.data(), static_cast<uint32_t>(content.size())));
    platform::CloseFile(file);
    return temporary;
  }

  testing_support::TempDirectory folder;
};

TEST_F(TemporaryFilesTest, TheOldFileStaysUntilItIsReplaced) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  const std::string temporary = WriteBeside(target, "new");
  EXPECT_EQ(fs::path(temporary).parent_path(), folder.path());
  // rfind with position 0 tests for a prefix: the name is a dot, the target's name, another dot
  // and some ending.
  EXPECT_EQ(fs::path(temporary).filename().string().rfind(".IMAGE.ATR.", 0), 0u) << temporary;
  EXPECT_EQ(Content(target), "old");

  ASSERT_TRUE(platform::ReplaceFile(temporary, target.string()));
  EXPECT_EQ(Content(target), "new");
  // The replacement is a rename, so the temporary name is gone afterwards.
  EXPECT_FALSE(fs::exists(temporary));
}

// Both files are open at once for the same target, as when two programs save the same image.
TEST_F(TemporaryFilesTest, TwoTemporaryFilesNeverShareAName) {
  std::string first, second;
  const platform::FileHandle one =
      platform::CreateTemporaryBeside((folder / "A.ATR").string(), first);
  const platform::FileHandle two =
      platform::CreateTemporaryBeside((folder / "A.ATR").string(), second);
  ASSERT_NE(one, kNoFile);
  ASSERT_NE(two, kNoFile);
  EXPECT_NE(first, second);
  platform::CloseFile(one);
  platform::CloseFile(two);
}

TEST_F(TemporaryFilesTest, PermissionsAreThoseOfTheFileReplacedOrOfANewFile) {
  const fs::path existing = folder / "OLD.ATR";
  Store(existing, "old");
  // An unusual mode that no common umask would produce, so it can only have been copied from the
  // old file.
  ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
  EXPECT_EQ(Permissions(WriteBeside(existing, "x")), 0604u);

  // A new file gets 0666 without the bits of the umask: 0666 & ~027 = 0640. The umask belongs to
  // the whole process and is put back before the check.
  const mode_t mask = ::umask(027);
  const std::string fresh = WriteBeside(folder / "NEW.ATR", "x");
  ::umask(mask);
  EXPECT_EQ(Permissions(fresh), 0640u);
}

TEST_F(TemporaryFilesTest, AFileThatMayNotBeWrittenIsNotReplaced) {
  const fs::path target = folder / "LOCKED.ATR";
  Store(target, "locked");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Root may write anything: the refusal is only seen by another user, who
  // may write the folder but not the file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  // The child gives up root for good, which the test process itself must not do. The group goes
  // first, because after setuid the right to change it is lost. Exit code 2 means the rights could
  // not be dropped, 3 that a temporary file was made after all.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        std::string temporary;
        std::_Exit(platform::CreateTemporaryBeside(target.string(), temporary) == kNoFile ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
  // The locked target is the single entry left.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(TemporaryFilesTest, TheOwnerOfTheFileReplacedStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  const fs::path target = folder / "THEIRS.ATR";
  Store(target, "theirs");
  // The owner has to be carried over to the temporary file: a rename brings the new file's own
  // owner and mode with it.
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string temporary = WriteBeside(target, "new");
  ASSERT_TRUE(platform::ReplaceFile(temporary, target.string()));
  struct stat status {};
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(TemporaryFilesTest, AChainOfLinksIsFollowedToTheFileAndKept) {
  fs::create_directories(folder / "images");
  fs::create_directories(folder / "links");
  const fs::path real = folder / "images" / "GAME.ATR";
  Store(real, "old");
  // Relative link texts count from the folder of the link, not from the working directory, so this
  // one leads from links to images.
  fs::create_symlink("../images/GAME.ATR", folder / "links" / "second");
  fs::create_symlink("second", folder / "links" / "first");
  const fs::path target = folder / "links" / "first";

  const std::string temporary = WriteBeside(target, "new");
  // Paths are compared by their parts and not resolved, so the expected path keeps the ".." taken
  // from the link.
  EXPECT_EQ(fs::path(temporary).parent_path(), folder / "links" / ".." / "images");
  ASSERT_TRUE(platform::ReplaceFile(temporary, target.string()));
  // Renaming over the link itself would have turned it into a plain file and left the real image
  // old.
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_TRUE(fs::is_symlink(folder / "links" / "second"));
  EXPECT_EQ(Content(real), "new");
}

TEST_F(TemporaryFilesTest, ALinkToAMissingFileMakesThatFile) {
  fs::create_directories(folder / "images");
  // The link dangles: its folder exists but the file does not, so the new file must appear at the
  // far end of the link.
  fs::create_symlink(folder / "images" / "NEW.ATR", folder / "link");
  const std::string temporary = WriteBeside(folder / "link", "new");
  ASSERT_TRUE(platform::ReplaceFile(temporary, (folder / "link").string()));
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(Content(folder / "images" / "NEW.ATR"), "new");
}

TEST_F(TemporaryFilesTest, NothingIsMadeWhereNoFileCanBe) {
  // A link to itself never leads to a file, so following it has to end in a failure.
  fs::create_symlink("loop", folder / "loop");
  std::string temporary = "untouched";
  EXPECT_EQ(platform::CreateTemporaryBeside((folder / "MISSING" / "A.ATR").string(), temporary),
            kNoFile);
  EXPECT_EQ(platform::CreateTemporaryBeside((folder / "loop").string(), temporary), kNoFile);
  fs::create_directory(folder / "IMAGES");
  EXPECT_EQ(platform::CreateTemporaryBeside((folder / "IMAGES").string(), temporary), kNoFile);
  // The output name is left alone on failure.
  EXPECT_EQ(temporary, "untouched");
  // The two entries are the looping link and IMAGES, both made by the test.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(fs::is_empty(folder / "IMAGES"));
}

TEST_F(TemporaryFilesTest, AFailedReplacementLeavesTheOldFile) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  EXPECT_FALSE(platform::ReplaceFile((folder / ".gone").string(), target.string()));
  fs::create_directories(folder / "FOLDER" / "inside");
  // A folder in the way makes the rename itself fail.
  const std::string temporary = WriteBeside(folder / "OTHER.ATR", "new");
  EXPECT_FALSE(platform::ReplaceFile(temporary, (folder / "FOLDER").string()));
  // This failure does not remove the temporary file, so its contents are still there for the
  // caller, who has to delete it.
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_EQ(Content(target), "old");
}

TEST_F(TemporaryFilesTest, TheLongestFileNameStillGetsATemporaryOne) {
  // 255 bytes is the usual limit for a file name on Linux, so a dot and an ending cannot simply be
  // added; the temporary name has to be shortened.
  const fs::path target = folder / std::string(255, 'n');
  Store(target, "old");
  const std::string temporary = WriteBeside(target, "new");
  ASSERT_TRUE(platform::ReplaceFile(temporary, target.string()));
  EXPECT_EQ(Content(target), "new");
}

TEST_F(TemporaryFilesTest, DevicesFifosAndLinksToThemAreSpecial) {
  ASSERT_EQ(::mkfifo((folder / "FIFO").c_str(), 0600), 0);
  Store(folder / "FILE", "x");
  fs::create_symlink("/dev/null", folder / "NULL");
  EXPECT_TRUE(platform::IsSpecialFile("/dev/null"));
  EXPECT_TRUE(platform::IsSpecialFile((folder / "FIFO").string()));
  // The link is followed, so what counts is the device behind it.
  EXPECT_TRUE(platform::IsSpecialFile((folder / "NULL").string()));
  EXPECT_FALSE(platform::IsSpecialFile((folder / "FILE").string()));
  EXPECT_FALSE(platform::IsSpecialFile(folder.path().string()));
  EXPECT_FALSE(platform::IsSpecialFile((folder / "MISSING").string()));
}

}  // namespace
