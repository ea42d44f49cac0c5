// A run killed in the last moment of a save or a read, after the new
// version got its hidden name and before it took the disk's or the image's,
// or one that could not remove its new version: the hidden version it
// leaves is removed, and said so, by the next run on that disk or image,
// which then does its work as ever. Files of the user's beside it, named as
// versions were once (".NAME." and six letters) or even as they are now,
// stay and are never named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/disk_check.h"
#include "fscalls/call_log.h"
#include "support/imd_file.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

const e2e::DriveType& kType0 = e2e::kDriveTypes[0];

struct KillCase {
  const char* what;
  bool read;     // the read run's image, else the write run's disk
  bool earlier;  // an earlier file of that name is there
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.what; }

const KillCase kKills[] = {
    {"OverAnEarlierDisk", false, true},
    {"ANewDisk", false, false},
    {"OverAnEarlierImage", true, true},
    {"ANewImage", true, false},
};

const Bytes kEarlierImage = e2e::MakeImage(720, false);
const Bytes kUsersNote = {'m', 'i', 'n', 'e', '\n'};

class KilledAtTheName : public FileCallsTest,
                        public testing::WithParamInterface<std::tuple<KillCase, bool>> {
 protected:
  void SetUp() override {
    const KillCase& c = std::get<0>(GetParam());
    if (c.read || c.earlier) InsertWrittenDisk();
    if (c.read && c.earlier) e2e::WriteBytes(image_, kEarlierImage);
    if (!c.read) e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
    // Files of the user's own beside it, of names like those of versions.
    for (const auto& [name, content] : UsersFiles()) e2e::WriteBytes(place_ / name, content);
  }

  // Notes, and files of the kind that another program made, which only
  // their names, the current ones' as well, liken to versions.
  std::vector<std::pair<std::string, Bytes>> UsersFiles() const {
    const std::string hidden = "." + Target().filename().string() + ".";
    const std::string imd = "IMD 1.18: 05/01/2027 10:00:00\r\nmy disk\x1a";
    return {{hidden + "backup", kUsersNote},
            {hidden + "mynote", kUsersNote},
            {hidden + "saved1", kUsersNote},
            {hidden + "floptrax-mynote", kUsersNote},
            {hidden + "floptrax-imdisk", Bytes(imd.begin(), imd.end())},
            {hidden + "floptrax-sd0720", e2e::MakeImage(720, false)}};
  }

  std::vector<std::string> Arguments() const {
    return std::get<0>(GetParam()).read ? std::vector<std::string>{"-r", "BACK.ATR"}
                                        : std::vector<std::string>{"-n", "GAME.ATR"};
  }
  fs::path Target() const { return std::get<0>(GetParam()).read ? image_ : disk_path_; }
  // Its hidden versions in the folder.
  std::vector<std::string> Hidden() const {
    const std::string prefix = "." + Target().filename().string() + ".floptrax-";
    std::vector<std::string> hidden;
    for (const std::string& name : FolderContents()) {
      const auto users = UsersFiles();
      if (name.starts_with(prefix) && name.size() == prefix.size() + 6 &&
          std::none_of(users.begin(), users.end(),
                       [&](const auto& file) { return file.first == name; })) {
        hidden.push_back(name);
      }
    }
    return hidden;
  }

  const fs::path image_ = place_ / "BACK.ATR";
};

TEST_P(KilledAtTheName, TheNextRunRemovesTheVersionLeftAndSaysSo) {
  const auto& [c, tmpfile_refused] = GetParam();
  const fs::path target = Target();
  const Bytes before = c.earlier ? e2e::ReadBytes(target) : Bytes{};
  // Killed at whichever call was to give the new version the name.
  std::string rules = "renameat* " + target.string() + " 1 kill;linkat " + target.string() +
                      " 1 kill";
  if (tmpfile_refused) rules += ";" + kNoTmpfile;
  const e2e::Outcome killed = RunRecorded(Arguments(), rules);
  ASSERT_EQ(killed.exit_status, -1) << killed.output << killed.errors;
  EXPECT_EQ(fs::exists(target), c.earlier);
  if (c.earlier) {
    EXPECT_TRUE(e2e::ReadBytes(target) == before) << target << " changed";
  }
  // A new disk without O_TMPFILE is named straight from its unnamed file.
  const std::vector<std::string> left = Hidden();
  ASSERT_EQ(left.size(), !c.read && !c.earlier && !tmpfile_refused ? 0u : 1u)
      << testing::PrintToString(FolderContents());

  const e2e::Outcome next = RunRecorded(Arguments(), tmpfile_refused ? kNoTmpfile : "");
  // Named as the user named the file: the image by its name alone.
  const fs::path named = c.read ? fs::path("BACK.ATR") : target;
  std::string said;
  for (const std::string& name : left) {
    said += "floptrax: removed " + (named.parent_path() / name).string() + ", a new version of " +
            named.string() + " that a run broken off left behind\n";
  }
  if (!c.read && !c.earlier) said += "floptrax: made the disk file ~/drive-a.imd (drive A:)\n";
  if (c.read && c.earlier) {
    said += "floptrax: the earlier BACK.ATR was replaced by the image of the disk; -r reads a disk "
            "into the file, and without -r the file is written to the disk\n";
  }
  EXPECT_EQ(next.errors, said);
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_EQ(Hidden(), std::vector<std::string>{});
  for (const auto& [name, content] : UsersFiles()) {
    EXPECT_TRUE(fs::exists(place_ / name) && e2e::ReadBytes(place_ / name) == content)
        << name << " of the user's was touched";
  }
  if (c.read) {
    EXPECT_TRUE(e2e::ReadBytes(image_) == e2e::MakeImage(720, true)) << "the image is not the disk's";
  } else {
    const auto saved = testing_support::ReadImdFile(disk_path_);
    ASSERT_TRUE(saved.has_value()) << "the disk is not a whole ImageDisk file";
    EXPECT_EQ(e2e::CheckDisk(*saved, kType0, e2e::SectorContents), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, KilledAtTheName, testing::Combine(testing::ValuesIn(kKills), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<KillCase, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "_TmpfileRefused" : "");
    });

// The folder made append-only before the rename, as can happen mid-run:
// the rename is refused, and so is the removal of the new version; the run
// says both, and the next one removes it.
class UnremovableVersion : public FileCallsTest, public testing::WithParamInterface<bool> {};

TEST_P(UnremovableVersion, IsReportedAndRemovedByTheNextRun) {
  InsertWrittenDisk();
  const Bytes before = e2e::ReadBytes(disk_path_);
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
  std::string rules = "renameat " + disk_path_.string() + " 1 fail EPERM;unlinkat " +
                      place_.string() + "/.drive-a.imd.* 1 fail EPERM";
  if (GetParam()) rules += ";" + kNoTmpfile;
  const e2e::Outcome failed = RunRecorded({"-n", "GAME.ATR"}, rules);
  const std::vector<Call> calls = Calls();
  const auto refused = FindCall(calls, [](const Call& call) {
    return call.name == "unlinkat" && call.Field("injected") == "fail EPERM";
  });
  ASSERT_TRUE(refused) << "the new version was not removed:\n" << Listing(calls);
  const std::string hidden = calls[*refused].Field("path");
  const std::string disk = disk_path_.string();
  EXPECT_EQ(failed.errors, "floptrax: cannot remove " + hidden + ", the unfinished new version of " +
                               disk + ": Operation not permitted\n"
                               "floptrax: the changes to " + disk + " were not saved: cannot "
                               "replace " + disk + ": Operation not permitted\n");
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_TRUE(e2e::ReadBytes(disk_path_) == before) << "the disk changed";
  ASSERT_TRUE(fs::exists(hidden));

  const e2e::Outcome next = RunRecorded({"-n", "GAME.ATR"}, "");
  EXPECT_EQ(next.errors, "floptrax: removed " + hidden + ", a new version of " + disk +
                             " that a run broken off left behind\n");
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_FALSE(fs::exists(hidden));
}

INSTANTIATE_TEST_SUITE_P(BothWays, UnremovableVersion, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TmpfileRefused" : "Tmpfile");
                         });

// A read run into an earlier BACK.ATR killed as its new version was to take
// the name: the one version it left.
class VersionLeft : public FileCallsTest {
 protected:
  void SetUp() override {
    InsertWrittenDisk();
    e2e::WriteBytes(image_, kEarlierImage);
    const std::string kill = "renameat* " + image_.string() + " 1 kill;linkat " +
                             image_.string() + " 1 kill";
    ASSERT_EQ(RunRecorded({"-r", "BACK.ATR"}, kill).exit_status, -1);
    std::vector<std::string> left;
    for (const std::string& name : FolderContents()) {
      if (name.starts_with(".BACK.ATR.floptrax-")) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << testing::PrintToString(FolderContents());
    left_ = left[0];
  }

  const fs::path image_ = place_ / "BACK.ATR";
  std::string left_;
};

// On a file system without locks a version left cannot be told from one a
// run still writes: it is named and left, never removed; the run itself
// goes on and replaces the image.
TEST_F(VersionLeft, ThatCannotBeLockedIsNamedAndLeft) {
  const e2e::Outcome next = RunRecorded(
      {"-r", "BACK.ATR"}, "flock " + place_.string() + "/.BACK.ATR.floptrax-* * fail ENOLCK");
  EXPECT_NE(next.errors.find("floptrax: " + left_ + " is left as it is: it may be a new version "
                             "of BACK.ATR that a run broken off left behind, but it cannot be "
                             "locked to tell that no run is still writing it: No locks "
                             "available\n"),
            std::string::npos)
      << next.errors;
  EXPECT_EQ(next.errors.find("removed"), std::string::npos) << next.errors;
  EXPECT_EQ(next.exit_status, 0) << next.output << next.errors;
  EXPECT_TRUE(fs::exists(place_ / left_));
  EXPECT_TRUE(e2e::ReadBytes(image_) == e2e::MakeImage(720, true)) << "the image is not the disk's";
}

// A file put in a version's place between its look and its lock is not
// the version looked at: it stays, and nothing is said of it.
TEST_F(VersionLeft, WhoseNameAFileTookAtTheLockStays) {
  const fs::path version = place_ / left_;
  const fs::path users = place_ / "mine.txt";
  e2e::WriteBytes(users, kUsersNote);

  const e2e::Outcome next = RunRecorded(
      {"-r", "BACK.ATR"}, "flock " + version.string() + " 1 rename " + users.string() + " " +
                              version.string());
  EXPECT_EQ(next.errors.find("removed"), std::string::npos) << next.errors;
  EXPECT_EQ(next.exit_status, 0) << next.output << next.errors;
  ASSERT_TRUE(fs::exists(version)) << "the file of the user's put there was removed";
  EXPECT_TRUE(e2e::ReadBytes(version) == kUsersNote);
}

}  // namespace
}  // namespace fscalls
