// A Greaseweazle drive as drive A:, end to end: the real program with the
// stand-in gw (tests/greaseweazle/standin, after gw 1.23) first on PATH,
// whose simulated surface is then looked at as the Atari drive of the type
// would see it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct PcDrive {
  const char* kind;     // FLOPTRAX_DRIVE_A
  unsigned tracks;      // of the drive on the adapter
  bool high_density_525;
};

constexpr PcDrive k360k{"360k", 40, false};
constexpr PcDrive k1200k{"1.2M", 80, true};
constexpr PcDrive k720k{"720k", 80, false};
constexpr PcDrive k1440k{"1.44M", 80, false};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class GreaseweazleTest : public FloptraxTest {
 protected:
  GreaseweazleTest() {
    fs::create_directories(state_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(folder_ / "tmp");
  }

  // The drive on the adapter, as the stand-in's settings give it.
  void Attach(const PcDrive& drive, const std::vector<std::string>& more = {}) const {
    std::ofstream out(state_ / "settings");
    out << "drive-tracks " << drive.tracks << "\n";
    if (drive.high_density_525) out << "high-density-525\n";
    for (const std::string& line : more) out << line << "\n";
  }

  std::map<std::string, std::string> Settings(const char* kind,
                                               std::map<std::string, std::string> more = {}) const {
    const char* path = std::getenv("PATH");
    more.try_emplace("FLOPTRAX_DRIVE_A", kind);
    more.try_emplace("FLOPTRAX_DISK_A", "greaseweazle");
    more.try_emplace("PATH", std::string(GW_STANDIN_FOLDER) + ":" + (path ? path : "/usr/bin"));
    more.try_emplace("GW_STANDIN_STATE", state_.string());
    more.try_emplace("XDG_RUNTIME_DIR", runtime_.string());
    more.try_emplace("TMPDIR", (folder_ / "tmp").string());
    return more;
  }

  Outcome RunOn(const char* kind, std::vector<std::string> arguments, std::string keys = "",
                std::map<std::string, std::string> more = {}) const {
    return Run(std::move(arguments), std::move(keys), Settings(kind, std::move(more)));
  }

  // The calls of gw, one line each: its arguments.
  std::vector<std::string> GwCalls() const { return Lines(ReadText(state_ / "log")); }
  std::vector<std::string> GwCalls(const std::string& action) const {
    std::vector<std::string> calls;
    for (const std::string& call : GwCalls()) {
      if (call.starts_with(action + " ")) calls.push_back(call);
    }
    return calls;
  }

  // The surface as an Atari drive with `atari_tracks` tracks finds it: a
  // 40-track drive's cylinder c lies at 96 tpi position 2c, and a sector is
  // found only where its ID names the cylinder and head the drive is at.
  testing_support::ImdImage AtariView(unsigned atari_tracks) const {
    testing_support::ImdImage view;
    const auto surface = testing_support::ReadImdFile(state_ / "surface.imd");
    if (!surface) return view;
    const unsigned units = atari_tracks == 40 ? 2 : 1;
    for (unsigned c = 0; c < atari_tracks; ++c) {
      for (uint8_t h = 0; h < 2; ++h) {
        const auto* track = surface->Find(static_cast<uint8_t>(c * units), h);
        if (track == nullptr) continue;
        testing_support::ImdTrack seen{track->mode, static_cast<uint8_t>(c), h, {}};
        for (const auto& sector : track->sectors) {
          if (sector.cylinder == c && sector.head == h && sector.record_type != 5) {
            seen.sectors.push_back(sector);
          }
        }
        view.tracks.push_back(seen);
      }
    }
    return view;
  }

  fs::path state_ = folder_ / "gw-state";
  fs::path runtime_ = folder_ / "run";
};

struct Fit {
  int type;
  PcDrive drive;
};

std::string FitName(const testing::TestParamInfo<Fit>& info) {
  std::string kind = info.param.drive.kind;
  kind.erase(std::remove(kind.begin(), kind.end(), '.'), kind.end());
  return "Type" + std::to_string(info.param.type) + "In" + kind;
}

void PrintTo(const Fit& fit, std::ostream* out) {
  *out << "type " << fit.type << " in a " << fit.drive.kind << " drive";
}

class EveryTypeInEveryDrive : public GreaseweazleTest, public testing::WithParamInterface<Fit> {};

// Written in one gw write with the options the drive needs, read back and
// compared, found by the Atari drive where it looks, and read back by a read
// run into the same image.
TEST_P(EveryTypeInEveryDrive, WritesWhatTheAtariDriveReadsAndReadsItBack) {
  const DriveType& type = kDriveTypes[GetParam().type];
  const PcDrive& drive = GetParam().drive;
  Attach(drive);
  const Bytes image = MakeImage(type.Sectors(), true);
  WriteBytes(folder_ / "GAME.ATR", image);
  const std::string f = "-f" + std::to_string(type.number);
  const Outcome written = RunOn(drive.kind, {f, "GAME.ATR"});
  ASSERT_EQ(written.exit_status, 0) << written.errors;
  EXPECT_TRUE(written.output.ends_with("\r\nsuccessfully wrote disk!\r\n"));
  EXPECT_NE(written.errors.find("floptrax: the floppy in drive A of the Greaseweazle gw finds "
                                "reads back as the run wrote it\n"),
            std::string::npos)
      << written.errors;

  const bool double_step = type.tracks_per_side == 40 && drive.tracks == 80;
  const std::string tracks = "--tracks=c=0-" + std::to_string(type.tracks_per_side - 1) +
                             (type.sides == 2 ? ":h=0-1" : ":h=0") +
                             (double_step ? ":step=2" : "");
  const std::string densel = drive.high_density_525 ? " --densel L" : "";
  const std::vector<std::string> writes = GwCalls("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].starts_with("write --drive A" + densel + " " + tracks + " "))
      << writes[0];
  EXPECT_EQ(GwCalls("read").size(), 1u);  // the read-back
  EXPECT_EQ(CheckDisk(AtariView(type.tracks_per_side), type, ShortLayoutSector), "");

  const Outcome read = RunOn(drive.kind, {"-r", f, "COPY.ATR"});
  ASSERT_EQ(read.exit_status, 0) << read.errors;
  EXPECT_TRUE(ReadBytes(folder_ / "COPY.ATR") == image);
  const std::vector<std::string> reads = GwCalls("read");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_NE(reads[1].find(densel + " --diskdefs "), std::string::npos) << reads[1];
  EXPECT_NE(reads[1].find(" " + tracks + " "), std::string::npos) << reads[1];
}

INSTANTIATE_TEST_SUITE_P(
    Fits, EveryTypeInEveryDrive,
    testing::Values(Fit{0, k360k}, Fit{0, k1200k}, Fit{1, k360k}, Fit{1, k1200k}, Fit{4, k360k},
                    Fit{4, k1200k}, Fit{7, k360k}, Fit{7, k1200k}, Fit{2, k720k}, Fit{2, k1440k},
                    Fit{5, k720k}, Fit{5, k1440k}, Fit{8, k720k}, Fit{8, k1440k}, Fit{3, k1440k},
                    Fit{6, k1440k}),
    FitName);

// gw's own verify reads with the same drive: a 40-track disk written in an
// 80-track drive without the double step passes it, and the Atari drive
// finds other tracks where it looks.
TEST_F(GreaseweazleTest, WithoutTheDoubleStepTheAtariDriveFindsOtherTracks) {
  Attach(PcDrive{"80-track double density", 80, false});
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[1].Sectors(), true));
  // Said to be a 360k drive, which takes no double step.
  const Outcome outcome = RunOn("360k", {"-f1", "GAME.ATR"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_EQ(GwCalls("write")[0].find("step=2"), std::string::npos);
  EXPECT_NE(CheckDisk(AtariView(40), kDriveTypes[1], ShortLayoutSector), "");
}

TEST_F(GreaseweazleTest, TheDensitySelectFollowsItsSettingOrIsLeftAlone) {
  const DriveType& type = kDriveTypes[0];
  WriteBytes(folder_ / "GAME.ATR", MakeImage(type.Sectors(), true));
  struct Case {
    const char* setting;
    const char* level;  // of the drive's double density
    const char* option;
  };
  for (const Case& c : {Case{"H", "H", " --densel H "}, Case{"none", "none", nullptr}}) {
    SCOPED_TRACE(c.setting);
    fs::remove(state_ / "log");
    Attach(k1200k, {std::string("double-density-level ") + c.level});
    const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"}, "", {{"FLOPTRAX_DENSEL_A", c.setting}});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    const std::string write = GwCalls("write")[0];
    if (c.option != nullptr) {
      EXPECT_NE(write.find(c.option), std::string::npos) << write;
    } else {
      EXPECT_EQ(write.find("--densel"), std::string::npos) << write;
    }
    EXPECT_EQ(CheckDisk(AtariView(40), type, ShortLayoutSector), "");
  }
}

// The wrong level of pin 2 gives tracks that gw writes and verifies at flux
// level, but that do not read back: the read-back names each sector.
TEST_F(GreaseweazleTest, ADiskThatReadsBackDifferentFailsByTrackAndSector) {
  Attach(k1200k, {"double-density-level H"});
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[0].Sectors(), true));
  const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: the floppy in drive A of the Greaseweazle gw finds does "
                                "not read back as the run wrote it:\n"),
            std::string::npos)
      << outcome.errors;
  // Track 0's sectors in their order around the track, the first of them first.
  const uint8_t first = TrackLayout(kDriveTypes[0], 0)[0];
  EXPECT_NE(outcome.errors.find("floptrax:   track 0, Atari sector " + std::to_string(first) +
                                " (T0.0): missing\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("and 712 more differences"), std::string::npos);
}

// A drive said to be an 80-track one that is a 40-track drive: the double
// step runs its head into the stop, and the read-back finds the wrong tracks.
TEST_F(GreaseweazleTest, TracksWrittenInTheWrongPlaceAreFoundByTheReadBack) {
  Attach(k360k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[1].Sectors(), true));
  const Outcome outcome = RunOn("1.2M", {"-f1", "GAME.ATR"}, "", {{"FLOPTRAX_DENSEL_A", "none"}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  // Cylinder 20 lies at the 40-track drive's track 40, past its last.
  EXPECT_NE(outcome.errors.find("floptrax:   track 20, Atari sector 361 (T20.0): missing\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("is the drive kind set (FLOPTRAX_DRIVE_A/B) that of the drive on "
                                "the adapter?"),
            std::string::npos);
}

struct Failure {
  const char* name;
  std::vector<std::string> stand_in;  // settings of the stand-in
  std::string disk = "greaseweazle";
  std::vector<std::string> said;  // on standard error
  bool writes = false;            // gw write was called
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class GwFailures : public GreaseweazleTest, public testing::WithParamInterface<Failure> {};

// Each ends with status 1, gw's words and the floppy's state on standard
// error, and never "successfully wrote disk!".
TEST_P(GwFailures, EndTheWriteRunWithTheReasonAndTheFloppysState) {
  const Failure& c = GetParam();
  Attach(k1440k, c.stand_in);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  const Outcome outcome = RunOn("1.44M", {"-f2", "GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", c.disk}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  for (const std::string& text : c.said) {
    EXPECT_NE(outcome.errors.find(text), std::string::npos) << text << "\n" << outcome.errors;
  }
  EXPECT_EQ(GwCalls("write").size(), c.writes ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Write, GwFailures,
    testing::Values(
        Failure{"TooOld",
                {"version 1.22"},
                "greaseweazle",
                {"floptrax: this gw (Host Tools: 1.22) is too old: floptrax needs gw 1.23 or "
                 "later; install Greaseweazle's tools (Debian: apt install greaseweazle; "
                 "elsewhere: pipx install greaseweazle); the floppy is untouched\n"}},
        Failure{"NoAdapter",
                {"adapter absent"},
                "greaseweazle@/dev/ttyACM3",
                {"floptrax: gw finds no Greaseweazle adapter at /dev/ttyACM3 (gw info: Device: "
                 "Not found); is it plugged in?; the floppy is untouched\n"}},
        Failure{"NoDrive",
                {},
                "greaseweazle:B",
                {"floptrax: gw could not write the floppy in drive B of the Greaseweazle gw "
                 "finds: Command Failed: Select Drive: No drive unit selected\n",
                 "floptrax: gw wrote no track: the floppy is untouched\n"},
                true},
        Failure{"NoIndex",
                {"no-index"},
                "greaseweazle",
                {"Command Failed: Write Flux: No Index\n",
                 "gw wrote no track: the floppy is untouched\n"},
                true},
        Failure{"WriteProtected",
                {"write-protected"},
                "greaseweazle",
                {"floptrax: gw: T0.0: Writing Track (Raw Flux)\n",
                 "Command Failed: Write Flux: Disk is Write Protected\n",
                 "floptrax: the disk is write-protected: the floppy is untouched\n"},
                true},
        Failure{"VerifyFailure",
                {"fail-verify 12.1"},
                "greaseweazle",
                {"floptrax: gw: T12.1: Writing Track (Raw Flux) (Verify Failure: Retry #3)\n",
                 "floptrax: gw could not write the floppy in drive A of the Greaseweazle gw "
                 "finds: ** FATAL ERROR: Failed to verify Track 12.1\n",
                 "floptrax: the floppy is only partly written: gw wrote 25 of 160 tracks (T0.0 to "
                 "T12.0), stopped at T12.1 and left the rest as it was\n"},
                true}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

TEST_F(GreaseweazleTest, WithoutGwNothingIsTouchedAndTheWayToGetItIsSaid) {
  fs::create_directories(folder_ / "bin");
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  const Outcome outcome =
      RunOn("1.44M", {"-f2", "GAME.ATR"}, "", {{"PATH", (folder_ / "bin").string()}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors,
            "floptrax: gw, Greaseweazle's command, is not installed (no gw on PATH): install "
            "Greaseweazle's tools (Debian: apt install greaseweazle; elsewhere: pipx install "
            "greaseweazle); the floppy is untouched\n");
}

// -n: gw does not verify either; the read-back still compares.
TEST_F(GreaseweazleTest, WithoutVerifyGwIsToldNotToVerify) {
  Attach(k1440k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[3].Sectors(), true));
  const Outcome outcome = RunOn("1.44M", {"-n", "-f3", "GAME.ATR"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(GwCalls("write")[0].find(" --no-verify "), std::string::npos);
  EXPECT_EQ(GwCalls("read").size(), 1u);
}

// A break part way through the run: the disk was only in memory, and gw was
// never asked to write it.
TEST_F(GreaseweazleTest, ABreakNeverReachesTheFloppy) {
  Attach(k1440k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  Launch launch = UserLaunch({"-f2", "GAME.ATR"}, "", Settings("1.44M"));
  launch.close_input = false;
  const std::string prefix =
      kBanner + SelectedType(kDriveTypes[2]) + "Writing with verify: \"GAME.ATR\"\r\n";
  launch.output_room = prefix.size() + 4 + 4 * 5;  // the counter and four steps of it
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitUntilOutputIsHeld());
  process.Signal(SIGINT);
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("floptrax: nothing was written to the floppy in drive A of the "
                                "Greaseweazle gw finds, since the run did not finish: the floppy "
                                "is untouched\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_TRUE(GwCalls("write").empty());
  EXPECT_FALSE(fs::exists(state_ / "surface.imd"));
}

// A disk that the run was refused to change (its tab set) is never written.
TEST_F(GreaseweazleTest, AnAbortedRunNeverCallsGwWrite) {
  Attach(k1440k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  const Outcome outcome =
      RunOn("1.44M", {"-f2", "GAME.ATR"}, "A", {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.output.ends_with("error formatting track - aborting!\r\n"));
  EXPECT_EQ(GwCalls(), std::vector<std::string>{"info"});
}

TEST_F(GreaseweazleTest, ASecondRunOnTheAdapterIsRefused) {
  Attach(k1440k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  const int lock =
      ::open((runtime_ / "floptrax-greaseweazle.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const Outcome outcome = RunOn("1.44M", {"-f2", "GAME.ATR"});
  ::close(lock);
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors,
            "floptrax: the Greaseweazle gw finds is in use by another run of floptrax\n");
  EXPECT_FALSE(fs::exists(state_ / "log"));
}

// A sector gw could not read is put to the user; Retry has gw read its track
// again, and the sector then comes.
TEST_F(GreaseweazleTest, RetryReadsTheTrackAgainThroughGw) {
  Attach(k1440k);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  ASSERT_EQ(RunOn("1.44M", {"-f2", "GAME.ATR"}).exit_status, 0);
  // The first read and its three retries, then four more of each of the
  // BIOS's five attempts but the first: the sixth read of the track, after
  // the prompt, finds the sector.
  std::ofstream(state_ / "settings", std::ios::app) << "weak 3.0 20\n";
  const Outcome outcome = RunOn("1.44M", {"-r", "-f2", "COPY.ATR"}, "R");
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(outcome.output.find("\r\nError reading sector"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.errors.find("floptrax: gw: T3.0: Giving up: 1 sectors missing\n"),
            std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: reading T3.0 again with gw\n"), std::string::npos);
  EXPECT_TRUE(ReadBytes(folder_ / "COPY.ATR") == MakeImage(kDriveTypes[2].Sectors(), true));
  EXPECT_EQ(GwCalls("read").size(), 1u + 1u + 5u);  // read-back, the disk, five of the track
}

TEST_F(GreaseweazleTest, AReadRunThatGwCannotDoEndsWithItsReason) {
  Attach(k1440k, {"no-index"});
  const Outcome outcome = RunOn("1.44M", {"-r", "-f2", "COPY.ATR"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("floptrax: gw could not read the floppy in drive A of the "
                                "Greaseweazle gw finds: Command Failed: Read Flux: No Index\n"
                                "floptrax: the floppy is as it was: a read run never writes to "
                                "it\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(folder_ / "COPY.ATR"));
}

// The diskdefs file gw is given is the one shipped for users who run gw by
// hand.
TEST_F(GreaseweazleTest, TheShippedDiskdefsAreThoseTheProgramWrites) {
  Attach(k1440k);
  RunOn("1.44M", {"-r", "-f2", "COPY.ATR"}, "A");
  ASSERT_TRUE(fs::exists(state_ / "diskdefs"));
  EXPECT_EQ(ReadText(state_ / "diskdefs"),
            ReadText(fs::path(FLOPTRAX_SOURCE_DIR) / "data" / "floptrax.diskdefs"));
}

TEST_F(GreaseweazleTest, AMalformedSettingIsRefusedAndAFileOfThatNameIsReachable) {
  const Outcome outcome = RunOn("1.44M", {"-r", "COPY.ATR"}, "", {{"FLOPTRAX_DISK_A", "greaseweazle:C"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors,
            "floptrax: FLOPTRAX_DISK_A=\"greaseweazle:C\" is not accepted; it takes "
            "greaseweazle[:DRIVE][@DEVICE]: the drive after : must be A or B (PC cable) or 0, 1 "
            "or 2 (Shugart bus)\n");
  WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[2].Sectors(), true));
  ASSERT_EQ(RunOn("1.44M", {"-f2", "GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", "./greaseweazle"}})
                .exit_status,
            0);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "greaseweazle"));
  EXPECT_FALSE(fs::exists(state_ / "log"));
}

TEST_F(GreaseweazleTest, DebugOutputNamesTheGreaseweazleDrive) {
  Attach(k1440k);
  const Outcome outcome = RunOn("1.44M", {"-d", "-r", "-f2", "COPY.ATR"}, "A",
                                {{"FLOPTRAX_DISK_A", "greaseweazle:1@/dev/ttyACM0"}});
  EXPECT_NE(outcome.errors.find("floptrax: drive A: is drive 1 of the Greaseweazle at "
                                "/dev/ttyACM0, written and read through gw\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_TRUE(GwCalls("read")[0].starts_with("read --device /dev/ttyACM0 --drive 1 "));
}

}  // namespace
}  // namespace e2e
