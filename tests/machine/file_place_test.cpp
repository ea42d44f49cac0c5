// The place of a file whose folder is missing: the folders made at the save,
// one made meanwhile by someone else used as it is, but never a link or a
// file put in its place; and a missing folder that cannot be made because
// the folder above it may not be written.
#include "machine/file_place.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "machine/replace_policy.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// Serves as both user and group id: chown and the setres calls below take the same number for
// each.
constexpr uid_t kNobody = 65534;

// What each case's title says is also its test name once everything but letters and digits is
// dropped, so two titles must still differ after that.
struct MeanwhileCase {
  const char* what;
  // Runs between Find and MakeFolder. It gets the path that was missing at Find, and an existing
  // empty folder a link can point at.
  std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
  bool used;
};

void PrintTo(const MeanwhileCase& c, std::ostream* os) { *os << c.what; }

class FolderMadeMeanwhile : public testing::TestWithParam<MeanwhileCase> {};

// Two levels are missing, "new" and "deeper", and a case makes only the first. MakeFolder
// therefore has to enter what it finds at "new" and still make "deeper" inside it.
TEST_P(FolderMadeMeanwhile, IsUsedOnlyAsAFolder) {
  const testing_support::TempDirectory folder;
  const fs::path missing = folder / "new";
  fs::create_directory(folder / "elsewhere");
  std::string problem;
  std::optional<machine::FilePlace> place =
      machine::FilePlace::Find((missing / "deeper" / "disk.imd").string(), problem);
  ASSERT_TRUE(place) << problem;
  // A negative descriptor shows that Find saw no folder. If one were held already, what the case
  // makes next would not be tested.
  ASSERT_LT(place->folder(), 0);
  GetParam().make(missing, folder / "elsewhere");
  EXPECT_EQ(place->MakeFolder(problem), GetParam().used) << problem;
  if (GetParam().used) {
    // Compares the folder behind the held descriptor with the one the path names now, so a
    // descriptor left on the wrong level is caught.
    struct stat held {}, named{};
    ASSERT_EQ(::fstat(place->folder(), &held), 0);
    ASSERT_EQ(::stat((missing / "deeper").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
  } else {
    EXPECT_EQ(problem, missing.string() +
                           " was made meanwhile, but not as a folder (a symbolic link is not "
                           "followed)");
    EXPECT_TRUE(fs::is_empty(folder / "elsewhere")) << "a folder was made through the link";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderMadeMeanwhile,
    testing::Values(
        MeanwhileCase{"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); },
                      true},
        MeanwhileCase{"a folder of another user",
                      [](const fs::path& f, const fs::path&) {
                        // The mode is set apart from the creation because the umask cuts the mode
                        // of a new folder. Without root the chown is skipped, and the case is a
                        // folder of the same user, open to all.
                        fs::create_directory(f);
                        fs::permissions(f, fs::perms::all);
                        if (::geteuid() == 0 && ::chown(f.c_str(), kNobody, kNobody) != 0) {
                          ADD_FAILURE() << "cannot give the folder away";
                        }
                      },
                      true},
        MeanwhileCase{"a link to a folder",
                      [](const fs::path& f, const fs::path& elsewhere) {
                        fs::create_directory_symlink(elsewhere, f);
                      },
                      false},
        MeanwhileCase{"a file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; },
                      false}),
    [](const testing::TestParamInfo<MeanwhileCase>& info) {
      // Test names may not hold spaces, so "a link to a folder" becomes "alinktoafolder".
      std::string name;
      for (const char c : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

// The missing folders are made from the nearest one that exists, however far
// up: that one must be writable, for this user (root drops to nobody, since
// root may write any folder).
TEST(MissingFolderTest, BelowAFolderThatMayNotBeWrittenCannotBeMade) {
  const testing_support::TempDirectory folder;
  // Mode 0711 lets the child pass through to the folders below after it has become another user.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec);
  const fs::path locked = folder / "locked";
  const fs::path open = folder / "open";
  fs::create_directory(locked);
  fs::create_directory(open);
  // Mode 0511: nobody has the write bit, but everyone may pass, so the lookup of "a" finds it
  // missing instead of being refused itself.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(open.c_str(), kNobody, kNobody), 0);
  }
  // The body runs in a child process, so giving up root does not reach the other tests. Groups go
  // first and the user last, since the earlier calls need root. Exit codes tell the failures
  // apart: 3 for the drop, 4 for Find, 5 for the writable folder refused, 0 for nothing refused.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 ||
                                 ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
          std::_Exit(3);
        }
        std::string problem;
        for (const fs::path& top : {open, locked}) {
          const auto place = machine::FilePlace::Find((top / "a" / "b" / "disk.imd").string(), problem);
          if (!place) std::_Exit(4);
          if (!machine::CheckReplaceable(*place, problem)) {
            std::cerr << problem << std::endl;
            // The writable folder is tried first, so a check that refused every missing folder
            // would end with 5, not 1.
            std::_Exit(top == locked ? 1 : 5);
          }
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(1),
      "^the folder " + locked.string() + " may not be written: Permission denied\n$");
}

}  // namespace
