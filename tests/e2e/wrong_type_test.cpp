// The user's mistakes the runs point out on standard error, with the run
// going on as asked: an image written with a type whose disk is too small,
// a disk read with a type of its format but another order, and the disk
// errors let pass at the prompt.
#include <algorithm>
#include <functional>
#include <optional>

#include <gmock/gmock.h>

#include "e2e/floptrax_test.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace ts = testing_support;

// The drive kind follows from the tracks on a side: types with 40, such as 0, 1 and 7, get "1.2M",
// and the 80-track ones, such as 2 and 6, get "1.44M". The type serves as an index into
// kDriveTypes, so it must be a number in that table.
const char* DriveFor(int type) { return kDriveTypes[type].tracks_per_side == 40 ? "1.2M" : "1.44M"; }

// Gives the option as one argument with no space, so type 7 becomes "-f7".
std::string TypeOption(int type) { return "-f" + std::to_string(type); }

// --- an image larger than the disk -------------------------------------------

// Each write run here makes the disk of drive A:.
const std::string kDiskMade = "floptrax: made the disk file ~/drive-a.imd (drive A:)\n";

// One write of an image that has more sectors than the disk of its type. The image need not be of
// a standard size: 2000 and 6000 sectors are used as well.
struct LargerCase {
  uint16_t image_sectors;
  int type;
  // The end of the note's line, after "type N takes M; ", without the newline.
  std::string note;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be shown as the raw bytes of the parameter. The other
// PrintTo functions below serve the same end.
void PrintTo(const LargerCase& c, std::ostream* os) {
  *os << c.image_sectors << " sectors with type " << c.type;
}

// The empty subclass ties the parameter to the fixture's folder, disk and Run(). Each
// parameterized suite needs a class of its own, since GoogleTest names the suite after the class.
class ImageLargerThanTheDisk : public FloptraxTest, public testing::WithParamInterface<LargerCase> {};

// Looks at both places where the user is told: the warning in the program's output, which gives
// the two sizes, and the note on standard error, which also names the types that would do.
TEST_P(ImageLargerThanTheDisk, NamesTheTypesThatTakeItAndWritesWhatFits) {
  const LargerCase& c = GetParam();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(c.image_sectors, true));
  // The drive is set to the kind that suits the type, so that the image's size is the one thing
  // wrong with the run.
  const Outcome outcome = Run({"-n", TypeOption(c.type), "GAME.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(c.type)}});
  const std::string disk_sectors = std::to_string(kDriveTypes[c.type].Sectors());
  // Only this part of the output is searched for, since the banner and the type's description come
  // before it and the counter after it. The text runs on to "Writing without verify", which shows
  // that the run goes on directly after the warning.
  EXPECT_NE(outcome.output.find("Warning: ATR image is larger than selected disk.\r\n"
                                "         (ATR: " +
                                std::to_string(c.image_sectors) + " sectors, disk: " + disk_sectors +
                                " sectors)\r\n         !!! Will only write the first " + disk_sectors +
                                " sectors to disk !!!\r\n\r\nWriting without verify"),
            std::string::npos)
      << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  // The whole of standard error is compared, so a further line or another order fails. For 1440
  // sectors and type 0 the first line begins "GAME.ATR holds 1440 sectors, type 0 takes 720; ",
  // and the line about the new disk file comes second.
  EXPECT_EQ(outcome.errors, "floptrax: GAME.ATR holds " + std::to_string(c.image_sectors) + " sectors, type " +
                                std::to_string(c.type) + " takes " + disk_sectors + "; " + c.note + "\n" +
                                kDiskMade);
  // A cut image is a warning and not a failure: the run did what it was asked.
  EXPECT_EQ(outcome.exit_status, 0);
}

// The disks hold 720 sectors (type 0), 1440 (360k), 2880 (720k) and 5760 (1.44M), and a type is
// named when its disk has at least the image's sectors. So 2000 sectors rule out the 360k types
// but leave 720k and 1.44M, and 6000 are more than the largest disk takes. The groups are listed
// from the smallest disk that fits upwards.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageLargerThanTheDisk,
    testing::Values(LargerCase{5760, 0, "the types that take all of it: 3, 6 (1.44M)"},
                    // Every disk from 360k up takes it; its own size comes first.
                    LargerCase{1440, 0, "the types that take all of it: 1, 4, 7 (360k); 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{2000, 7, "the types that take all of it: 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{2880, 1, "the types that take all of it: 2, 5, 8 (720k); 3, 6 (1.44M)"},
                    LargerCase{6000, 3, "no type takes all of it"}));

// The counterpart of the cases above: 720 sectors on a disk of 1440. The padding is told in the
// program's output, and standard error has no note on the size.
TEST_F(FloptraxTest, AnImageThatFitsGetsNoNote) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"-n", "-f1", "GAME.ATR"});
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  // The line about the new disk file is still due, because the test puts no disk in the drive
  // beforehand.
  EXPECT_EQ(outcome.errors, kDiskMade);
}

// --- a disk read with another type of its format ------------------------------

const std::vector<ts::AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 30000}, {"HISCORE.DAT", 600}};

// One disk written with one type and read back with another, or with the same type where silence
// is expected. Both types must be of one format, or the read would meet disk errors instead of
// sectors in the wrong order.
struct OrderCase {
  const char* what;
  int written_type;
  int read_type;
  // Called with the sector count of the written type. It may be null: the image is then a bare
  // header, and the write run leaves a formatted disk without data.
  std::function<ts::AtariSectors(uint16_t sectors)> disk;
  std::string note;  // after "floptrax: BACK.ATR "; "" for none
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

// MyDOS on a disk above 1023 sectors, so on every disk but 180k.
ts::AtariSectors MyDosFrom(uint16_t sectors, uint16_t first) { return ts::Dos2Disk(sectors, kFiles, first).sectors; }
// The files start at sector 4 and take up far fewer than 720 sectors, so on a 360k or larger disk
// laid track first or as XF551 they stay on side 0.
ts::AtariSectors MyDos(uint16_t sectors) { return MyDosFrom(sectors, 4); }
// A DOS 2 disk of 720 sectors, the rest of the disk left empty.
ts::AtariSectors Dos2(uint16_t sectors) {
  // Built for 720 sectors whatever the disk's size, so that the file system describes a 720-sector
  // disk; the resize then adds empty sectors up to the disk's own count. With 720 asked for it
  // changes nothing.
  ts::AtariSectors disk = ts::Dos2Disk(720, kFiles, 4).sectors;
  disk.resize(sectors);
  return disk;
}
// Has its files start at sector 10. The tests that need them on both sides build their disks with
// a higher start.
ts::AtariSectors Sparta(uint16_t sectors) { return ts::SpartaDosDisk(sectors, kFiles, 10).sectors; }

// Builds the note for a disk whose file system makes sense only in another order. NoneAsRead(4, 1,
// "SpartaDOS") ends in "as read with type 4; type 1 reads one (SpartaDOS)". The type read with
// comes first, the reverse of the order in OrderCase.
std::string NoneAsRead(int read_type, int fitting_type, const char* file_system) {
  return "holds no consistent Atari file system as read with type " + std::to_string(read_type) + "; type " +
         std::to_string(fitting_type) + " reads one (" + file_system + ")";
}

class DiskReadInAnotherOrder : public FloptraxTest, public testing::WithParamInterface<OrderCase> {};

// Writes the disk, reads it back with the case's other type, and checks that the note is all that
// a wrong order brings: the image is still made at full size and the exit status is 0.
TEST_P(DiskReadInAnotherOrder, IsNotedAndTheImageWrittenAsAsked) {
  const OrderCase& c = GetParam();
  const DriveType& written = kDriveTypes[c.written_type];
  // std::function is false when empty, which picks the bare header for the blank disk.
  const Bytes image = c.disk ? AtrImageOf(c.disk(written.Sectors())) : AtrHeaderBytes(0);
  WriteBytes(folder_ / "GAME.ATR", image);
  // Both runs get the drive that suits the type written with. It suits the type read with as well,
  // since the two are of one format.
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", DriveFor(c.written_type)}};
  ASSERT_EQ(Run({"-n", TypeOption(c.written_type), "GAME.ATR"}, "", drive).exit_status, 0);
  const Outcome outcome = Run({"-r", TypeOption(c.read_type), "BACK.ATR"}, "", drive);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  // With no note expected, standard error must be empty. The second run adds no line about a new
  // disk file, as the first run has made it.
  EXPECT_EQ(outcome.errors, c.note.empty() ? "" : "floptrax: BACK.ATR " + c.note + "\n");
  EXPECT_EQ(outcome.exit_status, 0);
  const Bytes read = ReadBytes(folder_ / "BACK.ATR");
  // The first three sectors take 128 bytes in the image instead of 256, which is the 384 taken
  // off. For 1440 sectors that is 16 + 368640 - 384 = 368272 bytes. The written type's count
  // serves for the read type too, as they are equal.
  EXPECT_EQ(read.size(), 16u + 256u * written.Sectors() - 384u);
  // Only a read in the order of writing gives the image back byte for byte. The blank disk is left
  // out because its source image is a header alone, while the image read has every sector.
  if (c.read_type == c.written_type && c.disk) {
    EXPECT_TRUE(read == image);
  }
}

// In each case the first number is the type written with and the second the type read with. Files
// that start at sector 700 on a 360k disk run past 720, the last sector of side 0, and those from
// 1400 on a 720k disk run past 1440. That breaks them up when XF551 and track first are taken for
// each other, which agree on side 0 only.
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

// Silence is right in two situations: the type is the one written with, or nothing on the disk can
// show that it is not. A disk without a file system, or with one that has no files, gives no
// evidence of order, and track first and head first have the same sector numbers on side 1.
INSTANTIATE_TEST_SUITE_P(
    NoNote, DiskReadInAnotherOrder,
    testing::Values(OrderCase{"MyDOS read with its own type, track first", 1, 1, MyDos, ""},
                    OrderCase{"MyDOS on side 0 read with its own type, XF551", 7, 7, MyDos, ""},
                    OrderCase{"DOS 2 of 720 sectors read with its own type, head first", 4, 4, Dos2, ""},
                    OrderCase{"SpartaDOS read with its own type, head first", 4, 4, Sparta, ""},
                    OrderCase{"MyDOS read with its own type, 720k XF551", 8, 8,
                              [](uint16_t sectors) { return MyDosFrom(sectors, 1400); }, ""},
                    OrderCase{"a disk without a file system", 1, 4, NoFileSystem, ""},
                    OrderCase{"a MyDOS disk without files", 4, 1,
                              [](uint16_t sectors) { return ts::Dos2Disk(sectors, {}, 4).sectors; }, ""},
                    OrderCase{"a disk without a file system, 1.44M head first read track first", 6, 3,
                              NoFileSystem, ""}));

// Where no file system tells, the sector numbers on side 1 do, when they are
// another type's; track first and head first lay the same.
std::string OrderAlone(int read_type, const std::string& types) {
  // Two types in the text call for the plural and for the closing remark. "7" gives "in the order
  // of type 7", while "1 and 4" gives "in the order of types 1 and 4; only a file system tells
  // them apart".
  const bool two = types.find(" and ") != std::string::npos;
  return "was read with type " + std::to_string(read_type) +
         ", but the disk's sector numbers on side 1 are in the order of type" + (two ? "s " : " ") + types +
         (two ? "; only a file system tells them apart" : "");
}

// Disks without files again, but here one of the two types is an XF551, so the sector numbers on
// side 1 differ. An XF551 disk can be named exactly; for the others two types remain. The blank
// disk belongs here because formatting alone lays down the sector numbers.
INSTANTIATE_TEST_SUITE_P(
    SectorNumbersAlone, DiskReadInAnotherOrder,
    testing::Values(OrderCase{"a disk without a file system, 360k XF551 read track first", 7, 1, NoFileSystem,
                              OrderAlone(1, "7")},
                    OrderCase{"a disk without a file system, 720k XF551 read track first", 8, 2, NoFileSystem,
                              OrderAlone(2, "8")},
                    OrderCase{"a disk without a file system, 720k XF551 read head first", 8, 5, NoFileSystem,
                              OrderAlone(5, "8")},
                    OrderCase{"a disk without a file system, 360k head first read as XF551", 4, 7, NoFileSystem,
                              OrderAlone(7, "1 and 4")},
                    OrderCase{"a disk without a file system, 720k track first read as XF551", 2, 8, NoFileSystem,
                              OrderAlone(8, "2 and 5")},
                    OrderCase{"a blank formatted disk", 1, 7, nullptr, OrderAlone(7, "1 and 4")},
                    OrderCase{"a SpartaDOS disk without files", 7, 4,
                              [](uint16_t sectors) { return ts::SpartaDosDisk(sectors, {}, 10).sectors; },
                              OrderAlone(4, "7")}));

// One DOS 2 disk as track first lays it, on side 0 only, and another where
// head first puts its sectors: read as XF551, whose side 0 is track first's,
// it holds a file system as read and in both orders, so that only the
// sector numbers on side 1 speak, and they name both types.
ts::AtariSectors InBothOrders(uint16_t sectors) {
  // Types 1 and 4 share the 360k format and differ only in order, so a sector placed with one can
  // be found again with the other.
  const DriveType& track_first = kDriveTypes[1];
  const DriveType& head_first = kDriveTypes[4];
  // The two files start at different sectors, 400 here and 500 below, and are small, which helps
  // to keep the two file systems off each other's sectors once both are on one disk.
  ts::AtariSectors disk = ts::Dos2Disk(720, {{"GAME.COM", 300}}, 400).sectors;
  // The disk must have its full size before the second one is laid over it, since head first also
  // puts sectors on side 1, whose numbers here are above 720.
  disk.resize(sectors);
  const ts::AtariSectors other = ts::Dos2Disk(720, {{"OTHER.COM", 300}}, 500).sectors;
  const ts::AtariSector blank{};
  for (uint16_t s = 1; s <= other.size(); ++s) {
    // A blank sector has nothing to place, and copying it could wipe out a sector of the first
    // disk.
    if (other[s - 1u] == blank) continue;
    // Finds where head first puts sector s, then the number under which track first reads that
    // same place. Cylinder 13, head 1, sector 14 gives 1 * 40 * 18 + 13 * 18 + 14 = 968. Sector
    // numbers count from 1, hence the "- 1u" at each index.
    const DiskAddress at = AddressOf(head_first, s);
    const auto there = static_cast<uint16_t>(at.head * track_first.tracks_per_side * 18 +
                                             at.cylinder * 18 + at.sector);
    // Two different sectors at one place would destroy one of the file systems, and the case would
    // no longer show what it is meant to. Equal contents do no harm. EXPECT is used because ASSERT
    // returns without a value, which does not compile in a function that returns one.
    EXPECT_TRUE(disk[there - 1u] == blank || disk[there - 1u] == other[s - 1u])
        << "the two disks meet at sector " << there;
    disk[there - 1u] = other[s - 1u];
  }
  return disk;
}

// Written with type 1, yet the note may not name type 1 alone: type 4 reads a file system from
// this disk just as well.
INSTANTIATE_TEST_SUITE_P(
    TwoTypesFit, DiskReadInAnotherOrder,
    testing::Values(OrderCase{"a file system in the orders of types 1 and 4, read as XF551", 1, 7,
                              InBothOrders, OrderAlone(7, "1 and 4")}));

// --- every file system on every size, written with each type, read with each other

struct RealDisk {
  const char* what;
  const char* file_system;  // as the notes name it; nullptr: none
  std::function<ts::AtariSectors(uint16_t sectors)> build;
};

// Files from the middle of the disk on run over onto side 1 for every order.
uint16_t Middle(uint16_t sectors) { return static_cast<uint16_t>(sectors / 2 - 20); }

// Middle() gives 700 for 1440 sectors, 1420 for 2880 and 2860 for 5760, in each case 20 sectors
// before side 1 begins in track-first order, so the files cross over. "MyDOS on side 0" is the
// opposite: its files stay clear of side 1. PairCase points into this array, so it has to live as
// long as the tests.
const RealDisk kRealDisks[] = {
    {"DOS 2", "DOS 2", Dos2},
    // MyDOS 4.5 on a disk above 1023 sectors: flag 46h, 16-bit links.
    {"MyDOS", "MyDOS", [](uint16_t sectors) { return MyDosFrom(sectors, Middle(sectors)); }},
    {"MyDOS on side 0", "MyDOS", MyDos},
    {"SpartaDOS", "SpartaDOS", [](uint16_t sectors) { return ts::SpartaDosDisk(sectors, kFiles, Middle(sectors)).sectors; }},
    {"SpartaDOS X", "SpartaDOS",
     [](uint16_t sectors) { return ts::SpartaDosXDisk(sectors, kFiles, Middle(sectors)).sectors; }},
    {"no file system", nullptr, NoFileSystem},
};

// One of the disks above with the type that writes it and a different type of the same format that
// reads it.
struct PairCase {
  const RealDisk* disk;
  int written_type;
  int read_type;
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.disk->what << ", written with type " << c.written_type << ", read with type " << c.read_type;
}

// Makes the list from the type table instead of by hand. The 360k and 720k formats have three
// types each and so 6 ordered pairs, 1.44M has two types and so 2, and 180k has a single type and
// none. These 14 pairs times the 6 disks give 84 cases.
std::vector<PairCase> EveryWrongPair() {
  std::vector<PairCase> cases;
  // Must be a reference: the address of the element is kept in the case, and that of a loop copy
  // would dangle.
  for (const RealDisk& disk : kRealDisks) {
    for (const DriveType& written : kDriveTypes) {
      for (const DriveType& read : kDriveTypes) {
        // Sector count and track length must both agree, so that the second type finds each sector
        // it asks for and only the order is wrong.
        if (read.number != written.number && read.Sectors() == written.Sectors() &&
            read.sectors_per_track == written.sectors_per_track) {
          cases.push_back({&disk, written.number, read.number});
        }
      }
    }
  }
  return cases;
}

// The types of the format whose sector numbers on side 1 run as those of
// `type`: it alone for XF551, else the track-first and head-first types.
std::string OrderGroupOf(const DriveType& type) {
  // An XF551 type has its order on side 1 to itself within its format.
  if (type.order == Order::XF551) return std::to_string(type.number);
  std::vector<int> group;
  for (const DriveType& other : kDriveTypes) {
    // The type passed in is found here as well, so type 1 and type 4 both give "1 and 4", in the
    // order of the table.
    if (other.Sectors() == type.Sectors() && other.order != Order::XF551) group.push_back(other.number);
  }
  // Relies on the format having a track-first and a head-first type. at() would throw for type 0,
  // the only one of its size; the pairs never contain it.
  return std::to_string(group.at(0)) + " and " + std::to_string(group.at(1));
}

// Runs the pairs from EveryWrongPair(). The expected note is worked out in the test from the two
// types and the disk, and not stored with the case.
class EveryWrongType : public FloptraxTest, public testing::WithParamInterface<PairCase> {};

// Each note names the type written with; a file system read in another order
// is always noted, and so are sector numbers of another order.
TEST_P(EveryWrongType, GetsTheNoteThatNamesTheTypeWrittenWith) {
  const PairCase& c = GetParam();
  const DriveType& written = kDriveTypes[c.written_type];
  const DriveType& read = kDriveTypes[c.read_type];
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", DriveFor(c.written_type)}};
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(c.disk->build(written.Sectors())));
  // Also shows that the write run has nothing to say about these disks beyond having made the
  // file.
  ASSERT_EQ(Run({"-n", TypeOption(c.written_type), "GAME.ATR"}, "", drive).errors,
            "floptrax: made the disk file ~/drive-a.imd (drive A:)\n");
  const Outcome outcome = Run({"-r", TypeOption(c.read_type), "BACK.ATR"}, "", drive);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  // True when exactly one of the two is an XF551 type, which is when the sector numbers on side 1
  // differ from those the read type expects.
  const bool other_order = (written.order == Order::XF551) != (read.order == Order::XF551);
  // Collects the notes that would be right. There can be two, because the test does not work out
  // whether the files happen to be readable in the wrong order: if they are not, the first form is
  // due, and if they are, the one that goes by the sector numbers.
  std::vector<std::string> right;
  if (c.disk->file_system != nullptr) {
    const std::string kind = std::string(" (") + c.disk->file_system + ")";
    right.push_back(NoneAsRead(c.read_type, c.written_type, c.disk->file_system));
    if (other_order) {
      right.push_back("was read with type " + std::to_string(c.read_type) +
                      ", but the disk's sector numbers on side 1 show type " + std::to_string(c.written_type) +
                      ", which reads its file system" + kind);
    }
  } else if (other_order) {
    // Without a file system the numbers on side 1 can only narrow the type down to its group, for
    // example "1 and 4" for a disk written with type 1 and read with type 7.
    right.push_back(OrderAlone(c.read_type, OrderGroupOf(written)));
  }
  // Nothing can be told when there is no file system and both types number side 1 alike, as with
  // types 1 and 4. The program must then keep quiet and not guess.
  if (right.empty()) {
    EXPECT_EQ(outcome.errors, "");
  } else {
    std::vector<std::string> lines;
    for (const std::string& note : right) lines.push_back("floptrax: BACK.ATR " + note + "\n");
    // Standard error as a whole must equal one of the lines, so two notes at once fail even if
    // each of them would be right alone.
    EXPECT_THAT(lines, testing::Contains(outcome.errors));
  }
}

// The 84 cases are made by code, so a type or a disk added to its table is tested against the
// others without a change here.
INSTANTIATE_TEST_SUITE_P(Table, EveryWrongType, testing::ValuesIn(EveryWrongPair()));

// The sector numbers on side 1 of an XF551 disk whose files lie on side 0,
// as another tool may have recorded them.
struct Side1Case {
  const char* what;
  // Gets the sectors of one track in the order in which they are recorded, and changes them in
  // place.
  std::function<void(std::vector<ts::ImdSector>&)> change;
  std::string note;  // after "floptrax: BACK.ATR "; "" for none
};

void PrintTo(const Side1Case& c, std::ostream* os) { *os << c.what; }

// Each case edits the disk file between the write and the read, as a file from elsewhere might
// differ from one the program has written.
class SectorNumbersOnSide1 : public FloptraxTest, public testing::WithParamInterface<Side1Case> {};

// Type 1 reads this disk's files correctly, because it agrees with type 7 on side 0. The file
// system therefore raises no doubt, and only the sector numbers on side 1 can bring a note.
TEST_P(SectorNumbersOnSide1, TellTheOrderOnlyWhenATypeLaysThemSo) {
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(MyDos(1440)));
  ASSERT_EQ(Run({"-n", "-f7", "GAME.ATR"}).exit_status, 0);
  std::optional<ts::ImdImage> disk = ts::ReadImdFile(disk_);
  ASSERT_TRUE(disk);
  for (ts::ImdTrack& track : disk->tracks) {
    // Side 0 stays as written, so its files remain readable in each case.
    if (track.head == 1) GetParam().change(track.sectors);
  }
  // The changed disk must be back in its file before the second run, which opens it afresh.
  ts::WriteImdFile(disk_, *disk);
  const Outcome outcome = Run({"-r", "-f1", "BACK.ATR"});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, GetParam().note.empty() ? "" : "floptrax: BACK.ATR " + GetParam().note + "\n");
}

// What counts is the order of the numbers round the track, and not which of them the file lists
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, SectorNumbersOnSide1,
    testing::Values(
        Side1Case{"as the XF551 lays them", [](std::vector<ts::ImdSector>&) {},
                  "was read with type 1, but the disk's sector numbers on side 1 show type 7, which reads its "
                  "file system (MyDOS)"},
        // A copy of a real disk starts each track wherever the index hole was.
        Side1Case{"in that order from another sector on",
                  [](std::vector<ts::ImdSector>& sectors) {
                    // The sixth sector recorded becomes the first and the five before it move to
                    // the end, so each sector still follows the same neighbour.
                    std::rotate(sectors.begin(), sectors.begin() + 5, sectors.end());
                  },
                  "was read with type 1, but the disk's sector numbers on side 1 show type 7, which reads its "
                  "file system (MyDOS)"},
        Side1Case{"in an order no type lays down",
                  [](std::vector<ts::ImdSector>& sectors) {
                    // Whole sectors are sorted, so each keeps its data under its number. The
                    // rising order fits no type's layout on side 1, and the program then makes no
                    // claim about the type.
                    std::sort(sectors.begin(), sectors.end(),
                              [](const ts::ImdSector& a, const ts::ImdSector& b) { return a.sector < b.sector; });
                  },
                  ""}));

// --- a type that reads more than the disk file holds --------------------------

struct LargerTypeCase {
  // A disk written with one type and read with one that wants more cylinders, sides or sectors to
  // a track than the file has.
  const char* what;
  int written_type;
  // Used for the read run only; the write run takes the drive that suits its own type. The 360k
  // disk is thus written in a 1.2M drive but read in a 1.44M one, as type 5 needs 80 tracks on a
  // side.
  const char* drive_kind;  // of the drive used, A: or B:
  bool drive_b;
  int read_type;
  std::string note;  // after "floptrax: the disk in drive A: " (or B:)
};

void PrintTo(const LargerTypeCase& c, std::ostream* os) { *os << c.what; }

class TypeLargerThanTheDiskFile : public FloptraxTest, public testing::WithParamInterface<LargerTypeCase> {};

// Said once, before the first error's report, so that the user can answer it.
TEST_P(TypeLargerThanTheDiskFile, IsNamedAtTheFirstError) {
  const LargerTypeCase& c = GetParam();
  const std::string setting = c.drive_b ? "FLOPTRAX_DRIVE_B" : "FLOPTRAX_DRIVE_A";
  // Both command lines start from this, so the disk is written and read in the same drive. Drive
  // A: needs no option.
  const std::vector<std::string> drive_option = c.drive_b ? std::vector<std::string>{"-b"} : std::vector<std::string>{};
  std::vector<std::string> write = drive_option;
  write.insert(write.end(), {"-n", TypeOption(c.written_type), "GAME.ATR"});
  // A disk without a file system keeps notes about the order of sectors out of the way.
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(NoFileSystem(kDriveTypes[c.written_type].Sectors())));
  ASSERT_EQ(Run(write, "", {{setting, DriveFor(c.written_type)}}).exit_status, 0);
  std::vector<std::string> read = drive_option;
  read.insert(read.end(), {"-r", TypeOption(c.read_type), "BACK.ATR"});
  // Retry answers the first error and Abort the next, so the same error is reported twice while
  // the note must still appear once.
  Launch launch = UserLaunch(read, "RA", {{setting, c.drive_kind}});
  // Puts both streams into one text; with separate ones it could not be told whether the note came
  // before the error report.
  launch.errors_to_output = true;
  const Outcome outcome = RunFloptrax(launch);
  const std::string note =
      std::string("floptrax: the disk in drive ") + (c.drive_b ? "B" : "A") + ": " + c.note;
  const std::size_t at = outcome.output.find(note);
  ASSERT_NE(at, std::string::npos) << outcome.output;
  // Searching from one character past the first match finds only a second copy of the note.
  EXPECT_EQ(outcome.output.find(note, at + 1), std::string::npos) << "said twice";
  EXPECT_LT(at, outcome.output.find("Error reading sector")) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("\r\nerror reading track - aborting!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.exit_status, 1);
}

// Each case falls short in another way. Type 0 has one side and the 360k types want two; type 5
// wants 80 cylinders where there are 40; type 3 wants 5760 / 160 = 36 sectors a track where there
// are 18. The types offered are those that fit what is recorded, and not larger ones.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeLargerThanTheDiskFile,
    testing::Values(
        LargerTypeCase{"a 180k disk read as 360k", 0, "1.2M", false, 1,
                       "is recorded on 40 cylinders and 1 side, less than type 1 reads; the types that read all of "
                       "it: 0"},
        LargerTypeCase{"a 180k disk read as 360k XF551", 0, "1.2M", false, 7,
                       "is recorded on 40 cylinders and 1 side, less than type 7 reads; the types that read all of "
                       "it: 0"},
        // At track 80, after side 1 of every cylinder was read.
        LargerTypeCase{"a 360k disk read as 720k head first", 1, "1.44M", false, 5,
                       "is recorded on 40 cylinders and 2 sides, less than type 5 reads; the types that read all of "
                       "it: 1, 4, 7"},
        // The drive letter matters: the types named read it with -b.
        LargerTypeCase{"a 720k disk in drive B: read as 1.44M", 2, "1.44M", true, 3,
                       "is recorded on 80 cylinders and 2 sides with 18 sectors a track, less than type 3 reads; the "
                       "types that read all of it: 2, 5, 8 (with -b)"}));

// --- tracks of an earlier disk -------------------------------------------------

struct EarlierCase {
  // Two writes to one disk file. The first leaves tracks behind that the second may not reach.
  const char* what;
  int earlier_type;  // written first
  int type;          // written over it
  std::string note;  // of the second write, "" for none
};

void PrintTo(const EarlierCase& c, std::ostream* os) { *os << c.what; }

// The file from the first write stays in place between the runs, for a write run replaces the
// tracks of its own type and keeps the rest.
class WriteOverALargerDisk : public FloptraxTest, public testing::WithParamInterface<EarlierCase> {};

TEST_P(WriteOverALargerDisk, NamesTheTracksLeftOnce) {
  const EarlierCase& c = GetParam();
  WriteBytes(folder_ / "EARLIER.ATR", AtrImageOf(NoFileSystem(kDriveTypes[c.earlier_type].Sectors())));
  ASSERT_EQ(Run({"-n", TypeOption(c.earlier_type), "EARLIER.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(c.earlier_type)}})
                .exit_status,
            0);
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(NoFileSystem(kDriveTypes[c.type].Sectors())));
  const Outcome outcome = Run({"-n", TypeOption(c.type), "GAME.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(c.type)}});
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  // The second run finds the disk file there, so the line about making one must not appear. The
  // note is compared in full and thus also shown to come only once.
  EXPECT_EQ(outcome.errors, c.note.empty() ? ""
                                           : "floptrax: the disk file ~/drive-a.imd still holds " + c.note +
                                                 " of an earlier disk, which type " + std::to_string(c.type) +
                                                 " does not write; to start from an empty disk, remove the disk file "
                                                 "and write again\n");
}

// What is left is the earlier type's tracks less those of the later one. After 720k, type 0
// rewrites cylinders 0 to 39 of side 0, so cylinders 40 to 79 of that side and the whole of side 1
// remain. 720k and 1.44M both have 80 cylinders and 2 sides, so nothing remains, although the
// tracks differ in length.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteOverALargerDisk,
    testing::Values(EarlierCase{"180k over 360k", 1, 0, "cylinders 0 to 39 of side 1"},
                    EarlierCase{"180k over 720k", 8, 0, "cylinders 40 to 79 of side 0 and cylinders 0 to 79 of side 1"},
                    EarlierCase{"360k over 720k", 2, 7, "cylinders 40 to 79 of side 0 and cylinders 40 to 79 of side 1"},
                    // Every track formatted anew, with fewer sectors.
                    EarlierCase{"720k over 1.44M", 3, 5, ""},
                    EarlierCase{"360k over 360k", 7, 1, ""}));

// A read of the same twice-written disk with one type; only the type and the end of the note vary.
struct AfterEarlierCase {
  const char* what;
  int read_type;
  std::string note;  // after "floptrax: the disk in drive A: is recorded on 40 cylinders and 1 side by its last write run"
};

void PrintTo(const AfterEarlierCase& c, std::ostream* os) { *os << c.what; }

class ReadOverAnEarlierDisk : public FloptraxTest, public testing::WithParamInterface<AfterEarlierCase> {};

// A 180k DOS 2 disk written over a 360k MyDOS disk of type 7: its side 1
// holds the XF551's order and the other disk's files, which tell nothing of
// the disk last written.
TEST_P(ReadOverAnEarlierDisk, CountsItsTracksAsAnotherDisks) {
  // Middle(1440) is 700, so the earlier disk's files reach side 1 and leave real data there, not
  // just formatted tracks.
  WriteBytes(folder_ / "EARLIER.ATR", AtrImageOf(MyDosFrom(1440, Middle(1440))));
  ASSERT_EQ(Run({"-n", "-f7", "EARLIER.ATR"}).exit_status, 0);
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(Dos2(720)));
  ASSERT_EQ(Run({"-n", "-f0", "GAME.ATR"}).exit_status, 0);
  const Outcome outcome = Run({"-r", TypeOption(GetParam().read_type), "BACK.ATR"});
  // The old tracks are intact and can be read, so even the types that want side 1 run through
  // without a disk error.
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  // The full comparison also rules out a note on the order of sectors, which the tracks left on
  // side 1 would otherwise suggest.
  EXPECT_EQ(outcome.errors, "floptrax: the disk in drive A: is recorded on 40 cylinders and 1 side by its last write run" +
                                GetParam().note + "\n");
}

// Type 0 reads just what was last written, so the old tracks are only mentioned. Types 7 and 1
// took them into the image, so their notes say so and point to type 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadOverAnEarlierDisk,
    testing::Values(AfterEarlierCase{"with the type written", 0,
                                     ", which type 0 reads; cylinders 0 to 39 of side 1 hold tracks of an earlier disk"},
                    AfterEarlierCase{"with the earlier disk's type", 7,
                                     "; type 7 read beside them cylinders 0 to 39 of side 1, which hold tracks of an "
                                     "earlier disk; the types that read all of it: 0"},
                    AfterEarlierCase{"track first", 1,
                                     "; type 1 read beside them cylinders 0 to 39 of side 1, which hold tracks of an "
                                     "earlier disk; the types that read all of it: 0"}));

// A 180k disk written over a 720k one: type 1 reaches only the first 40
// cylinders of the earlier disk's side 1, and the note names only those.
TEST_F(FloptraxTest, ANoteNamesOnlyTheEarlierTracksTheTypeRead) {
  // Sector 1420 lies shortly before side 1 of a 720k disk, which begins at 1441 in track-first
  // order, so this disk too has files on both sides.
  WriteBytes(folder_ / "EARLIER.ATR", AtrImageOf(MyDosFrom(2880, Middle(2880))));
  ASSERT_EQ(Run({"-n", "-f2", "EARLIER.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(2)}}).exit_status, 0);
  WriteBytes(folder_ / "GAME.ATR", AtrImageOf(Dos2(720)));
  ASSERT_EQ(Run({"-n", "-f0", "GAME.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(0)}}).exit_status, 0);
  const Outcome outcome = Run({"-r", "-f1", "BACK.ATR"}, "", {{"FLOPTRAX_DRIVE_A", DriveFor(1)}});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  // Cylinders 40 to 79 also hold earlier tracks, on both sides, but type 1 never reads them and
  // they have no part in this image.
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk in drive A: is recorded on 40 cylinders and 1 side by its last write run; type 1 "
            "read beside them cylinders 0 to 39 of side 1, which hold tracks of an earlier disk; the types that "
            "read all of it: 0\n");
}

// Writes large, small and large again. The last run covers every track of the first, so the record
// of what is old has to be cleared; if it were kept, the final read would bring a note about side
// 1.
TEST_F(FloptraxTest, ADiskWrittenWholeAgainHasNoEarlierTracks) {
  WriteBytes(folder_ / "BIG.ATR", AtrImageOf(NoFileSystem(1440)));
  WriteBytes(folder_ / "SMALL.ATR", AtrImageOf(NoFileSystem(720)));
  ASSERT_EQ(Run({"-n", "-f1", "BIG.ATR"}).exit_status, 0);
  ASSERT_EQ(Run({"-n", "-f0", "SMALL.ATR"}).exit_status, 0);
  // No output on standard error means that neither leftover tracks nor a new disk file were
  // reported.
  EXPECT_EQ(Run({"-n", "-f1", "BIG.ATR"}).errors, "");
  const Outcome outcome = Run({"-r", "-f1", "BACK.ATR"});
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
  // Shows that the image holds the large disk's data throughout and nothing of the small one's.
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == ReadBytes(folder_ / "BIG.ATR"));
}

// The same disk and types bring a note when the image goes to a regular file, as in the first case
// of DiskReadInAnotherOrder. /dev/null gives nothing back to examine, so the run must finish
// without one.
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
  // Cylinder and head count from 0 and the sector from 1, as they are recorded in the disk file.
  uint8_t cylinder, head, sector;
};

// The keys must match the errors met: one answer for each prompt, so a retry that fails again uses
// up two.
struct IgnoredCase {
  const char* what;
  int type;
  std::vector<BadSector> bad;
  std::string keys;
  std::string note;  // "" for none
  int exit_status;
  std::string read;  // the line that counts the sectors, "" for none
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.what; }

// The program's disk is damaged in its file after a clean write, so which sectors fail is known
// exactly.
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
          // Marks the sector as one whose data was read with an error. The data stays in the file,
          // which is why the account says "data as read".
          sector.record_type = 5;
          found = true;
        }
      }
    }
    // Guards the case itself: with a mistyped address the disk would have no fault and the run
    // would ask nothing.
    ASSERT_TRUE(found);
  }
  ts::WriteImdFile(disk_, *disk);
  const Outcome outcome = Run({"-r", TypeOption(c.type), "BACK.ATR"}, c.keys);
  // Two separate lines, either of which may be missing: first the account of the sectors, then the
  // errors let pass.
  EXPECT_EQ(outcome.errors, (c.read.empty() ? "" : "floptrax: read " + c.read + "\n") +
                                (c.note.empty() ? "" : "floptrax: " + c.note + "; the disk may hold bad sectors\n"));
  EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.output;
}

// For type 0 the Atari sector is cylinder * 18 + sector: 5 * 18 + 3 = 93, 17 * 18 + 18 = 324 and
// 39 * 18 + 1 = 703. Three or more tracks in a row are drawn together, as "3 to 5", while 9 and 10
// are listed singly. Errors on one track name it once, and a retry does not count as an ignored
// error. After an abort the errors ignored before it are still told.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskErrorsIgnored,
    testing::Values(
        IgnoredCase{"one", 0, {{5, 0, 3}}, "I", "1 disk error was ignored (track 5)", 0,
                    "720 sectors: 719 at once, 1 with a CRC error (Atari sector 93, data as read)"},
        IgnoredCase{"three on three tracks", 0, {{5, 0, 3}, {17, 0, 18}, {39, 0, 1}}, "III",
                    "3 disk errors were ignored (tracks 5, 17 and 39)", 0,
                    "720 sectors: 717 at once, 3 with a CRC error (Atari sectors 93, 324 and 703, data as read)"},
        IgnoredCase{"two on one track", 0, {{5, 0, 2}, {5, 0, 9}}, "II", "2 disk errors were ignored (track 5)", 0,
                    "720 sectors: 718 at once, 2 with a CRC error (Atari sectors 92 and 99, data as read)"},
        IgnoredCase{"runs of tracks",
                    0,
                    {{3, 0, 1}, {4, 0, 1}, {5, 0, 1}, {9, 0, 1}, {10, 0, 1}, {30, 0, 1}},
                    "IIIIII",
                    "6 disk errors were ignored (tracks 3 to 5, 9, 10 and 30)",
                    0,
                    "720 sectors: 714 at once, 6 with a CRC error (Atari sectors 55, 73, 91, 163, 181 and 541, data "
                    "as read)"},
        // Cylinder 39 of side 1 is the XF551's linear track 40, its sector 18
        // the track's first.
        IgnoredCase{"on side 1 of an XF551 disk", 7, {{39, 1, 18}}, "I", "1 disk error was ignored (track 40)", 0,
                    "1440 sectors: 1439 at once, 1 with a CRC error (Atari sector 721, data as read)"},
        IgnoredCase{"retried before it was ignored", 0, {{5, 0, 3}}, "RI", "1 disk error was ignored (track 5)", 0,
                    "720 sectors: 719 at once, 1 with a CRC error (Atari sector 93, data as read)"},
        // A run that fails gives no account of its sectors.
        IgnoredCase{"ignored, then another aborted", 0, {{5, 0, 3}, {6, 0, 3}}, "IA",
                    "1 disk error was ignored (track 5)", 1, ""},
        IgnoredCase{"aborted", 0, {{5, 0, 3}}, "A", "", 1, ""}));

// Shows that refusals to write are counted like read errors, and that a large count is still told
// in one short line.
TEST_F(FloptraxTest, EveryErrorOfAWriteProtectedDiskIgnoredIsCounted) {
  InsertWrittenDisk();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  // Each of the 40 tracks asks once for its format and once for each of its 18 sectors, which
  // makes 40 * 19 = 760 answers.
  const Outcome outcome = Run({"GAME.ATR"}, std::string(40 * 19, 'i'), {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n"));
  // The setting is explained once for all 760 refusals, and the 40 tracks come out as the single
  // range 0 to 39. No disk file is reported as made, since one was inserted first.
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk in drive A: is write-protected by FLOPTRAX_PROTECT_A=1: unset it, or set it "
            "to 0, to write the disk\n"
            "floptrax: 760 disk errors were ignored (tracks 0 to 39); the disk may hold bad sectors\n");
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace e2e
