// A Greaseweazle drive as drive A:, end to end: the real program with the
// real gw (Greaseweazle's host tools 1.23, on the simulated adapter and
// drive of ../shared/gwsim) first on PATH. The floppy's surface is then read
// as an Atari drive would read it (gwsim's atari-view) and compared with the
// image. Without the simulator these tests say that they did not run.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"
#include "e2e/gwsim.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kAdapter = "drive A of the Greaseweazle gw finds";

std::string Quote(const std::string& word) { return "'" + word + "'"; }

// "floptrax: PHASE: track 1 of N\n" and so on to N.
std::string Progress(const std::string& phase, unsigned tracks) {
  std::string lines;
  for (unsigned i = 1; i <= tracks; ++i) {
    lines += "floptrax: " + phase + ": track " + std::to_string(i) + " of " + std::to_string(tracks) + "\n";
  }
  return lines;
}

class GreaseweazleTest : public FloptraxTest {
 protected:
  void SetUp() override {
    if (!GwsimFolder()) GTEST_SKIP() << GwsimMissing();
    GwsimSettings(folder_.path(), "1.2M");  // makes the port and TMPDIR
  }

  // The run's environment: drive A: of `kind` on the simulated adapter,
  // whose drive is of that kind too unless `more` says otherwise.
  std::map<std::string, std::string> Settings(const std::string& kind,
                                              std::map<std::string, std::string> more = {}) const {
    for (auto& [name, value] : GwsimSettings(folder_.path(), kind)) more.try_emplace(name, value);
    more.try_emplace("FLOPTRAX_DRIVE_A", kind);
    more.try_emplace("FLOPTRAX_DISK_A", "greaseweazle");
    return more;
  }

  Outcome RunOn(const std::string& kind, std::vector<std::string> arguments, std::string keys = "",
                std::map<std::string, std::string> more = {}) const {
    return Run(std::move(arguments), std::move(keys), Settings(kind, std::move(more)));
  }

  // The floppy as a drive of `kind` (such as "360k@288", a 40-track Atari
  // drive at 288 rpm) reads it with gw's generic scan.
  testing_support::ImdImage ViewAs(const std::string& kind) const {
    const fs::path out = folder_ / ("view-" + kind + ".imd");
    fs::remove(out);
    const std::string command = Quote((*GwsimFolder() / "atari-view").string()) + " " +
                                Quote(Surface().string()) + " " + Quote(kind) + " " +
                                Quote(out.string()) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testing_support::ReadImdFile(out).value_or(testing_support::ImdImage{});
  }

  fs::path Surface() const { return folder_ / "surface.pkl"; }
  fs::path Port() const { return folder_ / "ttyACM0"; }
  fs::path Tmp() const { return folder_ / "tmp"; }

  void WriteImage(const DriveType& type, const char* name = "GAME.ATR") const {
    WriteBytes(folder_ / name, MakeImage(type.Sectors(), true));
  }
  // Writes the type's image to the floppy, as a run's starting point.
  void WriteFloppy(const DriveType& type, const std::string& kind) const {
    WriteImage(type);
    const Outcome written = RunOn(kind, {"-f" + std::to_string(type.number), "GAME.ATR"});
    ASSERT_EQ(written.exit_status, 0) << written.errors;
  }

  // Whether another run could lock the adapter now.
  bool AdapterFree() const {
    const int node = ::open(Port().c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = node >= 0 && ::flock(node, LOCK_EX | LOCK_NB) == 0;
    if (node >= 0) ::close(node);
    return free;
  }
};

struct Fit {
  int type;
  const char* kind;  // the drive on the adapter, and FLOPTRAX_DRIVE_A
};

std::string FitName(const testing::TestParamInfo<Fit>& info) {
  std::string kind = info.param.kind;
  kind.erase(std::remove(kind.begin(), kind.end(), '.'), kind.end());
  return "Type" + std::to_string(info.param.type) + "In" + kind;
}

void PrintTo(const Fit& fit, std::ostream* out) {
  *out << "type " << fit.type << " in a " << fit.kind << " drive";
}

class EveryTypeInEveryDrive : public GreaseweazleTest, public testing::WithParamInterface<Fit> {};

// Written through gw with the options the drive needs, its write and read-back
// shown as tracks of the whole; found right where the Atari drive of the type
// looks; and read back by a read run into the same image.
TEST_P(EveryTypeInEveryDrive, WritesWhatTheAtariDriveReadsAndReadsItBack) {
  const DriveType& type = kDriveTypes[GetParam().type];
  const std::string kind = GetParam().kind;
  const Bytes image = MakeImage(type.Sectors(), true);
  WriteBytes(folder_ / "GAME.ATR", image);
  const std::string f = "-f" + std::to_string(type.number);
  const unsigned tracks = type.Tracks();
  const Outcome written = RunOn(kind, {f, "GAME.ATR"});
  ASSERT_EQ(written.exit_status, 0) << written.errors;
  EXPECT_TRUE(written.output.ends_with("\r\nsuccessfully wrote disk!\r\n"));
  EXPECT_EQ(written.errors, "floptrax: writing the disk to " + kAdapter + " with gw (" +
                                std::to_string(tracks) + " tracks)\n" +
                                Progress("writing the floppy", tracks) +
                                "floptrax: reading the floppy back with gw to compare it\n" +
                                Progress("reading it back", tracks) + "floptrax: the floppy in " +
                                kAdapter + " reads back as the run wrote it\n");

  if (type.tracks_per_side == 40) {
    for (const char* atari_drive : {"360k@288", "360k@300"}) {
      SCOPED_TRACE(atari_drive);
      EXPECT_EQ(CheckDisk(ViewAs(atari_drive), type, ShortLayoutSector), "");
    }
  } else {
    EXPECT_EQ(CheckDisk(ViewAs(type.sectors_per_track == 36 ? "1.44M" : "720k"), type,
                        ShortLayoutSector),
              "");
  }

  const Outcome read = RunOn(kind, {"-r", f, "COPY.ATR"});
  ASSERT_EQ(read.exit_status, 0) << read.errors;
  EXPECT_TRUE(read.output.ends_with("successfully created image!\r\n")) << read.output;
  EXPECT_EQ(read.errors, "floptrax: reading the floppy in " + kAdapter + " with gw (" +
                             std::to_string(tracks) + " tracks)\n" +
                             Progress("reading the floppy", tracks));
  EXPECT_TRUE(ReadBytes(folder_ / "COPY.ATR") == image);
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

// Every type in every drive kind it fits where the build asks for all (the
// normal build of scripts/test); elsewhere one type in each drive kind, of
// each size and order, 40-track ones double-stepped and not.
#if FLOPTRAX_GWSIM_EVERY_FIT
INSTANTIATE_TEST_SUITE_P(
    Fits, EveryTypeInEveryDrive,
    testing::Values(Fit{0, "360k"}, Fit{0, "1.2M"}, Fit{1, "360k"}, Fit{1, "1.2M"},
                    Fit{4, "360k"}, Fit{4, "1.2M"}, Fit{7, "360k"}, Fit{7, "1.2M"},
                    Fit{2, "720k"}, Fit{2, "1.44M"}, Fit{5, "720k"}, Fit{5, "1.44M"},
                    Fit{8, "720k"}, Fit{8, "1.44M"}, Fit{3, "1.44M"}, Fit{6, "1.44M"}),
    FitName);
#else
INSTANTIATE_TEST_SUITE_P(Fits, EveryTypeInEveryDrive,
                         testing::Values(Fit{7, "360k"}, Fit{1, "1.2M"}, Fit{8, "720k"},
                                         Fit{3, "1.44M"}),
                         FitName);
#endif

// gw's own verify reads with the same drive: a 40-track disk written in an
// 80-track drive said to be a 360k one (so without the double step) passes it
// and the read-back, but the Atari drive finds other tracks where it looks.
TEST_F(GreaseweazleTest, WithoutTheDoubleStepTheAtariDriveFindsOtherTracks) {
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("360k", {"-f0", "GAME.ATR"}, "", {{"GWSIM_DRIVE", "720k"}});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(CheckDisk(ViewAs("360k@288"), kDriveTypes[0], ShortLayoutSector), "");
}

// A 40-track drive said to be an 80-track one: the double step runs its head
// into the stop, and the read-back finds the tracks in the wrong places.
TEST_F(GreaseweazleTest, TracksWrittenInTheWrongPlaceAreFoundByTheReadBack) {
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"}, "", {{"GWSIM_DRIVE", "360k"}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: the floppy in " + kAdapter +
                                " does not read back as the run wrote it:\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("is FLOPTRAX_DRIVE_A the kind of the drive on the adapter"),
            std::string::npos);
}

struct Fault {
  const char* name;
  std::map<std::string, std::string> settings;
  std::vector<std::string> said;  // on standard error
  bool touched;                   // the floppy holds something after the run
  int exit_status = 1;            // 2: the run was refused before gw was asked to write
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class WriteFaults : public GreaseweazleTest, public testing::WithParamInterface<Fault> {};

// Each ends the write run with status 1, gw's words and what the floppy holds
// on standard error, and never "successfully wrote disk!".
TEST_P(WriteFaults, EndTheRunWithTheReasonAndWhatTheFloppyHolds) {
  const Fault& c = GetParam();
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"}, "", c.settings);
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  for (const std::string& text : c.said) {
    EXPECT_NE(outcome.errors.find(text), std::string::npos) << text << "\n" << outcome.errors;
  }
  EXPECT_EQ(fs::exists(Surface()), c.touched);
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

INSTANTIATE_TEST_SUITE_P(
    Gw, WriteFaults,
    testing::Values(
        Fault{"WriteProtected",
              {{"GWSIM_WRPROT", "1"}},
              {"floptrax: gw said:\nfloptrax:   Writing c=0-39:h=0:step=2\nfloptrax:   T0.0: Writing "
               "Track (",
               "floptrax:   Command Failed: WriteFlux: Disk is Write Protected\nfloptrax: gw could not "
               "write the floppy in " + kAdapter +
                   ": Command Failed: WriteFlux: Disk is Write Protected\nfloptrax: the disk is "
                   "write-protected: the floppy is untouched\n"},
              false},
        Fault{"NoDisk",
              {{"GWSIM_NODISK", "1"}},
              {"floptrax: gw could not write the floppy in " + kAdapter +
               ": Command Failed: GetFluxStatus: No Index\nfloptrax: gw wrote no track: the floppy "
               "is untouched\n"},
              false},
        Fault{"NoAdapter",
              {{"GWSIM_NODEVICE", "1"}},
              {"floptrax: gw finds no Greaseweazle adapter (gw info: Device: Not found); is it "
               "plugged in?; the floppy is untouched\n"},
              false, 2},
        // Drive cylinder 20 holds T10.0 under the double step.
        Fault{"BadTrack",
              {{"GWSIM_BADTRACK", "20.0"}},
              {"floptrax:   T10.0 -> Drive 20.0: Writing Track (Verify Failure: Retry #3)\n",
               "floptrax: gw could not write the floppy in " + kAdapter +
                   ": ** FATAL ERROR: Failed to verify Track 10.0: T10.0 (track 10, Atari sectors "
                   "181 to 198) does not read back as written\n"
                   "floptrax: gw wrote 10 of 40 tracks; the floppy is partly written: T0.0 to T9.0 "
                   "hold the new disk, T10.0 (track 10, Atari sectors 181 to 198) may be changed, "
                   "the rest are as they were\n"},
              true}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// The tracks gw wrote before the bad one are there, and the rest are not.
TEST_F(GreaseweazleTest, APartlyWrittenFloppyHoldsTheTracksGwSaysItWrote) {
  WriteImage(kDriveTypes[0]);
  ASSERT_EQ(RunOn("1.2M", {"-f0", "GAME.ATR"}, "", {{"GWSIM_BADTRACK", "20.0"}}).exit_status, 1);
  const testing_support::ImdImage view = ViewAs("360k@288");
  EXPECT_EQ(CheckDisk(view, kDriveTypes[0], ShortLayoutSector, 1, 180), "");
  for (uint8_t cylinder = 10; cylinder < 40; ++cylinder) {
    const testing_support::ImdTrack* track = view.Find(cylinder, 0);
    EXPECT_TRUE(track == nullptr || track->sectors.empty()) << int{cylinder};
  }
}

// The disk's tab set (FLOPTRAX_PROTECT_A): the run's first format fails as
// on any disk, and gw is never asked to write.
TEST_F(GreaseweazleTest, AProtectedDiskSaysSoAndNeverReachesTheFloppy) {
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"}, "A", {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.output.ends_with("error formatting track - aborting!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk in drive A: is write-protected by FLOPTRAX_PROTECT_A=1: unset it, "
            "or set it to 0, to write the disk\n");
  EXPECT_FALSE(fs::exists(Surface()));
}

// -n: gw does not verify either, and says so; the read-back still compares.
TEST_F(GreaseweazleTest, WithoutVerifyTheReadBackStillCompares) {
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("1.2M", {"-d", "-n", "-f0", "GAME.ATR"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: gw: No tracks verified (Reason: Verify disabled)\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("reads back as the run wrote it\n"), std::string::npos);
}

// Read jitter that gw's own retries overcome: every sector comes right.
TEST_F(GreaseweazleTest, ReadJitterThatGwRetriesThroughReadsRight) {
  WriteFloppy(kDriveTypes[0], "1.2M");
  const Outcome outcome = RunOn("1.2M", {"-d", "-r", "-f0", "COPY.ATR"}, "", {{"GWSIM_JITTER_NS", "200"}});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find(" (Retry #"), std::string::npos);
  EXPECT_TRUE(ReadBytes(folder_ / "COPY.ATR") == MakeImage(kDriveTypes[0].Sectors(), true));
}

// A sector gw cannot read is put to the user; Retry has gw read its track
// again, on the side it lies on.
TEST_F(GreaseweazleTest, RetryReadsTheTrackAgainThroughGwOnEitherSide) {
  const DriveType& type = kDriveTypes[2];
  WriteImage(type);
  // Written without a verify on a bad spot of head 1: the read-back finds it.
  ASSERT_EQ(RunOn("720k", {"-n", "-f2", "GAME.ATR"}, "", {{"GWSIM_BADTRACK", "3.1"}}).exit_status, 1);
  const Outcome outcome = RunOn("720k", {"-d", "-r", "-f2", "COPY.ATR"}, "RA");
  EXPECT_EQ(outcome.exit_status, 1);
  uint16_t first = 0;
  uint16_t last = 0;
  for (uint16_t sector = 1; sector <= type.Sectors(); ++sector) {
    const DiskAddress address = AddressOf(type, sector);
    if (address.cylinder != 3 || address.head != 1) continue;
    if (first == 0) first = sector;
    last = sector;
  }
  const std::string again = "floptrax: reading T3.1 (track " + std::to_string((first - 1) / 18) +
                            ", Atari sectors " + std::to_string(first) + " to " +
                            std::to_string(last) + ") again with gw\n";
  const std::size_t at = outcome.errors.find(again);
  ASSERT_NE(at, std::string::npos) << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: gw: Reading c=3:h=1 ", at), std::string::npos)
      << outcome.errors.substr(at);
  EXPECT_NE(outcome.errors.find("floptrax: gw: T3.1: IBM MFM (0/18 sectors)", at), std::string::npos);
  EXPECT_NE(outcome.output.find("(A)bort (R)etry (I)gnore? R"), std::string::npos) << outcome.output;
  EXPECT_FALSE(fs::exists(folder_ / "COPY.ATR"));
}

// The adapter is one whatever names lead to it: a second run on it ends at
// once, and gw never reaches the adapter.
TEST_F(GreaseweazleTest, ASecondRunOnTheAdapterIsRefusedUnderEitherName) {
  WriteImage(kDriveTypes[0]);
  const int held = ::open(Port().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  for (const std::string& disk : {std::string("greaseweazle"), "greaseweazle@" + Port().string()}) {
    SCOPED_TRACE(disk);
    const Outcome outcome = RunOn("1.2M", {"-f0", "GAME.ATR"}, "",
                                  {{"FLOPTRAX_DISK_A", disk}, {"GWSIM_LOG", (folder_ / "log").string()}});
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.errors, "floptrax: the Greaseweazle at " + Port().string() +
                                  " is in use by another run of floptrax\n");
  }
  ::close(held);
  EXPECT_FALSE(fs::exists(Surface()));
  // Only the first, which asked gw info for the port, reached gw at all.
  std::ifstream log(folder_ / "log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A port without a device node (as the simulated adapter's own, or one
// unplugged meanwhile) is locked through a file named after it in the
// system's folder for device locks.
TEST_F(GreaseweazleTest, APortWithoutADeviceNodeIsLockedByItsName) {
  const fs::path port = folder_ / "ttyGone";
  std::string tail = port.string();
  std::replace(tail.begin(), tail.end(), '/', '_');
  const fs::path lock_file =
      fs::path(fs::is_directory("/run/lock") ? "/run/lock" : "/tmp") / ("floptrax-greaseweazle" + tail + ".lock");
  WriteImage(kDriveTypes[0]);
  const Outcome alone = RunOn("1.2M", {"-f0", "GAME.ATR"}, "", {{"GWSIM_PORT", port.string()}});
  EXPECT_EQ(alone.exit_status, 0) << alone.errors;
  ASSERT_TRUE(fs::is_regular_file(lock_file));
  const int held = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const Outcome second = RunOn("1.2M", {"-f0", "GAME.ATR"}, "",
                               {{"GWSIM_PORT", port.string()}, {"FLOPTRAX_DISK_A", "greaseweazle@" + port.string()}});
  ::close(held);
  fs::remove(lock_file);
  EXPECT_EQ(second.exit_status, 2);
  EXPECT_EQ(second.errors, "floptrax: the Greaseweazle at " + port.string() +
                               " is in use by another run of floptrax\n");
}

// gw's simulated drive logs each of its operations to a FIFO that the test
// reads: with the FIFO's room small, gw is held where the test stops reading.
class HeldGw {
 public:
  explicit HeldGw(const fs::path& fifo) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for writing too, so that gw's opens never wait and reads never end.
    fifo_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fifo_, 0);
    ::fcntl(fifo_, F_SETPIPE_SZ, 4096);
  }
  ~HeldGw() {
    StopDraining();
    if (fifo_ >= 0) ::close(fifo_);
  }
  // Reads gw's log until `text` came, after the log of the `gw`-th gw of
  // the run began (1: the first); false when nothing came for a minute.
  bool ReadUntil(const std::string& text, int gw = 1) {
    const auto found = [&] {
      std::size_t at = 0;
      for (int i = 0; i < gw; ++i) {
        at = log_.find("open drive=", i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return false;
      }
      return log_.find(text, at) != std::string::npos;
    };
    while (!found()) {
      pollfd wait{fifo_, POLLIN, 0};
      if (::poll(&wait, 1, 60000) != 1) return false;
      Take();
    }
    return true;
  }
  // From now on takes whatever comes, so that gw goes on.
  void Drain() {
    drainer_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{fifo_, POLLIN, 0};
        if (::poll(&wait, 1, 100) == 1) Take();
      }
    });
  }
  void StopDraining() {
    stop_ = true;
    if (drainer_.joinable()) drainer_.join();
  }
  const std::string& log() const { return log_; }

 private:
  void Take() {
    char buffer[4096];
    const ssize_t got = ::read(fifo_, buffer, sizeof buffer);
    if (got > 0) log_.append(buffer, static_cast<std::size_t>(got));
  }
  int fifo_ = -1;
  std::string log_;
  std::thread drainer_;
  std::atomic<bool> stop_{false};
};

// A break sent to floptrax alone while gw writes: gw is stopped, the run ends
// with the break's status and says how much of the floppy gw wrote.
TEST_F(GreaseweazleTest, ABreakDuringGwWriteStopsGwAndTellsWhatTheFloppyHolds) {
  WriteImage(kDriveTypes[2]);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path fifo = folder_ / ("log-" + std::to_string(signal));
    HeldGw gw(fifo);
    Launch launch = UserLaunch({"-f2", "GAME.ATR"}, "", Settings("720k", {{"GWSIM_LOG", fifo.string()}}));
    FloptraxProcess process(launch);
    ASSERT_TRUE(gw.ReadUntil("write drive cyl 3 head 0")) << gw.log();
    process.Signal(signal);
    gw.Drain();
    const Outcome outcome = process.Finish();
    gw.StopDraining();
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
    const std::regex state(
        "floptrax: the write to " + kAdapter +
        " was broken off: gw wrote ([0-9]+) of 160 tracks; the floppy is partly written: T0.0 to "
        "T[0-9]+.[01] hold the new disk, T[0-9]+.[01] \\(track [0-9]+, Atari sectors [0-9]+ to "
        "[0-9]+\\) may be changed, the rest are as they were\nfloptrax: stopped by user break\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(outcome.errors, found, state)) << outcome.errors;
    // Cylinders 0 to 2 were written when gw went on to cylinder 3.
    EXPECT_GE(std::stoi(found[1]), 6);
    EXPECT_LT(std::stoi(found[1]), 160);
    EXPECT_TRUE(AdapterFree());
    EXPECT_TRUE(fs::is_empty(Tmp()));
  }
}

// A break during the read-back: the floppy is written, but not known right.
TEST_F(GreaseweazleTest, ABreakDuringTheReadBackSaysTheFloppyWasNotCompared) {
  WriteImage(kDriveTypes[2]);
  const fs::path fifo = folder_ / "log";
  HeldGw gw(fifo);
  FloptraxProcess process(UserLaunch({"-n", "-f2", "GAME.ATR"}, "", Settings("720k", {{"GWSIM_LOG", fifo.string()}})));
  // gw info, gw write, then the read-back's gw read.
  ASSERT_TRUE(gw.ReadUntil("read drive cyl 3 head 0", 3)) << gw.log();
  process.Signal(SIGINT);
  gw.Drain();
  const Outcome outcome = process.Finish();
  gw.StopDraining();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: gw's read of the floppy in " + kAdapter +
                                " was broken off: the floppy holds the 160 tracks gw wrote, but "
                                "they were not read back to compare them\nfloptrax: stopped by "
                                "user break\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_TRUE(AdapterFree());
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

// A break during the read run's gw read saves nothing.
TEST_F(GreaseweazleTest, ABreakDuringGwReadSavesNothing) {
  WriteFloppy(kDriveTypes[2], "720k");
  const fs::path fifo = folder_ / "log";
  HeldGw gw(fifo);
  Launch launch = UserLaunch({"-r", "-f2", "COPY.ATR"}, "", Settings("720k", {{"GWSIM_LOG", fifo.string()}}));
  FloptraxProcess process(launch);
  ASSERT_TRUE(gw.ReadUntil("read drive cyl 3 head 0")) << gw.log();
  process.Signal(SIGTERM);
  gw.Drain();
  const Outcome outcome = process.Finish();
  gw.StopDraining();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("floptrax: gw's read of the floppy in " + kAdapter +
                                " was broken off: nothing is saved, and the floppy is as it was: a "
                                "read run never writes to it\nfloptrax: stopped by user break\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(folder_ / "COPY.ATR"));
  EXPECT_TRUE(AdapterFree());
  EXPECT_TRUE(fs::is_empty(Tmp()));
}

// floptrax killed while gw writes: gw dies with it, the adapter is free for
// the next run, which clears away the work folder the killed run left.
TEST_F(GreaseweazleTest, GwDiesWithAKilledRunAndTheNextRunClearsItsFolderAway) {
  WriteImage(kDriveTypes[2]);
  const fs::path fifo = folder_ / "log";
  {
    HeldGw gw(fifo);
    FloptraxProcess process(UserLaunch({"-f2", "GAME.ATR"}, "", Settings("720k", {{"GWSIM_LOG", fifo.string()}})));
    ASSERT_TRUE(gw.ReadUntil("write drive cyl 2 head 0")) << gw.log();
    EXPECT_FALSE(AdapterFree());
    process.Signal(SIGKILL);
    gw.Drain();
    process.Finish();
    // gw holds the adapter's lock while it lives.
    for (int i = 0; i < 600 && !AdapterFree(); ++i) ::usleep(100000);
    EXPECT_TRUE(AdapterFree());
  }
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(Tmp())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with("floptrax-gw-"));

  // Beside it, folders of that name form that are not a run's stay.
  fs::create_directory(Tmp() / "floptrax-gw-AAAAAA");
  fs::create_directory(Tmp() / "floptrax-gw-BBBBBB");
  std::ofstream(Tmp() / "floptrax-gw-BBBBBB" / ".floptrax-gw").flush();
  std::ofstream(Tmp() / "floptrax-gw-BBBBBB" / "notes.txt") << "the user's\n";
  const Outcome outcome = RunOn("720k", {"-f2", "GAME.ATR"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: removed the work folder " + left[0].string() +
                                " that a killed run of floptrax left\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: the folder " + (Tmp() / "floptrax-gw-BBBBBB").string() +
                                ", left by a killed run of floptrax, holds files floptrax does not "
                                "make: it is left as it is\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(Tmp() / "floptrax-gw-AAAAAA"));
  EXPECT_TRUE(fs::exists(Tmp() / "floptrax-gw-BBBBBB" / "notes.txt"));
}

// The run then ends at the prompt, as on a drive that does not answer;
// Retry does not ask gw again, since its read of the whole floppy failed.
TEST_F(GreaseweazleTest, AReadRunThatFindsNoDiskEndsWithGwsReason) {
  const Outcome outcome = RunOn("1.2M", {"-r", "-f0", "COPY.ATR"}, "RA",
                                {{"GWSIM_NODISK", "1"}, {"GWSIM_LOG", (folder_ / "log").string()}});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.output.find("Error reading sector (status=80, timeout)"), std::string::npos) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("error reading track - aborting!\r\n")) << outcome.output;
  std::ifstream log(folder_ / "log");
  const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lines.find("read"), lines.rfind("read")) << lines;
  EXPECT_NE(outcome.errors.find("floptrax: gw could not read the floppy in " + kAdapter +
                                ": Command Failed: GetFluxStatus: No Index\n"
                                "floptrax: the floppy is as it was: a read run never writes to it\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_FALSE(fs::exists(folder_ / "COPY.ATR"));
}

// A floppy gw finds nothing on (a blank disk here; a double-density disk at
// the wrong density select in a high-density drive reads so too): the likely
// causes are named.
TEST_F(GreaseweazleTest, AReadThatFindsNothingNamesTheLikelyCauses) {
  const Outcome outcome = RunOn("1.2M", {"-r", "-f0", "COPY.ATR"}, "A");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("floptrax: gw found no sector on the floppy: is FLOPTRAX_DRIVE_A "
                                "the kind of the drive on the adapter, FLOPTRAX_DENSEL_A the level "
                                "of pin 2 that selects its double density (L, H or none), and the "
                                "disk double-density media?\n"),
            std::string::npos)
      << outcome.errors;
}

// The diskdefs file gw is given is the one shipped for users who run gw by
// hand: a disk it reads by hand with them is the disk floptrax wrote.
TEST_F(GreaseweazleTest, TheShippedDiskdefsReadTheFloppyByHand) {
  WriteFloppy(kDriveTypes[0], "1.2M");
  const fs::path out = folder_ / "by-hand.imd";
  std::string command;
  for (const auto& [name, value] : Settings("1.2M")) command += name + "=" + Quote(value) + " ";
  command += "gw read --diskdefs " + Quote(fs::path(FLOPTRAX_SOURCE_DIR) / "data" / "floptrax.diskdefs") +
             " --format atari.180k --densel L --tracks=step=2 " + Quote(out.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(("env " + command).c_str()), 0) << command;
  const Outcome read = Run({"-r", "-f0", "COPY.ATR"}, "", {{"FLOPTRAX_DISK_A", out.string()}});
  ASSERT_EQ(read.exit_status, 0) << read.errors;
  EXPECT_TRUE(ReadBytes(folder_ / "COPY.ATR") == MakeImage(kDriveTypes[0].Sectors(), true));
}

TEST_F(GreaseweazleTest, DebugOutputNamesTheDriveAndShowsGwsLines) {
  WriteImage(kDriveTypes[0]);
  const Outcome outcome = RunOn("1.2M", {"-d", "-f0", "GAME.ATR"}, "",
                                {{"FLOPTRAX_DISK_A", "GreaseWeazle:a@" + Port().string()}});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: drive A: is drive A of the Greaseweazle at " +
                                Port().string() + ", written and read through gw\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: gw: T1.0 -> Drive 2.0: Writing Track ("), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: gw: All tracks verified\n"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: gw: T39.0 <- Drive 78.0: IBM MFM (18/18 sectors)"),
            std::string::npos);
}

TEST_F(GreaseweazleTest, AMalformedSettingIsRefusedAndAFileOfThatNameIsReachable) {
  const Outcome outcome =
      RunOn("1.44M", {"-r", "COPY.ATR"}, "", {{"FLOPTRAX_DISK_A", "greaseweazle:C"}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors,
            "floptrax: FLOPTRAX_DISK_A=\"greaseweazle:C\" is not accepted; it takes "
            "greaseweazle[:DRIVE][@DEVICE]: the drive after : must be A or B (PC cable) or 0, 1 "
            "or 2 (Shugart bus)\n");
  WriteImage(kDriveTypes[2]);
  const Outcome file = RunOn("1.44M", {"-f2", "GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", "./greaseweazle"}});
  ASSERT_EQ(file.exit_status, 0) << file.errors;
  EXPECT_EQ(file.errors, "floptrax: made the disk file ~/greaseweazle, an ImageDisk file; for a "
                         "Greaseweazle write FLOPTRAX_DISK_A=greaseweazle\n");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "greaseweazle"));
  EXPECT_FALSE(fs::exists(Surface()));
}

// A type the drive on the adapter cannot take: the drive's setting is named,
// not the other PC drive.
TEST_F(GreaseweazleTest, ATypeTheAdaptersDriveCannotTakeNamesItsSetting) {
  WriteImage(kDriveTypes[3]);
  const Outcome outcome = RunOn("1.2M", {"-f3", "GAME.ATR"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors,
            "floptrax: drive A: is a 1.2M drive (FLOPTRAX_DRIVE_A, the drive on the Greaseweazle "
            "adapter); type 3 needs a 1.44M drive: set FLOPTRAX_DRIVE_A=1.44M if that is the drive "
            "on the adapter\n");
}

}  // namespace
}  // namespace e2e
