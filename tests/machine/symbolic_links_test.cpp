#include "machine/symbolic_links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// A descriptor's link names its file while the file has a name; of a file
// that has been removed its text ("NAME (deleted)") is no name at all.
TEST(SymbolicLinksTest, ADescriptorsLinkLeadsToItsFileOnlyWhileTheFileHasAName) {
  const testing_support::TempDirectory folder;
  const fs::path file = fs::canonical(folder.path()) / "disk.imd";
  std::ofstream(file) << "x";
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const std::string number = std::to_string(descriptor);
  for (const std::string& link : {"/proc/self/fd/" + number, "/dev/fd/" + number}) {
    SCOPED_TRACE(link);
    std::string problem;
    EXPECT_EQ(machine::FinalName(link, problem), file) << problem;
  }
  fs::remove(file);
  for (const std::string& link : {"/proc/self/fd/" + number, "/dev/fd/" + number}) {
    SCOPED_TRACE(link);
    std::string problem;
    EXPECT_EQ(machine::FinalName(link, problem), std::nullopt);
    EXPECT_EQ(problem, link + " leads to a file that has been removed");
  }
  ::close(descriptor);
  EXPECT_FALSE(fs::exists(file.string() + " (deleted)"));
}

// As far as the kernel follows links and no further: a chain of 40 leads
// to its file, one of 41 is refused, as an open through them is.
TEST(SymbolicLinksTest, AChainIsFollowedAsFarAsTheKernelFollowsIt) {
  const testing_support::TempDirectory folder;
  const fs::path file = folder / "disk.imd";
  std::ofstream(file) << "x";
  fs::path last = file;
  for (int length = 1; length <= 41; ++length) {
    const fs::path link = folder / ("link" + std::to_string(length));
    fs::create_symlink(last.filename(), link);
    last = link;
    if (length < 39) continue;
    SCOPED_TRACE(length);
    std::string problem;
    const int opened = ::open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened >= 0) ::close(opened);
    EXPECT_EQ(opened >= 0, length <= 40);
    if (length <= 40) {
      EXPECT_EQ(machine::FinalName(link.string(), problem), file) << problem;
    } else {
      EXPECT_EQ(machine::FinalName(link.string(), problem), std::nullopt);
      EXPECT_EQ(problem, link.string() + " is a loop or a chain of symbolic links too long to follow");
    }
  }
}

// The kernel's rule under fs.protected_symlinks, given as on or off whatever
// this machine's setting: in a sticky folder that everyone may write, a link
// is followed only by its owner or when it belongs to the folder's owner.
TEST(SymbolicLinksTest, ProtectedLinksAreFollowedOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  constexpr uid_t kOther = 65534;
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool protect;
    bool followed;
  } cases[] = {
      {"another's link in a shared folder", 01777, 0, kOther, true, false},
      {"the same, the setting off", 01777, 0, kOther, false, true},
      {"another's link in a folder not sticky", 0777, 0, kOther, true, true},
      {"another's link in a sticky folder not everyone may write", 01775, 0, kOther, true, true},
      {"the user's own link in a shared folder", 01777, kOther, 0, true, true},
      {"the folder owner's link in a shared folder", 01777, kOther, kOther, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::TempDirectory folder;
    const fs::path shared = folder / "shared";
    fs::create_directory(shared);
    std::ofstream(folder / "disk.imd") << "x";
    fs::create_symlink(folder / "disk.imd", shared / "link");
    ASSERT_EQ(::lchown((shared / "link").c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    std::string problem;
    const auto final_name = machine::FinalName((shared / "link").string(), problem, c.protect);
    if (c.followed) {
      EXPECT_EQ(final_name, folder / "disk.imd") << problem;
    } else {
      EXPECT_EQ(final_name, std::nullopt);
      EXPECT_EQ(problem, (shared / "link").string() +
                             " is a symbolic link of another user in the shared folder " +
                             shared.string() + ", which the system does not follow");
    }
  }
}

}  // namespace
