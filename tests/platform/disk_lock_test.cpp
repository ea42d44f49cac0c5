/*
 * Checks that platform::DiskLock lets one holder at a time use a disk, with its lock kept in a
 * private folder. The fixture names a folder that does not exist at first and collects the reason
 * for a refusal. Rivals are other lock objects in the same process or a forked child, and a lock
 * must become free through Release, destruction or the death of its holder.
 */
#include "platform/disk_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

class DiskLockTest : public testing::Test {
 protected:
  bool Take(platform::DiskLock& lock, const fs::path& disk = "/disks/a.imd") {
    // Drops the reason of an earlier refusal, so a message checked later belongs to the latest
    // attempt.
    problem_.clear();
    return lock.Take(private_folder_, disk, problem_);
  }

  testing_support::TempDirectory folder_;
  fs::path private_folder_ = folder_ / "private";
  std::string problem_;
};

TEST_F(DiskLockTest, OneHolderAtATimePerDisk) {
  platform::DiskLock first, second, other;
  ASSERT_TRUE(Take(first)) << problem_;
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(Take(second));
  EXPECT_FALSE(second.held());
  EXPECT_EQ(problem_, "/disks/a.imd is in use by another run of floptrax");
  EXPECT_TRUE(Take(other, "/disks/b.imd")) << problem_;
  first.Release();
  EXPECT_TRUE(Take(second)) << problem_;
}

TEST_F(DiskLockTest, LeavesNothingBehindWhenReleased) {
  {
    platform::DiskLock lock;
    ASSERT_TRUE(Take(lock)) << problem_;
    EXPECT_EQ(std::distance(fs::directory_iterator(private_folder_), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(fs::is_empty(private_folder_));
  EXPECT_EQ(fs::status(private_folder_).permissions(), fs::perms::owner_all);
}

TEST_F(DiskLockTest, TheLockOfAKilledHolderIsFreeAgain) {
  // The child sends a byte once it holds the lock, so the parent cannot try too early. If the
  // child fails, it exits and the parent's read returns 0 instead of 1.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::DiskLock lock;
    std::string problem;
    if (!lock.Take(private_folder_, "/disks/a.imd", problem)) ::_exit(3);
    ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  platform::DiskLock lock;
  EXPECT_FALSE(Take(lock));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL gave the child no chance to release anything, so whatever it left in the folder must
  // not count as a held lock.
  EXPECT_TRUE(Take(lock)) << problem_;
}

TEST_F(DiskLockTest, RefusesAFolderOthersMayEnter) {
  ASSERT_EQ(::mkdir(private_folder_.c_str(), 0755), 0);
  platform::DiskLock lock;
  EXPECT_FALSE(Take(lock));
  EXPECT_NE(problem_.find("not a private folder"), std::string::npos) << problem_;
  fs::remove(private_folder_);
  // A link to a folder is refused as well.
  fs::create_directory_symlink(folder_.path(), private_folder_);
  EXPECT_FALSE(Take(lock));
}

}  // namespace
