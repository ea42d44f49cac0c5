/*
 * Tests reading, writing and recognising ATR headers, and where each sector then lies in the file.
 * Header bytes go through a fixture that writes them to a temporary file and passes its handle to
 * ReadAtrHeader, whose result, output arguments and printed text are compared. The opposite path
 * stores a header for a sector count and reads it back through the same function. Sizes are
 * counted in paragraphs of 16 bytes, and sectors 1 to 3 take either 128 or 256 bytes, so one
 * sector count has two valid sizes. The global run_settings turns the verbose printout on, and the
 * fixture resets it before each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/atr_header.h"
#include "driver/command_line.h"
#include "machine/dos_files.h"
#include "support/standard_streams.h"
#include "support/temp_directory.h"

namespace driver {
namespace {

using Bytes = std::vector<uint8_t>;

// The 32-bit size is split: its low word is in bytes 2 and 3, its high word in bytes 6 and 7, with
// the sector size between them, low bytes first. For 0x167E8 paragraphs, bytes 2 and 3 are E8 67
// and bytes 6 and 7 are 01 00. The other eight bytes are zero, which makes the 16 of a full
// header.
Bytes HeaderWithParagraphs(uint32_t paragraphs, uint16_t sector_size = 256) {
  return Bytes{0x96,
               0x02,
               static_cast<uint8_t>(paragraphs),
               static_cast<uint8_t>(paragraphs >> 8),
               static_cast<uint8_t>(sector_size),
               static_cast<uint8_t>(sector_size >> 8),
               static_cast<uint8_t>(paragraphs >> 16),
               static_cast<uint8_t>(paragraphs >> 24),
               0, 0, 0, 0, 0, 0, 0, 0};
}

// A header of the variant that keeps a 32-bit checksum in bytes 7 to 10 and
// only byte 6 as the high part of the size.
Bytes WithChecksum(uint32_t paragraphs, uint32_t checksum) {
  // The mask keeps the size to 24 bits, so byte 7 belongs to the checksum alone. The loop then
  // writes the checksum low byte first: 0x12345678 puts 78 in byte 7 and 12 in byte 10.
  Bytes bytes = HeaderWithParagraphs(paragraphs & 0xFFFFFF);
  for (std::size_t i = 0; i < 4; ++i) bytes[7 + i] = static_cast<uint8_t>(checksum >> (8 * i));
  return bytes;
}

class AtrHeaderFile : public testing::Test {
 protected:
  // The settings are global, so a verbose flag set by one test would add a printout to the next
  // one's expected text.
  void SetUp() override { run_settings = RunSettings{}; }
  void TearDown() override {
    if (file_ != machine::kNoFile) machine::CloseFile(file_);
  }

  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before OpenFile sees it. A second call truncates the same file and overwrites file_, so the
  // earlier handle has to be closed first.
  machine::FileHandle Open(const Bytes& bytes) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string problem;
    file_ = machine::OpenFile(path_.string(), problem);
    return file_;
  }
  // A new file, to be written and read.
  machine::FileHandle Create() {
    std::string problem;
    file_ = machine::CreateFile(path_.string(), problem);
    return file_;
  }

  // Declared before path_, whose initialiser uses it: members are initialised in order of
  // declaration.
  testing_support::TempDirectory folder_;
  std::filesystem::path path_ = folder_ / "GAME.ATR";
  machine::FileHandle file_ = machine::kNoFile;
};

// One row of the table: the file's whole content and what reading it must give. For a refused
// header, sectors and short_boot_sectors are not compared, so their values in those rows carry no
// meaning.
struct HeaderCase {
  const char* what;
  Bytes bytes;
  bool accepted;
  uint16_t sectors;
  bool short_boot_sectors;
  std::string message;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class ReadAtrHeaderCases : public AtrHeaderFile, public testing::WithParamInterface<HeaderCase> {};

TEST_P(ReadAtrHeaderCases, AcceptsOrRefusesWithOneLine) {
  const HeaderCase& c = GetParam();
  const machine::FileHandle file = Open(c.bytes);
  // Both outputs start with values the row does not expect, 48879 sectors and the opposite flag,
  // so an accepted header passes only if ReadAtrHeader really sets them.
  uint16_t sectors = 0xBEEF;
  bool short_boot = !c.short_boot_sectors;
  testing_support::CapturedStdout out;
  EXPECT_EQ(ReadAtrHeader(file, "game.atr", sectors, short_boot), c.accepted) << c.what;
  EXPECT_EQ(out.Text(), c.message) << c.what;
  if (c.accepted) {
    EXPECT_EQ(sectors, c.sectors) << c.what;
    EXPECT_EQ(short_boot, c.short_boot_sectors) << c.what;
  }
}

const std::string kUnreadable = "error reading header of ATR-file \"game.atr\"\r\n";
const std::string kNotAtr = "\"game.atr\" is not a valid ATR-file!\r\n";
const std::string kNotDouble = "\"game.atr\" is not a double density ATR-file!\r\n";
const std::string kBadSize = "invalid size entry in ATR-file \"game.atr\"\r\n";

Bytes WithMagic(Bytes bytes, uint8_t first, uint8_t second) {
  bytes[0] = first;
  bytes[1] = second;
  return bytes;
}

// A size fits the full layout when its bytes divide by 256, and the short one when they do so
// after adding 384. 11520 paragraphs are 184320 bytes, 720 full sectors; 11496 are 183936, and 384
// more gives 720 again. 40 paragraphs are 640 bytes, three sectors of 128 and one of 256. 24
// paragraphs, the three short sectors alone, are refused. The row with both magic and sector size
// wrong expects the magic's message, which fixes the order of the tests.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadAtrHeaderCases,
    testing::Values(
        HeaderCase{"empty file", {}, false, 0, false, kUnreadable},
        HeaderCase{"15 bytes", Bytes(15, 0), false, 0, false, kUnreadable},
        HeaderCase{"magic swapped", WithMagic(HeaderWithParagraphs(11496), 0x02, 0x96), false, 0,
                   false, kNotAtr},
        // Only the whole word 0296h is the mark: not its first byte alone.
        HeaderCase{"magic 96 03", WithMagic(HeaderWithParagraphs(11496), 0x96, 0x03), false, 0,
                   false, kNotAtr},
        HeaderCase{"magic 96 00", WithMagic(HeaderWithParagraphs(11496), 0x96, 0x00), false, 0,
                   false, kNotAtr},
        HeaderCase{"128-byte sectors", HeaderWithParagraphs(5760, 128), false, 0, false, kNotDouble},
        HeaderCase{"magic and size wrong", WithMagic(HeaderWithParagraphs(5760, 128), 0, 0), false, 0,
                   false, kNotAtr},
        HeaderCase{"no sectors", HeaderWithParagraphs(0), true, 0, false, ""},
        HeaderCase{"1 paragraph", HeaderWithParagraphs(1), false, 0, false, kBadSize},
        HeaderCase{"128 bytes", HeaderWithParagraphs(8), false, 0, false, kBadSize},
        HeaderCase{"320 bytes", HeaderWithParagraphs(20), false, 0, false, kBadSize},
        HeaderCase{"384 bytes", HeaderWithParagraphs(24), false, 0, false, kBadSize},
        HeaderCase{"640 bytes", HeaderWithParagraphs(40), true, 4, true, ""},
        HeaderCase{"1152 bytes", HeaderWithParagraphs(72), true, 6, true, ""},
        HeaderCase{"180k short", HeaderWithParagraphs(11496), true, 720, true, ""},
        HeaderCase{"180k full", HeaderWithParagraphs(11520), true, 720, false, ""},
        HeaderCase{"1.44M, high word 1", HeaderWithParagraphs(0x167E8), true, 5760, true, ""},
        HeaderCase{"65535 full sectors", HeaderWithParagraphs(0xFFFF0), true, 65535, false, ""},
        HeaderCase{"65536 full sectors", HeaderWithParagraphs(0x100000), false, 0, false, kBadSize},
        HeaderCase{"65535 short sectors", HeaderWithParagraphs(0xFFFD8), true, 65535, true, ""},
        HeaderCase{"65536 short sectors", HeaderWithParagraphs(0xFFFE8), false, 0, false, kBadSize},
        // Byte 7 makes far more than 65535 sectors: it is read as the first
        // byte of a checksum, and the size is taken from bytes 2, 3 and 6.
        HeaderCase{"2^28 paragraphs: byte 7 a checksum", HeaderWithParagraphs(0x10000000), true, 0,
                   false, ""},
        HeaderCase{"180k short with a checksum", WithChecksum(11496, 0x12345678), true, 720, true,
                   ""},
        HeaderCase{"1.44M short with a checksum", WithChecksum(0x167E8, 0xFFEEDDCC), true, 5760,
                   true, ""},
        HeaderCase{"a checksum, the size without it 65536 sectors", WithChecksum(0x100000, 0x01),
                   false, 0, false, kBadSize},
        HeaderCase{"a checksum, the size without it of no layout", WithChecksum(0x10001, 0x0101),
                   false, 0, false, kBadSize},
        HeaderCase{"2^32 - 8 paragraphs", HeaderWithParagraphs(0xFFFFFFF8), false, 0, false,
                   kBadSize},
        HeaderCase{"2^32 - 1 paragraphs", HeaderWithParagraphs(0xFFFFFFFF), false, 0, false,
                   kBadSize}));

TEST_F(AtrHeaderFile, VerboseShowsTheHeaderBeforeTestingIt) {
  run_settings.verbose = true;
  Bytes bytes = HeaderWithParagraphs(5760, 128);
  // The last header byte gets a value of its own, so the dump has to reach byte 15. The length of
  // 100 matches neither the header nor the announced size, which shows that the file's real length
  // is printed.
  bytes[15] = 0xA5;
  bytes.resize(100);
  uint16_t sectors = 0;
  bool short_boot = false;
  testing_support::CapturedStdout out;
  EXPECT_FALSE(ReadAtrHeader(Open(bytes), "game.atr", sectors, short_boot));
  EXPECT_EQ(out.Text(),
            "ATR-Header of \"game.atr\" :\r\n"
            "96 02 80 16 80 00 00 00 00 00 00 00 00 00 00 A5 \r\n"
            "File size: 100\r\n" +
                kNotDouble);
}

TEST_F(AtrHeaderFile, VerboseShowsNothingForAnUnreadableHeader) {
  run_settings.verbose = true;
  uint16_t sectors = 0;
  bool short_boot = false;
  testing_support::CapturedStdout out;
  // The 15 bytes that are there must not be dumped: with verbose on, the output is still the error
  // line alone.
  EXPECT_FALSE(ReadAtrHeader(Open(Bytes(15, 0x96)), "game.atr", sectors, short_boot));
  EXPECT_EQ(out.Text(), kUnreadable);
}

// Beside the program's line, standard error says why the header was not
// read: a file too short for it, or the system's reason.
TEST_F(AtrHeaderFile, AnUnreadHeaderSaysWhyOnStandardError) {
  uint16_t sectors = 0;
  bool short_boot = false;
  const auto errors_of = [&](machine::FileHandle file) {
    testing_support::CapturedStdout out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadAtrHeader(file, "game.atr", sectors, short_boot));
    EXPECT_EQ(out.Text(), kUnreadable);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(errors_of(Open({})),
            "floptrax: game.atr is 0 bytes long, shorter than the 16 bytes of an ATR header\n");
  // Open is about to overwrite file_, so the first handle is closed here. The exchange leaves
  // kNoFile behind, so TearDown cannot close the same handle twice if the test stops in between.
  machine::CloseFile(std::exchange(file_, machine::kNoFile));
  EXPECT_EQ(errors_of(Open(Bytes(15, 0x96))),
            "floptrax: game.atr is 15 bytes long, shorter than the 16 bytes of an ATR header\n");
  // A directory can be opened for reading but not read, which gives a real read error instead of a
  // short file. This descriptor is not in file_, so the test closes it itself.
  const int directory = ::open(folder_.path().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(errors_of(directory), "floptrax: cannot read game.atr: Is a directory\n");
  ::close(directory);
}

struct Geometry {
  uint16_t sectors;
  // Bytes 8 to 15 are left out because the test fills them with zeros. For 720 sectors the size is
  // (720 * 256 - 384) / 16 = 11496 = 0x2CE8, stored as E8 2C.
  Bytes first_eight;
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.sectors << " sectors"; }

class StoreAtrHeaderCases : public AtrHeaderFile, public testing::WithParamInterface<Geometry> {};

TEST_P(StoreAtrHeaderCases, WritesTheHeaderThatReadsBack) {
  const Geometry& g = GetParam();
  const machine::FileHandle file = Create();
  ASSERT_TRUE(StoreAtrHeader(file, g.sectors));
  Bytes expected = g.first_eight;
  expected.resize(16, 0);
  const AtrHeader built = BuildAtrHeader(g.sectors);
  EXPECT_EQ(Bytes(built.begin(), built.end()), expected);

  // Storing the header left the file position behind it; without the seek, the read would start at
  // the end of the file.
  machine::SeekFile(file, 0);
  uint16_t sectors = 0;
  bool short_boot = false;
  testing_support::CapturedStdout out;
  ASSERT_TRUE(ReadAtrHeader(file, "game.atr", sectors, short_boot));
  EXPECT_EQ(sectors, g.sectors);
  EXPECT_TRUE(short_boot);
  // Storing writes the header and no sector data, so the file ends at byte 16.
  EXPECT_EQ(machine::FileLength(file), 16u);
}

INSTANTIATE_TEST_SUITE_P(
    DriveTypes, StoreAtrHeaderCases,
    testing::Values(Geometry{720, {0x96, 0x02, 0xE8, 0x2C, 0x00, 0x01, 0x00, 0x00}},
                    Geometry{1440, {0x96, 0x02, 0xE8, 0x59, 0x00, 0x01, 0x00, 0x00}},
                    Geometry{2880, {0x96, 0x02, 0xE8, 0xB3, 0x00, 0x01, 0x00, 0x00}},
                    Geometry{5760, {0x96, 0x02, 0xE8, 0x67, 0x00, 0x01, 0x01, 0x00}}));

// What tells a new version of an image a killed read run left from a
// user's file: the header the read run writes, and no more bytes than it
// announces (a run killed part way leaves fewer).
TEST(BeginsAsAReadImage, OnlyTheHeaderTheReadRunWritesAndNoMoreThanItAnnounces) {
  const AtrHeader built = BuildAtrHeader(5760);
  const Bytes header(built.begin(), built.end());
  // 1474192 bytes: the header, then 5760 sectors of 256 bytes less the 384 that the three short
  // ones lack. One byte more must already be refused.
  const uint64_t whole = 16 + 5760 * 256 - 384;
  // Works on a copy, so the faults of the rows do not add up.
  const auto with = [&](std::size_t at, uint8_t value) {
    Bytes changed = header;
    changed[at] = value;
    return changed;
  };
  const struct {
    const char* what;
    Bytes start;
    uint64_t size;
    bool ours;
  } cases[] = {
      {"whole", header, whole, true},
      {"part way", header, 16 + 3 * 256, true},
      {"the header alone", header, 16, true},
      {"longer than announced", header, whole + 1, false},
      {"another magic", with(0, 0x97), whole, false},
      {"sectors of 128 bytes", with(4, 0x80), whole, false},
      {"a checksum byte set", with(9, 0x01), whole, false},
      {"a size no disk of full sectors has", with(2, 0xE9), whole, false},
      {"the header cut short", Bytes(header.begin(), header.begin() + 15), 15, false},
      {"no size", Bytes{0x96, 0x02, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BeginsAsAReadImage(c.start, c.size), c.ours);
  }
}

TEST_F(AtrHeaderFile, VerbosePrintoutOfAStoredType0Image) {
  // The short layout again: 183936 bytes of data and 16 of header make the 183952 in the expected
  // text.
  Bytes image(16 + 720 * 256 - 384, 0);
  const AtrHeader header = BuildAtrHeader(720);
  std::copy(header.begin(), header.end(), image.begin());
  run_settings.verbose = true;
  uint16_t sectors = 0;
  bool short_boot = false;
  testing_support::CapturedStdout out;
  ASSERT_TRUE(ReadAtrHeader(Open(image), "game.atr", sectors, short_boot));
  EXPECT_EQ(out.Text(),
            "ATR-Header of \"game.atr\" :\r\n"
            "96 02 E8 2C 00 01 00 00 00 00 00 00 00 00 00 00 \r\n"
            "File size: 183952\r\n"
            "Sectors: 720\r\n\r\n\r\n");
}

struct Placement {
  uint16_t sector;
  bool short_boot_sectors;
  uint32_t offset;
  uint32_t length;
};

// With short boot sectors, sector 4 starts at 16 + 3 * 128 = 400, and sector n from there on at
// 400 + (n - 4) * 256, so 720 lies at 183696. With full ones, sector n starts at 16 + (n - 1) *
// 256. Sector 65535 then lies at 16776720, which needs an offset wider than the 16-bit sector
// number.
TEST(SectorPlacement, FollowsTheTwoLayouts) {
  const Placement table[] = {
      {1, true, 16, 128},    {2, true, 144, 128},    {3, true, 272, 128},
      {4, true, 400, 256},   {720, true, 183696, 256}, {5760, true, 1473936, 256},
      {1, false, 16, 256},   {3, false, 528, 256},   {4, false, 784, 256},
      {65535, false, 16776720, 256},
  };
  for (const Placement& p : table) {
    EXPECT_EQ(SectorOffset(p.sector, p.short_boot_sectors), p.offset) << p.sector;
    EXPECT_EQ(SectorLength(p.sector, p.short_boot_sectors), p.length) << p.sector;
  }
}

}  // namespace
}  // namespace driver
