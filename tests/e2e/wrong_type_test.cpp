// The user's mistakes the runs point out on standard error, with the run
// going on as asked: an image written with a type whose disk is too small,
// a disk read with a type of its format but another order, and the disk
// errors let pass at the prompt.
#include <algorithm>
#include <functional>
#include <optional>

#include "e2e/floptrax_test.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace ts = testing_support;

const char* DriveFor(int type) { return kDriveTypes[type].tracks_per_side == 40 ? "1.2M" : "1.44M"; }

std::string TypeOption(int type) { return "-f" + std::to_string(type); }

// --- an image larger than the disk -------------------------------------------

// Each write run here makes the disk of drive A:.
const std::string kDiskMade = "floptrax: made the disk file ~/drive-a.imd (drive A:)\n";

struct LargerCase {
  uint16_t image_sectors;
  int type;
  std::string note;
};

void PrintTo(const LargerCase& c, std::ostream* os) {
  *os << c.image_sectors << " sectors with type " << c.type;
}

class ImageLargerThanTheDisk : public FloptraxTest, public testing::WithParamInterface<LargerCase> {};

TEST_P(ImageLargerThanTheDisk, NamesTheTypesThatTakeItAndWritesWhatFits) {
  const LargerCase& c = GetParam();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(c.image_sectors, true));
  const Outcome outcome = Run({"-n", TypeOption(c.type), "GAME.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(c.type)}});
  const std::string disk_sectors = std::to_string(kDriveTypes[c.type].Sectors());
  EXPECT_NE(outcome.output.find("Warning: ATR image is larger than selected disk.\r\n"
                                "         (ATR: " +
                                std::to_string(c.image_sectors) + " sectors, disk: " + disk_sectors +
                                " sectors)\r\n         !!! Will only write the first " + disk_sectors +
                                " sectors to disk !!!\r\n\r\nWriting without verify"),
            std::string::npos)
      << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "floptrax: GAME.ATR holds " + std::to_string(c.image_sectors) + " sectors, type " +
                                std::to_string(c.type) + " takes " + disk_sectors + "; " + c.note + "\n" +
                                kDiskMade);
  EXPECT_EQ(outcome.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageLargerThanTheDisk,
    testing::Values(LargerCase{5760, 0, "the types that take all of it: 3, 6 (1.44M)"},
                    // Every disk from 360k up takes it; its own size comes first.
                    LargerCase{1440, 0, "the types that take all of it: 1, 4, 7 (360k); 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{2000, 7, "the types that take all of it: 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{2880, 1, "the types that take all of it: 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{6000, 3, "no type takes all of it"}));

TEST_F(FloptraxTest, AnImageThatFitsGetsNoNote) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"-n", "-f1", "GAME.ATR"});
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, kDiskMade);
}

// --- a disk read with another type of its format ------------------------------

const std::vector<ts::AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 30000}, {"HISCORE.DAT", 600}};

struct OrderCase {
  const char* what;
  int written_type;
  int read_type;
  std::function<ts::AtariSectors(uint16_t sectors)> disk;
  std::string note;  // after "floptrax: BACK.ATR "; "" for none
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

// MyDOS on a disk above 1023 sectors, so on every disk but 180k.
ts::AtariSectors MyDosFrom(uint16_t sectors, uint16_t first) { return ts::Dos2Disk(sectors, kFiles, first).sectors; }
ts::AtariSectors MyDos(uint16_t sectors) { return MyDosFrom(sectors, 4); }
// A DOS 2 disk of 720 sectors, the rest of the disk left empty.
ts::AtariSectors Dos2(uint16_t sectors) {
  ts::AtariSectors disk = ts::Dos2Disk(720, kFiles, 4).sectors;
  disk.resize(sectors);
  return disk;
}
ts::AtariSectors Sparta(uint16_t sectors) { return ts::SpartaDosDisk(sectors, kFiles, 10).sectors; }

std::string NoneAsRead(int read_type, int fitting_type, const char* file_system) {
  return "holds no consistent Atari file system as read with type " + std::to_string(read_type) + "; type " +
         std::to_string(fitting_type) + " reads one (" + file_system + ")";
}

class DiskReadInAnotherOrder : public FloptraxTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(DiskReadInAnotherOrder, IsNotedAndTheImageWrittenAsAsked) {
  const OrderCase& c = GetParam();
  const DriveType& written = kDriveTypes[c.written_type];
  const Bytes image = c.disk ? AtrImageOf(c.disk(written.Sectors())) : AtrHeaderBytes(0);
  WriteBytes(folder_ / "GAME.ATR", image);
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", DriveFor(c.written_type)}};
  ASSERT_EQ(Run({"-n", TypeOption(c.written_type), "GAME.ATR"}, "", drive).exit_status, 0);
  const Outcome outcome = Run({"-r", TypeOption(c.read_type), "BACK.ATR"}, "", drive);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, c.note.empty() ? "" : "floptrax: BACK.ATR " + c.note + "\n");
  EXPECT_EQ(outcome.exit_status, 0);
  const Bytes read = ReadBytes(folder_ / "BACK.ATR");
  EXPECT_EQ(read.size(), 16u + 256u * written.Sectors() - 384u);
  if (c.read_type == c.written_type && c.disk) {
    EXPECT_TRUE(read == image);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskReadInAnotherOrder,
    testing::Values(
        OrderCase{"SpartaDOS, 360k track first read head first", 1, 4, Sparta, NoneAsRead(4, 1, "SpartaDOS")},
        OrderCase{"MyDOS, 360k head first read track first", 4, 1, MyDos, NoneAsRead(1, 4, "MyDOS")},
        OrderCase{"DOS 2 of 720 sectors, 360k track first read head first", 1, 4, Dos2,
                  NoneAsRead(4, 1, "DOS 2")},
        OrderCase{"MyDOS on both sides, 360k track first read as XF551", 1, 7,
                  [](uint16_t sectors) { return MyDosFrom(sectors, 700); }, NoneAsRead(7, 1, "MyDOS")},
        OrderCase{"SpartaDOS, 360k XF551 read head first", 7, 4, Sparta, NoneAsRead(4, 7, "SpartaDOS")},
        // Track first and XF551 agree on side 0, where all its files are:
        // only the sector numbers on side 1 tell.
        OrderCase{"MyDOS on side 0, 360k XF551 read track first", 7, 1, MyDos,
                  "was read with type 1, but the disk's sector numbers on side 1 show type 7, which reads its "
                  "file system (MyDOS)"},
        OrderCase{"MyDOS on both sides, 720k XF551 read track first", 8, 2,
                  [](uint16_t sectors) { return MyDosFrom(sectors, 1400); }, NoneAsRead(2, 8, "MyDOS")},
        OrderCase{"SpartaDOS, 720k head first read as XF551", 5, 8, Sparta, NoneAsRead(8, 5, "SpartaDOS")},
        OrderCase{"SpartaDOS, 1.44M head first read track first", 6, 3, Sparta, NoneAsRead(3, 6, "SpartaDOS")},
        OrderCase{"MyDOS, 1.44M track first read head first", 3, 6, MyDos, NoneAsRead(6, 3, "MyDOS")}));

INSTANTIATE_TEST_SUITE_P(
    NoNote, DiskReadInAnotherOrder,
    testing::Values(OrderCase{"MyDOS read with its own type, track first", 1, 1, MyDos, ""},
                    OrderCase{"MyDOS on side 0 read with its own type, XF551", 7, 7, MyDos, ""},
                    OrderCase{"DOS 2 of 720 sectors read with its own type, head first", 4, 4, Dos2, ""},
                    OrderCase{"SpartaDOS read with its own type, head first", 4, 4, Sparta, ""},
                    OrderCase{"MyDOS read with its own type, 720k XF551", 8, 8,
                              [](uint16_t sectors) { return MyDosFrom(sectors, 1400); }, ""},
                    OrderCase{"a disk without a file system", 1, 4,
                              [](uint16_t sectors) {
                                ts::AtariSectors disk(sectors);
                                for (uint16_t s = 1; s <= sectors; ++s) {
                                  const Bytes bytes = SectorContents(s);
                                  std::copy(bytes.begin(), bytes.end(), disk[s - 1u].begin());
                                }
                                return disk;
                              },
                              ""},
                    OrderCase{"a blank formatted disk", 1, 7, nullptr, ""},
                    OrderCase{"a MyDOS disk without files", 4, 1,
                              [](uint16_t sectors) { return ts::Dos2Disk(sectors, {}, 4).sectors; }, ""},
                    OrderCase{"a SpartaDOS disk without files", 7, 4,
                              [](uint16_t sectors) { return ts::SpartaDosDisk(sectors, {}, 10).sectors; }, ""}));

// The sector numbers on side 1 of an XF551 disk whose files lie on side 0,
// as another tool may have recorded them.
struct Side1Case {
  const char* what;
  std::function<void(std::vector<ts::ImdSector>&)> change;
  std::string note;  // after "floptrax: BACK.ATR "; "" for none
};

void PrintTo(const Side1Case& c, std::ostream* os) { *os << c.what; }

class SectorNumbersOnSide1 : public FloptraxTest, public testing::WithParamInterface<Side1Case> {};

TEST_P(SectorNumbersOnSide1, TellTheOrderOnlyWhenATypeLaysThemSo) {
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(MyDos(1440)));
  ASSERT_EQ(Run({"-n", "-f7", "GAME.ATR"}).exit_status, 0);
  std::optional<ts::ImdImage> disk = ts::ReadImdFile(disk_);
  ASSERT_TRUE(disk);
  for (ts::ImdTrack& track : disk->tracks) {
    if (track.head == 1) GetParam().change(track.sectors);
  }
  ts::WriteImdFile(disk_, *disk);
  const Outcome outcome = Run({"-r", "-f1", "BACK.ATR"});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, GetParam().note.empty() ? "" : "floptrax: BACK.ATR " + GetParam().note + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SectorNumbersOnSide1,
    testing::Values(
        Side1Case{"as the XF551 lays them", [](std::vector<ts::ImdSector>&) {},
                  "was read with type 1, but the disk's sector numbers on side 1 show type 7, which reads its "
                  "file system (MyDOS)"},
        // A copy of a real disk starts each track wherever the index hole was.
        Side1Case{"in that order from another sector on",
                  [](std::vector<ts::ImdSector>& sectors) {
                    std::rotate(sectors.begin(), sectors.begin() + 5, sectors.end());
                  },
                  "was read with type 1, but the disk's sector numbers on side 1 show type 7, which reads its "
                  "file system (MyDOS)"},
        Side1Case{"in an order no type lays down",
                  [](std::vector<ts::ImdSector>& sectors) {
                    std::sort(sectors.begin(), sectors.end(),
                              [](const ts::ImdSector& a, const ts::ImdSector& b) { return a.sector < b.sector; });
                  },
                  ""}));

TEST_F(FloptraxTest, AnImageReadIntoADeviceIsNotLookedAt) {
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(Sparta(1440)));
  ASSERT_EQ(Run({"-n", "-f1", "GAME.ATR"}).exit_status, 0);
  const Outcome outcome = Run({"-r", "-f4", "/dev/null"});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
}

// --- disk errors let pass ------------------------------------------------------

// Sectors of a written disk that give a data error when read: cylinder,
// head and sector number.
struct BadSector {
  uint8_t cylinder, head, sector;
};

struct IgnoredCase {
  const char* what;
  int type;
  std::vector<BadSector> bad;
  std::string keys;
  std::string note;  // "" for none
  int exit_status;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.what; }

class DiskErrorsIgnored : public FloptraxTest, public testing::WithParamInterface<IgnoredCase> {};

TEST_P(DiskErrorsIgnored, AreCountedWithTheirTracksAfterTheRun) {
  const IgnoredCase& c = GetParam();
  const DriveType& type = kDriveTypes[c.type];
  WriteBytes(folder_ / "GAME.ATR", MakeImage(type.Sectors(), true));
  ASSERT_EQ(Run({"-n", TypeOption(c.type), "GAME.ATR"}).exit_status, 0);
  std::optional<ts::ImdImage> disk = ts::ReadImdFile(disk_);
  ASSERT_TRUE(disk);
  for (const BadSector& bad : c.bad) {
    bool found = false;
    for (ts::ImdTrack& track : disk->tracks) {
      for (ts::ImdSector& sector : track.sectors) {
        if (track.cylinder == bad.cylinder && track.head == bad.head && sector.sector == bad.sector) {
          sector.record_type = 5;
          found = true;
        }
      }
    }
    ASSERT_TRUE(found);
  }
  ts::WriteImdFile(disk_, *disk);
  const Outcome outcome = Run({"-r", TypeOption(c.type), "BACK.ATR"}, c.keys);
  EXPECT_EQ(outcome.errors, c.note.empty() ? "" : "floptrax: " + c.note + "; the disk may hold bad sectors\n");
  EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskErrorsIgnored,
    testing::Values(
        IgnoredCase{"one", 0, {{5, 0, 3}}, "I", "1 disk error was ignored (track 5)", 0},
        IgnoredCase{"three on three tracks", 0, {{5, 0, 3}, {17, 0, 18}, {39, 0, 1}}, "III",
                    "3 disk errors were ignored (tracks 5, 17 and 39)", 0},
        IgnoredCase{"two on one track", 0, {{5, 0, 2}, {5, 0, 9}}, "II", "2 disk errors were ignored (track 5)", 0},
        IgnoredCase{"runs of tracks",
                    0,
                    {{3, 0, 1}, {4, 0, 1}, {5, 0, 1}, {9, 0, 1}, {10, 0, 1}, {30, 0, 1}},
                    "IIIIII",
                    "6 disk errors were ignored (tracks 3 to 5, 9, 10 and 30)",
                    0},
        // Cylinder 39 of side 1 is the XF551's linear track 40, its sector 18
        // the track's first.
        IgnoredCase{"on side 1 of an XF551 disk", 7, {{39, 1, 18}}, "I", "1 disk error was ignored (track 40)", 0},
        IgnoredCase{"retried before it was ignored", 0, {{5, 0, 3}}, "RI", "1 disk error was ignored (track 5)", 0},
        IgnoredCase{"ignored, then another aborted", 0, {{5, 0, 3}, {6, 0, 3}}, "IA",
                    "1 disk error was ignored (track 5)", 1},
        IgnoredCase{"aborted", 0, {{5, 0, 3}}, "A", "", 1}));

TEST_F(FloptraxTest, EveryErrorOfAWriteProtectedDiskIgnoredIsCounted) {
  InsertWrittenDisk();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"GAME.ATR"}, std::string(40 * 19, 'i'), {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n"));
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk in drive A: is write-protected by FLOPTRAX_PROTECT_A=1: unset it, or set it "
            "to 0, to write the disk\n"
            "floptrax: 760 disk errors were ignored (tracks 0 to 39); the disk may hold bad sectors\n");
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace e2e
