// The file-system check on small built disks: each family found whole,
// empty or not at all, and each fault that a disk read in another order (or
// damaged) shows, also where the boot sector, VTOC and directory are intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "driver/file_system_check.h"
#include "support/atari_file_system.h"

namespace {

using driver::FileSystemFinding;
using driver::FileSystemKind;
using driver::FileSystemState;
using testing_support::AtariFile;
using testing_support::AtariSectors;
using testing_support::BuiltDisk;
using testing_support::Dos2Disk;
using testing_support::SpartaDosDisk;
using testing_support::SpartaDosXDisk;

// The built sectors as an image holds them: of sectors 1 to 3 only the first
// 128 bytes.
class MemoryImage : public driver::ImageSectors {
 public:
  explicit MemoryImage(const AtariSectors& sectors) : sectors_(sectors) {}
  // Sector numbers start at 1, so 0 is refused like a number beyond the disk, and bytes is then
  // left as it was.
  bool Read(uint16_t sector, std::span<uint8_t, driver::kAtariSectorBytes> bytes) const override {
    if (sector == 0 || sector > sectors_.size()) return false;
    const auto& from = sectors_[sector - 1u];
    const std::size_t length = sector <= 3 ? 128 : 256;
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin());
    // The rest of sectors 1 to 3 is cleared, so the caller's buffer shows no bytes of an earlier
    // read and none that an image would not hold.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(), uint8_t{0});
    return true;
  }

 private:
  // A reference, not a copy: the sectors have to outlive the image. A temporary disk will do only
  // within the one expression that uses it.
  const AtariSectors& sectors_;
};

// The sizes are chosen for their sector counts. At 253 bytes a sector, DOS 2 needs 18, 80 and 2
// sectors; at 256, SpartaDOS needs 18, 79 and 2 beside the maps. The position in this list is the
// file's number in the tests below: GAME.COM is 1.
const std::vector<AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 20000}, {"README", 300}};
// The third value marks LEVELS as a folder. BIG.DAT takes 157 sectors of 256 bytes, more than the
// 126 that one SpartaDOS map lists, so it needs a second map. EMPTY covers a file without data.
const std::vector<AtariFile> kFilesAndFolder{
    {"DOS.SYS", 4500}, {"LEVELS", 0, true}, {"BIG.DAT", 40000}, {"EMPTY", 0}};

// The last number is the sector from which the files are laid: 4 is the first one behind the three
// short sectors.
AtariSectors Dos2(const std::vector<AtariFile>& files) { return Dos2Disk(720, files, 4).sectors; }
AtariSectors Sparta(const std::vector<AtariFile>& files) {
  return SpartaDosDisk(720, files, 10).sectors;
}

// Writes the low byte first, as both file systems store their words. The sector counts from 1 and
// at from 0: 800 at byte 3 of sector 360 puts 20h in byte 3 and 03h in byte 4. at must be 254 or
// less.
void PutWord(AtariSectors& disk, uint16_t sector, std::size_t at, uint16_t value) {
  disk[sector - 1u][at] = static_cast<uint8_t>(value);
  disk[sector - 1u][at + 1] = static_cast<uint8_t>(value >> 8);
}

// The first data sector of SpartaDOS's main directory.
uint16_t MainDirectory(const AtariSectors& disk) {
  // Sector 1 names the main directory's map in bytes 9 and 10, and the map lists data sectors from
  // byte 4 on, behind its two words of links. Both words must be valid, since a 0 would index far
  // outside the disk.
  const uint16_t map = static_cast<uint16_t>(disk[0][9] | disk[0][10] << 8);
  return static_cast<uint16_t>(disk[map - 1u][4] | disk[map - 1u][5] << 8);
}

// The size of entry `entry` of a SpartaDOS directory sector.
void SetSize(AtariSectors& disk, uint16_t sector, std::size_t entry, uint32_t size) {
  // Entries are 23 bytes long with a 24-bit size at byte 3, so the cast writes the low 16 bits and
  // the next line the remaining 8. An entry has to lie within this one sector, which holds for
  // numbers 0 to 10.
  PutWord(disk, sector, entry * 23 + 3, static_cast<uint16_t>(size));
  disk[sector - 1u][entry * 23 + 5] = static_cast<uint8_t>(size >> 16);
}

// Two tracks of 18 sectors trade places, as a wrong order moves them.
AtariSectors Swapped(AtariSectors disk, uint16_t track_a, uint16_t track_b) {
  // Tracks count from 0, so track 2 is sectors 37 to 54. The two must differ and lie on the disk,
  // as swap_ranges does not allow overlapping ranges. The disk is taken by value, which leaves the
  // caller's unchanged.
  std::swap_ranges(disk.begin() + track_a * 18, disk.begin() + track_a * 18 + 18,
                   disk.begin() + track_b * 18);
  return disk;
}

// A DOS 2 disk with one byte of one sector of file `file`, chain position
// `position`, set.
AtariSectors Dos2With(uint16_t file, std::size_t position, std::size_t at, uint8_t value) {
  BuiltDisk disk = Dos2Disk(720, kFiles, 4);
  // A DOS 2 sector ends in three bytes: 253 holds the file number times 4 plus the link's top two
  // bits, 254 the link's low byte, 255 the count of data bytes. So 0x0C at 253 names file 3, and
  // 0x03 there names file 0 with a link of at least 768, beyond a disk of 720 sectors.
  disk.sectors[disk.file_sectors[file][position] - 1u][at] = value;
  return disk.sectors;
}

struct FindCase {
  const char* what;
  // A function and not a finished disk, so a disk is built when its own test runs instead of the
  // whole table being kept in memory.
  std::function<AtariSectors()> disk;
  FileSystemFinding expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class FindFileSystem : public testing::TestWithParam<FindCase> {};

TEST_P(FindFileSystem, TellsTheFamilyAndWhetherItHoldsTogether) {
  // Kept in a variable because the image refers to it and the check reads through the image.
  const AtariSectors disk = GetParam().disk();
  const MemoryImage image(disk);
  EXPECT_EQ(driver::FindFileSystem(static_cast<uint16_t>(disk.size()), image), GetParam().expected);
}

// The finding as it is default-constructed stands for a disk on which neither family is
// recognised.
constexpr FileSystemFinding kNone{};
constexpr FileSystemFinding kDos2{FileSystemState::Consistent, FileSystemKind::Dos2};
constexpr FileSystemFinding kBrokenDos2{FileSystemState::Inconsistent, FileSystemKind::Dos2};
constexpr FileSystemFinding kSparta{FileSystemState::Consistent, FileSystemKind::SpartaDos};
constexpr FileSystemFinding kBrokenSparta{FileSystemState::Inconsistent, FileSystemKind::SpartaDos};

// Disks that must be accepted, or that hold no file system at all. Many rows bend one detail that
// real disks also show, such as an open file or a directory longer than its map; a check made
// stricter fails here first.
INSTANTIATE_TEST_SUITE_P(
    Whole, FindFileSystem,
    testing::Values(FindCase{"a blank disk", [] { return AtariSectors(720); }, kNone},
                    FindCase{"a disk of data without a file system",
                             [] {
                               AtariSectors disk(720);
                               for (std::size_t s = 0; s < disk.size(); ++s) {
                                 // Sector 360, where DOS 2 keeps its VTOC, begins with 359 * 7
                                 // modulo 256 = 209, which is no VTOC code, so the pattern cannot
                                 // pass for DOS 2.
                                 for (std::size_t i = 0; i < 256; ++i)
                                   disk[s][i] = static_cast<uint8_t>(s * 7 + i * 31);
                               }
                               return disk;
                             },
                             kNone},
                    FindCase{"DOS 2 without files",
                             [] { return Dos2({}); },
                             {FileSystemState::Empty, FileSystemKind::Dos2}},
                    FindCase{"DOS 2 with files", [] { return Dos2(kFiles); }, kDos2},
                    FindCase{"DOS 2 with its files past sector 368",
                             [] { return Dos2Disk(720, kFiles, 500).sectors; }, kDos2},
                    FindCase{"MyDOS on 1440 sectors, with a subdirectory, past sector 1023",
                             [] { return Dos2Disk(1440, kFilesAndFolder, 1000).sectors; },
                             {FileSystemState::Consistent, FileSystemKind::MyDos}},
                    FindCase{"MyDOS on 5760 sectors",
                             [] { return Dos2Disk(5760, kFiles, 4000).sectors; },
                             {FileSystemState::Consistent, FileSystemKind::MyDos}},
                    FindCase{"MyDOS on 2880 sectors, a file open for writing (47h)",
                             [] {
                               BuiltDisk disk = Dos2Disk(2880, kFiles, 1500);
                               // Index 360 is sector 361, the first of the directory, and byte 16
                               // is the flag of its second entry, GAME.COM. 47h is 46h, a file of
                               // wide links, with bit 0 added for open for writing.
                               disk.sectors[360][16] = 0x47;
                               // A count of 3 is far from the file's real one. It must not matter
                               // while the file is marked as open.
                               PutWord(disk.sectors, 361, 17, 3);
                               return disk.sectors;
                             },
                             {FileSystemState::Consistent, FileSystemKind::MyDos}},
                    // Each file's own flag tells its links, not the disk's size.
                    FindCase{"MyDOS on 1440 sectors with files of 10-bit links (42h)",
                             [] {
                               // Built as a disk of 720 sectors, then lengthened with zeroed ones.
                               // Changing the VTOC code to 3 makes it MyDOS, while the files keep
                               // their flag 42h and links of 10 bits.
                               AtariSectors disk = Dos2(kFiles);
                               disk.resize(1440);
                               disk[359][0] = 3;
                               return disk;
                             },
                             {FileSystemState::Consistent, FileSystemKind::MyDos}},
                    FindCase{"MyDOS on 1440 sectors with files of both kinds of links",
                             [] {
                               AtariSectors disk = Dos2(kFiles);
                               disk.resize(1440);
                               disk[359][0] = 3;
                               const BuiltDisk wide = Dos2Disk(1440, {{"WIDE.DAT", 3000}}, 1100);
                               // Entries are 16 bytes and kFiles fills the first three, so the
                               // entry of the wide file goes to byte 48 as the fourth.
                               std::copy_n(wide.sectors[360].begin(), 16, disk[360].begin() + 48);
                               // The file was laid from sector 1100 on, in the part that resize
                               // added, so copying its sectors overwrites none of the other files.
                               for (const uint16_t sector : wide.file_sectors[0]) {
                                 disk[sector - 1u] = wide.sectors[sector - 1u];
                               }
                               return disk;
                             },
                             {FileSystemState::Consistent, FileSystemKind::MyDos}},
                    FindCase{"a file open for writing, its sector count not yet right",
                             [] {
                               AtariSectors disk = Dos2(kFiles);
                               // 43h is the DOS 2 flag 42h with bit 0 for open for writing; the
                               // count of 1 set next is then not held against the chain.
                               disk[360][16] = 0x43;
                               PutWord(disk, 361, 17, 1);
                               return disk;
                             },
                             kDos2},
                    FindCase{"SpartaDOS without files",
                             [] { return Sparta({}); },
                             {FileSystemState::Empty, FileSystemKind::SpartaDos}},
                    FindCase{"SpartaDOS with files, a subdirectory and a file of two maps",
                             [] { return Sparta(kFilesAndFolder); }, kSparta},
                    FindCase{"SpartaDOS on 5760 sectors",
                             [] { return SpartaDosDisk(5760, kFiles, 3000).sectors; }, kSparta},
                    // As SpartaDOS X records it: 4071 bytes, one sector in its map.
                    FindCase{"SpartaDOS X, its main directory larger by its size than by its map",
                             [] { return SpartaDosXDisk(5760, kFiles, 3000).sectors; }, kSparta},
                    FindCase{"SpartaDOS, a subdirectory larger by its size than by its map",
                             [] {
                               AtariSectors disk = Sparta(kFilesAndFolder);
                               // Entry 0 describes the directory itself, so LEVELS, second in the
                               // list, is entry 2. 4071 bytes are 177 entries of 23 and would take
                               // 16 sectors, more than the folder's map lists.
                               SetSize(disk, MainDirectory(disk), 2, 4071);
                               return disk;
                             },
                             kSparta},
                    FindCase{"DOS 2, a file name with an underscore",
                             [] { return Dos2({{"MY_GAME.C_M", 300}}); }, kDos2},
                    FindCase{"SpartaDOS, a file name with an underscore",
                             [] { return Sparta({{"MY_GAME.C_M", 300}}); }, kSparta},
                    FindCase{"SpartaDOS, a file shorter than a sector",
                             [] { return Sparta({{"NOTE.TXT", 100}}); }, kSparta},
                    // 126 sectors: every slot of its one map.
                    FindCase{"SpartaDOS, a file that fills its last map exactly",
                             [] { return Sparta({{"FULL.DAT", 126 * 256}}); }, kSparta},
                    // SpartaDOS goes first: a disk that also holds a whole DOS 2
                    // VTOC, directory and files is SpartaDOS's.
                    FindCase{"SpartaDOS with a whole DOS 2 file system beside it",
                             [] {
                               AtariSectors disk = Sparta(kFiles);
                               const BuiltDisk dos2 = Dos2Disk(720, kFiles, 500);
                               // Sector 360 is the VTOC and 361 to 368 are the directory. The DOS
                               // 2 files start at sector 500, well behind the SpartaDOS files laid
                               // from sector 10, so both file systems stay whole and just the
                               // order of the tests decides.
                               for (uint16_t sector = 360; sector <= 368; ++sector) {
                                 disk[sector - 1u] = dos2.sectors[sector - 1u];
                               }
                               for (const std::vector<uint16_t>& file : dos2.file_sectors) {
                                 for (const uint16_t sector : file) {
                                   disk[sector - 1u] = dos2.sectors[sector - 1u];
                                 }
                               }
                               return disk;
                             },
                             kSparta}));

// Each row spoils one value by which a family is recognised, on a disk that is otherwise whole.
// The result must be no file system, not a damaged one: a disk that fails these tests is not
// claimed for the family.
INSTANTIATE_TEST_SUITE_P(NotAFileSystem, FindFileSystem,
                         testing::Values(FindCase{"a VTOC code of 1, below DOS 2's",
                                                  [] {
                                                    AtariSectors disk = Dos2(kFiles);
                                                    // The first byte of the VTOC is its code; the rows
                                                    // for whole disks use 2 for DOS 2 and 3 for MyDOS,
                                                    // so 1 lies just below the accepted values.
                                                    disk[359][0] = 1;
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{"a VTOC code no DOS writes",
                                                  [] {
                                                    AtariSectors disk = Dos2(kFiles);
                                                    disk[359][0] = 7;
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{"more sectors free than usable",
                                                  [] {
                                                    AtariSectors disk = Dos2(kFiles);
                                                    // Bytes 3 and 4 of the VTOC count the free sectors,
                                                    // and 800 is more than the whole disk has.
                                                    PutWord(disk, 360, 3, 800);
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{"the directory marked free in the VTOC",
                                                  [] {
                                                    AtariSectors disk = Dos2(kFiles);
                                                    // The VTOC keeps one bit a sector from byte 10 on,
                                                    // highest bit first, and a set bit means free.
                                                    // Sector 361 is byte 10 + 45 = 55, bit 80h >> 1 =
                                                    // 40h. The directory's own sector can be free on no
                                                    // proper disk.
                                                    disk[359][10 + 361 / 8] |= 0x80 >> (361 % 8);
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{"a MyDOS code on a disk of 1023 sectors",
                                                  [] {
                                                    AtariSectors disk = Dos2(kFiles);
                                                    // 1023 is the highest number a 10-bit link can hold,
                                                    // so a disk of this size does not need the MyDOS
                                                    // code yet; the rows with 1440 sectors show the code
                                                    // accepted.
                                                    disk.resize(1023);
                                                    disk[359][0] = 3;
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{"SpartaDOS's mark on a disk of 128-byte sectors",
                                                  [] {
                                                    AtariSectors disk = Sparta(kFiles);
                                                    // Byte 31 of sector 1 gives the sector size, here
                                                    // 128, which contradicts an image of 256-byte
                                                    // sectors.
                                                    disk[0][31] = 0x80;
                                                    return disk;
                                                  },
                                                  kNone},
                                         FindCase{
                                             "SpartaDOS's mark on a disk larger than the image",
                                             [] {
                                               AtariSectors disk = Sparta(kFiles);
                                               // Bytes 11 and 12 of sector 1 hold the disk's sector
                                               // count. The image has 720, so 1440 cannot be true.
                                               PutWord(disk, 1, 11, 1440);
                                               return disk;
                                             },
                                             kNone}));

// Here the family is still recognised, so the result names it and calls it inconsistent. Each row
// breaks a single rule and leaves the rest of the disk intact, so a rule dropped from the check
// shows up as its own failing row. Where the fault could be noticed in two ways, the row repairs
// the other one, as with the file number in the chain that loops.
INSTANTIATE_TEST_SUITE_P(
    Faults, FindFileSystem,
    testing::Values(
        // A chain goes on through the other track of a swap inside one file,
        // so the swap here is with free sectors.
        FindCase{"DOS 2 with a track of a file and one of free sectors swapped",
                 [] { return Swapped(Dos2(kFiles), 2, 10); }, kBrokenDos2},
        FindCase{"a DOS 2 sector naming another file", [] { return Dos2With(1, 3, 253, 0x0C); },
                 kBrokenDos2},
        FindCase{"a DOS 2 chain that runs back into itself",
                 [] {
                   BuiltDisk disk = Dos2Disk(720, kFiles, 4);
                   const uint16_t first = disk.file_sectors[1][0];
                   AtariSectors& sectors = disk.sectors;
                   const uint16_t fifth = disk.file_sectors[1][4];
                   // The fifth sector links back to the first. File number 1 is written again
                   // above the link's top two bits, so the sector still names its own file and the
                   // loop is the one fault; a walk without a guard would not end.
                   sectors[fifth - 1u][253] = static_cast<uint8_t>(1 << 2 | first >> 8);
                   sectors[fifth - 1u][254] = static_cast<uint8_t>(first);
                   return sectors;
                 },
                 kBrokenDos2},
        FindCase{"a DOS 2 link beyond the disk", [] { return Dos2With(0, 2, 253, 0x03); },
                 kBrokenDos2},
        FindCase{"a DOS 2 sector in use marked free",
                 [] {
                   BuiltDisk disk = Dos2Disk(720, kFiles, 4);
                   const uint16_t sector = disk.file_sectors[2][0];
                   // Sets the bit of README's first sector, which marks it free although the file
                   // uses it.
                   disk.sectors[359][10 + sector / 8] |= static_cast<uint8_t>(0x80 >> (sector % 8));
                   return disk.sectors;
                 },
                 kBrokenDos2},
        FindCase{"a DOS 2 file of more sectors than its chain",
                 [] {
                   AtariSectors disk = Dos2(kFiles);
                   // Byte 17 is the sector count of the second entry. GAME.COM's 20000 bytes need
                   // 80 sectors at 253 each, so 90 promises more than the chain delivers.
                   PutWord(disk, 361, 16 + 1, 90);
                   return disk;
                 },
                 kBrokenDos2},
        // MyDOS's wide links name no file: only the sectors given out tell.
        FindCase{"two MyDOS files that share their sectors",
                 [] {
                   BuiltDisk disk = Dos2Disk(1440, {{"ONE", 600}, {"TWO", 600}}, 4);
                   // The second entry becomes a copy of the first, start sector included, so two
                   // entries lead into the same chain.
                   std::copy_n(disk.sectors[360].begin(), 16, disk.sectors[360].begin() + 16);
                   // Byte 5 of an entry starts the name, so this turns the copied ONE into ONX.
                   // Two equal names would be another fault than the shared sectors.
                   disk.sectors[360][16 + 5 + 2] = 'X';
                   return disk.sectors;
                 },
                 {FileSystemState::Inconsistent, FileSystemKind::MyDos}},
        // A MyDOS subdirectory has eight sectors: the eighth is its own too.
        FindCase{"a MyDOS subdirectory whose eighth sector is a file's",
                 [] {
                   BuiltDisk disk = Dos2Disk(1440, kFilesAndFolder, 1000);
                   // Bytes 3 and 4 of an entry hold its first sector. A start 7 before BIG.DAT's
                   // first makes that sector the eighth of LEVELS; a check that claims seven
                   // sectors for a folder would miss it.
                   PutWord(disk.sectors, 361, 16 + 3,
                           static_cast<uint16_t>(disk.file_sectors[2][0] - 7));
                   return disk.sectors;
                 },
                 {FileSystemState::Inconsistent, FileSystemKind::MyDos}},
        FindCase{"a DOS 2 file with flag 08h, which no DOS sets",
                 [] {
                   AtariSectors disk = Dos2(kFiles);
                   // 4Ah is the usual 42h plus 08h.
                   disk[360][16] = 0x4A;
                   return disk;
                 },
                 kBrokenDos2},
        // Read as wide, the links of the second file, its number in their
        // top bits, lead past sector 1023.
        FindCase{"a file of 10-bit links on a MyDOS disk flagged as wide",
                 [] {
                   AtariSectors disk = Dos2(kFiles);
                   disk.resize(1440);
                   disk[359][0] = 3;
                   // The second file is the one to use, as its number 1 sits in the bits worth
                   // 1024: a link to sector 40 reads as 1064. File number 0 would add nothing, and
                   // its links would read the same either way.
                   disk[360][16] = 0x46;
                   return disk;
                 },
                 {FileSystemState::Inconsistent, FileSystemKind::MyDos}},
        FindCase{"a SpartaDOS directory whose map names a sector twice",
                 [] {
                   AtariSectors disk = SpartaDosXDisk(5760, kFiles, 3000).sectors;
                   const uint16_t map = static_cast<uint16_t>(disk[0][9] | disk[0][10] << 8);
                   // Data sectors are listed from byte 4 on, so byte 6 is the second slot, which
                   // now repeats the first. The directory's size of 4071 bytes leaves room for a
                   // second sector, so the repetition is the fault and not the length.
                   PutWord(disk, map, 6, MainDirectory(disk));
                   return disk;
                 },
                 kBrokenSparta},
        FindCase{"a DOS 2 name in lower case",
                 [] {
                   AtariSectors disk = Dos2(kFiles);
                   // The first letter of the first entry's name, DOS.SYS.
                   disk[360][5] = 'd';
                   return disk;
                 },
                 kBrokenDos2},
        FindCase{"SpartaDOS with two tracks of its files swapped",
                 [] { return Swapped(Sparta(kFilesAndFolder), 1, 5); }, kBrokenSparta},
        FindCase{"a SpartaDOS map that names another map before it",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, kFilesAndFolder, 10);
                   // BIG.DAT's second map follows its first map and 126 data sectors.
                   PutWord(disk.sectors, disk.file_sectors[2][127], 2, 6);
                   return disk.sectors;
                 },
                 kBrokenSparta},
        FindCase{"a SpartaDOS data sector beyond the disk",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, kFiles, 10);
                   // Byte 8 is the map's third data slot, and 721 is the first number beyond the
                   // disk.
                   PutWord(disk.sectors, disk.file_sectors[1][0], 8, 721);
                   return disk.sectors;
                 },
                 kBrokenSparta},
        FindCase{"a SpartaDOS file whose maps lack a sector of it",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, kFiles, 10);
                   // Clears the fourth data slot. The file's 20000 bytes need 79 sectors, so an
                   // empty slot this early leaves a hole in the file.
                   PutWord(disk.sectors, disk.file_sectors[1][0], 10, 0);
                   return disk.sectors;
                 },
                 kBrokenSparta},
        FindCase{"two SpartaDOS files that share a sector",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, kFiles, 10);
                   // The first data slot of README now names the first data sector of GAME.COM;
                   // index 0 of each list is the map, so index 1 is data.
                   PutWord(disk.sectors, disk.file_sectors[2][0], 4, disk.file_sectors[1][1]);
                   return disk.sectors;
                 },
                 kBrokenSparta},
        // A sector holds at most 253 bytes of the file beside its link.
        FindCase{"a DOS 2 sector of 254 bytes", [] { return Dos2With(0, 1, 255, 254); },
                 kBrokenDos2},
        FindCase{"a SpartaDOS file shorter than a sector, its map without the sector",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, {{"NOTE.TXT", 100}}, 10);
                   // A file of 100 bytes has just this one slot. The size must still ask for a
                   // sector, which a division rounding down to 0 would not.
                   PutWord(disk.sectors, disk.file_sectors[0][0], 4, 0);
                   return disk.sectors;
                 },
                 kBrokenSparta},
        FindCase{"a SpartaDOS entry neither in use nor deleted",
                 [] {
                   BuiltDisk disk = SpartaDosDisk(720, kFiles, 10);
                   // Sector 6 is the main directory, and byte 23 is the first byte, the status, of
                   // the entry behind the directory's own.
                   disk.sectors[6 - 1u][23] = 0x01;
                   return disk.sectors;
                 },
                 kBrokenSparta}));

// --- the files and their sectors ---------------------------------------------

std::vector<driver::FileSectors> Listed(const BuiltDisk& disk, const std::vector<AtariFile>& files) {
  // The expected listing: the names in the order the files were given, with the sectors the
  // builder recorded for them. files must be the list the disk was built from, since the two are
  // matched by position. For SpartaDOS the recorded sectors include the maps.
  std::vector<driver::FileSectors> listed;
  for (std::size_t i = 0; i < files.size(); ++i) listed.push_back({files[i].name, disk.file_sectors[i]});
  return listed;
}

struct ListCase {
  const char* what;
  // Gives the whole BuiltDisk, not just its sectors, because file_sectors is what the listing is
  // compared with.
  std::function<BuiltDisk()> disk;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.what; }

class FileSectorsOf : public testing::TestWithParam<ListCase> {};

TEST_P(FileSectorsOf, AWholeDiskAreThoseItsFilesWereLaidOn) {
  const BuiltDisk disk = GetParam().disk();
  // Every row has to build its disk from kFilesAndFolder, as the expectation is fixed to it. The
  // comparison covers order, names and sectors, the folder and the empty file included.
  EXPECT_EQ(driver::ListFileSectors(static_cast<uint16_t>(disk.sectors.size()), MemoryImage(disk.sectors)),
            Listed(disk, kFilesAndFolder));
}

// One row for each way of finding a file's sectors: 10-bit links, wide links and maps.
INSTANTIATE_TEST_SUITE_P(FileSystemCheck, FileSectorsOf,
                         testing::Values(ListCase{"DOS 2", [] { return Dos2Disk(720, kFilesAndFolder, 4); }},
                                         ListCase{"MyDOS of wide links",
                                                  [] { return Dos2Disk(1440, kFilesAndFolder, 4); }},
                                         ListCase{"SpartaDOS", [] { return SpartaDosDisk(720, kFilesAndFolder, 10); }}));

// A sector read as zeros ends a DOS 2 chain there; the file still lists it.
TEST(FileSectorsOf, ADamagedChainReachesItsDamagedSector) {
  // This test and the two below are plain ones beside the table, for disks that are not whole: the
  // listing has to give what can still be reached, even where FindFileSystem would report a fault.
  BuiltDisk disk = Dos2Disk(720, kFiles, 4);
  const std::vector<uint16_t> chain = disk.file_sectors[1];
  disk.sectors[chain[5] - 1u].fill(0);
  const std::vector<driver::FileSectors> files = driver::ListFileSectors(720, MemoryImage(disk.sectors));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].name, "GAME.COM");
  // chain[5] is the sixth sector. Its link now reads 0, which ends the walk, but the sector itself
  // was reached, so the list holds six and not five.
  EXPECT_EQ(files[1].sectors, std::vector<uint16_t>(chain.begin(), chain.begin() + 6));
  // The file behind the damaged one is still listed in full.
  EXPECT_EQ(files[2].sectors, disk.file_sectors[2]);
}

// A damaged SpartaDOS map loses the data it listed, not the map itself.
TEST(FileSectorsOf, ADamagedSpartaDosMapIsItsFilesStill) {
  BuiltDisk disk = SpartaDosDisk(720, kFiles, 10);
  // The first sector recorded for a SpartaDOS file is its map. Cleared, it lists no data and names
  // no further map.
  const uint16_t map = disk.file_sectors[1][0];
  disk.sectors[map - 1u].fill(0);
  const std::vector<driver::FileSectors> files = driver::ListFileSectors(720, MemoryImage(disk.sectors));
  // An ASSERT, since indexing files below would be out of range if an entry were dropped for its
  // damage.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].sectors, std::vector<uint16_t>{map});
}

TEST(FileSectorsOf, AreNoneWithoutAFileSystem) {
  // The temporary sectors live until the end of the full expression, long enough for the image
  // that refers to them.
  EXPECT_TRUE(driver::ListFileSectors(720, MemoryImage(AtariSectors(720))).empty());
}

}  // namespace
