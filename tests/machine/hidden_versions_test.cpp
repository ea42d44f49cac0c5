#include "machine/hidden_versions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "machine/file_place.h"
#include "machine/file_replacement.h"
#include "support/replaced_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Begin;
using testing_support::ChildRun;
using testing_support::Commit;
using testing_support::Content;
using testing_support::InChild;
using testing_support::kNobody;
using testing_support::Names;
using testing_support::Store;

class HiddenVersionsTest : public testing::Test {
 protected:
  testing_support::TempDirectory folder;
};

// What RemoveLeftVersions said on standard error for the file `target`.
std::string RemoveLeftVersionsOf(const fs::path& target) {
  std::string problem;
  std::optional<machine::FilePlace> place = machine::FilePlace::Find(target.string(), problem);
  EXPECT_TRUE(place) << problem;
  testing::internal::CaptureStderr();
  if (place) machine::RemoveLeftVersions(*place, testing_support::BeginsAsATestVersion);
  return testing::internal::GetCapturedStderr();
}

// The exact line expected for one removed file. It ends in a line end, so the lines for several
// files can be joined with +.
std::string Removed(const fs::path& hidden, const fs::path& target) {
  return "floptrax: removed " + hidden.string() + ", a new version of " + target.string() +
         " that a run broken off left behind\n";
}

struct LeftCase {
  const char* what;
  // Becomes the test's name in the suite, while `name` is the planted file.
  const char* name;  // beside DISK.IMD
  std::function<void(const fs::path&)> make;
  bool removed;
};

void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.what; }

void Regular(const fs::path& file) { Store(file, testing_support::kVersionContent); }

// A file of the user's own, which no run wrote.
void Users(const fs::path& file) { Store(file, "my own notes"); }

const LeftCase kLeftCases[] = {
    {"AVersionOfTheDisk", ".DISK.IMD.floptrax-a1B2c9", Regular, true},
    {"AnEmptyVersion", ".DISK.IMD.floptrax-Zz0000", [](const fs::path& f) { Store(f, ""); }, true},
    {"AUsersFileOfThatName", ".DISK.IMD.floptrax-mynote", Users, false},
    {"AUsersFileBackup", ".DISK.IMD.backup", Users, false},
    {"AUsersFileMynote", ".DISK.IMD.mynote", Users, false},
    {"TheEarlierForm", ".DISK.IMD.a1B2c9", Regular, false},
    {"FiveLetters", ".DISK.IMD.floptrax-a1B2c", Regular, false},
    {"SevenLetters", ".DISK.IMD.floptrax-a1B2c9d", Regular, false},
    {"NotALetter", ".DISK.IMD.floptrax-a1-2c9", Regular, false},
    {"NotHidden", "DISK.IMD.floptrax-a1B2c9", Regular, false},
    {"OfAnotherFile", ".DISK.IMG.floptrax-a1B2c9", Regular, false},
    {"WithAnotherName",
     ".DISK.IMD.floptrax-x1B2c9",
     [](const fs::path& f) {
       Regular(f);
       ASSERT_EQ(::link(f.c_str(), (f.parent_path() / "KEPT").c_str()), 0);
     },
     false},
    {"ALink",
     ".DISK.IMD.floptrax-y1B2c9",
     [](const fs::path& f) {
       Regular(f.parent_path() / "KEPT");
       fs::create_symlink("KEPT", f);
     },
     false},
    {"AFolder", ".DISK.IMD.floptrax-z1B2c9", [](const fs::path& f) { fs::create_directory(f); },
     false},
    {"AFifo", ".DISK.IMD.floptrax-f1B2c9",
     [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
};

class LeftVersionTest : public HiddenVersionsTest, public testing::WithParamInterface<LeftCase> {};

// Only what a replacement makes, known by its name and its first bytes, is
// taken away; a file of the user's is never named.
TEST_P(LeftVersionTest, OnlyAHiddenVersionOfTheFileItselfIsRemoved) {
  const LeftCase& c = GetParam();
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  const fs::path left = folder / c.name;
  // An ASSERT that fails inside `make` returns only from that function; the wrapper makes it end
  // the test too.
  ASSERT_NO_FATAL_FAILURE(c.make(left));
  // Taken after `make`, so that KEPT, which two of the cases add, is expected to stay as well.
  const std::set<std::string> before = Names(folder.path());
  const std::string said = RemoveLeftVersionsOf(target);
  std::set<std::string> after = before;
  if (c.removed) after.erase(c.name);
  EXPECT_EQ(Names(folder.path()), after);
  EXPECT_EQ(said, c.removed ? Removed(left, target) : "");
  EXPECT_EQ(Content(target), "the disk");
}

INSTANTIATE_TEST_SUITE_P(Names, LeftVersionTest, testing::ValuesIn(kLeftCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(HiddenVersionsTest, EveryLeftVersionIsRemovedAlsoOfTheLongestName) {
  const fs::path target = folder / std::string(255, 'n');
  Store(target, "the disk");
  const std::string prefix = "." + std::string(255 - 17, 'n') + ".floptrax-";
  const fs::path one = folder / (prefix + "abcdef"), two = folder / (prefix + "ABC789");
  Regular(one);
  Regular(two);
  const std::string said = RemoveLeftVersionsOf(target);
  EXPECT_TRUE(said == Removed(one, target) + Removed(two, target) ||
              said == Removed(two, target) + Removed(one, target))
      << said;
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{target.filename().string()});
}

// A version a run still writes is locked by it; its folder may not be
// written by the run that finds it: both stay, and the second is reported.
TEST_F(HiddenVersionsTest, AVersionARunStillHoldsIsLeftAndOneThatCannotBeRemovedIsReported) {
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  const fs::path held = folder / ".DISK.IMD.floptrax-hE1d00";
  machine::FileReplacement writing;
  Begin(writing, folder / "OTHER.IMD", "");  // a replacement of another file is no matter
  Regular(held);
  const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(RemoveLeftVersionsOf(target), "");
  EXPECT_TRUE(fs::exists(held));
  ::close(holder);

  // As another user when root, whom the folder's mode binds.
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
  if (root) {
    ASSERT_EQ(::chown(folder.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(held.c_str(), kNobody, kNobody), 0);
  }
  const ChildRun run = InChild(root ? std::optional<uid_t>(kNobody) : std::nullopt, false, [&] {
    std::printf("%s", RemoveLeftVersionsOf(target).c_str());
  });
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(run.report, "floptrax: cannot remove " + held.string() + ", a new version of " +
                            target.string() +
                            " that a run broken off left behind: Permission denied\n");
  EXPECT_TRUE(fs::exists(held));
}

// A version replacing another user's file has that user for its owner, and
// root, who may replace that file, removes it as any other.
TEST_F(HiddenVersionsTest, AnotherUsersVersionIsRemovedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const fs::path target = folder / "DISK.IMD";
  Store(target, "the disk");
  ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
  const fs::path theirs = folder / ".DISK.IMD.floptrax-n0b0dy";
  Regular(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(RemoveLeftVersionsOf(target), Removed(theirs, target));
  EXPECT_FALSE(fs::exists(theirs));
}

// A replacement under way is not taken for a left version by another one,
// whichever way its new file is made; the versions a killed run left are.
TEST_F(HiddenVersionsTest, BeginRemovesLeftVersionsButNotOneUnderWay) {
  const fs::path target = folder / "IMAGE.ATR";
  Store(target, "old");
  const fs::path left = folder / ".IMAGE.ATR.floptrax-L3ft00";
  Regular(left);
  machine::FileReplacement first;
  testing::internal::CaptureStderr();
  Begin(first, target, "first");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Removed(left, target));
  machine::FileReplacement second;
  testing::internal::CaptureStderr();
  Begin(second, target, "second");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  Commit(first);
  Commit(second);
  EXPECT_EQ(Content(target), "second");
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"IMAGE.ATR"});
}

}  // namespace
