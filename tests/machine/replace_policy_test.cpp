/*
 * Each test sets up an obstacle, asks for a replacement and checks both the reason given and that
 * nothing in the folder changed. Permission checks mean little to root, so those cases run in a
 * child process that has become another user, and the parent inspects the folder afterwards. Some
 * tests go through a replacement's beginning or the whole of it; those about missing folders look
 * up a `FilePlace` and pass it to `CheckReplaceable`, which decides without creating anything.
 */
#include "machine/replace_policy.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "machine/dos_files.h"
#include "machine/file_place.h"
#include "machine/file_replacement.h"
#include "support/file_flags.h"
#include "support/replaced_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::ChildRun;
using testing_support::Content;
using testing_support::FileFlags;
using testing_support::InChild;
using testing_support::kNobody;
using testing_support::Names;
using testing_support::ReplaceAndTell;
using testing_support::Store;

class ReplacePolicyTest : public testing::Test {
 protected:
  testing_support::TempDirectory folder;
};

TEST_F(ReplacePolicyTest, AFileThatMayNotBeWrittenIsNotReplaced) {
  const fs::path target = folder / "LOCKED.ATR";
  Store(target, "locked");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Root may write anything: the refusal is only seen by another user, who
  // may write the folder but not the file.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  // The block runs in a child: exit code 2 means it could not change its user, 3 that the
  // replacement was begun after all. The group is changed before the user, since giving up root
  // first would take away the right to change it. `_Exit` runs no destructors, so the child leaves
  // the parent's folder alone.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        machine::FileReplacement replacement;
        std::string problem;
        const bool refused = testing_support::BeginFor(replacement, target, problem) == kNoFile;
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(refused ? 0 : 3);
      },
      testing::ExitedWithCode(0), "LOCKED.ATR may not be written");
  // The locked file is still the sole entry, so the attempt left no temporary file.
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"LOCKED.ATR"});
}

struct RefusalCase {
  const char* what;
  // Makes the file IMAGE.ATR, in the folder it names, and what keeps it from
  // being replaced; FALSE, with `skip`, where this machine cannot.
  std::function<bool(const fs::path& folder, FileFlags& flags, std::string& skip)> make;
  // The user the child acts as. Just the sticky folder case sets it, because there the refusal
  // depends on who asks; the immutable and append-only flags bind root as well.
  std::optional<uid_t> user;
  std::string problem;  // <folder>: the folder the case made
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class RefusalTest : public ReplacePolicyTest, public testing::WithParamInterface<RefusalCase> {};

// Refused up front, before anything is made: the kernel would refuse the
// rename only at the end.
TEST_P(RefusalTest, ComesAtTheBeginAndMakesNothing) {
  const RefusalCase& c = GetParam();
  // A folder of its own below the fixture's, so a case can change flags and mode there without
  // touching the outer one.
  const fs::path images = folder / "images";
  fs::create_directory(images);
  // The file has to exist before `make` runs: an immutable folder would not take it, and an
  // immutable file could not be filled.
  Store(images / "IMAGE.ATR", "old");
  FileFlags flags;
  std::string skip;
  if (!c.make(images, flags, skip)) GTEST_SKIP() << skip;
  const std::set<std::string> before = Names(images);
  // Another user needs search permission on the outer folder to reach `images` at all; without it
  // the refusal would have a different cause.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const ChildRun run = InChild(c.user, false, [&] {
    std::printf("%s", ReplaceAndTell(images / "IMAGE.ATR", "new").c_str());
  });
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  std::string problem = c.problem;
  // Replaces each mark, eight characters long, until none is found; the sticky folder text has
  // two. The search starts from the beginning each time, so the path put in must not contain the
  // mark itself.
  for (std::size_t at; (at = problem.find("<folder>")) != std::string::npos;) {
    problem.replace(at, 8, images.string());
  }
  EXPECT_EQ(run.report, "refused: " + problem);
  EXPECT_EQ(run.errors, "");
  // The names are compared with those taken after `make`, so a leftover temporary file would show
  // up.
  EXPECT_EQ(Names(images), before);
  EXPECT_EQ(Content(images / "IMAGE.ATR"), "old");
}

// An append-only folder is refused here because putting a new file over IMAGE.ATR removes the old
// entry, which such a folder forbids although it accepts new names.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalTest,
    testing::Values(
        RefusalCase{"an immutable file",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder / "IMAGE.ATR", FS_IMMUTABLE_FL, skip);
                    },
                    std::nullopt, "<folder>/IMAGE.ATR is immutable"},
        RefusalCase{"an append-only file",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder / "IMAGE.ATR", FS_APPEND_FL, skip);
                    },
                    std::nullopt, "<folder>/IMAGE.ATR is append-only"},
        RefusalCase{"an immutable folder",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder, FS_IMMUTABLE_FL, skip);
                    },
                    std::nullopt, "the folder <folder> is immutable"},
        RefusalCase{"an append-only folder",
                    [](const fs::path& folder, FileFlags& flags, std::string& skip) {
                      return flags.Set(folder, FS_APPEND_FL, skip);
                    },
                    std::nullopt, "the folder <folder> is append-only"},
        RefusalCase{"another user's file in a sticky folder",
                    [](const fs::path& folder, FileFlags&, std::string&) {
                      // Writable by everyone: only the sticky folder refuses.
                      return ::chmod(folder.c_str(), 01777) == 0 &&
                             ::chmod((folder / "IMAGE.ATR").c_str(), 0666) == 0;
                    },
                    kNobody,
                    "<folder>/IMAGE.ATR belongs to another user, and in the sticky folder <folder> only "
                    "its owner may replace it"}),
    [](const auto& info) {
      std::string name;
      // Test names may not contain blanks, hyphens or apostrophes, so these are left out: "an
      // append-only file" becomes anappendonlyfile. The cast is needed because `isalnum` is
      // undefined for negative char values.
      for (const char* letter = info.param.what; *letter != '\0'; ++letter) {
        if (std::isalnum(static_cast<unsigned char>(*letter))) name += *letter;
      }
      return name;
    });

// A missing folder is made inside the nearest one that exists: an immutable
// one refuses that, an append-only one takes it.
TEST_F(ReplacePolicyTest, AFolderToBeMadeNeedsAFolderAboveThatTakesIt) {
  FileFlags flags;
  std::string skip;
  // Both folders are made before either flag is set.
  fs::create_directory(folder / "immutable");
  fs::create_directory(folder / "append-only");
  if (!flags.Set(folder / "immutable", FS_IMMUTABLE_FL, skip) ||
      !flags.Set(folder / "append-only", FS_APPEND_FL, skip)) {
    GTEST_SKIP() << skip;
  }
  std::string problem;
  // Finding the place succeeds although its folder `new` does not exist and cannot be made; the
  // refusal is left to `CheckReplaceable`.
  std::optional<machine::FilePlace> refused =
      machine::FilePlace::Find((folder / "immutable" / "new" / "drive-a.imd").string(), problem);
  ASSERT_TRUE(refused.has_value()) << problem;
  EXPECT_FALSE(machine::CheckReplaceable(*refused, problem));
  // The message names the existing folder that stands in the way, not the missing `new` below it.
  EXPECT_EQ(problem, "the folder " + (folder / "immutable").string() + " is immutable");

  std::optional<machine::FilePlace> taken =
      machine::FilePlace::Find((folder / "append-only" / "new" / "drive-a.imd").string(), problem);
  ASSERT_TRUE(taken.has_value()) << problem;
  EXPECT_TRUE(machine::CheckReplaceable(*taken, problem)) << problem;
  machine::FileReplacement replacement;
  // The place is moved into the replacement, so `taken` must not be used for its path afterwards.
  ASSERT_NE(replacement.BeginInPlace(std::move(*taken), problem), kNoFile) << problem;
  // Nothing was written in between: the commit of an empty file is enough to show that both the
  // folder and the file could be made.
  EXPECT_TRUE(replacement.Commit(problem, std::nullopt, true)) << problem;
  EXPECT_TRUE(fs::exists(folder / "append-only" / "new" / "drive-a.imd"));
}

// The folder a missing one is made in is the nearest that exists: for a name
// relative to the working folder, that folder itself when none of the name's
// folders exists.
struct MissingFolderCase {
  const char* what;
  const char* name;  // <folder>: the test's folder, also the working folder
  // The child is neither owner nor root, so the last digit counts: 5 lets it enter and list the
  // folder but create nothing, 7 allows that too.
  mode_t mode;       // of the test's folder
  const char* answer;
};

void PrintTo(const MissingFolderCase& c, std::ostream* os) { *os << c.what; }

class MissingFolderTest : public ReplacePolicyTest,
                          public testing::WithParamInterface<MissingFolderCase> {};

// Works on its own copy of `text`. A text without the mark, such as a/b/disk.imd, comes back
// unchanged and so stays relative.
std::string InFolder(std::string text, const fs::path& folder) {
  for (std::size_t at; (at = text.find("<folder>")) != std::string::npos;) {
    text.replace(at, 8, folder.string());
  }
  return text;
}

TEST_P(MissingFolderTest, NeedsTheNearestFolderThatExistsWritable) {
  const MissingFolderCase& c = GetParam();
  ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
  // Name and answer are made ready before the child starts. The child changes the working folder,
  // which leaves the parent's as it is, and its exit code tells what went wrong: 1 another answer,
  // 2 the change of user, 3 the working folder, 4 no place found.
  const std::string name = InFolder(c.name, folder.path());
  const std::string expected = InFolder(c.answer, folder.path());
  // Root may write anything: the refusal is only seen by another user.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        if (::chdir(folder.path().c_str()) != 0) std::_Exit(3);
        std::string problem;
        const std::optional<machine::FilePlace> place = machine::FilePlace::Find(name, problem);
        if (!place) std::_Exit(4);
        const std::string answer =
            machine::CheckReplaceable(*place, problem) ? "replaceable" : "refused: " + problem;
        std::fprintf(stderr, "%s\n", answer.c_str());
        std::_Exit(answer == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// For a/b/disk.imd neither a/b nor a exists, so the search ends at the working folder, reported as
// "."; a leading ./ gives the same. The whole path ends at the same folder but reports it by its
// full name. The last case differs from the first in the mode alone, which shows that the mode
// decides.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingFolderTest,
    testing::Values(
        MissingFolderCase{"RelativeInAnUnwritableFolder", "a/b/disk.imd", 0555,
                          "refused: the folder . may not be written: Permission denied"},
        MissingFolderCase{"FromTheWorkingFolderInAnUnwritableFolder", "./a/b/disk.imd", 0555,
                          "refused: the folder . may not be written: Permission denied"},
        MissingFolderCase{"WholeInAnUnwritableFolder", "<folder>/a/b/disk.imd", 0555,
                          "refused: the folder <folder> may not be written: Permission denied"},
        MissingFolderCase{"RelativeInAWritableFolder", "a/b/disk.imd", 0777, "replaceable"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
