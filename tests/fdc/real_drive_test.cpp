// What the program keeps of a real floppy drive while it holds it: the lock,
// so that a second run on the same drive ends at once; the write protection
// FLOPTRAX_PROTECT_A asks for, the medium untouched; and the data rate of the
// track under the head, kept per head and found again once a transfer at it
// fails.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "e2e/disk_check.h"
#include "fdc/simulated_drive.h"

namespace fdc {
namespace {

using e2e::Bytes;
using e2e::DriveType;

const DriveType& kType0 = e2e::kDriveTypes[0];
const DriveType& kType5 = e2e::kDriveTypes[5];

// The counter's start and four steps of it: a run held there has done five
// tracks and holds the sixth step.
constexpr std::size_t kFourSteps = 4 + 4 * 8 + 4;

std::string WriteOutput(const DriveType& type, const std::string& image) {
  return e2e::kBanner + e2e::SelectedType(type) + "Writing with verify: " + e2e::Quoted(image) +
         "\r\n" + e2e::Counter(type.Tracks(), type.Tracks()) +
         "\r\n\r\nsuccessfully wrote disk!\r\n";
}

std::string ReadOutput(const DriveType& type, const std::string& image) {
  return e2e::kBanner + e2e::SelectedType(type) + "Reading: " + e2e::Quoted(image) + "\r\n" +
         e2e::Counter(type.Tracks(), type.Tracks()) + "\r\n\r\nsuccessfully created image!\r\n";
}

// The simulated drive's report (FDC_SIM_REPORT) as names and values.
std::map<std::string, long long> ReadReport(const std::filesystem::path& file) {
  std::map<std::string, long long> values;
  std::ifstream in(file);
  std::string name;
  long long value = 0;
  while (in >> name >> value) values[name] = value;
  return values;
}

class RealDrive : public SimulatedDriveTest {
 protected:
  // The test image of `type` written onto the medium by a run of its own.
  Bytes WriteDisk(const std::string& drive, const DriveType& type) {
    const Bytes image = e2e::MakeImage(type.Sectors(), true);
    e2e::WriteBytes(folder_ / "GAME.ATR", image);
    const e2e::Outcome written = RunOn(drive, {"-f" + std::to_string(type.number), "GAME.ATR"});
    EXPECT_EQ(written.output, WriteOutput(type, "GAME.ATR"));
    return image;
  }

  std::filesystem::path report_ = folder_ / "report";
};

TEST_F(RealDrive, ASecondRunOnTheDriveInUseEndsAtOnceWithStatus2) {
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(kType0.Sectors(), true));
  const std::string prefix =
      e2e::kBanner + e2e::SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n";
  e2e::Launch launch = DriveLaunch("1.2M", {"GAME.ATR"});
  launch.output_room = prefix.size() + kFourSteps;
  std::optional<e2e::FloptraxProcess> first;
  first.emplace(launch);
  ASSERT_TRUE(first->WaitUntilOutputIsHeld());

  e2e::WriteBytes(folder_ / "OTHER.ATR", e2e::MakeImage(kType0.Sectors(), false));
  const e2e::Outcome second = RunOn("1.2M", {"OTHER.ATR"});
  EXPECT_EQ(second.output, e2e::kBanner + e2e::SelectedType(kType0) +
                               "Writing with verify: \"OTHER.ATR\"\r\n  0%");
  // What a run that ends early adds on standard error comes after the reason.
  const std::string in_use =
      "floptrax: " + device_.string() + " is in use by another run of floptrax\n";
  EXPECT_EQ(second.errors.substr(0, in_use.size()), in_use);
  EXPECT_EQ(second.exit_status, 2);

  const e2e::Outcome outcome = first->Finish();
  EXPECT_EQ(outcome.output, WriteOutput(kType0, "GAME.ATR"));
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(e2e::CheckDisk(AsImage(2), kType0, e2e::ShortLayoutSector), "");
}

struct ProtectedCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string keys;
  std::string output;  // after the selected type
  int exit_status;
};

void PrintTo(const ProtectedCase& c, std::ostream* out) { *out << c.what; }

class ProtectedDrive : public RealDrive, public testing::WithParamInterface<ProtectedCase> {};

TEST_P(ProtectedDrive, RefusesEveryChangeAndLeavesTheMediumAsItWas) {
  const ProtectedCase& c = GetParam();
  const Bytes image = WriteDisk("1.2M", kType0);
  const Bytes medium = e2e::ReadBytes(medium_);
  e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(kType0.Sectors(), false));
  const e2e::Outcome outcome = RunOn("1.2M", c.arguments, c.keys, {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(kType0) + c.output);
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_TRUE(e2e::ReadBytes(medium_) == medium) << "the medium changed";
  // What an aborted run reports on standard error is for the tests of the
  // run's end.
  if (c.exit_status == 0) {
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == image) << "the image read differs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProtectedDrive,
    testing::Values(
        ProtectedCase{"a write", {"GAME.ATR"}, "A",
                      "Writing with verify: \"GAME.ATR\"\r\n  0%"
                      "\r\nError formatting track (status=03, disk write-protected)\r\n"
                      "on drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? A\r\n"
                      "\r\nerror formatting track - aborting!\r\n",
                      kFailedRunStatus},
        ProtectedCase{"a read", {"-r", "BACK.ATR"}, "",
                      "Reading: \"BACK.ATR\"\r\n" + e2e::Counter(40, 40) +
                          "\r\n\r\nsuccessfully created image!\r\n",
                      0}),
    [](const testing::TestParamInfo<ProtectedCase>& info) {
      return info.param.exit_status == 0 ? std::string("Read") : std::string("Write");
    });

// A 720k disk, head first, in a 1.44M drive, whose second side was recorded
// at 500 kbps: each head's track is found at its own rate, and no transfer
// goes at the rate of the other head's track on the same position.
TEST_F(RealDrive, TheRateKeptIsThatOfTheTrackUnderTheHeadInUse) {
  const Bytes image = WriteDisk("1.44M", kType5);
  {
    const auto medium = Medium::Open(medium_);
    ASSERT_TRUE(medium);
    for (int position = 0; position < kType5.tracks_per_side; ++position) {
      medium->Track(position, 1).rate = kRate500;
    }
  }
  const e2e::Outcome outcome =
      RunOn("1.44M", {"-r", "-f5", "BACK.ATR"}, "", {{"FDC_SIM_REPORT", report_.string()}});
  EXPECT_EQ(outcome.output, ReadOutput(kType5, "BACK.ATR"));
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == image) << "the image read differs";
  EXPECT_EQ(ReadReport(report_)["failed_transfers"], 0);
}

// The IDs of a format carry the N each address field asks for; the data
// field size stays that of the parameters, as the controller's format
// command takes it.
TEST_F(RealDrive, AFormatGivesEachIdTheSizeItsFieldAsksFor) {
  e2e::Launch launch = DriveLaunch("1.44M", {device_.string()});
  launch.program = FDC_FORMAT_PROBE;
  const e2e::Outcome outcome = e2e::RunFloptrax(launch);
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
  const auto medium = Medium::Open(medium_);
  ASSERT_TRUE(medium);
  const TrackRecord& track = medium->Track(0, 0);
  ASSERT_EQ(track.count, 3);
  EXPECT_EQ(track.sectors[0].size_code, 2);
  EXPECT_EQ(track.sectors[1].size_code, 2);
  EXPECT_EQ(track.sectors[2].size_code, 1);
}

// Track 0 of a type 0 disk in a 1.2M drive goes over to 500 kbps once its
// sector 1 has been transferred, as another disk of the same data would:
// the next transfer, at the rate the run kept, fails, and its retry finds the
// rate again instead of failing at the old one until the prompt.
struct RateChangeCase {
  const char* what;
  std::vector<std::string> arguments;
  bool read;
};

void PrintTo(const RateChangeCase& c, std::ostream* out) { *out << c.what; }

class RateChange : public RealDrive, public testing::WithParamInterface<RateChangeCase> {};

TEST_P(RateChange, ARetryFindsTheNewRate) {
  const RateChangeCase& c = GetParam();
  const Bytes image = WriteDisk("1.2M", kType0);
  const e2e::Outcome outcome =
      RunOn("1.2M", c.arguments, "",
            {{"FDC_SIM_RATE_CHANGE", "0.0.1=500"}, {"FDC_SIM_REPORT", report_.string()}});
  EXPECT_EQ(outcome.output,
            c.read ? ReadOutput(kType0, "BACK.ATR") : WriteOutput(kType0, "GAME.ATR"));
  // A read counts the sector that needed its retry.
  EXPECT_EQ(outcome.errors, c.read ? "floptrax: read 720 sectors: 719 at once, 1 after retries\n" : "");
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(ReadReport(report_)["failed_transfers"], 1);
  if (c.read) {
    EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == image) << "the image read differs";
  }
  EXPECT_EQ(e2e::CheckDisk(AsImage(2), kType0, e2e::ShortLayoutSector), "");
  const auto medium = Medium::Open(medium_);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->Track(0, 0).rate, kRate500);
  EXPECT_EQ(medium->Track(2, 0).rate, kRate300);
}

INSTANTIATE_TEST_SUITE_P(Table, RateChange,
                         testing::Values(RateChangeCase{"a read", {"-r", "BACK.ATR"}, true},
                                         RateChangeCase{"a write", {"GAME.ATR"}, false}),
                         [](const testing::TestParamInfo<RateChangeCase>& info) {
                           return std::string(info.param.read ? "Read" : "Write");
                         });

}  // namespace
}  // namespace fdc
