// The ImageDisk file format, as bytes in and bytes out: files into the
// facts of a disk medium, a medium into a file's bytes.
#include "diskette/imd_codec.h"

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

#include "diskette/medium_facts.h"
#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

using diskette::DataRate;
using diskette::DiskMedium;
using diskette::Encoding;
using diskette::Recording;
using diskette::SectorId;
using medium_facts::Pattern;
using testing_support::ImdImage;
using testing_support::ImdSector;
using testing_support::ImdTrack;
using namespace std::string_literals;

// Saved() passes this name to the codec, and it comes back in the expected header text "IMD
// Floptrax 0.92a: ...". Several tests spell that text out as a literal, so a change here has to be
// made there too.
constexpr std::string_view kProgram = "Floptrax 0.92a";
// Mode byte 05h in a track record stands for this recording, and 04h for the next one.
constexpr Recording kMfm250{DataRate::Kbps250, Encoding::Mfm};
constexpr Recording kMfm300{DataRate::Kbps300, Encoding::Mfm};

// The moment every save in these tests is stamped with. tm_year counts from 1900 and tm_mon from
// 0, so month 2 is March and the header reads "07/03/2024 09:05:02", day first. The one-digit day,
// month, hour, minute and second make the expected text depend on zero padding.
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

// Binary mode matters because image files hold 0Dh 0Ah pairs and a 1Ah byte, which a text stream
// may translate or take as the end on some platforms. The buffer gets its full size first, so that
// a single read can fill it.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::vector<uint8_t> bytes(std::filesystem::file_size(file));
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// An existing file of that name is emptied first, so no tail of longer, older content can follow
// the new bytes.
void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The file the tests' own writer makes of the image.
std::vector<uint8_t> FileOf(const ImdImage& image) {
  // The folder object is destroyed on return, after the bytes have been read into the result.
  testing_support::TempDirectory folder;
  testing_support::WriteImdFile(folder / "disk.imd", image);
  return ReadBytes(folder / "disk.imd");
}

// Loads with the codec and reports its problem text if it refuses. The check is an EXPECT because
// the ASSERT macros need a function returning void. The result is handed back so that the caller
// can stop with ASSERT_TRUE before looking at the medium.
bool Load(const std::vector<uint8_t>& bytes, DiskMedium& medium, std::string& comment) {
  std::string problem;
  const bool loaded = diskette::LoadImageDisk(bytes, medium, comment, problem);
  EXPECT_TRUE(loaded) << problem;
  return loaded;
}

// Program name and time are fixed, so the bytes depend on the medium and the comment alone. Tests
// use this to compare a medium before and after an operation by comparing two saves.
std::vector<uint8_t> Saved(const DiskMedium& medium, std::string_view comment = "") {
  std::vector<uint8_t> bytes;
  diskette::SaveImageDisk(medium, comment, kProgram, FixedTime(), bytes);
  return bytes;
}

// The saved medium as the tests' own reader sees it.
std::optional<ImdImage> Reread(const DiskMedium& medium, std::string_view comment = "") {
  testing_support::TempDirectory folder;
  // The codec writes and the tests' own reader reads, so a mistake made the same way in the
  // codec's reader and writer cannot cancel itself out here.
  WriteBytes(folder / "disk.imd", Saved(medium, comment));
  return testing_support::ReadImdFile(folder / "disk.imd");
}

// Tracks as plain values that GoogleTest compares and prints.
using FlatSector = std::tuple<int, int, int, int, int, std::vector<uint8_t>>;
using FlatTrack = std::tuple<int, int, int, std::vector<FlatSector>>;

// Keeps the order of tracks and of sectors within a track, so two images compare equal only if
// both orders match. The record type is part of each sector's tuple, which means that a sector
// saved compressed instead of uncompressed counts as a difference even with the same data.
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
  // Size code 0 gives 128 bytes, 2 gives 512 and 6 gives 8192.
  const std::size_t size = std::size_t{128} << size_code;
  std::vector<uint8_t> data;
  // The even kinds 2, 4, 6 and 8 are the compressed ones, stored in the file as one repeated byte.
  // Kind 0 means no data and is even as well, so it is excluded here and leaves the data empty.
  if (kind != 0 && kind % 2 == 0) {
    data.assign(size, static_cast<uint8_t>(seed));
  } else if (kind != 0) {
    // Neighbouring bytes of a pattern differ, so the codec cannot save the sector compressed, and
    // an odd kind comes back from a round trip as the same odd kind.
    data = Pattern(size, seed);
  }
  return ImdSector{0, 0, number, size_code, kind, data};
}

// Sector() leaves cylinder and head at 0, and this stamps the track's own values on each sector. A
// test that wants a cylinder or head map must change the sector after this call, since a value set
// before it is overwritten.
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
  // The s suffix makes a std::string of the literal's full length. Without it the text would be
  // taken as a C string and end at the 00h byte.
  image.comment = "caf\xC3\xA9 \x00\xFF\r\nsecond line\r\n"s;
  ImdTrack mapped = Track(5, 4, 1, {Sector(1, 1, 1, 1), Sector(2, 1, 3, 2), Sector(3, 1, 0, 0)});
  // The track is cylinder 4 head 1. A sector that says cylinder 9 forces a cylinder map, and the
  // next line's sector that says head 0 forces a head map.
  mapped.sectors[0].cylinder = 9;
  mapped.sectors[2].head = 0;
  image.tracks.push_back(mapped);
  // The sectors have different size codes, which one code in the header cannot express, so the
  // track needs a size table. Its kinds 0, 1, 2 and 4 to 8, together with kind 3 in the track
  // above, make up all nine.
  image.tracks.push_back(
      Track(3, 0, 0,
            {Sector(9, 0, 1, 3), Sector(8, 2, 2, 4), Sector(7, 3, 4, 5), Sector(6, 1, 5, 6),
             Sector(5, 1, 6, 7), Sector(4, 6, 7, 8), Sector(3, 1, 8, 9), Sector(2, 1, 0, 0)}));
  // A track without sectors is still a record and must survive the round trip as one.
  image.tracks.push_back(Track(4, 1, 0, {}));
  image.tracks.push_back(Track(2, 0, 1, {Sector(1, 0, 1, 10)}));
  image.tracks.push_back(Track(9, 79, 1, {Sector(1, 2, 1, 11)}));
  return image;
}

// The same tracks in cylinder then head order, as they are saved.
std::vector<ImdTrack> InDiskOrder(std::vector<ImdTrack> tracks) {
  // Pairs compare by cylinder first and by head on a tie. The tracks of EveryForm() come out as
  // 0/0, 0/1, 1/0, 4/1 and 79/1. The sort need not be stable, since the codec refuses a file with
  // two records of one track.
  std::sort(tracks.begin(), tracks.end(), [](const ImdTrack& a, const ImdTrack& b) {
    return std::pair{a.cylinder, a.head} < std::pair{b.cylinder, b.head};
  });
  return tracks;
}

TEST(ImdCodecRoundTripTest, SavesEveryFormOfALoadedFileAsItWas) {
  const ImdImage original = EveryForm();
  DiskMedium medium;
  // A starting value that is not the expected one shows that the load replaces the comment, not
  // merely leaves it alone.
  std::string comment = "unused";
  ASSERT_TRUE(Load(FileOf(original), medium, comment));
  EXPECT_EQ(comment, original.comment);
  const auto saved = Reread(medium, comment);
  // Reread() returns an optional, which has to hold a value before the lines below dereference it.
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->comment, original.comment);
  EXPECT_EQ(Flat(saved->tracks), Flat(InDiskOrder(original.tracks)));
}

// A whole file with one track record of every field, and the record's
// offset: mode 05h, cylinder 2, head 1 with both maps, two sectors sized by
// a table, the first compressed, the second 256 bytes.
struct DamageBase {
  std::vector<uint8_t> bytes;
  // Works out to 38: 31 bytes of header line, 6 of comment and the 1Ah. The damage cases quote
  // this number in their expected texts.
  std::size_t record;
};

DamageBase Base() {
  const std::string text = "IMD 1.18: 01/01/2000 00:00:00\r\ndisk\r\n\x1A";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::size_t record = bytes.size();
  // Offsets from the record's start, as the damage cases use them: header 0 to 4, numbering map 5
  // and 6, cylinder map 7 and 8, head map 9 and 10, size table 11 to 14, sector 1 at 15 and 16,
  // kind of sector 2 at 17, its data from 18. Head byte C1h is head 1 with the two top bits
  // announcing the maps, and size FFh announces the table, whose entries have their low byte
  // first.
  const uint8_t fields[] = {0x05, 0x02, 0xC1, 0x02, 0xFF,  // mode, cylinder, head, count, size
                            0x01, 0x02,                    // numbering map
                            0x07, 0x07,                    // cylinder map
                            0x00, 0x00,                    // head map
                            0x80, 0x00, 0x00, 0x01,        // size table: 128, 256
                            0x02, 0xAA,                    // sector 1: compressed
                            0x01};                         // sector 2: 256 bytes follow
  bytes.insert(bytes.end(), std::begin(fields), std::end(fields));
  // The 256 bytes end the record at 18 + 256 = 274 bytes and the file at 38 + 274 = 312. A record
  // appended to the file therefore starts at byte 312.
  const std::vector<uint8_t> data = Pattern(256, 1);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return {bytes, record};
}

struct DamageCase {
  // Also becomes the suffix of the test's name, so it must be unique in the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  // Spoils a copy of Base().
  void (*spoil)(std::vector<uint8_t>& bytes, std::size_t record);
  const char* problem;  // a part of the text expected
};

// GoogleTest finds this overload through the argument's type and prints the name instead of the
// struct's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

// Keeps the first `length` bytes. Cutting at record + 3 leaves 41 bytes, hence the "ends at byte
// 41" expected for the cut in the header.
void CutAt(std::vector<uint8_t>& bytes, std::size_t length) { bytes.resize(length); }

class ImdCodecDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(ImdCodecDamageTest, IsRefusedWithItsProblemAndChangesNothing) {
  DiskMedium medium;
  const SectorId id{0, 0, 1};
  // One recorded track filled with 5Ah, so that a refused load which cleared or partly replaced
  // the medium would show up in the saved bytes.
  medium.Format(0, 0, kMfm250, {&id, 1}, 1, 0x5A);
  std::string comment = "kept\r\n";
  // Taken before the load as the reference for the last check. Comparing saved bytes covers the
  // tracks and their data without going through them one by one.
  const std::vector<uint8_t> before = Saved(medium, comment);

  // Base() builds a new file on each call, so each case spoils a copy of its own.
  auto [bytes, record] = Base();
  GetParam().spoil(bytes, record);
  std::string problem;
  EXPECT_FALSE(diskette::LoadImageDisk(bytes, medium, comment, problem));
  EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
  EXPECT_EQ(comment, "kept\r\n");
  EXPECT_EQ(Saved(medium, comment), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImdCodecDamageTest,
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
                     // Three bytes of a five-byte header after a complete first record. The error
                     // must name the offset of the second record, 312, not that of the first.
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
                     // 2Ch 01h, low byte first, is 012Ch = 300, which is not 128 shifted by any
                     // size code. Offsets 13 and 14 are the second table entry, hence "sector 2 of
                     // 2".
                     b[r + 13] = 0x2C;
                     b[r + 14] = 0x01;
                   },
                   "gives its sector 2 of 2 a size of 300 bytes"},
        DamageCase{"SizeTableZero", [](auto& b, auto r) { b[r + 11] = 0x00; },
                   "gives its sector 1 of 2 a size of 0 bytes"},
        DamageCase{"SizeTableTooLarge",
                   [](auto& b, auto r) {
                     // 00h 40h is 4000h = 16384, a power of two but one step past the largest
                     // size, 128 << 6 = 8192.
                     b[r + 11] = 0x00;
                     b[r + 12] = 0x40;
                   },
                   "a size of 16384 bytes"},
        DamageCase{"DataKindNine", [](auto& b, auto r) { b[r + 17] = 0x09; },
                   "gives its sector 2 of 2 data kind 09h"},
        DamageCase{"SecondRecordOfATrack",
                   [](auto& b, auto r) {
                     // Copied out first because a vector may not be given a range of its own
                     // elements to insert. The copy runs from the record to the end of the file,
                     // so the repeated track starts at byte 312.
                     const std::vector<uint8_t> track(b.begin() + static_cast<std::ptrdiff_t>(r),
                                                      b.end());
                     b.insert(b.end(), track.begin(), track.end());
                   },
                   "record at byte 312 is a second record of cylinder 2 head 1"}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The facts of the medium, not only the bytes saved again: a reader that
// swapped two fields and a writer that swapped them back would pass the
// round trips.
TEST(ImdCodecLoadTest, TheUndamagedBaseLoadsAsItsCommentAndTrackInPlaceOfWhatWasThere) {
  DiskMedium medium;
  const SectorId id{0, 1, 1};
  // A track at 0/1 that the file does not have. The last check of this test expects it to be gone,
  // so loading replaces the medium and does not merge into it.
  medium.Format(0, 1, kMfm250, {&id, 1}, 1, 0xE5);
  std::string comment = "earlier\r\n";
  ASSERT_TRUE(Load(Base().bytes, medium, comment));
  EXPECT_EQ(comment, "disk\r\n");
  const DiskMedium::Track& track = medium.TrackAt(2, 1);
  EXPECT_TRUE(track.recorded);
  EXPECT_EQ(track.recording, kMfm250);
  // The sector IDs come from the maps: cylinder 7 and head 0, although the track itself lies at
  // cylinder 2 head 1. Sector 1 is its single stored byte AAh spread over 128 bytes.
  EXPECT_EQ(medium_facts::SectorsOf(medium, 2, 1),
            (std::vector<medium_facts::Sector>{
                medium_facts::Normal(7, 0, 1, 0, std::vector<uint8_t>(128, 0xAA)),
                medium_facts::Normal(7, 0, 2, 1, Pattern(256, 1))}));
  // The count reaches to the highest recorded cylinder, 2, and so is 3 even though cylinders 0 and
  // 1 hold nothing.
  EXPECT_EQ(medium.RecordedLayout().cylinders, 3);
  EXPECT_EQ(medium.RecordedLayout().heads, 2);
  EXPECT_FALSE(medium.TrackAt(2, 0).recorded);
  EXPECT_FALSE(medium.TrackAt(0, 1).recorded);
}

struct ModeCase {
  uint8_t mode;
  Recording recording;
};

// The int conversion makes the mode print as a number, where a uint8_t would go out as a
// character.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << "mode " << int{c.mode}; }

class ImdCodecModeTest : public testing::TestWithParam<ModeCase> {};

// Loading and saving are checked apart from each other, the second on a medium that was formatted
// and not loaded. A mode table wrong in the same way in both directions would pass a mere round
// trip.
TEST_P(ImdCodecModeTest, TheModeByteIsTheEncodingAndRateOfItsTrack) {
  const std::string text = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1A"s;
  std::vector<uint8_t> file(text.begin(), text.end());
  // Cylinder 1, head 0, one sector of size code 0 numbered 1, stored compressed (kind 02h) as E5h.
  const uint8_t record[] = {GetParam().mode, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02, 0xE5};
  file.insert(file.end(), std::begin(record), std::end(record));
  DiskMedium medium;
  std::string comment;
  ASSERT_TRUE(Load(file, medium, comment));
  EXPECT_EQ(medium.TrackAt(1, 0).recording, GetParam().recording);

  DiskMedium made;
  const SectorId id{1, 0, 1};
  made.Format(1, 0, GetParam().recording, {&id, 1}, 0, 0xE5);
  const std::vector<uint8_t> saved = Saved(made);
  // With an empty comment the 1Ah follows the header line directly, so the byte at header.size()
  // is the mode byte of the first record.
  const std::string header = "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A";
  // Stops the test before the next line could index past the end.
  ASSERT_GT(saved.size(), header.size());
  EXPECT_EQ(saved[header.size()], GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ImdCodecModeTest,
    testing::Values(ModeCase{0x00, {DataRate::Kbps500, Encoding::Fm}},
                    ModeCase{0x01, {DataRate::Kbps300, Encoding::Fm}},
                    ModeCase{0x02, {DataRate::Kbps250, Encoding::Fm}},
                    ModeCase{0x03, {DataRate::Kbps500, Encoding::Mfm}},
                    ModeCase{0x04, {DataRate::Kbps300, Encoding::Mfm}},
                    ModeCase{0x05, {DataRate::Kbps250, Encoding::Mfm}},
                    ModeCase{0x09, {DataRate::Kbps1000, Encoding::Mfm}}));

// No drive records FM at 1 Mbps, and ImageDisk has no mode for it: a medium
// made so is saved with the one 1 Mbps mode there is.
TEST(ImdCodecModeOfTest, FmAtOneMbpsIsSavedWithTheOneModeOfThatRate) {
  DiskMedium made;
  const SectorId id{1, 0, 1};
  // The recording has no mode byte of its own, and the expected 09h is the one that loads as MFM
  // at this rate. The encoding is therefore not kept through a save and a load.
  made.Format(1, 0, {DataRate::Kbps1000, Encoding::Fm}, {&id, 1}, 0, 0xE5);
  const std::vector<uint8_t> saved = Saved(made);
  const std::string header = "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A";
  ASSERT_GT(saved.size(), header.size());
  EXPECT_EQ(saved[header.size()], 0x09);
}

struct KindCase {
  uint8_t kind;
  // Kinds 3, 4, 7 and 8 are deleted, 5 to 8 have a data error, and 0 alone has no data. Kind 7,
  // for example, sets both of the first two flags.
  bool deleted, data_error, no_data;
  std::vector<uint8_t> data;  // of the sector as loaded
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << "kind " << int{c.kind}; }

class ImdCodecKindTest : public testing::TestWithParam<KindCase> {};

// Sector 1 of a 128-byte track, of each data kind: a pattern after the
// uncompressed kinds, 42h after the compressed ones.
TEST_P(ImdCodecKindTest, TheDataKindIsTheStateOfTheDataFieldAndIsSavedAsItWas) {
  const KindCase& c = GetParam();
  const std::string text = "IMD 1.18: 01/01/2000 00:00:00\r\n\x1A"s;
  std::vector<uint8_t> file(text.begin(), text.end());
  // The record ends with the kind byte. What follows depends on it: nothing for kind 0, one byte
  // for an even kind, 128 bytes for an odd one.
  const uint8_t record[] = {0x05, 0x00, 0x00, 0x01, 0x00, 0x01, c.kind};
  file.insert(file.end(), std::begin(record), std::end(record));
  if (c.kind != 0 && c.kind % 2 == 0) {
    file.push_back(0x42);
  } else if (c.kind != 0) {
    const std::vector<uint8_t> data = Pattern(128, 5);
    file.insert(file.end(), data.begin(), data.end());
  }
  DiskMedium medium;
  std::string comment;
  ASSERT_TRUE(Load(file, medium, comment));
  EXPECT_EQ(medium_facts::SectorsOf(medium, 0, 0),
            (std::vector<medium_facts::Sector>{
                {0, 0, 1, 0, c.deleted, c.data_error, c.no_data, c.data}}));
  const std::vector<uint8_t> saved = Saved(medium);
  const std::string header = "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A";
  // The two header lines differ in program and date, so each file is compared from just after its
  // own 1Ah. From there on the record must match byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + static_cast<std::ptrdiff_t>(header.size()),
                                 saved.end()),
            std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(text.size()),
                                 file.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImdCodecKindTest,
    testing::Values(KindCase{0, false, false, true, {}},
                    KindCase{1, false, false, false, Pattern(128, 5)},
                    KindCase{2, false, false, false, std::vector<uint8_t>(128, 0x42)},
                    KindCase{3, true, false, false, Pattern(128, 5)},
                    KindCase{4, true, false, false, std::vector<uint8_t>(128, 0x42)},
                    KindCase{5, false, true, false, Pattern(128, 5)},
                    KindCase{6, false, true, false, std::vector<uint8_t>(128, 0x42)},
                    KindCase{7, true, true, false, Pattern(128, 5)},
                    KindCase{8, true, true, false, std::vector<uint8_t>(128, 0x42)}));

struct AcceptedCase {
  const char* name;
  ImdImage image;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class ImdCodecAcceptedTest : public testing::TestWithParam<AcceptedCase> {};

// The expected tracks go through InDiskOrder(), since a save orders them by cylinder and head
// whatever order the file had.
TEST_P(ImdCodecAcceptedTest, LoadsAndSavesTheSameDisk) {
  DiskMedium medium;
  std::string comment = "unused";
  ASSERT_TRUE(Load(FileOf(GetParam().image), medium, comment));
  const auto saved = Reread(medium, comment);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->comment, GetParam().image.comment);
  EXPECT_EQ(Flat(saved->tracks), Flat(InDiskOrder(GetParam().image.tracks)));
}

ImdImage With(std::string comment, std::vector<ImdTrack> tracks) {
  return ImdImage{std::move(comment), std::move(tracks)};
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImdCodecAcceptedTest,
    testing::Values(
        AcceptedCase{"NoTracks", With("just a comment\r\n", {})},
        AcceptedCase{"BlankTrack", With("c", {Track(5, 0, 0, {})})},
        AcceptedCase{"EmptyComment", With("", {Track(3, 0, 0, {Sector(1, 2, 1, 1)})})},
        AcceptedCase{"BinaryComment",
                     With("\x00\x01\x7F\x80\xFE\xFF\xE9t\xE9"s, {})},
        AcceptedCase{"CylinderMap", [] {
                       ImdTrack track = Track(5, 3, 0, {Sector(1, 1, 1, 1), Sector(2, 1, 1, 2)});
                       // A sector ID may name any cylinder byte, here FFh on cylinder 3. Sector 1
                       // keeps 3, so the map holds two different values.
                       track.sectors[1].cylinder = 0xFF;
                       return With("", {track});
                     }()},
        AcceptedCase{"HeadMap", [] {
                       ImdTrack track = Track(5, 3, 1, {Sector(1, 1, 1, 1)});
                       // The head in a sector ID is not limited to 0 and 1: 7 has to pass through
                       // the head map unchanged.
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
                       // 255 is the highest count that the one-byte sector count can give.
                       // Numbering from 0 to 254 also brings in sector number 0.
                       for (unsigned r = 0; r < 255; ++r) {
                         sectors.push_back(Sector(static_cast<uint8_t>(r), 0, 1, r));
                       }
                       return With("", {Track(3, 0, 0, sectors)});
                     }()}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

TEST(ImdCodecSaveTest, SavesEverySectorOfEqualBytesCompressedWithItsFlags) {
  const uint8_t kinds[] = {1, 3, 5, 7};
  ImdTrack track{5, 0, 0, {}};
  for (const uint8_t kind : kinds) {
    // Number, kind and fill byte are all the same value, which makes each sector easy to find in
    // the saved record. The file states them as uncompressed although their 256 bytes are equal.
    track.sectors.push_back(ImdSector{0, 0, kind, 1, kind, std::vector<uint8_t>(256, kind)});
  }
  DiskMedium medium;
  std::string comment;
  ASSERT_TRUE(Load(FileOf(ImdImage{"", {track}}), medium, comment));
  const std::vector<uint8_t> saved = Saved(medium, comment);
  // Each odd kind is saved as the even kind one above it, followed by the fill byte: kind 1
  // becomes 02h 01h and kind 7 becomes 08h 07h. The deleted and error states are the same within
  // such a pair.
  const std::vector<uint8_t> record = {0x05, 0x00, 0x00, 0x04, 0x01, 0x01, 0x03, 0x05, 0x07,
                                       0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07};
  // Without this the subtraction below could reach before the start of the vector.
  ASSERT_GE(saved.size(), record.size());
  EXPECT_EQ(
      std::vector<uint8_t>(saved.end() - static_cast<std::ptrdiff_t>(record.size()), saved.end()),
      record);
  // The comparison above looks at the end of the file alone. The total size shows that nothing
  // else stands between the header and the record.
  EXPECT_EQ(saved.size(),
            "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A"s.size() + record.size());
}

TEST(ImdCodecLoadTest, RefusesAFileOfMoreDataThanAnyFloppyAndTakesOneOfExactlyTheLimit) {
  // The 16 MiB capacity in sectors of 8192 bytes is 2048, which at eight a track is 256 tracks, or
  // cylinders 0 to 127 with two heads.
  constexpr std::size_t kSectorsAtLimit = diskette::kMediumDataCapacity / 8192;
  const auto file = [](std::size_t sectors) {
    ImdImage image;
    for (std::size_t i = 0; i < sectors; i += 8) {
      std::vector<ImdSector> track;
      // Size code 6 with a pattern, so each track takes 65536 bytes of real data and none of it
      // can be held as a fill byte.
      for (uint8_t r = 1; r <= 8; ++r) track.push_back(Sector(r, 6, 1, r));
      // i goes up by one track's eight sectors: i = 8 is cylinder 0 head 1, and i = 16 is cylinder
      // 1 head 0.
      image.tracks.push_back(
          Track(3, static_cast<uint8_t>(i / 16), static_cast<uint8_t>(i / 8 % 2), track));
    }
    return FileOf(image);
  };
  std::string comment;
  std::string problem;
  DiskMedium medium;
  EXPECT_TRUE(diskette::LoadImageDisk(file(kSectorsAtLimit), medium, comment, problem)) << problem;
  // A fresh medium, so the tracks of the first load have no part in the refusal. The file has one
  // track more, at cylinder 128 head 0.
  DiskMedium other;
  EXPECT_FALSE(diskette::LoadImageDisk(file(kSectorsAtLimit + 8), other, comment, problem));
  EXPECT_NE(problem.find("more than the 16 MiB"), std::string::npos) << problem;
}

struct SaveCase {
  const char* name;
  std::string comment;
  // The complete file expected. A comment with a 1Ah inside is saved up to that byte, because the
  // mark ends the comment: "first", 1Ah, "second" becomes "first" and one 1Ah.
  std::string file;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class ImdCodecCommentTest : public testing::TestWithParam<SaveCase> {};

TEST_P(ImdCodecCommentTest, SavesTheHeaderLineAndTheCommentItWasGiven) {
  // No track is recorded, so the file ends with the 1Ah after the comment.
  const DiskMedium medium;
  const std::vector<uint8_t> saved = Saved(medium, GetParam().comment);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Comments, ImdCodecCommentTest,
    testing::Values(SaveCase{"Text", "made by Floptrax\r\n",
                             "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\nmade by Floptrax\r\n\x1A"},
                    SaveCase{"Empty", "", "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\n\x1A"},
                    SaveCase{"EndMarkInside", "first\x1Asecond",
                             "IMD Floptrax 0.92a: 07/03/2024 09:05:02\r\nfirst\x1A"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST(ImdCodecSaveTest, WritesTheTrackRecordInTheFormatsOwnForm) {
  DiskMedium medium;
  // Sector 2 lies before sector 1, so the numbering map must read 02h 01h, in the order on the
  // track and not sorted.
  const SectorId ids[] = {{1, 0, 2}, {1, 0, 1}};
  medium.Format(1, 0, kMfm300, ids, 0, 0xE5);
  std::vector<uint8_t> data(128, 0);
  // All bytes but the last are equal. A writer that decided on compression without looking at the
  // whole sector would store this one as a single 00h.
  data[127] = 0x77;
  ASSERT_TRUE(medium.Write(1, 0, 1, data));  // sector 1, the second on the track
  // Mode 04h, cylinder 1, head 0, two sectors, size code 0; the map 02h 01h; sector 2 as
  // formatted, compressed to 02h E5h; then kind 01h for the written sector, whose 128 bytes are
  // appended next.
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
TEST(ImdCodecLibdskTest, LibdskReadsEverySectorOfASavedDiskAsWritten) {
  // The shell's command -v fails if the program cannot be found, and the test is then skipped, not
  // failed.
  if (std::system("command -v dsktrans > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "libdsk's dsktrans (package libdsk-utils) is not installed";
  }
  constexpr uint8_t kInterleaved[] = {1,  10, 2,  11, 3,  12, 4,  13, 5,
                                      14, 6,  15, 7,  16, 8,  17, 9,  18};
  DiskMedium medium;
  std::vector<uint8_t> raw;  // by cylinder, head and sector number
  for (uint8_t cylinder = 0; cylinder < 40; ++cylinder) {
    for (uint8_t head = 0; head < 2; ++head) {
      std::vector<SectorId> ids;
      for (const uint8_t r : kInterleaved) ids.push_back({cylinder, head, r});
      medium.Format(cylinder, head, kMfm300, ids, 1, 0xF6);
      // Stops at 17: sector 18 keeps the F6h it was formatted with, so each track holds both
      // uncompressed sectors and a compressed one.
      for (uint8_t r = 1; r < 18; ++r) {
        std::vector<uint8_t> data = Pattern(256, r);
        // The pattern depends on the sector number alone and would be the same on each track.
        // Cylinder and head in the first two bytes make a mixed-up track show as a difference.
        data[0] = cylinder;
        data[1] = head;
        // Write() takes the position on the track, not the sector number. Sector 10, for example,
        // is at position 1.
        const auto place = std::find(std::begin(kInterleaved), std::end(kInterleaved), r);
        ASSERT_TRUE(medium.Write(cylinder, head,
                                 static_cast<std::size_t>(place - std::begin(kInterleaved)), data));
        raw.insert(raw.end(), data.begin(), data.end());
      }
      // The place of the unwritten sector 18, without which all later sectors in the expected
      // image would be 256 bytes too early.
      raw.insert(raw.end(), 256, 0xF6);
    }
  }
  testing_support::TempDirectory folder;
  WriteBytes(folder / "disk.imd", Saved(medium));
  // The single quotes keep a path with spaces as one argument. The tool's output goes to a file in
  // the folder, away from the test's own.
  const std::string command = "dsktrans -itype imd -otype raw '" + (folder / "disk.imd").string() +
                              "' '" + (folder / "disk.raw").string() + "' > '" +
                              (folder / "log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(std::filesystem::exists(folder / "disk.raw"));
  EXPECT_EQ(ReadBytes(folder / "disk.raw"), raw);
}

// What a file cut part way through a track record still holds, head by head,
// in the order the file has its records: runs of three cylinders or more as
// ranges. A file damaged otherwise, or whole, gets nothing.
TEST(ImdCodecCutTest, NamesTheWholeTracksBeforeTheCut) {
  ImdImage image;
  image.comment = "cut";
  for (const auto& [cylinder, head] : std::vector<std::pair<uint8_t, uint8_t>>{
           {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {3, 1}, {5, 0}, {6, 0}, {9, 1}}) {
    // Kind 02h makes each record 8 bytes whatever its sector size, which the cut positions below
    // are worked out from.
    image.tracks.push_back(Track(0x05, cylinder, head, {Sector(1, 1, 0x02, cylinder)}));
  }
  const std::vector<uint8_t> whole = FileOf(image);
  // A whole file has no cut to describe, so the result is empty and not a list of all its tracks.
  EXPECT_EQ(diskette::TracksBeforeCut(whole), std::nullopt);
  std::vector<uint8_t> cut = whole;
  // One missing byte spoils the ninth record, cylinder 9 head 1, and leaves eight. On head 0 the
  // cylinders 0, 1 and 2 become a range, while 5 and 6, a run of two, are named singly.
  cut.pop_back();
  EXPECT_EQ(diskette::TracksBeforeCut(cut), "whole records of 8 tracks: cylinders 0 to 2, 5 and 6 of head 0; "
                                  "cylinders 0, 1 and 3 of head 1");
  // Each record here is 5 + 1 + 2 bytes: the cut inside the second one.
  cut.resize(whole.size() - 8 * 8 + 3);
  EXPECT_EQ(diskette::TracksBeforeCut(cut), "whole records of 1 track: cylinder 0 of head 0");
  // Two bytes of the first record remain, so the file is cut but has no whole track to name.
  cut.resize(whole.size() - 9 * 8 + 2);
  EXPECT_EQ(diskette::TracksBeforeCut(cut), "no whole track record");
  std::vector<uint8_t> bad_mode = whole;
  // Spoils the mode byte of the first record. The next line cuts the file as well, so the test
  // shows that damage met before the cut outweighs the cut.
  bad_mode[whole.size() - 9 * 8] = 0x07;
  bad_mode.pop_back();
  EXPECT_EQ(diskette::TracksBeforeCut(bad_mode), std::nullopt) << "damaged before the cut";
  // Too short even for the four-byte signature "IMD ", so it does not count as a cut image file.
  EXPECT_EQ(diskette::TracksBeforeCut(std::vector<uint8_t>{'I', 'M', 'D'}), std::nullopt);
}

}  // namespace
