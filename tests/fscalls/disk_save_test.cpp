// The save of a disk file, call by call: the new file is flushed before it
// takes the disk's name and the folder after it, whichever way the new file
// is made; a flush or a close of the new file that fails ends the save with
// the earlier disk kept; a file someone put at the hidden name of the new
// file is never taken for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "e2e/disk_check.h"
#include "fscalls/call_log.h"
#include "support/imd_file.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

const e2e::DriveType& kType0 = e2e::kDriveTypes[0];


std::string Rules(bool tmpfile_refused, const std::string& rule = "") {
  if (!tmpfile_refused) return rule;
  return rule.empty() ? kNoTmpfile : kNoTmpfile + ";" + rule;
}

// The run writes GAME.ATR, an image in the full layout, onto a type 0 disk:
// the disk it saves differs from the one written before.
std::string AllTracksWritten() {
  return e2e::kBanner + e2e::SelectedType(kType0) + "Writing without verify: \"GAME.ATR\"\r\n" +
         e2e::Counter(40, 40) + "\r\n";
}
std::string Written() { return AllTracksWritten() + "\r\nsuccessfully wrote disk!\r\n"; }

std::string SavedDiskProblem(const fs::path& disk) {
  const auto saved = testing_support::ReadImdFile(disk);
  if (!saved) return disk.string() + " is not a whole ImageDisk file";
  return e2e::CheckDisk(*saved, kType0, e2e::SectorContents);
}

bool GivesAName(const Call& call) {
  return call.name == "renameat" || call.name == "renameat2" || call.name == "linkat";
}

struct SaveCase {
  const char* what;
  const char* disk;  // in the test's folder
  bool earlier_disk;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.what; }

const SaveCase kSaves[] = {
    {"over an earlier disk", "drive-a.imd", true},
    {"a new disk", "drive-a.imd", false},
    {"a new disk in a folder made for it", "disks/drive-a.imd", false},
};

// Each save both ways: with the new file made by O_TMPFILE where the file
// system takes it, and with O_TMPFILE refused.
class SaveOrder : public FileCallsTest,
                  public testing::WithParamInterface<std::tuple<SaveCase, bool>> {
 protected:
  void SetUp() override {
    const auto& [c, tmpfile_refused] = GetParam();
    disk_ = place_ / c.disk;
    if (c.earlier_disk) InsertWrittenDisk();
    e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
    const e2e::Outcome outcome =
        RunRecorded({"-n", "GAME.ATR"}, Rules(tmpfile_refused), {{"FLOPTRAX_DISK_A", disk_}});
    ASSERT_EQ(outcome.output, Written());
    const std::string shown =
        place_ == folder_.path() ? "~/" + std::string(c.disk) : disk_.string();
    ASSERT_EQ(outcome.errors,
              c.earlier_disk ? "" : "floptrax: made the disk file " + shown + " (drive A:)\n");
    ASSERT_EQ(outcome.exit_status, 0);
    ASSERT_EQ(SavedDiskProblem(disk_), "");
    calls_ = Calls();
    saved_ = IdentityOf(disk_);
    naming_ = FindCall(calls_, [&](const Call& call) {
      return GivesAName(call) && call.Field("path") == disk_.string() && call.Succeeded() &&
             call.Field("ino") == saved_;
    });
    ASSERT_TRUE(naming_) << "no call gave the saved disk its name:\n" << Listing(calls_);
  }

  fs::path disk_;
  std::vector<Call> calls_;
  std::string saved_;  // the saved disk as the log names it
  std::optional<std::size_t> naming_;  // the call that gave it the disk's name
};

TEST_P(SaveOrder, FlushesTheNewFileBeforeItTakesTheDisksName) {
  const auto flushed = FindCall(calls_, [&](const Call& call) {
    return call.name == "fsync" && call.Field("ino") == saved_ && call.Succeeded();
  });
  ASSERT_TRUE(flushed) << "the new file was never flushed:\n" << Listing(calls_);
  EXPECT_LT(*flushed, *naming_) << "flushed only after it took the name:\n" << Listing(calls_);
}

TEST_P(SaveOrder, FlushesTheFolderAfterTheNewFileTookTheDisksName) {
  const std::string folder = IdentityOf(disk_.parent_path());
  const auto flushed = FindCall(
      calls_,
      [&](const Call& call) {
        return call.name == "fsync" && call.Field("ino") == folder && call.Succeeded();
      },
      *naming_ + 1);
  EXPECT_TRUE(flushed) << "the folder was not flushed after the new name:\n" << Listing(calls_);
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, SaveOrder, testing::Combine(testing::ValuesIn(kSaves), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SaveCase, bool>>& info) {
      const SaveCase& c = std::get<0>(info.param);
      const std::string way = std::get<1>(info.param) ? "_TmpfileRefused" : "";
      return std::string(c.earlier_disk ? "OverAnEarlierDisk"
                         : c.disk == std::string("drive-a.imd") ? "NewDisk"
                                                                : "NewDiskInANewFolder") +
             way;
    });

// --- a save that fails --------------------------------------------------------

struct FailedSaveCase {
  const char* what;
  const char* call;  // the rule's call: the first of them on a file in the disk's folder
  const char* reason;  // after "... were not saved: "
};

void PrintTo(const FailedSaveCase& c, std::ostream* out) { *out << c.what; }

// The folder's own flush names the folder itself, no file in it.
const FailedSaveCase kFailedSaves[] = {
    {"the flush of the new file", "fsync", "cannot flush the new DISK: Input/output error"},
    {"the close of the new file", "close+fsynced", "cannot write the new DISK: Input/output error"},
};

class FailedSave : public FileCallsTest,
                   public testing::WithParamInterface<std::tuple<FailedSaveCase, bool>> {};

TEST_P(FailedSave, KeepsTheEarlierDiskAndSaysWhy) {
  const auto& [c, tmpfile_refused] = GetParam();
  InsertWrittenDisk();
  const Bytes before = e2e::ReadBytes(disk_path_);
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
  const std::string rule = std::string(c.call) + " " + place_.string() + "/* 1 fail EIO";
  const e2e::Outcome outcome = RunRecorded({"-n", "GAME.ATR"}, Rules(tmpfile_refused, rule));
  std::string reason = c.reason;
  reason.replace(reason.find("DISK"), 4, disk_path_.string());
  // The disk is saved before the run may say it succeeded: it never does.
  EXPECT_EQ(outcome.output, AllTracksWritten());
  EXPECT_EQ(outcome.errors, "floptrax: the changes to " + disk_path_.string() +
                                " were not saved: " + reason + "\n");
  EXPECT_EQ(outcome.exit_status, 1);
  const std::vector<Call> calls = Calls();
  const auto failed = [](const Call& call) { return call.Field("injected") == "fail EIO"; };
  EXPECT_TRUE(FindCall(calls, failed)) << "no call failed:\n" << Listing(calls);
  EXPECT_TRUE(e2e::ReadBytes(disk_path_) == before) << "the earlier disk changed";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "drive-a.imd"}));
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, FailedSave, testing::Combine(testing::ValuesIn(kFailedSaves), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<FailedSaveCase, bool>>& info) {
      const std::string call = std::get<0>(info.param).call;
      return std::string(call == "fsync" ? "Flush" : "Close") +
             (std::get<1>(info.param) ? "_TmpfileRefused" : "");
    });

// --- what the new file keeps ---------------------------------------------------

// The mode of the file it replaces cannot be given to the new one: the disk
// is saved all the same, with the mode it was made with (its owner's
// alone), and standard error says so.
TEST_F(FileCallsTest, AModeThatCannotBeKeptIsReported) {
  InsertWrittenDisk();
  ASSERT_EQ(::chmod(disk_path_.c_str(), 0644), 0);
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
  const e2e::Outcome outcome =
      RunRecorded({"-n", "GAME.ATR"}, "fchmod " + place_.string() + "/* 1 fail EPERM");
  EXPECT_EQ(outcome.output, Written());
  EXPECT_EQ(outcome.errors, "floptrax: the new " + disk_path_.string() +
                                " cannot be given the mode 0644 of the file it replaces: "
                                "Operation not permitted\n");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(fs::status(disk_path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(SavedDiskProblem(disk_path_), "");
}

// --- the hidden name of the new file ------------------------------------------

// Where the new file gets a hidden name of its own, a file made at that name
// just before the program makes it there is not opened in its place: the
// program makes another name, and the file stays as it was.
TEST_F(FileCallsTest, AFileMadeAtTheNewFilesHiddenNameIsNotTakenForIt) {
  InsertWrittenDisk();
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
  const e2e::Outcome outcome = RunRecorded(
      {"-n", "GAME.ATR"}, Rules(true, "open*+O_CREAT " + place_.string() + "/.* 1 plant"));
  EXPECT_EQ(outcome.output, Written());
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
  const std::vector<Call> calls = Calls();
  const auto planted =
      FindCall(calls, [](const Call& call) { return call.Field("injected") == "plant"; });
  ASSERT_TRUE(planted) << "no new file was made under a hidden name:\n" << Listing(calls);
  EXPECT_EQ(calls[*planted].Field("error"), "EEXIST");
  const fs::path planted_file = calls[*planted].Field("path");
  EXPECT_TRUE(e2e::ReadBytes(planted_file) == (Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd', '\n'}))
      << "the planted file was taken for the new one";
  EXPECT_EQ(SavedDiskProblem(disk_path_), "");
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{planted_file.filename().string(),
                                                        "GAME.ATR", "drive-a.imd"}));
}

}  // namespace
}  // namespace fscalls
