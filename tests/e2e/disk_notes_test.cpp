// What the program says on standard error of the disks themselves: which
// disk each drive holds (-d), a disk file made by the run, a disk file that
// does not exist when it is read, and a default disk whose home is missing.
#include <filesystem>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string FormatPrompt(const std::string& status, char key) {
  return "\r\nError formatting track (status=" + status +
         ")\r\non drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? " + key + "\r\n";
}

TEST_F(FloptraxTest, ANewDiskFileIsNamedOnceWhenItIsMade) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome first = Run({"-n", "GAME.ATR"});
  EXPECT_TRUE(first.output.ends_with("successfully wrote disk!\r\n")) << first.output;
  EXPECT_EQ(first.errors, "floptrax: made the disk file ~/drive-a.imd (drive A:)\n");
  const Outcome second = Run({"-n", "GAME.ATR"});
  EXPECT_TRUE(second.output.ends_with("successfully wrote disk!\r\n")) << second.output;
  EXPECT_EQ(second.errors, "");
}

// Said once, at the first error: retries and later tracks add nothing.
TEST_F(FloptraxTest, ReadingADiskFileThatDoesNotExistSaysSo) {
  const Outcome outcome = Run({"-r", "BACK.ATR"}, "RA");
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk file ~/drive-a.imd does not exist (a blank, unformatted disk)\n");
  EXPECT_TRUE(outcome.output.ends_with("\r\nerror reading track - aborting!\r\n")) << outcome.output;
  EXPECT_EQ(FolderContents(), std::vector<std::string>{});
}

// The note is of the type too large for the disk, not of a missing file.
TEST_F(FloptraxTest, AWrittenDiskReadWithErrorsGetsNoNoteOfAMissingFile) {
  InsertWrittenDisk();
  // Type 1 reads side 1, which the 180k disk does not have.
  const Outcome outcome = Run({"-r", "-f1", "BACK.ATR"}, "A");
  EXPECT_TRUE(outcome.output.ends_with("\r\nerror reading track - aborting!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk in drive A: is recorded on 40 cylinders and 1 side, less than type 1 reads; the "
            "types that read all of it: 0\n");
}

struct DisksCase {
  const char* what;
  std::map<std::string, std::string> settings;
  bool written_disk;
  std::string errors;  // what -d adds on standard error
};

void PrintTo(const DisksCase& c, std::ostream* os) { *os << c.what; }

class DebugNamesTheDisks : public FloptraxTest, public testing::WithParamInterface<DisksCase> {};

TEST_P(DebugNamesTheDisks, OnStandardError) {
  const DisksCase& c = GetParam();
  if (c.written_disk) InsertWrittenDisk();
  fs::create_directory(folder_ / "folder");
  const Outcome outcome = Run({"-d", "GAME.ATR"}, "", c.settings);
  // The image is missing: the run ends before any disk is used.
  EXPECT_TRUE(outcome.output.ends_with("file \"GAME.ATR\" does not exist!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugNamesTheDisks,
    testing::Values(
        DisksCase{"a disk file and one not made yet", {}, true,
                  "floptrax: drive A: holds the disk file ~/drive-a.imd\n"
                  "floptrax: drive B: holds the disk file ~/data/floptrax/drive-b.imd, not made yet "
                  "(a blank, unformatted disk)\n"},
        DisksCase{"no disk, no drive", {{"FLOPTRAX_DISK_A", ""}, {"FLOPTRAX_DRIVE_B", "none"}}, false,
                  "floptrax: drive A: has no disk\n"
                  "floptrax: drive B: is set to none\n"},
        DisksCase{"a path that cannot be a disk", {{"FLOPTRAX_DISK_B", "/dev/null"}}, false,
                  "floptrax: drive A: holds the disk file ~/drive-a.imd, not made yet "
                  "(a blank, unformatted disk)\n"
                  "floptrax: drive B: has no disk (/dev/null)\n"}));

// No folder is made where the home folder itself is missing: the default
// disk is write-protected from the start, and nothing is left behind.
TEST_F(FloptraxTest, TheDefaultDiskOfAMissingHomeIsWriteProtected) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const fs::path home = folder_ / "gone" / "home";
  Launch launch = UserLaunch({"GAME.ATR"}, "", {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}});
  launch.settings.erase("FLOPTRAX_DISK_A");
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) +
                                "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                                FormatPrompt("03, disk write-protected", 'A') +
                                "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: the folder " + home.string() +
                                ", below which the disk's folders are made, does not exist, so the "
                                "changes to " +
                                (home / ".local/share/floptrax/drive-a.imd").string() +
                                " could not be saved: the disk is write-protected\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"GAME.ATR"});
}

// An XDG_DATA_HOME outside the home folder that does not exist yet is made
// when the default disk is first saved, private to its user; where the
// folder it would be made in is missing too, nothing is made.
TEST_F(FloptraxTest, AMissingDataHomeOutsideTheHomeIsMadeWhenTheDiskIsSaved) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  fs::create_directory(folder_ / "home");
  const auto run = [&](const fs::path& data_home) {
    Launch launch = UserLaunch({"GAME.ATR"}, "",
                               {{"HOME", (folder_ / "home").string()},
                                {"XDG_DATA_HOME", data_home.string()}});
    launch.settings.erase("FLOPTRAX_DISK_A");
    return RunFloptrax(launch);
  };
  const fs::path data_home = folder_ / "data-home";
  const fs::path disk = data_home / "floptrax" / "drive-a.imd";
  const Outcome made = run(data_home);
  EXPECT_TRUE(made.output.ends_with("successfully wrote disk!\r\n")) << made.output;
  EXPECT_EQ(made.errors, "floptrax: made the disk file " + disk.string() + " (drive A:)\n");
  EXPECT_TRUE(fs::is_regular_file(disk));
  for (const fs::path& folder : {data_home, data_home / "floptrax"}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }

  const fs::path below_missing = folder_ / "gone" / "data-home";
  const Outcome refused = run(below_missing);
  EXPECT_EQ(refused.errors, "floptrax: the folder " + (folder_ / "gone").string() +
                                ", below which the disk's folders are made, does not exist, so the "
                                "changes to " +
                                (below_missing / "floptrax/drive-a.imd").string() +
                                " could not be saved: the disk is write-protected\n");
  EXPECT_FALSE(fs::exists(folder_ / "gone"));
}

}  // namespace
}  // namespace e2e
