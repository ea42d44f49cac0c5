#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "floppy/floppy.h"
#include "machine/bios_interrupt.h"
#include "support/floppy_module_reset.h"
#include "support/plain_drives.h"
#include "support/recording_bios.h"
#include "support/standard_streams.h"
#include "support/temp_directory.h"

namespace driver {
namespace {

using machine::HighByte;
using machine::LowByte;

constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kVerify = 0x04;
constexpr uint8_t kFormat = 0x05;

// One stretch of calls of one function on one track; resets are left out.
struct Step {
  uint8_t function;
  uint8_t cylinder;
  uint8_t head;
  int calls;
  bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& step) {
  return os << "{function " << int{step.function} << ", cylinder " << int{step.cylinder}
            << ", head " << int{step.head} << ", " << step.calls << " calls}";
}

struct WriteRunCase {
  const char* name;
  bool verify;
  const char* keys;  // the answers at the prompt
  std::vector<Step> steps;
  std::string output;
};

void PrintTo(const WriteRunCase& c, std::ostream* os) { *os << c.name; }

// A disk of four tracks of three sectors, two cylinders on two sides, with
// the sectors in an order that is not ascending; the verify of sector 1 on
// cylinder 0, head 1 (the third track) fails for as long as it is asked.
class WriteRunTest : public testing::TestWithParam<WriteRunCase> {
 protected:
  WriteRunTest() {
    testing_support::ResetFloppyModule();
    ReserveTrackBuffer();
    run_settings = RunSettings{};
    floppy::ask_on_error = true;
    floppy::disk_config.sectors_per_track = 3;
    floppy::disk_config.tracks_per_side = 2;
    floppy::disk_config.sides = 2;
    floppy::disk_config.bytes_per_sector = 256;
    floppy::disk_config.sector_mapping = floppy::SectorMapping::TrackFirst;
    floppy::format_order = {1, 3, 2};
    floppy::transfer_order = {3, 1, 2};
    bios_.on_call = [this](machine::BiosRegisters& cpu) {
      if (bios_.calls().back().function() == kVerify && HighByte(cpu.cx) == 0 &&
          HighByte(cpu.dx) == 1 && LowByte(cpu.cx) == 1) {
        machine::SetHighByte(cpu.ax, 0x10);
        cpu.flags |= machine::kCarryFlag;
      }
    };
    // The whole disk, 12 sectors, in the full layout.
    std::vector<char> image{char(0x96), 0x02, char(0xC0), 0x00, 0x00, 0x01};
    image.resize(16, 0);
    image.resize(16 + 12 * 256, 'x');
    std::ofstream(image_).write(image.data(), static_cast<std::streamsize>(image.size()));
  }

  std::vector<Step> Steps() const {
    std::vector<Step> steps;
    for (const auto& call : bios_.calls()) {
      if (call.function() == 0x00) continue;
      const Step step{call.function(), HighByte(call.registers.cx), HighByte(call.registers.dx), 1};
      if (!steps.empty() && steps.back().function == step.function &&
          steps.back().cylinder == step.cylinder && steps.back().head == step.head) {
        ++steps.back().calls;
      } else {
        steps.push_back(step);
      }
    }
    return steps;
  }

  testing_support::TempDirectory folder_;
  std::string image_ = (folder_ / "GAME.ATR").string();
  testing_support::RecordingBios bios_;
};

TEST_P(WriteRunTest, EachTrackIsFormattedWrittenAndVerifiedBeforeTheNext) {
  const WriteRunCase& c = GetParam();
  std::string output;
  {
    testing_support::PipedStdin keys(c.keys);
    testing_support::CapturedStdout captured;
    testing_support::PlainDrives drives;
    WriteImageToDisk(image_, c.verify, drives);
    output = captured.Text();
  }
  EXPECT_EQ(Steps(), c.steps);
  EXPECT_EQ(output, "Writing with" + std::string(c.verify ? "" : "out") + " verify: \"" + image_ +
                        "\"\r\n  0%" + c.output);
}

const std::string kCounter = "\b\b\b\b 25%\b\b\b\b 50%";
const std::string kVerifyPrompt =
    "\r\nError verifying sector (status=10, uncorrectable CRC or ECC error)\r\n"
    "on drive A sector 1/track 0/head 1 (Atari sector 7)\r\n(A)bort (R)etry (I)gnore? ";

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

}  // namespace
}  // namespace driver
