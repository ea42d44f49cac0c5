// The account of a read: the line that counts the sectors by what became of
// them, the files a damaged sector belongs to, and the checksums.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/image_checksums.h"
#include "driver/read_report.h"
#include "floppy/module_state.h"

namespace {

using driver::FileSystemState;
using floppy::SectorNotReadAtOnce;
using floppy::SectorOutcome;

// Atari sector s of a disk of 18 sectors a track, as the module records it.
SectorNotReadAtOnce Sector(uint16_t atari_sector, SectorOutcome outcome) {
  SectorNotReadAtOnce sector;
  // Atari sectors count from 1 and tracks from 0, hence the 1 taken off before the division and
  // added back after the remainder. Sector 563 gives 562 / 18 = 31 and 562 % 18 + 1 = 5, so track
  // 31, sector 5. Sector 18 is still on track 0 and sector 19 starts track 1.
  sector.track = static_cast<uint16_t>((atari_sector - 1) / 18);
  sector.logical_sector = static_cast<uint8_t>((atari_sector - 1) % 18 + 1);
  sector.outcome = outcome;
  return sector;
}

// The sectors listed are the exceptions; whatever is not listed counts as read at once.
struct SummaryCase {
  const char* what;
  std::vector<SectorNotReadAtOnce> sectors;
  FileSystemState file_system;
  // A count is enough, since the line tells how many files are touched and leaves their names to
  // the report.
  std::size_t files;
  std::string line;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.what; }

class ReadSummary : public testing::TestWithParam<SummaryCase> {};

// The disk is the same in every case, 1440 sectors of 18 a track, so the expected counts must add
// up to 1440.
TEST_P(ReadSummary, CountsAndNamesTheSectorsNotReadAtOnce) {
  const SummaryCase& c = GetParam();
  driver::ReadFacts facts;
  facts.sectors = 1440;
  facts.sectors_per_track = 18;
  facts.not_read_at_once = c.sectors;
  facts.file_system.state = c.file_system;
  // Fills the list with default entries, so the test depends on its size and not on names or
  // sectors in it.
  facts.files_touched.resize(c.files);
  // Qualified because ReadSummary alone is the fixture class here, not the function under test.
  EXPECT_EQ(driver::ReadSummary(facts), c.line);
}

constexpr SectorOutcome kRetried = SectorOutcome::Retried;
constexpr SectorOutcome kCrc = SectorOutcome::CrcError;
constexpr SectorOutcome kMissing = SectorOutcome::Missing;

// Four listed sectors leave 1440 - 4 = 1436 at once. The clause on files needs both a file system
// and a damaged sector: a retried sector alone does not bring it, nor does a missing sector on a
// disk without a file system. An inconsistent file system still gets it. Sectors are named in
// ascending order, so 700 and 40 come out as "40 and 700", and past eight names the rest is a
// number: ten missing sectors give eight and "2 more".
INSTANTIATE_TEST_SUITE_P(
    Notes, ReadSummary,
    testing::Values(
        SummaryCase{"every sector at once", {}, FileSystemState::Consistent, 0, ""},
        SummaryCase{"the issue's example",
                    {Sector(20, kRetried), Sector(563, kCrc), Sector(564, kMissing), Sector(900, kRetried)},
                    FileSystemState::Inconsistent,
                    2,
                    "read 1440 sectors: 1436 at once, 2 after retries, 1 with a CRC error (Atari sector 563, "
                    "data as read), 1 missing (Atari sector 564, zeros); 2 files touch them (see --report)"},
        SummaryCase{"retries alone name no file", {Sector(7, kRetried)}, FileSystemState::Consistent, 0,
                    "read 1440 sectors: 1439 at once, 1 after retries"},
        SummaryCase{"one file", {Sector(30, kCrc)}, FileSystemState::Inconsistent, 1,
                    "read 1440 sectors: 1439 at once, 1 with a CRC error (Atari sector 30, data as read); 1 file "
                    "touches them (see --report)"},
        SummaryCase{"a file system, but no file on them", {Sector(700, kMissing)}, FileSystemState::Consistent, 0,
                    "read 1440 sectors: 1439 at once, 1 missing (Atari sector 700, zeros); no file touches them"},
        SummaryCase{"no file system", {Sector(700, kMissing), Sector(40, kMissing)}, FileSystemState::None, 0,
                    "read 1440 sectors: 1438 at once, 2 missing (Atari sectors 40 and 700, zeros)"},
        SummaryCase{"a whole track missing: the first eight named",
                    {Sector(19, kMissing), Sector(20, kMissing), Sector(21, kMissing), Sector(22, kMissing),
                     Sector(23, kMissing), Sector(24, kMissing), Sector(25, kMissing), Sector(26, kMissing),
                     Sector(27, kMissing), Sector(28, kMissing)},
                    FileSystemState::None,
                    0,
                    "read 1440 sectors: 1430 at once, 10 missing (Atari sectors 19, 20, 21, 22, 23, 24, 25, 26 "
                    "and 2 more, zeros)"}));

// Sector 5 lies in DOS.SYS but was read in the end, so that file is left out. Sectors 8 and 10 are
// both in GAME.COM, which must appear once with the two of them. Sector 12 is in no file and adds
// nothing.
TEST(FilesTouched, AreTheFilesOnACrcErrorOrMissingSectorNotOnARetriedOne) {
  const std::vector<driver::FileSectors> files{
      {"DOS.SYS", {4, 5, 6}}, {"GAME.COM", {7, 8, 9, 10}}, {"README", {11}}};
  const std::vector<SectorNotReadAtOnce> sectors{Sector(5, kRetried), Sector(8, kCrc), Sector(10, kMissing),
                                                 Sector(12, kMissing)};
  const std::vector<driver::FileTouched> touched = driver::FilesTouched(files, sectors, 18);
  // Stops the test here on a wrong size, as touched[0] would otherwise index an empty vector.
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].name, "GAME.COM");
  EXPECT_EQ(touched[0].damaged, (std::vector<uint16_t>{8, 10}));
}

// The published check values of each algorithm for "123456789".
TEST(ImageChecksums, AreTheStandardOnes) {
  driver::ImageChecksums checksums;
  const std::string text = "123456789";
  // The text goes in as "1234" and then "56789", so the digests come out right only if the state
  // is carried from one call of Add to the next.
  checksums.Add({reinterpret_cast<const uint8_t*>(text.data()), 4});
  checksums.Add({reinterpret_cast<const uint8_t*>(text.data()) + 4, text.size() - 4});
  const driver::ImageDigests digests = checksums.Digests();
  EXPECT_EQ(digests.crc32, "cbf43926");
  EXPECT_EQ(digests.md5, "25f9e794323b453885f5181f1b624d0b");
  EXPECT_EQ(digests.sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");
  EXPECT_EQ(digests.sha256, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225");
}

// The first text breaks off after its opening line, so a beginning is enough and the JSON need not
// be complete. The second has the same key with another value, which shows that the key alone does
// not make a report.
TEST(ReportText, BeginsWithTheMarkThatTellsAReport) {
  const std::string text = "{\n  \"report\": \"floptrax read report\",\n";
  EXPECT_TRUE(driver::BeginsAsAReport({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 100));
  const std::string other = "{\n  \"report\": \"something else\"";
  EXPECT_FALSE(driver::BeginsAsAReport({reinterpret_cast<const uint8_t*>(other.data()), other.size()}, 100));
}

}  // namespace
