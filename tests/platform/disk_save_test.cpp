/*
 * Checks that platform::SaveImageFile copies a working file over a disk image either completely or
 * not at all. Each test starts from a source holding "new image", saves it, and then looks at the
 * target, at its folder for leftovers and at the reported problem. The failure that needs missing
 * permissions is produced in a forked child, which reports back by its exit code.
 */
#include "platform/disk_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

void Put(const fs::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

class SaveImageFileTest : public testing::Test {
 protected:
  SaveImageFileTest() { Put(source_, "new image"); }

  testing_support::TempDirectory folder_;
  fs::path source_ = folder_ / "working.imd";
  std::string problem_;
};

TEST_F(SaveImageFileTest, MakesANewImageAndItsFolders) {
  const fs::path image = folder_ / "disks" / "more" / "a.imd";
  ASSERT_TRUE(platform::SaveImageFile(source_, image, problem_)) << problem_;
  EXPECT_EQ(Contents(image), "new image");
  // A single entry means that no temporary file stayed beside the image.
  EXPECT_EQ(std::distance(fs::directory_iterator(image.parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(SaveImageFileTest, ReplacesAnImageKeepingItsPermissions) {
  const fs::path image = folder_ / "a.imd";
  // Longer than the new contents, so an overwrite that did not shorten the file would leave a
  // visible tail.
  Put(image, "old image, longer than the new one");
  fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(platform::SaveImageFile(source_, image, problem_)) << problem_;
  EXPECT_EQ(Contents(image), "new image");
  EXPECT_EQ(fs::status(image).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Contents(source_), "new image");
}

TEST_F(SaveImageFileTest, AFailureLeavesTheOldImageAndNoTemporaryFile) {
  const fs::path disks = folder_ / "disks";
  const fs::path image = disks / "a.imd";
  fs::create_directory(disks);
  Put(image, "old image");
  // A folder nobody but its owner may write; as root, run as another user.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(disks.c_str(), 0755), 0);
  // The image itself is writable by anyone, so the refusal must come from its folder, where no new
  // file can be made.
  ASSERT_EQ(::chmod(image.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(source_.c_str(), 0644), 0);
  // A separate process, because root cannot be regained after setuid and the parent still needs
  // its rights to check and clean up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit code 0 means saved, 1 the expected "cannot write", 4 another message and 3 a failed
    // preparation. An ordinary user owns the folder, so write permission is removed instead; the
    // parent puts it back.
    if (::geteuid() == 0) {
      if (::setuid(65534) != 0) ::_exit(3);
    } else if (::chmod(disks.c_str(), 0555) != 0) {
      ::_exit(3);
    }
    std::string problem;
    const bool saved = platform::SaveImageFile(source_, image, problem);
    ::_exit(saved ? 0 : problem.find("cannot write") != std::string::npos ? 1 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(disks.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Contents(image), "old image");
  EXPECT_EQ(std::distance(fs::directory_iterator(disks), fs::directory_iterator()), 1);
}

TEST_F(SaveImageFileTest, AFolderThatCannotBeMadeIsAFailure) {
  Put(folder_ / "file", "in the way");
  // A plain file stands where the parent folder should be, so no folder can be made there.
  EXPECT_FALSE(platform::SaveImageFile(source_, folder_ / "file" / "a.imd", problem_));
  EXPECT_NE(problem_.find("cannot make the folder"), std::string::npos) << problem_;
  // A missing source must fail without leaving an empty target.
  EXPECT_FALSE(platform::SaveImageFile(folder_ / "missing", folder_ / "a.imd", problem_));
  EXPECT_FALSE(fs::exists(folder_ / "a.imd"));
}

}  // namespace
