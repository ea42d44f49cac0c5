#include "machine/replace_policy.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "machine/dos_files.h"
#include "machine/file_place.h"
#include "machine/file_replacement.h"
#include "support/file_flags.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::FileFlags;

constexpr uid_t kNobody = 65534;

class ReplacePolicyTest : public testing::Test {
 protected:
  testing_support::TempDirectory folder;
};

// A missing folder is made inside the nearest one that exists: an immutable
// one refuses that, an append-only one takes it.
TEST_F(ReplacePolicyTest, AFolderToBeMadeNeedsAFolderAboveThatTakesIt) {
  FileFlags flags;
  std::string skip;
  fs::create_directory(folder / "immutable");
  fs::create_directory(folder / "append-only");
  if (!flags.Set(folder / "immutable", FS_IMMUTABLE_FL, skip) ||
      !flags.Set(folder / "append-only", FS_APPEND_FL, skip)) {
    GTEST_SKIP() << skip;
  }
  std::string problem;
  std::optional<machine::FilePlace> refused =
      machine::FilePlace::Find((folder / "immutable" / "new" / "drive-a.imd").string(), problem);
  ASSERT_TRUE(refused.has_value()) << problem;
  EXPECT_FALSE(machine::CheckReplaceable(*refused, problem));
  EXPECT_EQ(problem, "the folder " + (folder / "immutable").string() + " is immutable");

  std::optional<machine::FilePlace> taken =
      machine::FilePlace::Find((folder / "append-only" / "new" / "drive-a.imd").string(), problem);
  ASSERT_TRUE(taken.has_value()) << problem;
  EXPECT_TRUE(machine::CheckReplaceable(*taken, problem)) << problem;
  machine::FileReplacement replacement;
  ASSERT_NE(replacement.BeginInPlace(std::move(*taken), problem), kNoFile) << problem;
  EXPECT_TRUE(replacement.Commit(problem, std::nullopt, true)) << problem;
  EXPECT_TRUE(fs::exists(folder / "append-only" / "new" / "drive-a.imd"));
}

// The folder a missing one is made in is the nearest that exists: for a name
// relative to the working folder, that folder itself when none of the name's
// folders exists.
struct MissingFolderCase {
  const char* what;
  const char* name;  // <folder>: the test's folder, also the working folder
  mode_t mode;       // of the test's folder
  const char* answer;
};

void PrintTo(const MissingFolderCase& c, std::ostream* os) { *os << c.what; }

class MissingFolderTest : public ReplacePolicyTest,
                          public testing::WithParamInterface<MissingFolderCase> {};

std::string InFolder(std::string text, const fs::path& folder) {
  for (std::size_t at; (at = text.find("<folder>")) != std::string::npos;) {
    text.replace(at, 8, folder.string());
  }
  return text;
}

TEST_P(MissingFolderTest, NeedsTheNearestFolderThatExistsWritable) {
  const MissingFolderCase& c = GetParam();
  ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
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
