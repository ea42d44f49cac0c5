// The folders of gw's files: made private and marked, removed whole, and
// those killed runs left cleared away only where they are provably a run's.
#include "diskette/greaseweazle_work_folder.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder of the test's own, so that making and clearing work folders cannot
// touch those of real runs. TMPDIR belongs to the whole process, so it is put back afterwards.
class GwWorkFolderTest : public testing::Test {
 protected:
  GwWorkFolderTest() {
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may make the pointer from getenv invalid. The optional keeps an
    // unset TMPDIR apart from an empty one.
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
  }
  ~GwWorkFolderTest() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Sorted, since a directory is listed in no fixed order. Capitals come before small letters, so
  // "Theirs" stands before "a.b-cd" in the expected list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::TempDirectory folder_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(GwWorkFolderTest, IsPrivateMarkedAndLockedAndGoesWhole) {
  diskette::GwWorkFolder work;
  std::string problem;
  ASSERT_TRUE(work.Make(problem)) << problem;
  // The folder's own path is found through a file in it.
  const fs::path made = fs::path(work.File(diskette::GwWorkFolder::kDiskImage)).parent_path();
  EXPECT_EQ(made.parent_path(), folder_.path());
  EXPECT_TRUE(made.filename().string().starts_with("floptrax-gw-"));
  // Exactly 0700: the owner may do everything, group and others nothing.
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_regular_file(made / ".floptrax-gw"));
  // A flock belongs to the opened file, not to the process, so a second open of the folder meets
  // the lock work holds. LOCK_NB makes that an error at once instead of an endless wait.
  const int other = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  // A run that is alive keeps its folder from the clearing.
  diskette::ClearAwayKilledRunsFolders();
  EXPECT_TRUE(fs::exists(made));
  // With files in it, the folder can no longer be removed as an empty one.
  std::ofstream(work.File(diskette::GwWorkFolder::kDiskImage)) << "disk";
  std::ofstream(work.File(diskette::GwWorkFolder::kDiskdefs)) << "defs";
  work.Remove();
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(GwWorkFolderTest, TakesOnlyWhatIsProvablyAKilledRunsFolder) {
  const fs::path base = folder_.path();
  const auto make = [&](const std::string& name, std::vector<std::string> files) {
    fs::create_directory(base / name);
    for (const std::string& file : files) std::ofstream(base / name / file) << "x";
  };
  // This one and Bare00 are the two that must go: the right prefix, six letters or digits after
  // it, the mark, and no file but a run's own. Each folder made after them misses one of these
  // conditions, such as the mark, or a seventh character too many.
  make("floptrax-gw-Killed", {".floptrax-gw", "disk.imd", "floppy.imd", "track.imd", "atari.diskdefs"});
  make("floptrax-gw-Bare00", {".floptrax-gw"});
  make("floptrax-gw-NoMark", {"disk.imd"});
  make("floptrax-gw-Theirs", {".floptrax-gw", "notes.txt"});
  make("floptrax-gw-toolong", {".floptrax-gw"});
  make("floptrax-gw-a.b-cd", {".floptrax-gw"});
  make("other-gw-Killed", {".floptrax-gw"});
  fs::create_directory(base / "target");
  std::ofstream(base / "target" / ".floptrax-gw") << "x";
  // The link's name fits and its target is marked, but a link is not a run's folder and must not
  // be followed.
  fs::create_directory_symlink(base / "target", base / "floptrax-gw-Linked");
  // A folder a living run holds.
  make("floptrax-gw-Living", {".floptrax-gw"});
  const int living = ::open((base / "floptrax-gw-Living").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Stands in for the living run. The descriptor has to stay open during the clearing, as closing
  // it gives up the lock.
  ASSERT_EQ(::flock(living, LOCK_EX | LOCK_NB), 0);

  diskette::ClearAwayKilledRunsFolders();
  ::close(living);
  EXPECT_EQ(Names(), (std::vector<std::string>{"floptrax-gw-Linked", "floptrax-gw-Living",
                                               "floptrax-gw-NoMark", "floptrax-gw-Theirs",
                                               "floptrax-gw-a.b-cd", "floptrax-gw-toolong",
                                               "other-gw-Killed", "target"}));
  EXPECT_TRUE(fs::exists(base / "floptrax-gw-Theirs" / "notes.txt"));
  // One unknown file saves the whole folder, so the mark may not be deleted before all the names
  // have been looked at.
  EXPECT_TRUE(fs::exists(base / "floptrax-gw-Theirs" / ".floptrax-gw"));
  EXPECT_TRUE(fs::exists(base / "target" / ".floptrax-gw"));
}

}  // namespace
