/*
 * Checks ImdMedium from the outside: bytes are loaded into it, or tracks are formatted and written
 * on it, and its answers and saved file are compared with plain values. Disks to load are built as
 * ImdImage values and turned into file bytes by the support writer. Results come back through Save
 * and the support reader, so a saved disk is judged by code other than ImdMedium's own. The tests
 * cover loading, refusal of damaged files, transfers, formatting, the capacity limit and the exact
 * saved bytes, and a last one hands a saved disk to libdsk when its tool is installed.
 */
#include "diskette/imd_medium.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

using diskette::DataRate;
using diskette::ImdMedium;
using diskette::SectorId;
using testing_support::ImdImage;
using testing_support::ImdSector;
using testing_support::ImdTrack;
using namespace std::string_literals;

constexpr std::string_view kProgram = "Floptrax 0.92a";

// Gives each save the same moment, so two saves can be compared byte for byte. tm_year counts from
// 1900 and tm_mon from 0, so the month 2 is March, and the header line reads 07/03/2024 09:05:02,
// day first.
std::tm FixedTime() {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 2;
  return when;
}

// Bytes that are not all equal, different for each seed.
std::vector<uint8_t> Pattern(std::size_t size, unsigned seed) {
  std::vector<uint8_t> bytes(size);
  // The i / 256 term shifts each following block of 256 bytes, which would otherwise repeat
  // because 7 * 256 wraps to 0 in a byte. With seed 1, byte 0 is 31 and byte 256 is 31 + 1792 + 1
  // = 1824, which is 32 in a byte. Seeds that differ by a multiple of 256 give the same bytes.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + i / 256);
  return bytes;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // The buffer gets its full size before the read. For a missing file file_size throws, which
  // fails the test instead of returning an empty vector.
  std::vector<uint8_t> bytes(std::filesystem::file_size(file));
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Goes through a real file because the support writer takes a path. The return value is built
// before the folder object is destroyed, so the bytes don't depend on the file afterwards.
std::vector<uint8_t> FileOf(const ImdImage& image) {
  testing_support::TempDirectory folder;
  testing_support::WriteImdFile(folder / "disk.imd", image);
  return ReadBytes(folder / "disk.imd");
}

// Program name and time are fixed, so the result depends on the medium alone. Tests take it before
// and after a refused operation to show that nothing changed.
std::vector<uint8_t> Saved(const ImdMedium& medium) {
  std::vector<uint8_t> bytes;
  medium.Save(bytes, kProgram, FixedTime());
  return bytes;
}

// The saved medium as the tests' own reader sees it.
std::optional<ImdImage> Reread(const ImdMedium& medium) {
  // An empty result means the support reader could not take the file, so callers assert on it
  // before they look inside.
  testing_support::TempDirectory folder;
  WriteBytes(folder / "disk.imd", Saved(medium));
  return testing_support::ReadImdFile(folder / "disk.imd");
}

// Tracks as plain values that GoogleTest compares and prints.
using FlatSector = std::tuple<int, int, int, int, int, std::vector<uint8_t>>;
using FlatTrack = std::tuple<int, int, int, std::vector<FlatSector>>;

// Keeps tracks and sectors in the order given, so a comparison of two results also fails when the
// right sectors stand in the wrong order.
std::vector<FlatTrack> Flat(const std::vector<ImdTrack>& tracks) {
  std::vector<FlatTrack> flat;
  for (const ImdTrack& track : tracks) {
    std::vector<FlatSector> sectors;
    for (const ImdSector& s : track.sectors) {
      sectors.emplace_back(s.cylinder, s.head, s.sector, s.size_code, s.record_type, s.data);
    }
    flat.emplace_back(track.mode, track.cylinder, track.head, std::move(sectors));
  }
  return flat;
}

// Sector R = number of 128 << size_code bytes with data of `kind`: all
// `seed` for a compressed kind, else a pattern of the seed.
ImdSector Sector(uint8_t number, uint8_t size_code, uint8_t kind, unsigned seed) {
  // Size code 0 gives 128 bytes, 1 gives 256 and 6 gives 8192. Kind 0 leaves the data empty
  // whatever the size code says.
  const std::size_t size = std::size_t{128} << size_code;
  std::vector<uint8_t> data;
  if (kind != 0 && kind % 2 == 0) {
    data.assign(size, static_cast<uint8_t>(seed));
  } else if (kind != 0) {
    // An odd kind needs bytes that differ. The medium saves a sector of equal bytes in the
    // compressed kind one higher, so equal bytes here would come back as another kind and break
    // the round trip comparisons.
    data = Pattern(size, seed);
  }
  // The ID's cylinder and head are placeholders that Track fills in.
  return ImdSector{0, 0, number, size_code, kind, data};
}

// Gives every sector an ID that agrees with its track. A test that wants a cylinder or head map
// changes single sectors after this call, since an earlier change would be overwritten here.
ImdTrack Track(uint8_t mode, uint8_t cylinder, uint8_t head, std::vector<ImdSector> sectors) {
  for (ImdSector& s : sectors) {
    s.cylinder = cylinder;
    s.head = head;
  }
  return ImdTrack{mode, cylinder, head, std::move(sectors)};
}

// Every form a file may take: both maps, a size table, every data kind, a
// blank track, an FM track and libdsk's 1 Mbps mode, in no particular order.
ImdImage EveryForm() {
  ImdImage image;
  // The s suffix keeps the whole literal, including the zero byte in its middle. Without it the
  // conversion to std::string would stop at that zero.
  image.comment = "caf\xC3\xA9 \x00\xFF\r\nsecond line\r\n"s;
  ImdTrack mapped = Track(5, 4, 1, {Sector(1, 1, 1, 1), Sector(2, 1, 3, 2), Sector(3, 1, 0, 0)});
  // Cylinder 9 on a track of cylinder 4 calls for a cylinder map, and head 0 on a track of head 1
  // calls for a head map. Each of the two differences sits in a different sector.
  mapped.sectors[0].cylinder = 9;
  mapped.sectors[2].head = 0;
  image.tracks.push_back(mapped);
  image.tracks.push_back(
      Track(3, 0, 0,
            {Sector(9, 0, 1, 3), Sector(8, 2, 2, 4), Sector(7, 3, 4, 5), Sector(6, 1, 5, 6),
             Sector(5, 1, 6, 7), Sector(4, 6, 7, 8), Sector(3, 1, 8, 9), Sector(2, 1, 0, 0)}));
  image.tracks.push_back(Track(4, 1, 0, {}));
  image.tracks.push_back(Track(2, 0, 1, {Sector(1, 0, 1, 10)}));
  image.tracks.push_back(Track(9, 79, 1, {Sector(1, 2, 1, 11)}));
  return image;
}

// The same tracks in cylinder then head order, as they are saved.
std::vector<ImdTrack> InDiskOrder(std::vector<ImdTrack> tracks) {
  // Compares the cylinder first and the head second, so cylinder 0 head 1 comes before cylinder 1
  // head 0. The vector is taken by value, which leaves the caller's image in its file order.
  std::sort(tracks.begin(), tracks.end(), [](const ImdTrack& a, const ImdTrack& b) {
    return std::pair{a.cylinder, a.head} < std::pair{b.cylinder, b.head};
  });
  return tracks;
}

// The tracks are put in disk order before the comparison because saving sorts them, while the
// sectors within a track must keep the order they had in the file.
TEST(ImdMediumRoundTripTest, SavesEveryFormOfALoadedFileAsItWas) {
  const ImdImage original = EveryForm();
  ImdMedium medium("unused");
  std::string problem;
  ASSERT_TRUE(medium.Load(FileOf(original), problem)) << problem;
  // Loading alone must not count as a change, although it replaces the whole disk.
  EXPECT_FALSE(medium.changed());
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->comment, original.comment);
  EXPECT_EQ(Flat(saved->tracks), Flat(InDiskOrder(original.tracks)));
}

// A whole file with one track record of every field, and the record's
// offset: mode 05h, cylinder 2, head 1 with both maps, two sectors sized by
// a table, the first compressed, the second 256 bytes.
struct DamageBase {
  std::vector<uint8_t> bytes;
  std::size_t record;
};

// The text before the record is 38 bytes long, its 1Ah included, so record is 38. The fields take
// 18 bytes and the second sector's data 256, which puts the end of the file at 38 + 18 + 256 =
// 312. The damage cases expect both numbers in their messages, so a change to the text or the
// fields must be carried over to them.
DamageBase Base() {
  const std::string text = "IMD 1.18: 01/01/2000 00:00:00\r\ndisk\r\n\x1A";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::size_t record = bytes.size();
  // Offsets from the start of the record, as the damage cases use them: mode 0, cylinder 1, head
  // byte 2, count 3, size code 4, numbering map 5, cylinder map 7, head map 9, size table 11,
  // first sector's kind 15 and fill byte 16, second sector's kind 17, its data from 18. C1h is
  // head 1 with the two top bits that announce the maps, and FFh as the size code announces the
  // table, whose entries have the low byte first.
  const uint8_t fields[] = {0x05, 0x02, 0xC1, 0x02, 0xFF,  // mode, cylinder, head, count, size
                            0x01, 0x02,                    // numbering map
                            0x07, 0x07,                    // cylinder map
                            0x00, 0x00,                    // head map
                            0x80, 0x00, 0x00, 0x01,        // size table: 128, 256
                            0x02, 0xAA,                    // sector 1: compressed
                            0x01};                         // sector 2: 256 bytes follow
  bytes.insert(bytes.end(), std::begin(fields), std::end(fields));
  const std::vector<uint8_t> data = Pattern(256, 1);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return {bytes, record};
}

// One way to damage the base file and the message it must lead to. The damage is a plain function
// pointer, so the lambdas in the list must not capture anything; what they need comes in as the
// bytes and the record's offset.
struct DamageCase {
  // Becomes part of the test's name, so it must be unique in its list and hold only letters,
  // digits and underscores. The same goes for the names in the other case structs.
  const char* name;
  // Spoils a copy of Base().
  void (*spoil)(std::vector<uint8_t>& bytes, std::size_t record);
  const char* problem;  // a part of the text expected
};

// GoogleTest finds this overload by the argument's type and prints the case by its name; otherwise
// it would fall back to dumping the raw bytes of the struct. The PrintTo functions further down
// serve the same purpose.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// Meant for lengths below the present size, since resize would pad a longer one with zeros. A cut
// at r + n leaves the first n bytes of the record.
void CutAt(std::vector<uint8_t>& bytes, std::size_t length) { bytes.resize(length); }

class ImdMediumDamageTest : public testing::TestWithParam<DamageCase> {};

// The medium holds a formatted track and a comment before the load, so a load that kept part of
// the damaged file, or cleared the disk before it found the damage, would show in the second save.
TEST_P(ImdMediumDamageTest, IsRefusedWithItsProblemAndChangesNothing) {
  ImdMedium medium("kept\r\n");
  const SectorId id{0, 0, 1};
  ASSERT_EQ(medium.Format(0, 0, {&id, 1}, 1, 0x5A, DataRate::Kbps250), machine::kStatusOk);
  const std::vector<uint8_t> before = Saved(medium);

  // Each case gets a new base, so the damage of one can't reach another.
  auto [bytes, record] = Base();
  GetParam().spoil(bytes, record);
  std::string problem;
  EXPECT_FALSE(medium.Load(bytes, problem));
  // Looks for a part of the message only, which leaves the rest of its wording free to change. The
  // whole message is printed when the part is missing.
  EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
  EXPECT_EQ(Saved(medium), before);
}

// The cuts walk through the record field by field. Most of them land inside a field, such as r +
// 13, which leaves two of the size table's four bytes, and r + 100, which leaves 82 of the second
// sector's 256 data bytes. The other cases keep the length or add to it and spoil a value.
INSTANTIATE_TEST_SUITE_P(
    Files, ImdMediumDamageTest,
    testing::Values(
        DamageCase{"Empty", [](auto& b, auto) { b.clear(); }, "does not begin with \"IMD \""},
        DamageCase{"OtherSignature", [](auto& b, auto) { b[3] = '-'; },
                   "does not begin with \"IMD \""},
        DamageCase{"NoCommentEnd", [](auto& b, auto r) { CutAt(b, r - 1); }, "not ended by a 1Ah"},
        DamageCase{"CutInHeader", [](auto& b, auto r) { CutAt(b, r + 3); },
                   "record at byte 38 is cut short in its header: the file ends at byte 41"},
        DamageCase{"CutInNumberingMap", [](auto& b, auto r) { CutAt(b, r + 6); },
                   "record at byte 38 is cut short in its sector numbering map"},
        DamageCase{"CutInCylinderMap", [](auto& b, auto r) { CutAt(b, r + 8); },
                   "record at byte 38 is cut short in its cylinder map"},
        DamageCase{"CutInHeadMap", [](auto& b, auto r) { CutAt(b, r + 10); },
                   "record at byte 38 is cut short in its head map"},
        DamageCase{"CutInSizeTable", [](auto& b, auto r) { CutAt(b, r + 13); },
                   "record at byte 38 is cut short in its size table"},
        DamageCase{"CutBeforeFirstKind", [](auto& b, auto r) { CutAt(b, r + 15); },
                   "cut short in the data of its sector 1 of 2"},
        DamageCase{"CutInCompressedData", [](auto& b, auto r) { CutAt(b, r + 16); },
                   "cut short in the data of its sector 1 of 2"},
        DamageCase{"CutInData", [](auto& b, auto r) { CutAt(b, r + 100); },
                   "cut short in the data of its sector 2 of 2"},
        DamageCase{"CutOneByteShort", [](auto& b, auto) { b.pop_back(); },
                   "cut short in the data of its sector 2 of 2"},
        DamageCase{"CutInSecondRecord",
                   [](auto& b, auto) {
                     // Three of the five header bytes, placed after a complete first record. The
                     // offset in the message must therefore be that of the second record, 312, and
                     // not 38.
                     const uint8_t next[] = {0x05, 0x03, 0x00};
                     b.insert(b.end(), std::begin(next), std::end(next));
                   },
                   "record at byte 312 is cut short in its header"},
        DamageCase{"ModeSix", [](auto& b, auto r) { b[r] = 0x06; }, "has mode 06h"},
        DamageCase{"ModeEight", [](auto& b, auto r) { b[r] = 0x08; }, "has mode 08h"},
        DamageCase{"ModeTen", [](auto& b, auto r) { b[r] = 0x0A; }, "has mode 0Ah"},
        DamageCase{"HeadBitOne", [](auto& b, auto r) { b[r + 2] = 0xC3; },
                   "has head byte C3h, whose bits 1 to 5 are not clear"},
        DamageCase{"HeadBitFive", [](auto& b, auto r) { b[r + 2] = 0x20; }, "head byte 20h"},
        DamageCase{"SizeCodeSeven", [](auto& b, auto r) { b[r + 4] = 0x07; }, "size code 07h"},
        DamageCase{"SizeCodeFE", [](auto& b, auto r) { b[r + 4] = 0xFE; }, "size code FEh"},
        DamageCase{"SizeTableNotAPower",
                   [](auto& b, auto r) {
                     // Low byte first, 2Ch 01h is 012Ch, or 300, which is not 128 times a power of
                     // two.
                     b[r + 13] = 0x2C;
                     b[r + 14] = 0x01;
                   },
                   "gives its sector 2 of 2 a size of 300 bytes"},
        DamageCase{"SizeTableZero", [](auto& b, auto r) { b[r + 11] = 0x00; },
                   "gives its sector 1 of 2 a size of 0 bytes"},
        DamageCase{"SizeTableTooLarge",
                   [](auto& b, auto r) {
                     // 00h 40h is 4000h, or 16384. That is 128 << 7, one step above the largest
                     // size that is accepted, 8192.
                     b[r + 11] = 0x00;
                     b[r + 12] = 0x40;
                   },
                   "a size of 16384 bytes"},
        DamageCase{"DataKindNine", [](auto& b, auto r) { b[r + 17] = 0x09; },
                   "gives its sector 2 of 2 data kind 09h"},
        DamageCase{"SecondRecordOfATrack",
                   [](auto& b, auto r) {
                     // Copies the record out first because a vector must not be given a range of
                     // itself to insert. The copy begins at the old end, byte 312, and names the
                     // same cylinder and head as the first.
                     const std::vector<uint8_t> track(b.begin() + static_cast<std::ptrdiff_t>(r),
                                                      b.end());
                     b.insert(b.end(), track.begin(), track.end());
                   },
                   "record at byte 312 is a second record of cylinder 2 head 1"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Shows that the damage cases fail through their damage and not through the base they share. The
// sectors carry cylinder 7 and head 0 from the maps, although the track itself is cylinder 2, head
// 1.
TEST(ImdMediumLoadTest, TheUndamagedBaseLoadsWithItsCommentAndTrack) {
  ImdMedium medium("");
  std::string problem;
  ASSERT_TRUE(medium.Load(Base().bytes, problem)) << problem;
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->comment, "disk\r\n");
  ImdTrack expected{5,
                    2,
                    1,
                    {ImdSector{7, 0, 1, 0, 2, std::vector<uint8_t>(128, 0xAA)},
                     ImdSector{7, 0, 2, 1, 1, Pattern(256, 1)}}};
  EXPECT_EQ(Flat(saved->tracks), Flat({expected}));
}

struct AcceptedCase {
  const char* name;
  ImdImage image;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

// Files that are unusual but valid, in contrast to the damaged ones above. Each must load and come
// back with the same comment, tracks, IDs and data kinds.
class ImdMediumAcceptedTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ImdMediumAcceptedTest, LoadsAndSavesTheSameDisk) {
  ImdMedium medium("unused");
  std::string problem;
  ASSERT_TRUE(medium.Load(FileOf(GetParam().image), problem)) << problem;
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->comment, GetParam().image.comment);
  EXPECT_EQ(Flat(saved->tracks), Flat(InDiskOrder(GetParam().image.tracks)));
}

ImdImage With(std::string comment, std::vector<ImdTrack> tracks) {
  return ImdImage{std::move(comment), std::move(tracks)};
}

// Cases that need changes after Track has set the IDs are built by lambdas called on the spot, so
// that each list entry is still a single expression.
INSTANTIATE_TEST_SUITE_P(
    Files, ImdMediumAcceptedTest,
    testing::Values(
        AcceptedCase{"NoTracks", With("just a comment\r\n", {})},
        AcceptedCase{"BlankTrack", With("c", {Track(5, 0, 0, {})})},
        AcceptedCase{"EmptyComment", With("", {Track(3, 0, 0, {Sector(1, 2, 1, 1)})})},
        AcceptedCase{"BinaryComment",
                     With("\x00\x01\x7F\x80\xFE\xFF\xE9t\xE9"s, {})},
        AcceptedCase{"CylinderMap", [] {
                       ImdTrack track = Track(5, 3, 0, {Sector(1, 1, 1, 1), Sector(2, 1, 1, 2)});
                       track.sectors[1].cylinder = 0xFF;
                       return With("", {track});
                     }()},
        AcceptedCase{"HeadMap", [] {
                       ImdTrack track = Track(5, 3, 1, {Sector(1, 1, 1, 1)});
                       // The track's head is 1 while the sector's ID says 7, so the ID's head must
                       // be kept as it stands and not reduced to the two heads a disk has.
                       track.sectors[0].head = 7;
                       return With("", {track});
                     }()},
        AcceptedCase{"SizeTable", With("", {Track(4, 0, 1, {Sector(1, 0, 1, 1), Sector(2, 6, 1, 2),
                                                            Sector(3, 3, 2, 3)})})},
        AcceptedCase{"EveryDataKind",
                     With("", {Track(5, 1, 1,
                                     {Sector(1, 1, 0, 0), Sector(2, 1, 1, 1), Sector(3, 1, 2, 2),
                                      Sector(4, 1, 3, 3), Sector(5, 1, 4, 4), Sector(6, 1, 5, 5),
                                      Sector(7, 1, 6, 6), Sector(8, 1, 7, 7),
                                      Sector(9, 1, 8, 8)})})},
        AcceptedCase{"EveryMode", With("", {Track(0, 0, 0, {Sector(1, 0, 1, 0)}),
                                           Track(1, 1, 0, {Sector(1, 0, 1, 1)}),
                                           Track(2, 2, 0, {Sector(1, 0, 1, 2)}),
                                           Track(3, 3, 0, {Sector(1, 0, 1, 3)}),
                                           Track(4, 4, 0, {Sector(1, 0, 1, 4)}),
                                           Track(5, 5, 0, {Sector(1, 0, 1, 5)}),
                                           Track(9, 6, 0, {Sector(1, 0, 1, 6)})})},
        AcceptedCase{"LastCylinder", With("", {Track(5, 255, 1, {Sector(1, 1, 1, 1)})})},
        AcceptedCase{"FullTrack", [] {
                       std::vector<ImdSector> sectors;
                       // Makes 255 sectors, the most that the one-byte count of a track record can
                       // tell. Their numbers run from 0 to 254, which also covers a sector
                       // numbered 0.
                       for (unsigned r = 0; r < 255; ++r) {
                         sectors.push_back(Sector(static_cast<uint8_t>(r), 0, 1, r));
                       }
                       return With("", {Track(3, 0, 0, sectors)});
                     }()}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

// The file holds equal bytes in the uncompressed kinds 1, 3, 5 and 7. Saving must turn each into
// the kind one higher, 2, 4, 6 and 8, so the deleted and data error marks survive the compression.
TEST(ImdMediumLoadTest, SavesEverySectorOfEqualBytesCompressedWithItsFlags) {
  const uint8_t kinds[] = {1, 3, 5, 7};
  ImdTrack track{5, 0, 0, {}};
  for (const uint8_t kind : kinds) {
    track.sectors.push_back(ImdSector{0, 0, kind, 1, kind, std::vector<uint8_t>(256, kind)});
  }
  ImdMedium medium("");
  std::string problem;
  ASSERT_TRUE(medium.Load(FileOf(ImdImage{"", {track}}), problem)) << problem;
  const std::vector<uint8_t> saved = Saved(medium);
  // The header gives mode 5, cylinder 0, head 0, four sectors and size code 1, followed by the
  // numbering map. After it each sector takes two bytes, its kind and its fill value, so 256 bytes
  // of 03h become 04h 03h.
  const std::vector<uint8_t> record = {0x05, 0x00, 0x00, 0x04, 0x01, 0x01, 0x03, 0x05, 0x07,
                                       0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07};
  ASSERT_GE(saved.size(), record.size());
  EXPECT_EQ(
      std::vector<uint8_t>(saved.end() - static_cast<std::ptrdiff_t>(record.size()), saved.end()),
      record);
  // The total size shows that nothing stands between the header line and the record: the empty
  // comment adds no bytes, and only the 1Ah follows the line.
  EXPECT_EQ(saved.size(),
            "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A"s.size() + record.size());
}

TEST(ImdMediumLoadTest, RefusesAFileOfMoreDataThanAnyFloppyAndTakesOneOfExactlyTheLimit) {
  // Counts sectors of the largest size, 8192 bytes. With the 16 MiB that the message below names,
  // that is 2048 sectors, or 256 tracks of eight.
  constexpr std::size_t kSectorsAtLimit = diskette::kMediumDataCapacity / 8192;
  const auto file = [](std::size_t sectors) {
    ImdImage image;
    // Each step of i is one track of eight sectors. i = 0 is cylinder 0 head 0, i = 8 is cylinder
    // 0 head 1 and i = 16 is cylinder 1 head 0. The sectors hold patterns, so each counts with its
    // full 8192 bytes.
    for (std::size_t i = 0; i < sectors; i += 8) {
      std::vector<ImdSector> track;
      for (uint8_t r = 1; r <= 8; ++r) track.push_back(Sector(r, 6, 1, r));
      image.tracks.push_back(
          Track(3, static_cast<uint8_t>(i / 16), static_cast<uint8_t>(i / 8 % 2), track));
    }
    return FileOf(image);
  };
  std::string problem;
  ImdMedium medium("");
  EXPECT_TRUE(medium.Load(file(kSectorsAtLimit), problem)) << problem;
  ImdMedium other("");
  // One track more than the file that was just accepted, loaded into a medium of its own so that
  // the first disk has no part in the result.
  EXPECT_FALSE(other.Load(file(kSectorsAtLimit + 8), problem));
  EXPECT_NE(problem.find("more than the 16 MiB"), std::string::npos) << problem;
}

// A disk of tracks for each way a transfer finds or misses its sector. On
// cylinder 0 head 0, at 250 kbps, sectors of 256 bytes: 1 normal, 2 without
// data, 3 data error, 4 deleted, 5 with C = 7, 6 with H = 1, 7 of 128
// bytes, a second 1, 8 deleted with data error, then compressed: 9 normal,
// 10 data error, 11 deleted. Cylinder 1 is blank, 2 in FM, 3 at 500 kbps.
class ImdMediumTransferTest : public testing::Test {
 protected:
  // Builds the disk through a file because Format and Write could not make sectors with data
  // errors, deleted marks or missing data. If the load fails, GoogleTest does not run the test's
  // body.
  void SetUp() override {
    ImdImage image;
    ImdTrack main = Track(
        5, 0, 0,
        {Sector(1, 1, 1, 1), Sector(2, 1, 0, 0), Sector(3, 1, 5, 3), Sector(4, 1, 3, 4),
         Sector(5, 1, 1, 5), Sector(6, 1, 1, 6), Sector(7, 0, 1, 7), Sector(1, 1, 1, 8),
         Sector(8, 1, 7, 9), Sector(9, 1, 2, 10), Sector(10, 1, 6, 11), Sector(11, 1, 4, 12)});
    // The indexes are positions on the track, not sector numbers. The two agree up to index 6 in
    // that index n holds sector n + 1; index 7 is the second sector 1, and from there on index n
    // holds sector n.
    main.sectors[4].cylinder = 7;
    main.sectors[5].head = 1;
    image.tracks.push_back(main);
    image.tracks.push_back(Track(5, 1, 0, {}));
    image.tracks.push_back(Track(2, 2, 0, {Sector(1, 1, 1, 13)}));
    image.tracks.push_back(Track(3, 3, 0, {Sector(1, 1, 1, 14)}));
    std::string problem;
    ASSERT_TRUE(medium_.Load(FileOf(image), problem)) << problem;
  }

  // GoogleTest makes a new fixture for every test, so a write in one case is not seen by the next.
  ImdMedium medium_{""};
};

struct TransferCase {
  const char* name;
  uint8_t cylinder, head, sector, size_code;
  DataRate rate;
  uint8_t read_status;        // and verify's
  std::vector<uint8_t> data;  // read, when the status has data
  uint8_t write_status;
};

void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

class ImdMediumTransferCaseTest : public ImdMediumTransferTest,
                                  public testing::WithParamInterface<TransferCase> {};

// The order matters: Read and Verify see the sector as the file had it, and the write comes last
// because it replaces the data and clears the sector's error or missing data. A successful write
// is then checked by a second Read and Verify.
TEST_P(ImdMediumTransferCaseTest, ReadsVerifiesAndWritesWithTheControllersStatus) {
  const TransferCase& c = GetParam();
  // The cap keeps the buffer at 8192 bytes for size code 7, which is to be refused for its code.
  // The fill 0xEE differs from the data expected, so a read that reports success without filling
  // the buffer is caught.
  std::vector<uint8_t> data(std::size_t{128} << std::min<uint8_t>(c.size_code, 6), 0xEE);
  EXPECT_EQ(medium_.Read(c.cylinder, c.head, c.sector, c.size_code, c.rate, data), c.read_status);
  // Data is also expected with a CRC error, where the sector's bytes are handed over along with
  // the status. Cases without data leave the buffer's contents open.
  if (!c.data.empty()) {
    EXPECT_EQ(data, c.data);
  }
  EXPECT_EQ(medium_.Verify(c.cylinder, c.head, c.sector, c.size_code, c.rate), c.read_status);

  // Seed 99 is not among the fixture's seeds, so finding these bytes again proves that the write
  // took place.
  const std::vector<uint8_t> written = Pattern(data.size(), 99);
  EXPECT_EQ(medium_.Write(c.cylinder, c.head, c.sector, c.size_code, c.rate, written),
            c.write_status);
  // A refused write must not mark the disk as changed.
  EXPECT_EQ(medium_.changed(), c.write_status == machine::kStatusOk);
  if (c.write_status == machine::kStatusOk) {
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(medium_.Read(c.cylinder, c.head, c.sector, c.size_code, c.rate, back),
              machine::kStatusOk);
    EXPECT_EQ(back, written);
    EXPECT_EQ(medium_.Verify(c.cylinder, c.head, c.sector, c.size_code, c.rate),
              machine::kStatusOk);
  }
}

constexpr uint8_t kOk = machine::kStatusOk;
constexpr uint8_t kNoMark = machine::kStatusAddressMarkNotFound;
constexpr uint8_t kNotFound = machine::kStatusSectorNotFound;
constexpr uint8_t kCrc = machine::kStatusCrcError;
constexpr uint8_t kBad = machine::kStatusBadCommand;
constexpr DataRate k250 = DataRate::Kbps250;

// The statuses fall in three groups. A bad head or size code is a bad command. A track with
// nothing to find at the given rate (never recorded, blank, FM or of another rate) has no address
// mark. A track that is readable but has no ID with the same cylinder, head, number and size gives
// sector not found. Sector 7 shows the part the size plays: it is found with code 0 and not with
// code 1.
INSTANTIATE_TEST_SUITE_P(
    Sectors, ImdMediumTransferCaseTest,
    testing::Values(
        TransferCase{"Normal", 0, 0, 9, 1, k250, kOk, std::vector<uint8_t>(256, 10), kOk},
        TransferCase{"FirstOfTwoEqualIds", 0, 0, 1, 1, k250, kOk, Pattern(256, 1), kOk},
        TransferCase{"SizeOfItsId", 0, 0, 7, 0, k250, kOk, Pattern(128, 7), kOk},
        TransferCase{"NoDataAfterTheId", 0, 0, 2, 1, k250, kNoMark, {}, kOk},
        TransferCase{"DataErrorHandsTheDataOver", 0, 0, 3, 1, k250, kCrc, Pattern(256, 3), kOk},
        TransferCase{"CompressedDataError", 0, 0, 10, 1, k250, kCrc, std::vector<uint8_t>(256, 11),
                     kOk},
        TransferCase{"DeletedReadsNormally", 0, 0, 4, 1, k250, kOk, Pattern(256, 4), kOk},
        TransferCase{"DeletedCompressed", 0, 0, 11, 1, k250, kOk, std::vector<uint8_t>(256, 12),
                     kOk},
        TransferCase{"DeletedWithDataError", 0, 0, 8, 1, k250, kCrc, Pattern(256, 9), kOk},
        TransferCase{"IdOfAnotherCylinder", 0, 0, 5, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"IdOfAnotherHead", 0, 0, 6, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"IdOfAnotherSize", 0, 0, 7, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"SizeOfNoId", 0, 0, 1, 2, k250, kNotFound, {}, kNotFound},
        TransferCase{"NoSuchSector", 0, 0, 99, 1, k250, kNotFound, {}, kNotFound},
        TransferCase{"TrackNeverRecorded", 5, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"OtherHeadNeverRecorded", 0, 1, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"BlankTrack", 1, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"FmTrack", 2, 0, 1, 1, k250, kNoMark, {}, kNoMark},
        TransferCase{"FmTrackAt500", 2, 0, 1, 1, DataRate::Kbps500, kNoMark, {}, kNoMark},
        TransferCase{"TrackOfAnotherRate300", 0, 0, 1, 1, DataRate::Kbps300, kNoMark, {}, kNoMark},
        TransferCase{"TrackOfAnotherRate500", 0, 0, 1, 1, DataRate::Kbps500, kNoMark, {}, kNoMark},
        TransferCase{"TrackAt500", 3, 0, 1, 1, DataRate::Kbps500, kOk, Pattern(256, 14), kOk},
        TransferCase{"HeadTwo", 0, 2, 1, 1, k250, kBad, {}, kBad},
        TransferCase{"SizeCodeSeven", 0, 0, 1, 7, k250, kBad, {}, kBad}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// Writes over every kind of sector in the fixture and looks at the saved kinds. Missing data,
// deleted marks and data errors must all be gone, leaving kind 1 for patterns and kind 2 for the
// equal bytes in sector 9.
TEST_F(ImdMediumTransferTest, AWriteMakesANormalSectorOfItsData) {
  const uint8_t sectors[] = {1, 2, 3, 4, 8, 10, 11};
  for (const uint8_t r : sectors) {
    ASSERT_EQ(medium_.Write(0, 0, r, 1, k250, Pattern(256, 100 + r)), kOk) << int{r};
  }
  ASSERT_EQ(medium_.Write(0, 0, 9, 1, k250, std::vector<uint8_t>(256, 0x42)), kOk);
  const auto saved = Reread(medium_);
  ASSERT_TRUE(saved);
  const ImdTrack* track = saved->Find(0, 0);
  ASSERT_NE(track, nullptr);
  for (std::size_t i = 0; i < track->sectors.size(); ++i) {
    const ImdSector& s = track->sectors[i];
    // Index 7 is the second sector 1, which shares its number with a written sector but must still
    // hold its old data. Sectors 5, 6, 7 and 9 are not in the list and are passed over too.
    if (i == 7 || std::find(std::begin(sectors), std::end(sectors), s.sector) == std::end(sectors))
      continue;
    SCOPED_TRACE(int{s.sector});
    EXPECT_EQ(s.record_type, 1);
    EXPECT_EQ(s.data, Pattern(256, 100 + s.sector));
  }
  EXPECT_EQ(track->sectors[9].record_type, 2);
  EXPECT_EQ(track->sectors[9].data, std::vector<uint8_t>(256, 0x42));
  // Of two sectors 1, only the first is written.
  EXPECT_EQ(track->sectors[7].record_type, 1);
  // Still the pattern of seed 8 from the fixture; the write to sector 1 used seed 101.
  EXPECT_EQ(track->sectors[7].data, Pattern(256, 8));
}

// Sector 1 holds 256 bytes. A buffer one byte too short and one twice as long are both refused,
// although ID, size code and rate are right.
TEST_F(ImdMediumTransferTest, ATransferOfAnotherLengthThanTheSectorIsABadCommand) {
  std::vector<uint8_t> data(255);
  EXPECT_EQ(medium_.Read(0, 0, 1, 1, k250, data), kBad);
  EXPECT_EQ(medium_.Write(0, 0, 1, 1, k250, std::vector<uint8_t>(512, 1)), kBad);
  EXPECT_FALSE(medium_.changed());
}

struct RateMode {
  DataRate rate;
  uint8_t mode;
};

void PrintTo(const RateMode& c, std::ostream* out) { *out << "mode " << int{c.mode}; }

class ImdMediumRateTest : public testing::TestWithParam<RateMode> {};

// Ties the three views of a rate together: the mode byte in the saved file, the rate at which a
// sector can be found, and the rate that the layout reports. The loop tries all four rates, and
// just the one used for formatting may succeed.
TEST_P(ImdMediumRateTest, AFormatRecordsTheModeOfItsRateAndIsReadOnlyAtThatRate) {
  EXPECT_EQ(diskette::ModeOf(GetParam().rate), GetParam().mode);
  ImdMedium medium("");
  const SectorId id{0, 1, 1};
  ASSERT_EQ(medium.Format(0, 1, {&id, 1}, 2, 0x11, GetParam().rate), kOk);
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tracks.size(), 1u);
  EXPECT_EQ(saved->tracks[0].mode, GetParam().mode);
  for (const DataRate rate :
       {DataRate::Kbps250, DataRate::Kbps300, DataRate::Kbps500, DataRate::Kbps1000}) {
    EXPECT_EQ(medium.Verify(0, 1, 1, 2, rate), rate == GetParam().rate ? kOk : kNoMark);
  }
  EXPECT_EQ(medium.RecordedLayout().rate, GetParam().rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, ImdMediumRateTest,
                         testing::Values(RateMode{DataRate::Kbps250, 0x05},
                                         RateMode{DataRate::Kbps300, 0x04},
                                         RateMode{DataRate::Kbps500, 0x03},
                                         RateMode{DataRate::Kbps1000, 0x09}));

// The extent over tracks with sectors, the first such track's count and
// rate, and head 1's first track's IDs in their order.
TEST(ImdMediumLayoutTest, TellsHowTheDiskIsRecorded) {
  // The layout of an empty medium equals a default DiskLayout.
  ImdMedium medium("");
  EXPECT_EQ(medium.RecordedLayout(), diskette::DiskLayout{});
  const SectorId first[] = {{3, 0, 2}, {3, 0, 1}, {3, 0, 3}};
  const SectorId on_head1[] = {{5, 1, 7}, {5, 1, 1}, {5, 1, 4}};
  const SectorId later[] = {{6, 1, 9}};
  // The blank tracks on cylinders 2 and 9 surround those with sectors. Counting them would give
  // ten cylinders instead of seven, or take the rate of cylinder 2, 250 kbps, instead of that of
  // cylinder 3.
  ASSERT_EQ(medium.Format(2, 0, {}, 1, 0, DataRate::Kbps250), kOk);
  ASSERT_EQ(medium.Format(3, 0, first, 1, 0, DataRate::Kbps300), kOk);
  ASSERT_EQ(medium.Format(5, 1, on_head1, 1, 0, DataRate::Kbps250), kOk);
  ASSERT_EQ(medium.Format(6, 1, later, 1, 0, DataRate::Kbps500), kOk);
  ASSERT_EQ(medium.Format(9, 0, {}, 1, 0, DataRate::Kbps250), kOk);
  diskette::DiskLayout expected;
  expected.cylinders = 7;
  expected.heads = 2;
  expected.sectors_per_track = 3;
  expected.rate = DataRate::Kbps300;
  // Taken from cylinder 5, the first with sectors on head 1, in the order on the track: 7, 1, 4.
  // They are neither sorted nor joined with the 9 of cylinder 6.
  expected.head1_sectors[0] = 7;
  expected.head1_sectors[1] = 1;
  expected.head1_sectors[2] = 4;
  expected.head1_count = 3;
  EXPECT_EQ(medium.RecordedLayout(), expected);
}

// The track still counts for cylinders, heads and sectors; it is only the rate that stays empty,
// since the transfers find nothing on an FM track at any rate a case tries.
TEST(ImdMediumLayoutTest, AnFmTrackHasNoRate) {
  ImdImage image;
  image.tracks.push_back(ImdTrack{0x02, 0, 0, {ImdSector{0, 0, 1, 0, 2, std::vector<uint8_t>(128, 7)}}});
  ImdMedium medium("");
  std::string problem;
  ASSERT_TRUE(medium.Load(FileOf(image), problem)) << problem;
  const diskette::DiskLayout layout = medium.RecordedLayout();
  EXPECT_EQ(layout.cylinders, 1);
  EXPECT_EQ(layout.heads, 1);
  EXPECT_EQ(layout.sectors_per_track, 1);
  EXPECT_EQ(layout.rate, std::nullopt);
  EXPECT_EQ(layout.head1_count, 0);
}

TEST(ImdMediumFormatTest, LaysTheIdsInTheGivenOrderFilledAndCompressed) {
  ImdMedium medium("");
  // Apart from numbers out of order, the list has an ID of another cylinder, one of another head
  // and a repeated one. Format must lay all six as given, without sorting, correcting or dropping
  // them.
  const SectorId ids[] = {{3, 1, 1}, {3, 1, 10}, {3, 1, 2}, {9, 1, 11}, {3, 0, 3}, {3, 1, 1}};
  EXPECT_FALSE(medium.changed());
  ASSERT_EQ(medium.Format(3, 1, ids, 2, 0xE5, DataRate::Kbps500), kOk);
  EXPECT_TRUE(medium.changed());
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  std::vector<ImdSector> expected;
  for (const SectorId& id : ids) {
    // The kind is 2 because a formatted sector consists of one repeated byte. Size code 2 makes it
    // 512 bytes long.
    expected.push_back(
        ImdSector{id.cylinder, id.head, id.sector, 2, 2, std::vector<uint8_t>(512, 0xE5)});
  }
  EXPECT_EQ(Flat(saved->tracks), Flat({ImdTrack{3, 3, 1, expected}}));
  std::vector<uint8_t> data(512);
  EXPECT_EQ(medium.Read(3, 1, 10, 2, DataRate::Kbps500, data), kOk);
  EXPECT_EQ(data, std::vector<uint8_t>(512, 0xE5));
}

// A track formatted without IDs is recorded all the same: the saved file has a record with mode 5
// and no sectors. For a transfer it behaves like a track that was never formatted.
TEST(ImdMediumFormatTest, NoIdsRecordABlankTrack) {
  ImdMedium medium("");
  ASSERT_EQ(medium.Format(7, 0, {}, 2, 0xE5, DataRate::Kbps250), kOk);
  EXPECT_EQ(medium.Verify(7, 0, 1, 2, DataRate::Kbps250), kNoMark);
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_EQ(Flat(saved->tracks), Flat({ImdTrack{5, 7, 0, {}}}));
}

TEST(ImdMediumFormatTest, RefusesWhatNoControllerFormatsAndChangesNothing) {
  ImdMedium medium("");
  // One more than the 255 that fit the count byte of a track record. The two calls after it are
  // wrong in a single point each, size code 7 and head 2.
  const std::vector<SectorId> too_many(256, SectorId{0, 0, 1});
  const SectorId id{0, 0, 1};
  EXPECT_EQ(medium.Format(0, 0, too_many, 2, 0, DataRate::Kbps250), kBad);
  EXPECT_EQ(medium.Format(0, 0, {&id, 1}, 7, 0, DataRate::Kbps250), kBad);
  EXPECT_EQ(medium.Format(0, 2, {&id, 1}, 2, 0, DataRate::Kbps250), kBad);
  EXPECT_FALSE(medium.changed());
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->tracks.empty());
}

// Formats `count` sectors numbered from 1 on the track and writes each with
// its own data, seeded by `seed`.
void FormatAndWrite(ImdMedium& medium, uint8_t cylinder, uint8_t head, uint8_t count,
                    uint8_t size_code, unsigned seed) {
  std::vector<SectorId> ids;
  // The counter is unsigned int because a uint8_t would wrap from 255 to 0 and the loop would not
  // end for a count of 255, which the reformat tests use.
  for (unsigned r = 1; r <= count; ++r) ids.push_back({cylinder, head, static_cast<uint8_t>(r)});
  ASSERT_EQ(medium.Format(cylinder, head, ids, size_code, 0xF6, DataRate::Kbps500), kOk);
  for (unsigned r = 1; r <= count; ++r) {
    // Gives each sector its own pattern, seed + r, so that data in the wrong sector is noticed. A
    // failed assertion leaves this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(medium.Write(cylinder, head, static_cast<uint8_t>(r), size_code, DataRate::Kbps500,
                           Pattern(std::size_t{128} << size_code, seed + r)),
              kOk);
  }
}

// The track that FormatAndWrite leaves behind when called with the same arguments. Mode 3 matches
// the 500 kbps used there, and the kind is 1 because the patterns are not equal bytes.
ImdTrack Written(uint8_t cylinder, uint8_t head, uint8_t count, uint8_t size_code, unsigned seed) {
  ImdTrack track{3, cylinder, head, {}};
  for (unsigned r = 1; r <= count; ++r) {
    track.sectors.push_back(ImdSector{cylinder, head, static_cast<uint8_t>(r), size_code, 1,
                                      Pattern(std::size_t{128} << size_code, seed + r)});
  }
  return track;
}

struct Reformat {
  const char* name;
  uint8_t count, size_code;  // of the first format; then those of the second
  uint8_t new_count, new_size_code;
};

void PrintTo(const Reformat& c, std::ostream* out) { *out << c.name; }

class ImdMediumReformatTest : public testing::TestWithParam<Reformat> {};

// Between two tracks with data, so that a track that outgrows its storage
// shows when it overwrites a neighbour's.
TEST_P(ImdMediumReformatTest, ReplacesTheTrackAndLeavesTheOthersAsTheyWere) {
  const Reformat& c = GetParam();
  ImdMedium medium("");
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 0, 18, 1, 0));
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, c.count, c.size_code, 50));
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 1, 0, 18, 1, 100));
  const SectorId id{0, 1, 1};
  // Shrinks the middle track to a single sector of 128 equal bytes before it gets its new layout.
  // The track must then grow again from almost nothing without touching the data of either
  // neighbour.
  ASSERT_EQ(medium.Format(0, 1, {&id, 1}, 0, 0x00, DataRate::Kbps250), kOk);
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, c.new_count, c.new_size_code, 150));
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  EXPECT_EQ(Flat(saved->tracks),
            Flat({Written(0, 0, 18, 1, 0), Written(0, 1, c.new_count, c.new_size_code, 150),
                  Written(1, 0, 18, 1, 100)}));
}

// The layouts cover the same, smaller and larger amounts of data. FarMoreAndLarger goes from 2 *
// 128 = 256 bytes to 255 * 1024 = 261120, and FewerButLarger from 36 * 128 = 4608 to 2 * 8192 =
// 16384 with fewer sectors.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ImdMediumReformatTest,
    testing::Values(Reformat{"Same", 18, 1, 18, 1}, Reformat{"FewerSectors", 18, 1, 9, 1},
                    Reformat{"MoreSectors", 9, 1, 18, 1}, Reformat{"LargerSectors", 18, 1, 18, 2},
                    Reformat{"SmallerSectors", 9, 2, 18, 0},
                    Reformat{"FarMoreAndLarger", 2, 0, 255, 3},
                    Reformat{"FewerButLarger", 36, 0, 2, 6}),
    [](const testing::TestParamInfo<Reformat>& info) { return std::string(info.param.name); });

TEST(ImdMediumFormatTest, GrowingAndShrinkingATrackManyTimesKeepsEveryTrackWhole) {
  ImdMedium medium("");
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 0, 18, 1, 0));
  for (unsigned round = 1; round <= 300; ++round) {
    // The count runs through 1 to 255 and the size code through 0 to 3, so the track's size keeps
    // rising and falling. Round 1 has 2 sectors of 256 bytes, round 254 has 255 of 512, and round
    // 255 a single one of 1024.
    ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 0, 1, static_cast<uint8_t>(round % 255 + 1),
                                           static_cast<uint8_t>(round % 4), round));
  }
  ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, 1, 0, 18, 1, 7));
  const auto saved = Reread(medium);
  ASSERT_TRUE(saved);
  // The last round decides what the track holds: 300 % 255 + 1 = 46 sectors of size code 0, with
  // seed 300. The track on cylinder 1 was added after all the rounds and must be whole too.
  EXPECT_EQ(Flat(saved->tracks),
            Flat({Written(0, 0, 18, 1, 0), Written(0, 1, 300 % 255 + 1, 300 % 4, 300),
                  Written(1, 0, 18, 1, 7)}));
}

TEST(ImdMediumWriteTest, AnswersControllerFailureWhenItWouldHoldMoreThanAnyFloppy) {
  ImdMedium medium("");
  // Each track takes eight sectors of 8192 bytes, 65536 in all. At 16 MiB that makes 256 tracks on
  // cylinders 0 to 127, so cylinder 200 used below is still free.
  constexpr std::size_t kTracksAtLimit = diskette::kMediumDataCapacity / (8 * 8192);
  for (std::size_t track = 0; track < kTracksAtLimit; ++track) {
    ASSERT_NO_FATAL_FAILURE(FormatAndWrite(medium, static_cast<uint8_t>(track / 2),
                                           static_cast<uint8_t>(track % 2), 8, 6,
                                           static_cast<unsigned>(track)));
  }
  const SectorId id{200, 0, 1};
  // Formatting succeeds on the full disk because the new sector is filled with one repeated byte.
  // It is the pattern in the next write that would need room.
  ASSERT_EQ(medium.Format(200, 0, {&id, 1}, 6, 0xF6, DataRate::Kbps500), kOk);
  EXPECT_EQ(medium.Write(200, 0, 1, 6, DataRate::Kbps500, Pattern(8192, 1)),
            machine::kStatusControllerFailure);
  // Equal bytes take no room; the sector's own room is used again.
  EXPECT_EQ(medium.Write(200, 0, 1, 6, DataRate::Kbps500, std::vector<uint8_t>(8192, 3)), kOk);
  EXPECT_EQ(medium.Write(0, 0, 1, 6, DataRate::Kbps500, Pattern(8192, 2)), kOk);
}

struct SaveCase {
  const char* name;
  std::string comment;
  std::string file;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class ImdMediumNewDiskTest : public testing::TestWithParam<SaveCase> {};

// Compares the complete file, so any extra byte would show. The comment goes in as given, with no
// line end added, and 1Ah closes it. A 1Ah inside the comment ends it early, because a reader
// stops at the first one.
TEST_P(ImdMediumNewDiskTest, SavesTheHeaderLineAndTheCommentItWasGiven) {
  const ImdMedium medium(GetParam().comment);
  const std::vector<uint8_t> saved = Saved(medium);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Comments, ImdMediumNewDiskTest,
    testing::Values(SaveCase{"Text", "made by Floptrax\r\n",
                             "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\nmade by Floptrax\r\n\x1A"},
                    SaveCase{"Empty", "", "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A"},
                    SaveCase{"EndMarkInside", "first\x1Asecond",
                             "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\nfirst\x1A"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(ImdMediumSaveTest, WritesTheTrackRecordInTheFormatsOwnForm) {
  ImdMedium medium("");
  const SectorId ids[] = {{1, 0, 2}, {1, 0, 1}};
  ASSERT_EQ(medium.Format(1, 0, ids, 0, 0xE5, DataRate::Kbps300), kOk);
  std::vector<uint8_t> data(128, 0);
  // A single different byte at the very end makes the sector unfit for compression, so a check for
  // equal bytes that stops too soon would be caught here.
  data[127] = 0x77;
  ASSERT_EQ(medium.Write(1, 0, 1, 0, DataRate::Kbps300, data), kOk);
  // Mode 4 for 300 kbps, cylinder 1, head 0, two sectors, size code 0, then the numbering map 2, 1
  // in the order formatted. Sector 2 still has its fill and is compressed to 02h E5h, while sector
  // 1 follows as kind 01h with all 128 bytes.
  std::vector<uint8_t> expected = {0x04, 0x01, 0x00, 0x02, 0x00, 0x02, 0x01, 0x02, 0xE5, 0x01};
  expected.insert(expected.end(), data.begin(), data.end());
  const std::vector<uint8_t> saved = Saved(medium);
  const std::string header = "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A";
  ASSERT_EQ(saved.size(), header.size() + expected.size());
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + header.size()), header);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + header.size(), saved.end()), expected);
}

// libdsk, a reader written by others, as a second opinion on a saved disk:
// it must find the same bytes in every sector, taking the sectors by number
// from tracks laid out two to one, the last sector of each left as
// formatted.
TEST(ImdMediumLibdskTest, LibdskReadsEverySectorOfASavedDiskAsWritten) {
  // A nonzero result means that the shell did not find the tool. The test is then skipped, so the
  // suite also runs on machines without it.
  if (std::system("command -v dsktrans > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "libdsk's dsktrans (package libdsk-utils) is not installed";
  }
  constexpr uint8_t kInterleaved[] = {1,  10, 2,  11, 3,  12, 4,  13, 5,
                                      14, 6,  15, 7,  16, 8,  17, 9,  18};
  ImdMedium medium("");
  std::vector<uint8_t> raw;  // by cylinder, head and sector number
  for (uint8_t cylinder = 0; cylinder < 40; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      std::vector<SectorId> ids;
      for (const uint8_t r : kInterleaved) ids.push_back({cylinder, head, r});
      ASSERT_EQ(medium.Format(cylinder, head, ids, 1, 0xF6, DataRate::Kbps300), kOk);
      // Stops before 18, so the last sector keeps its fill. The first two bytes are set to
      // cylinder and head because the pattern depends on the sector number alone; without them a
      // swap of whole tracks would go unseen.
      for (uint8_t r = 1; r < 18; ++r) {
        std::vector<uint8_t> data = Pattern(256, r);
        data[0] = cylinder;
        data[1] = head;
        ASSERT_EQ(medium.Write(cylinder, head, r, 1, DataRate::Kbps300, data), kOk);
        raw.insert(raw.end(), data.begin(), data.end());
      }
      // Stands for sector 18, in the place a raw image has for it. Each track adds 18 * 256 = 4608
      // bytes, and the 80 tracks together 368640.
      raw.insert(raw.end(), 256, 0xF6);
    }
  }
  testing_support::TempDirectory folder;
  WriteBytes(folder / "disk.imd", Saved(medium));
  // The quotes keep paths with spaces in one piece for the shell. The tool's output goes to a log
  // in the same folder, out of the test's own output.
  const std::string command = "dsktrans -itype imd -otype raw '" + (folder / "disk.imd").string() +
                              "' '" + (folder / "disk.raw").string() + "' > '" +
                              (folder / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Checked apart from the exit status, so a run that ends well without writing a file fails here
  // with a clear cause.
  ASSERT_TRUE(std::filesystem::exists(folder / "disk.raw"));
  EXPECT_EQ(ReadBytes(folder / "disk.raw"), raw);
}

}  // namespace
