/*
 * Runs WriteImageToDisk on a small image while a recording BIOS notes each disk call, then
 * compares the calls, the text on standard output and, for the save, the requests made of the
 * drives. A shared fixture sets the floppy module's global state, writes the image file and makes
 * one verify fail. One group of cases checks the order of format, write and verify with the
 * answers at the error prompt. The other checks that the disks are saved before success is
 * reported, and what a failed save changes. Because the settings are global, the fixture sets them
 * anew for each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/track_buffer.h"
#include "driver/write_run.h"
#include "floppy/module_state.h"
#include "machine/bios_interrupt.h"
#include "machine/drives_and_disks.h"
#include "support/floppy_module_reset.h"
#include "support/plain_drives.h"
#include "support/recording_bios.h"
#include "support/standard_streams.h"
#include "support/temp_directory.h"

namespace driver {
namespace {

using machine::HighByte;
using machine::LowByte;

// Function numbers of the BIOS disk interrupt, as the recorded calls give them.
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kVerify = 0x04;
constexpr uint8_t kFormat = 0x05;

// One stretch of calls of one function on one track; resets are left out.
struct Step {
  // The sector is not kept, so a Step tells how many calls a track took but not in which order its
  // sectors went.
  uint8_t function;
  uint8_t cylinder;
  uint8_t head;
  int calls;
  bool operator==(const Step&) const = default;
};

// GoogleTest prints a Step through this when two lists differ. The int{...} is needed because a
// stream writes a uint8_t as a character and not as a number.
std::ostream& operator<<(std::ostream& os, const Step& step) {
  return os << "{function " << int{step.function} << ", cylinder " << int{step.cylinder}
            << ", head " << int{step.head} << ", " << step.calls << " calls}";
}

struct WriteRunCase {
  // Becomes part of the test's name, so it may hold only letters and digits, unlike a free
  // description.
  const char* name;
  bool verify;
  const char* keys;  // the answers at the prompt
  std::vector<Step> steps;
  // Starts after the opening line and its "  0%", which the test puts in front itself.
  std::string output;
};

void PrintTo(const WriteRunCase& c, std::ostream* os) { *os << c.name; }

// A disk of four tracks of three sectors, two cylinders on two sides, with
// the sectors in an order that is not ascending; the verify of sector 1 on
// cylinder 0, head 1 (the third track) fails for as long as it is asked.
class FourTrackDisk : public testing::Test {
 protected:
  // The reset comes before the assignments, so that they are what the run finds. The run settings
  // are replaced as well, so nothing set by an earlier test carries over.
  FourTrackDisk() {
    testing_support::ResetFloppyModule();
    ReserveTrackBuffer();
    run_settings = RunSettings{};
    // Makes the failed verify ask at the prompt, which the answers in the cases rely on.
    floppy::ask_on_error = true;
    floppy::disk_config.sectors_per_track = 3;
    floppy::disk_config.tracks_per_side = 2;
    floppy::disk_config.sides = 2;
    floppy::disk_config.bytes_per_sector = 256;
    floppy::disk_config.sector_mapping = floppy::SectorMapping::TrackFirst;
    floppy::format_order = {1, 3, 2};
    // Differs from the format order, and its first entry is not the failing sector: sector 3 goes
    // through before sector 1 is tried, which the expected verify counts include.
    floppy::transfer_order = {3, 1, 2};
    // Looks at the last recorded call, so it relies on the call being recorded before the hook
    // runs. The high byte of CX is the cylinder, its low byte the sector, and the high byte of DX
    // the head.
    bios_.on_call = [this](machine::BiosRegisters& cpu) {
      if (bios_.calls().back().function() == kVerify && HighByte(cpu.cx) == 0 &&
          HighByte(cpu.dx) == 1 && LowByte(cpu.cx) == 1) {
        // The BIOS reports a failure by the carry flag and gives the status in AH, so both are
        // set. The status returns in the prompt as "status=10", in hexadecimal.
        machine::SetHighByte(cpu.ax, 0x10);
        cpu.flags |= machine::kCarryFlag;
      }
    };
    // The whole disk, 12 sectors, in the full layout.
    std::vector<char> image{char(0x96), 0x02, char(0xC0), 0x00, 0x00, 0x01};
    image.resize(16, 0);
    // 16 bytes of header and 12 * 256 = 3072 bytes of sectors. The header gives the size in units
    // of 16 bytes, and its 0xC0 is 192, with 192 * 16 = 3072, so changing the number of sectors
    // means changing the header too.
    image.resize(16 + 12 * 256, 'x');
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a run opens it.
    std::ofstream(image_).write(image.data(), static_cast<std::streamsize>(image.size()));
  }

  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    for (const auto& call : bios_.calls()) {
      // A reset between two tries would otherwise split the verifies of one track into several
      // steps.
      if (call.function() == 0x00) continue;
      const Step step{call.function(), HighByte(call.registers.cx), HighByte(call.registers.dx), 1};
      // Only neighbouring calls are joined. If a run came back to a track after another, that
      // would show as a new step, which is what lets the test see the order of the tracks.
      if (!steps.empty() && steps.back().function == step.function &&
          steps.back().cylinder == step.cylinder && steps.back().head == step.head) {
        ++steps.back().calls;
      } else {
        steps.push_back(step);
      }
    }
    return steps;
  }

  // Must stay above image_, which is built from it: members are initialised in the order of their
  // declaration.
  testing_support::TempDirectory folder_;
  std::string image_ = (folder_ / "GAME.ATR").string();
  testing_support::RecordingBios bios_;
};

// WithParamInterface rather than TestWithParam, since FourTrackDisk already derives from
// testing::Test and a second such base would be ambiguous.
class WriteRunTest : public FourTrackDisk, public testing::WithParamInterface<WriteRunCase> {};

TEST_P(WriteRunTest, EachTrackIsFormattedWrittenAndVerifiedBeforeTheNext) {
  const WriteRunCase& c = GetParam();
  std::string output;
  {
    testing_support::PipedStdin keys(c.keys);
    testing_support::CapturedStdout captured;
    testing_support::PlainDrives drives;
    WriteImageToDisk(image_, c.verify, {}, drives);
    // Taken while the capture still exists; the text outlives the block because output is declared
    // outside it.
    output = captured.Text();
  }
  EXPECT_EQ(Steps(), c.steps);
  EXPECT_EQ(output, "Writing with" + std::string(c.verify ? "" : "out") + " verify: \"" + image_ +
                        "\"\r\n  0%" + c.output);
}

// Each figure is four characters wide, so four backspaces put the next one over it. One track of
// four is 25%, two are 50%, the point every case reaches before the third track.
const std::string kCounter = "\b\b\b\b 25%\b\b\b\b 50%";
// Two tracks of three sectors come before this one, so its sector 1 is Atari sector 2 * 3 + 1 = 7.
const std::string kVerifyPrompt =
    "\r\nError verifying sector (status=10, uncorrectable CRC or ECC error)\r\n"
    "on drive A sector 1/track 0/head 1 (Atari sector 7)\r\n(A)bort (R)etry (I)gnore? ";

// Cylinder 1 of head 0 comes before head 1, as the mapping is track first. On the third track the
// verifies are 1 for sector 3 and 5 for sector 1, which makes 6 when aborted; ignoring the error
// adds 1 for sector 2 and makes 7. An aborted track is not counted, so the figure stays at 50%.
INSTANTIATE_TEST_SUITE_P(
    Runs, WriteRunTest,
    testing::Values(
        // Sector 3 verifies, sector 1 fails five times: the run ends there.
        WriteRunCase{"WithVerifyAborted",
                     true,
                     "a",
                     {{kFormat, 0, 0, 1}, {kWrite, 0, 0, 3}, {kVerify, 0, 0, 3},
                      {kFormat, 1, 0, 1}, {kWrite, 1, 0, 3}, {kVerify, 1, 0, 3},
                      {kFormat, 0, 1, 1}, {kWrite, 0, 1, 3}, {kVerify, 0, 1, 6}},
                     kCounter + kVerifyPrompt + "A\r\n\r\nerror verifying track - aborting!\r\n"},
        // Ignored, the failed sector counts as verified and the run goes on.
        WriteRunCase{"WithVerifyIgnored",
                     true,
                     "i",
                     {{kFormat, 0, 0, 1}, {kWrite, 0, 0, 3}, {kVerify, 0, 0, 3},
                      {kFormat, 1, 0, 1}, {kWrite, 1, 0, 3}, {kVerify, 1, 0, 3},
                      {kFormat, 0, 1, 1}, {kWrite, 0, 1, 3}, {kVerify, 0, 1, 7},
                      {kFormat, 1, 1, 1}, {kWrite, 1, 1, 3}, {kVerify, 1, 1, 3}},
                     kCounter + kVerifyPrompt + "I\r\n\b\b\b\b 75%\b\b\b\b100%\r\n\r\n"
                                                "successfully wrote disk!\r\n"},
        WriteRunCase{"WithoutVerify",
                     false,
                     "",
                     {{kFormat, 0, 0, 1}, {kWrite, 0, 0, 3},
                      {kFormat, 1, 0, 1}, {kWrite, 1, 0, 3},
                      {kFormat, 0, 1, 1}, {kWrite, 0, 1, 3},
                      {kFormat, 1, 1, 1}, {kWrite, 1, 1, 3}},
                     kCounter + "\b\b\b\b 75%\b\b\b\b100%\r\n\r\nsuccessfully wrote disk!\r\n"}),
    [](const testing::TestParamInfo<WriteRunCase>& info) { return std::string(info.param.name); });

// Drives that note what a run asks of them; their save fails when told to.
class NotingDrives final : public machine::PcDrives {
 public:
  explicit NotingDrives(bool save_fails) : save_fails_(save_fails) {}
  const machine::PcDrive& Drive(uint8_t) const override { return drive_; }
  const machine::DiskNature& DiskIn(uint8_t) const override { return disk_; }
  std::optional<machine::RecordedLayout> LayoutOf(uint8_t drive) const override {
    // Noted with the drive letter, so a case sees which drive was asked. The empty answer also
    // shows that a run succeeds without a known layout.
    asked_.push_back(std::string("layout of ") + machine::DriveLetter(drive) + ":");
    return std::nullopt;
  }
  bool SaveDisks() override {
    asked_.emplace_back("save");
    // The request is noted before the result is given, so a failed save is in the list too.
    return !save_fails_;
  }
  std::optional<std::string> DriveDiskAt(const std::string&) const override {
    // No case expects this entry, so a write run that asked for it would fail the comparison.
    asked_.emplace_back("disk at");
    return std::nullopt;
  }
  void UseAtariType(uint8_t, bool) override {}
  const std::vector<std::string>& Asked() const { return asked_; }

 private:
  bool save_fails_;
  machine::PcDrive drive_;
  machine::DiskNature disk_;
  // Mutable because the const queries add to it.
  mutable std::vector<std::string> asked_;
};

struct SaveCase {
  const char* name;
  bool drive_b;
  bool save_fails;
  std::vector<std::string> asked;
  std::string end;  // the output after the counter's 100%
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SavedWriteRun : public FourTrackDisk, public testing::WithParamInterface<SaveCase> {};

// The layout is taken while the disk is still held, the save comes before
// the run says it succeeded, and a failed save ends the run without success.
TEST_P(SavedWriteRun, SavesTheDisksBeforeItSaysItWroteTheDisk) {
  const SaveCase& c = GetParam();
  NotingDrives drives(c.save_fails);
  std::string output;
  bool done = false;
  {
    testing_support::CapturedStdout captured;
    // Without verify the failing sector never comes up, so no answers need to be piped in. The
    // uint8_t{...} on both sides keeps the type; a choice between plain ints would be a narrowing
    // conversion inside the braces.
    done = WriteImageToDisk(image_, false, {.drive = c.drive_b ? uint8_t{1} : uint8_t{0}}, drives);
    output = captured.Text();
  }
  EXPECT_EQ(done, !c.save_fails);
  // Compares the whole sequence, so asking for the layout after the save, or saving twice, fails
  // as well.
  EXPECT_EQ(drives.Asked(), c.asked);
  EXPECT_EQ(output, "Writing without verify: \"" + image_ + "\"\r\n  0%" + kCounter +
                        "\b\b\b\b 75%\b\b\b\b100%" + c.end);
}

// The counter gets to 100% even when the save fails, since the tracks are written by then; what is
// missing is the success line, and the run returns false.
INSTANTIATE_TEST_SUITE_P(
    Runs, SavedWriteRun,
    testing::Values(SaveCase{"OnDriveA", false, false, {"layout of A:", "save"},
                             "\r\n\r\nsuccessfully wrote disk!\r\n"},
                    SaveCase{"OnDriveB", true, false, {"layout of B:", "save"},
                             "\r\n\r\nsuccessfully wrote disk!\r\n"},
                    SaveCase{"WhoseSaveFails", false, true, {"layout of A:", "save"}, "\r\n"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace driver
