// What the real gw on the simulated adapter does not show: no gw at all, a
// gw too old, and one that crashes, hangs or ends well having done less than
// asked (tests/greaseweazle/standin/gw, a wrapper of the real gw, first on
// PATH).
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "e2e/floptrax_test.h"
#include "e2e/gwsim.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kAdapter = "drive A of the Greaseweazle gw finds";

class MisbehavingGwTest : public FloptraxTest {
 protected:
  void SetUp() override {
    if (!GwsimFolder()) GTEST_SKIP() << GwsimMissing();
    WriteBytes(folder_ / "GAME.ATR", MakeImage(kDriveTypes[0].Sectors(), true));
  }
  // Drive A: a 1.2M drive on the adapter, gw the stand-in in `mode`.
  std::map<std::string, std::string> Settings(const std::string& mode) const {
    std::map<std::string, std::string> settings = GwsimSettings(folder_.path(), "1.2M");
    settings["PATH"] = std::string(GW_STANDIN_FOLDER) + ":" + settings["PATH"];
    settings["GW_STANDIN"] = mode;
    settings["GW_STANDIN_REAL"] = (*GwsimFolder() / "gw").string();
    settings["GW_STANDIN_PID"] = (folder_ / "gw.pid").string();
    settings["FLOPTRAX_DISK_A"] = "greaseweazle";
    return settings;
  }
  Outcome Write(const std::string& mode, std::map<std::string, std::string> more = {}) const {
    std::map<std::string, std::string> settings = Settings(mode);
    for (auto& [name, value] : more) settings[name] = value;
    return Run({"-f0", "GAME.ATR"}, "", settings);
  }
};

TEST_F(MisbehavingGwTest, WithoutGwNothingIsTouchedAndTheWayToGetItIsSaid) {
  fs::create_directories(folder_ / "bin");
  const Outcome outcome = Write("", {{"PATH", (folder_ / "bin").string()}});
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors,
            "floptrax: gw, Greaseweazle's command, is not installed (no gw on PATH): install "
            "Greaseweazle's tools: pipx install greaseweazle (Debian 12 has no package of them; "
            "Debian unstable: apt install greaseweazle); the floppy is untouched\n");
}

TEST_F(MisbehavingGwTest, AGwTooOldIsRefusedBeforeTheFloppyIsTouched) {
  const Outcome outcome = Write("old");
  EXPECT_EQ(outcome.exit_status, 2);
  EXPECT_EQ(outcome.errors,
            "floptrax: this gw (Host Tools: 1.22) is too old: floptrax needs gw 1.23 or later; "
            "install Greaseweazle's tools: pipx install greaseweazle (Debian 12 has no package of "
            "them; Debian unstable: apt install greaseweazle); the floppy is untouched\n");
  EXPECT_FALSE(fs::exists(folder_ / "surface.pkl"));
}

// gw ends with status 0 having written one track of 40: no success.
TEST_F(MisbehavingGwTest, AGwThatEndsWellAfterWritingLessThanAskedFails) {
  const Outcome outcome = Write("short");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: gw ended as if it had written the floppy, but wrote only "
                                "1 of 40 tracks (gw gave no reason (its last words: All tracks "
                                "verified))\nfloptrax: gw wrote 1 of 40 tracks; the floppy is "
                                "partly written: T0.0 holds the new disk, the rest are as they "
                                "were\n"),
            std::string::npos)
      << outcome.errors;
}

// Without gw's closing verify line the last track is not known written.
TEST_F(MisbehavingGwTest, AGwThatDoesNotSayItVerifiedFails) {
  const Outcome outcome = Write("quiet");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.output.find("successfully wrote disk!"), std::string::npos);
  EXPECT_NE(outcome.errors.find("floptrax: gw ended as if it had written the floppy, but wrote only "
                                "39 of 40 tracks ("),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("T39.0 (track 39, Atari sectors 703 to 720) may be changed"),
            std::string::npos);
}

TEST_F(MisbehavingGwTest, AGwThatCrashesLeavesTheFloppyPartlyWritten) {
  const Outcome outcome = Write("crash");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("floptrax: gw could not write the floppy in " + kAdapter +
                                ": gw was ended by signal 11 (its last words: T2.0 -> Drive 4.0: "
                                "Writing Track ("),
            std::string::npos)
      << outcome.errors;
  EXPECT_NE(outcome.errors.find("floptrax: gw wrote 2 of 40 tracks; the floppy is partly written: "
                                "T0.0 to T1.0 hold the new disk, T2.0 (track 2, Atari sectors 37 "
                                "to 54) may be changed, the rest are as they were\n"),
            std::string::npos);
}

// A gw that neither ends nor takes the SIGINT passed on to it is killed,
// and the run ends with the break's status.
TEST_F(MisbehavingGwTest, ABreakEndsARunWhoseGwHangs) {
  Launch launch = UserLaunch({"-d", "-f0", "GAME.ATR"}, "", Settings("hang"));
  launch.errors_to_output = true;
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitForOutput("floptrax: gw: All tracks verified\n"));
  process.Signal(SIGTERM);
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.output.ends_with(
      "floptrax: the write to " + kAdapter +
      " was broken off: gw wrote all 40 tracks, but the floppy was not read back to compare "
      "them\nfloptrax: stopped by user break\n"))
      << outcome.output;
  std::ifstream pid_file(folder_ / "gw.pid");
  pid_t gw = 0;
  ASSERT_TRUE(pid_file >> gw);
  EXPECT_NE(::kill(gw, 0), 0);
  EXPECT_TRUE(fs::is_empty(folder_ / "tmp"));
}

}  // namespace
}  // namespace e2e
