// ATR headers through the write run: the ones refused leave the disk alone
// with one line; the ones taken decide how many sectors come from the file
// and where each one is read.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

const DriveType& kType0 = kDriveTypes[0];

Bytes Header(uint32_t paragraphs, uint16_t sector_size = 256) {
  return Bytes{0x96, 0x02, static_cast<uint8_t>(paragraphs), static_cast<uint8_t>(paragraphs >> 8),
               static_cast<uint8_t>(sector_size), static_cast<uint8_t>(sector_size >> 8),
               static_cast<uint8_t>(paragraphs >> 16), static_cast<uint8_t>(paragraphs >> 24),
               0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes FirstBytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

Bytes Swapped(Bytes bytes) {
  std::swap(bytes[0], bytes[1]);
  return bytes;
}

Bytes Zero(uint16_t) { return Bytes(256, 0); }

// The variant header with a 32-bit checksum in bytes 7 to 10.
Bytes WithChecksum(Bytes bytes) {
  const uint8_t checksum[4] = {0x5A, 0xC3, 0x01, 0xEE};
  std::copy(std::begin(checksum), std::end(checksum), bytes.begin() + 7);
  return bytes;
}

Bytes FullLayoutSector(uint16_t sector) { return SectorContents(sector); }

Bytes FirstFourSectors(uint16_t sector) { return sector <= 4 ? ShortLayoutSector(sector) : Zero(sector); }

std::string Smaller(uint16_t image_sectors) {
  return "Warning: ATR image is smaller than selected disk.\r\n"
         "         (ATR: " +
         std::to_string(image_sectors) +
         " sectors, disk: 720 sectors)\r\n"
         "         Padding remaining sectors with zeros.\r\n\r\n";
}

const std::string kWritten = "Writing with verify: \"GAME.ATR\"\r\n" + Counter(40, 40) +
                             "\r\n\r\nsuccessfully wrote disk!\r\n";

struct HeaderCase {
  const char* what;
  Bytes file;
  std::string output;     // after the selected type
  SectorSource expected;  // what the disk then holds; none when refused
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class AtrHeaders : public FloptraxTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(AtrHeaders, DecideWhatReachesTheDisk) {
  const HeaderCase& c = GetParam();
  WriteBytes(folder_ / "GAME.ATR", c.file);
  const Outcome outcome = Run({"GAME.ATR"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + c.output);
  EXPECT_EQ(outcome.exit_status, c.expected ? 0 : 1);
  if (!c.expected) {
    EXPECT_FALSE(std::filesystem::exists(disk_)) << "the disk was touched";
    return;
  }
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, kType0, c.expected), "");
}

const std::string kUnreadable = "error reading header of ATR-file \"GAME.ATR\"\r\n";
const std::string kNotAtr = "\"GAME.ATR\" is not a valid ATR-file!\r\n";
const std::string kNotDouble = "\"GAME.ATR\" is not a double density ATR-file!\r\n";
const std::string kBadSize = "invalid size entry in ATR-file \"GAME.ATR\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, AtrHeaders,
    testing::Values(
        HeaderCase{"an empty file", {}, kUnreadable, nullptr},
        HeaderCase{"15 bytes", FirstBytes(Header(11496), 15), kUnreadable,
                   nullptr},
        HeaderCase{"bytes 02h 96h", Swapped(MakeImage(720, true)), kNotAtr, nullptr},
        HeaderCase{"128-byte sectors", Header(5760, 128), kNotDouble, nullptr},
        HeaderCase{"magic and sector size wrong", Swapped(Header(5760, 128)), kNotAtr, nullptr},
        HeaderCase{"1 paragraph", Header(1), kBadSize, nullptr},
        HeaderCase{"128 bytes", Header(8), kBadSize, nullptr},
        HeaderCase{"320 bytes", Header(20), kBadSize, nullptr},
        HeaderCase{"384 bytes", Header(24), kBadSize, nullptr},
        HeaderCase{"bytes 6 and 7 both too large", Header(0x10100000), kBadSize, nullptr},
        HeaderCase{"720 sectors with a checksum", WithChecksum(MakeImage(720, true)), kWritten,
                   ShortLayoutSector},
        HeaderCase{"65536 sectors", Header(0x100000), kBadSize, nullptr},
        HeaderCase{"no sectors", Header(0), Smaller(0) + kWritten, Zero},
        HeaderCase{"4 sectors, short boot sectors", MakeImage(4, true), Smaller(4) + kWritten,
                   FirstFourSectors},
        HeaderCase{"720 sectors, short boot sectors", MakeImage(720, true), kWritten,
                   ShortLayoutSector},
        HeaderCase{"720 full sectors", MakeImage(720, false), kWritten, FullLayoutSector}));

// -d shows the header as it is in the file, a checksum included.
TEST_F(FloptraxTest, VerboseWriteShowsTheHeaderAndTheGeometry) {
  const struct {
    Bytes image;
    const char* header;
  } cases[] = {{MakeImage(720, true), "96 02 E8 2C 00 01 00 00 00 00 00 00 00 00 00 00 "},
               {WithChecksum(MakeImage(720, true)), "96 02 E8 2C 00 01 00 5A C3 01 EE 00 00 00 00 00 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    WriteBytes(folder_ / "GAME.ATR", c.image);
    const Outcome outcome = Run({"-d", "GAME.ATR"});
    EXPECT_TRUE(outcome.output.ends_with(
        "ATR-Header of \"GAME.ATR\" :\r\n" + std::string(c.header) +
        "\r\n"
        "File size: 183952\r\n"
        "Sectors: 720\r\n\r\n\r\n"
        "Going to write a total of 40 tracks of 18 sectors on 1 side(s).\r\n\r\n" +
        kWritten))
        << outcome.output;
  }
}

// A file beyond 4 GiB (sparse) has its whole length shown, not one cut to
// 32 bits; its header decides what is written.
TEST_F(FloptraxTest, VerboseWriteShowsTheWholeLengthOfAFileBeyond4GiB) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  std::filesystem::resize_file(folder_ / "GAME.ATR", 5368709137u);
  const Outcome outcome = Run({"-d", "GAME.ATR"});
  EXPECT_NE(outcome.output.find("\r\nFile size: 5368709137\r\nSectors: 720\r\n"), std::string::npos)
      << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with(kWritten)) << outcome.output;
  EXPECT_EQ(outcome.exit_status, 0);
}

// The boot sectors of a BW-DOS disk of 720 sectors, 128 bytes each as the
// Atari reads them: sector 1 with the SpartaDOS marks, then boot code.
Bytes BwDosBootSector(uint16_t sector) {
  Bytes bytes(256, 0);
  for (unsigned i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(0xA9 + sector * 13u + i * 5u);
  if (sector == 1) {
    const uint8_t marks[32] = {0x00, 0x03, 0x00, 0x30, 0x40, 0x15, 0x4C, 0x80, 0x00, 0x05, 0x00, 0xD0, 0x02,
                               0x9B, 0x02, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 'B',  'W',  'D',  'O',
                               'S',  ' ',  ' ',  ' ',  0x00, 0x00};
    std::copy(std::begin(marks), std::end(marks), bytes.begin());
  }
  return bytes;
}

// A full-size image whose first 784 bytes after the header are `boot`.
Bytes FullSizeImage(const Bytes& boot) {
  Bytes image = MakeImage(720, false);
  std::copy(boot.begin(), boot.end(), image.begin() + 16);
  return image;
}

// What a full-size image's layout makes of its boot sectors, and what
// standard error says of it.
TEST_F(FloptraxTest, FullSizeImagesAreReadInTheLayoutTheirBootSectorsShow) {
  // SIO2PC: the three boot sectors' 128 bytes one behind the other, then
  // 384 zero bytes (file offsets 400 to 783).
  Bytes packed;
  for (uint16_t sector = 1; sector <= 3; ++sector) {
    const Bytes boot = BwDosBootSector(sector);
    packed.insert(packed.end(), boot.begin(), boot.begin() + 128);
  }
  packed.resize(768, 0);
  // The full layout with the upper halves zero, as the tools write them, and
  // a sector 3 of zeros: sector 2 holds the second boot sector.
  Bytes two_boot_sectors(768, 0);
  const Bytes first = BwDosBootSector(1), second = BwDosBootSector(2);
  std::copy(first.begin(), first.begin() + 128, two_boot_sectors.begin());
  std::copy(second.begin(), second.begin() + 128, two_boot_sectors.begin() + 256);
  // The full layout with data in every half: nothing to doubt.
  Bytes full;
  for (uint16_t sector = 1; sector <= 3; ++sector) {
    const Bytes contents = SectorContents(sector);
    full.insert(full.end(), contents.begin(), contents.end());
  }
  const struct {
    const char* what;
    Bytes boot;
    SectorSource expected;
    std::string errors;
  } cases[] = {
      {"packed by SIO2PC", packed,
       [](uint16_t sector) { return sector <= 3 ? BwDosBootSector(sector) : SectorContents(sector); },
       "floptrax: GAME.ATR keeps its boot sectors as 3 x 128 bytes followed by 384 zero bytes, the layout "
       "SIO2PC writes; sectors 1 to 3 are written from there\n"},
      {"full, with the padding's zeros", two_boot_sectors,
       [](uint16_t sector) {
         return sector == 1 || sector == 2 ? BwDosBootSector(sector) : sector == 3 ? Zero(3) : SectorContents(sector);
       },
       "floptrax: GAME.ATR: bytes 400 to 783 are zero, as in the layout SIO2PC writes, but so is the second "
       "half of sector 1, where SIO2PC keeps boot sector 2: its boot sectors are taken as 256 bytes each\n"},
      {"full", full, FullLayoutSector, ""},
      {"full, its boot sectors all zero", Bytes(768, 0),
       [](uint16_t sector) { return sector <= 3 ? Zero(sector) : SectorContents(sector); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(disk_);
    WriteBytes(folder_ / "GAME.ATR", FullSizeImage(c.boot));
    const Outcome outcome = Run({"GAME.ATR"});
    EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + kWritten);
    EXPECT_EQ(outcome.errors, c.errors + "floptrax: made the disk file ~/drive-a.imd (drive A:)\n");
    const auto disk = testing_support::ReadImdFile(disk_);
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(CheckDisk(*disk, kType0, c.expected), "");
  }
}

}  // namespace
}  // namespace e2e
