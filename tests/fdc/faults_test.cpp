// The faults of a real floppy drive, injected in the simulated one: each
// gives the BIOS status libdsk's driver makes of the controller's result
// bytes, and the prompt and outcome of the run. And a break part way through
// a write run leaves on the disk every track written before it.
#include <signal.h>

#include <cctype>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "e2e/disk_check.h"
#include "fdc/simulated_drive.h"

namespace fdc {
namespace {

using e2e::Bytes;
using e2e::DriveType;

const DriveType& kType0 = e2e::kDriveTypes[0];
const DriveType& kType3 = e2e::kDriveTypes[3];
constexpr const char* kCrcError = "10, uncorrectable CRC or ECC error";

std::string FormatPrompt(const std::string& status, char key) {
  return "\r\nError formatting track (status=" + status +
         ")\r\non drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? " + key + "\r\n";
}

// The counter from `done` tracks on to the end of a type 0 disk.
std::string CounterFrom(uint16_t done) {
  return e2e::Counter(kType0.Tracks(), kType0.Tracks()).substr(e2e::Counter(kType0.Tracks(), done).size());
}

// Cylinder 3, head 0, sector 5 of a type 0 disk in a 1.2M drive: Atari
// sector 59, on track position 6.
const e2e::DiskAddress kBadAddress{3, 0, 5};
constexpr uint16_t kBadAtariSector = 59;
constexpr int kBadPosition = 6;

struct FaultCase {
  const char* what;
  std::map<std::string, std::string> settings;
  bool written_disk;  // the disk holds the test image of type 0 before the run
  std::function<void(Medium&)> damage;
  std::vector<std::string> arguments;
  std::string keys;
  std::string output;  // after the selected type
  int exit_status;
  bool bad_sector_after;  // the sector at kBadAddress does not read back
  std::string errors;     // on standard error
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.what; }

// The case's words run together, each begun in upper case.
std::string FaultName(const testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  bool word_start = true;
  for (const char* at = info.param.what; *at != '\0'; ++at) {
    if (std::isalnum(static_cast<unsigned char>(*at)) == 0) {
      word_start = true;
    } else {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*at))) : *at;
      word_start = false;
    }
  }
  return name;
}

class Faults : public SimulatedDriveTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, GiveTheirStatusAndPrompt) {
  const FaultCase& c = GetParam();
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(kType0.Sectors(), true));
  if (c.written_disk) {
    ASSERT_TRUE(RunOn("1.2M", {"GAME.ATR"}).output.ends_with("successfully wrote disk!\r\n"));
  }
  if (c.damage) {
    const auto medium = Medium::Open(medium_);
    ASSERT_TRUE(medium);
    c.damage(*medium);
  }
  const e2e::Outcome outcome = RunOn("1.2M", c.arguments, c.keys, c.settings);
  EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(kType0) + c.output);
  EXPECT_EQ(outcome.errors, c.errors);
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  if (c.settings.count("FDC_SIM_MEDIUM") == 0) {
    const auto medium = Medium::Open(medium_);
    ASSERT_TRUE(medium);
    const TrackRecord& track = medium->Track(kBadPosition, kBadAddress.head);
    bool bad = false;
    for (int i = 0; i < track.count; ++i) {
      if (track.sectors[i].sector == kBadAddress.sector) bad = track.sectors[i].crc_error != 0;
    }
    EXPECT_EQ(bad, c.bad_sector_after);
  }
}

void DamageTheSector(Medium& medium) {
  TrackRecord& track = medium.Track(kBadPosition, kBadAddress.head);
  for (int i = 0; i < track.count; ++i) {
    if (track.sectors[i].sector == kBadAddress.sector) track.sectors[i].crc_error = 1;
  }
}

const std::string kWriting = "Writing with verify: \"GAME.ATR\"\r\n";
const std::string kBadSpot = "6.0.5";

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    testing::Values(
        FaultCase{"a write-protected disk", {{"FDC_SIM_PROTECT", "1"}}, false, {}, {"GAME.ATR"}, "A",
                  kWriting + "  0%" + FormatPrompt("03, disk write-protected", 'A') +
                      "\r\nerror formatting track - aborting!\r\n",
                  kFailedRunStatus, false, ""},
        FaultCase{"no disk in the drive", {{"FDC_SIM_MEDIUM", ""}}, false, {}, {"GAME.ATR"}, "A",
                  kWriting + "  0%" + FormatPrompt("80, timeout", 'A') +
                      "\r\nerror formatting track - aborting!\r\n",
                  kFailedRunStatus, false, ""},
        FaultCase{"a CRC error in a sector, read and aborted", {}, true, DamageTheSector,
                  {"-r", "BACK.ATR"}, "A",
                  "Reading: \"BACK.ATR\"\r\n" + e2e::Counter(kType0.Tracks(), 3) +
                      e2e::SectorErrorPrompt("reading", kCrcError, 'A', kBadAddress, kBadAtariSector, 'A') +
                      "\r\nerror reading track - aborting!\r\n",
                  kFailedRunStatus, true, ""},
        FaultCase{"a CRC error in a sector, written over", {}, true, DamageTheSector, {"GAME.ATR"}, "",
                  kWriting + e2e::Counter(kType0.Tracks(), kType0.Tracks()) +
                      "\r\n\r\nsuccessfully wrote disk!\r\n",
                  0, false, ""},
        FaultCase{"a sector that cannot be written, verified and ignored",
                  {{"FDC_SIM_BAD_SPOTS", kBadSpot}}, false, {}, {"GAME.ATR"}, "I",
                  kWriting + e2e::Counter(kType0.Tracks(), 3) +
                      e2e::SectorErrorPrompt("verifying", kCrcError, 'A', kBadAddress, kBadAtariSector, 'I') +
                      CounterFrom(3) + "\r\n\r\nsuccessfully wrote disk!\r\n",
                  0, true,
                  "floptrax: 1 disk error was ignored (track 3); the disk may hold bad sectors\n"},
        FaultCase{"a sector that cannot be written, retried and aborted",
                  {{"FDC_SIM_BAD_SPOTS", kBadSpot}}, false, {}, {"GAME.ATR"}, "RA",
                  kWriting + e2e::Counter(kType0.Tracks(), 3) +
                      e2e::SectorErrorPrompt("verifying", kCrcError, 'A', kBadAddress, kBadAtariSector, 'R') +
                      e2e::SectorErrorPrompt("verifying", kCrcError, 'A', kBadAddress, kBadAtariSector, 'A') +
                      "\r\nerror verifying track - aborting!\r\n",
                  kFailedRunStatus, true,
                  // A real disk cannot be put back as it was.
                  "floptrax: the disk in drive A: holds the first 3 of 40 tracks of GAME.ATR\n"},
        FaultCase{"a sector that cannot be written, without verify",
                  {{"FDC_SIM_BAD_SPOTS", kBadSpot}}, false, {}, {"-n", "GAME.ATR"}, "",
                  "Writing without verify: \"GAME.ATR\"\r\n" + e2e::Counter(kType0.Tracks(), kType0.Tracks()) +
                      "\r\n\r\nsuccessfully wrote disk!\r\n",
                  0, true, ""}),
    FaultName);

// libdsk hands over the data of a sector read with a CRC error, as the
// controller transferred it; let pass with Ignore, the image holds it.
TEST_F(SimulatedDriveTest, ACrcErrorIgnoredGivesTheDataAsRead) {
  const Bytes image = e2e::MakeImage(kType0.Sectors(), true);
  e2e::WriteBytes(folder_ / "GAME.ATR", image);
  ASSERT_EQ(RunOn("1.2M", {"GAME.ATR"}).exit_status, 0);
  {
    const auto medium = Medium::Open(medium_);
    ASSERT_TRUE(medium);
    DamageTheSector(*medium);
    TrackRecord& track = medium->Track(kBadPosition, kBadAddress.head);
    for (int i = 0; i < track.count; ++i) {
      if (track.sectors[i].sector == kBadAddress.sector) track.sectors[i].data[10] ^= 0xFF;
    }
  }
  const e2e::Outcome outcome = RunOn("1.2M", {"-r", "BACK.ATR"}, "I");
  ASSERT_EQ(outcome.exit_status, 0) << outcome.output;
  Bytes expected = image;
  // Past the header and the three short boot sectors.
  expected[16 + 3 * 128 + (kBadAtariSector - 4u) * 256 + 10] ^= 0xFF;
  EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == expected);
}

// The counter's start and four steps of it: a run held there has done five
// tracks and holds the sixth step.
constexpr std::size_t kFourSteps = 4 + 4 * 8 + 4;

TEST_F(SimulatedDriveTest, ABreakPartWayLeavesTheTracksWrittenBeforeIt) {
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(kType3.Sectors(), true));
  const std::string prefix =
      e2e::kBanner + e2e::SelectedType(kType3) + "Writing with verify: \"GAME.ATR\"\r\n";
  e2e::Launch launch = DriveLaunch("1.44M", {"-f3", "GAME.ATR"});
  launch.close_input = false;
  launch.output_room = prefix.size() + kFourSteps;
  std::optional<e2e::FloptraxProcess> process;
  process.emplace(launch);
  ASSERT_TRUE(process->WaitUntilOutputIsHeld());
  // The break takes effect at the run's next disk call.
  process->Signal(SIGINT);
  const e2e::Outcome outcome = process->Finish();
  EXPECT_EQ(outcome.output, prefix + e2e::Counter(kType3.Tracks(), 5));
  EXPECT_EQ(outcome.errors,
            "floptrax: stopped by user break\n"
            "floptrax: the disk in drive A: holds the first 5 of 160 tracks of GAME.ATR\n");
  EXPECT_EQ(outcome.exit_status, kBreakStatus);
  EXPECT_EQ(e2e::CheckDisk(AsImage(1), kType3, e2e::ShortLayoutSector, 1, 5 * 36), "");
  // Nothing after the track in hand.
  const auto medium = Medium::Open(medium_);
  ASSERT_TRUE(medium);
  for (int position = 6; position < kTrackPositions; ++position) {
    EXPECT_EQ(medium->Track(position, 0).count, 0) << "track position " << position;
  }
}

}  // namespace
}  // namespace fdc
