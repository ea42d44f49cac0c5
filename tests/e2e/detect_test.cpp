// --detect: every type written and read back with the type taken from the
// disk, for each file system and for a disk without one, which only the
// order of side 1 can tell; where nothing tells, nothing is written.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/floptrax_test.h"
#include "support/atari_file_system.h"

namespace e2e {
namespace {

namespace ts = testing_support;

// Every builder below that makes a file system puts these same three files on its disk, so one
// type's disks differ only in the file system around them. Each disk goes the same way: built for
// the type's sector count, wrapped as an ATR image, written with an explicit -f, then read with
// --detect under the same drive setting.
const std::vector<ts::AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 30000}, {"HISCORE.DAT", 600}};

// Types with 40 tracks per side get the 1.2M drive, the others 1.44M. The type indexes kDriveTypes
// unchecked, so it must be 0 to 8.
const char* DriveFor(int type) { return kDriveTypes[type].tracks_per_side == 40 ? "1.2M" : "1.44M"; }

// A DOS 2 disk of 720 sectors, the rest of a larger disk left empty.
ts::AtariSectors Dos2(uint16_t sectors) {
  // The file system is made for 720 sectors whatever the disk's size; the resize then adds the
  // empty rest, and changes nothing on a 720-sector disk.
  ts::AtariSectors disk = ts::Dos2Disk(720, kFiles, 4).sectors;
  disk.resize(sectors);
  return disk;
}
// MyDOS's wide links, on a disk above 1023 sectors; its files in the middle
// of the disk, past what two types of the format lay alike.
ts::AtariSectors MyDos(uint16_t sectors) {
  // For 1440 sectors the last argument is 1440 / 2 - 20 = 700. The arithmetic is done in int,
  // hence the cast back.
  return ts::Dos2Disk(sectors, kFiles, static_cast<uint16_t>(sectors / 2 - 20)).sectors;
}
ts::AtariSectors Sparta(uint16_t sectors) { return ts::SpartaDosDisk(sectors, kFiles, 10).sectors; }

// The name is more than a label: AmbiguousWith compares it with "None" and AllCases with "MyDOS",
// so renaming an entry changes which results are expected or which cases run.
struct FileSystem {
  const char* name;
  std::function<ts::AtariSectors(uint16_t)> disk;
};

const FileSystem kFileSystems[] = {
    {"DOS2", Dos2}, {"MyDOS", MyDos}, {"SpartaDOS", Sparta}, {"None", NoFileSystem}};

// The pointer leads into kFileSystems, which lasts as long as the program, so cases can be copied
// freely.
struct DetectCase {
  int type;
  const FileSystem* file_system;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter when a test
// fails.
void PrintTo(const DetectCase& c, std::ostream* os) {
  *os << "type " << c.type << ", " << c.file_system->name;
}

// Types 1 and 4, 2 and 5, 3 and 6 lay the same sector numbers on side 1: a
// disk of theirs without a file system tells neither from the other.
std::optional<std::vector<int>> AmbiguousWith(const DetectCase& c) {
  // Made a std::string because == on two char pointers would compare addresses, not text.
  const bool no_file_system = std::string(c.file_system->name) == "None";
  if (!no_file_system) return std::nullopt;
  // The lower type comes first whichever was written, as the message lists them: type 4 gives {1,
  // 4}. Types 0, 7 and 8 share no order and must be recognised even without a file system.
  switch (c.type) {
    case 1: case 4: return std::vector<int>{1, 4};
    case 2: case 5: return std::vector<int>{2, 5};
    case 3: case 6: return std::vector<int>{3, 6};
    default: return std::nullopt;
  }
}

class Detect : public FloptraxTest, public testing::WithParamInterface<DetectCase> {};

TEST_P(Detect, ReadsTheTypeWrittenOrNamesTheCandidates) {
  const DetectCase& c = GetParam();
  const DriveType& type = kDriveTypes[c.type];
  const Bytes image = AtrImageOf(c.file_system->disk(type.Sectors()));
  WriteBytes(folder_ / "GAME.ATR", image);
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", DriveFor(c.type)}};
  // An ASSERT, since without a written disk the checks after it would mean nothing.
  ASSERT_EQ(Run({"-n", "-f" + std::to_string(c.type), "GAME.ATR"}, "", drive).exit_status, 0);
  const Outcome outcome = Run({"-r", "--detect", "BACK.ATR"}, "", drive);

  // The refusal is the expected result here: type 5 without a file system must be reported as
  // fitting types 2 and 5, and BACK.ATR must not appear in the folder.
  if (const auto candidates = AmbiguousWith(c)) {
    const std::string a = std::to_string((*candidates)[0]);
    const std::string b = std::to_string((*candidates)[1]);
    EXPECT_EQ(outcome.errors, "floptrax: the disk in drive A: fits types " + a + " and " + b +
                                  ": its side 1 sector numbers are in the order of each, and no file system "
                                  "tells them apart; --detect cannot choose: read it with -f" + a + " or -f" + b +
                                  "\n");
    EXPECT_EQ(outcome.output, kBanner);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "drive-a.imd"}));
    return;
  }
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output << outcome.errors;
  EXPECT_TRUE(outcome.output.starts_with(kBanner + SelectedType(type))) << outcome.output;
  const std::string said = "floptrax: the disk reads as type " + std::to_string(c.type) + ": ";
  EXPECT_TRUE(outcome.errors.starts_with(said)) << outcome.errors;
  // The first newline must also be the last character, so the message is exactly one line. Empty
  // text would satisfy this too, as npos equals 0 - 1 in size_t; the prefix check above rules that
  // out.
  EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
  // Compared inside EXPECT_TRUE so that a mismatch does not print both images.
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == image);
}

std::vector<DetectCase> AllCases() {
  std::vector<DetectCase> cases;
  for (int type = 0; type < 9; ++type) {
    // Taken by reference because the address is stored in the case; a copy's address would dangle
    // after each turn of the loop.
    for (const FileSystem& file_system : kFileSystems) {
      // MyDOS's wide links need a disk above 1023 sectors.
      if (std::string(file_system.name) == "MyDOS" && kDriveTypes[type].Sectors() <= 1023) continue;
      cases.push_back({type, &file_system});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndFileSystem, Detect, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<DetectCase>& info) {
                           // Gives names such as Type4SpartaDOS. GoogleTest needs them unique and
                           // made of letters, digits or underscores, which limits the names in
                           // kFileSystems.
                           return "Type" + std::to_string(info.param.type) + info.param.file_system->name;
                         });

struct WhyCase {
  int type;
  std::function<ts::AtariSectors(uint16_t)> disk;
  std::string why;  // after "floptrax: the disk reads as type N: "
};

class DetectSays : public FloptraxTest, public testing::WithParamInterface<WhyCase> {};

// Detect checks only the start of the message; here the whole reason must match, both on standard
// error and in the JSON report.
TEST_P(DetectSays, WhyTheTypeWasChosen) {
  const WhyCase& c = GetParam();
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", DriveFor(c.type)}};
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(c.disk(kDriveTypes[c.type].Sectors())));
  ASSERT_EQ(Run({"-n", "-f" + std::to_string(c.type), "GAME.ATR"}, "", drive).exit_status, 0);
  const Outcome outcome = Run({"-r", "--detect", "--report=READ.JSON", "BACK.ATR"}, "", drive);
  EXPECT_EQ(outcome.errors, "floptrax: the disk reads as type " + std::to_string(c.type) + ": " + c.why + "\n");
  const Bytes report = ReadBytes(folder_ / "READ.JSON");
  const std::string text(report.begin(), report.end());
  // The search text includes the line break and indentation, so the two fields must be neighbours
  // in this order. The reason goes in unescaped, so it must hold nothing JSON would escape, such
  // as a double quote.
  EXPECT_NE(text.find("\"chosen_by\": \"--detect\",\n    \"evidence\": \"" + c.why + "\""), std::string::npos)
      << text;
}

// One row for each way of deciding: sector order with a file system agreeing, a file system
// settling an order two types share, an order unique within its format, and a format only one type
// has.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectSays,
    testing::Values(
        WhyCase{7, MyDos, "its side 1 sector numbers are in XF551 order and its MyDOS file system is whole in that "
                          "order"},
        WhyCase{4, Sparta, "its side 1 sector numbers are in the order of types 1 and 4, and its SpartaDOS file "
                           "system is whole only as type 4 reads it"},
        WhyCase{8, NoFileSystem, "its side 1 sector numbers are in XF551 order, which no other type of its format "
                                 "lays"},
        WhyCase{0, NoFileSystem, "its format, 40 cylinders, 1 side and 18 sectors a track, is type 0's alone"}));

// No disk is inserted first, and the empty folder at the end shows that the refused run makes
// neither an image nor a disk file.
TEST_F(FloptraxTest, DetectNeedsADiskFileThatHoldsADisk) {
  const Outcome outcome = Run({"-r", "--detect", "BACK.ATR"});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors, "floptrax: --detect takes the type from the disk, and the disk in drive A: holds no "
                            "track\n");
  EXPECT_EQ(FolderContents(), std::vector<std::string>{});
}

// For now only a disk file's layout gives the format.
TEST_F(FloptraxTest, DetectRefusesAGreaseweazleDrive) {
  const Outcome outcome = Run({"-r", "--detect", "BACK.ATR"}, "", {{"FLOPTRAX_DISK_A", "greaseweazle"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors, "floptrax: --detect does not yet read the layout of a disk on a Greaseweazle drive; "
                            "read the disk in drive A: with -fX\n");
  EXPECT_EQ(FolderContents(), std::vector<std::string>{});
}

// The two options conflict even though -f1 names a valid type; the usage text goes to standard
// output and the reason to standard error.
TEST_F(FloptraxTest, DetectWithATypeIsAUsageMistake) {
  const Outcome outcome = Run({"-r", "--detect", "-f1", "BACK.ATR"});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_TRUE(outcome.output.ends_with(kUsage)) << outcome.output;
  EXPECT_EQ(outcome.errors, "floptrax: --detect and -f both choose the type: give one of them, as in floptrax -r "
                            "--detect BACK.ATR\n");
}

}  // namespace
}  // namespace e2e
