// The simulated controller's result bytes and clock, command by command, on
// a 720k drive (300 rpm, 250 kbps: 32 us a byte, 200 ms a turn) with a
// turnaround of 0.5 ms.
#include "fdc/controller.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/temp_directory.h"

namespace fdc {
namespace {

struct Step {
  const char* what;
  std::vector<uint8_t> command;
  unsigned flags;
  int track;
  uint8_t rate;
  int64_t ends_ns;                   // on the drive's clock
  std::array<uint8_t, 3> statuses;  // ST0, ST1, ST2
};

constexpr unsigned kSeekAndRead = FD_RAW_READ | FD_RAW_INTR | FD_RAW_NEED_SEEK;
constexpr unsigned kWrite = FD_RAW_WRITE | FD_RAW_INTR;

// After a format of track position 1, head 0, with sectors 1, 2, 3 of 256
// bytes and gap 20 (338 bytes a sector, the first ID 146 bytes after the
// index hole): the format itself waits for the index hole at 200 ms after
// the 18 ms of one step and the settle, and ends one turn later.
const Step kSteps[] = {
    {"READ DATA of the third sector waits for its ID", {0x46, 0x00, 1, 0, 3, 1, 3, 0x0A, 0xFF},
     kSeekAndRead, 1, kRate250, 400'000'000 + (146 + 2 * 338 + 318) * 32'000, {0x00, 0x00, 0x00}},
    {"READ DATA of the second one, just passed, waits a turn", {0x46, 0x00, 1, 0, 2, 1, 2, 0x0A, 0xFF},
     kSeekAndRead, 1, kRate250, 600'000'000 + (146 + 338 + 318) * 32'000, {0x00, 0x00, 0x00}},
    {"WRITE DATA of the third one comes next on the track", {0x45, 0x00, 1, 0, 3, 1, 3, 0x0A, 0xFF},
     kWrite, 1, kRate250, 600'000'000 + (146 + 2 * 338 + 318) * 32'000, {0x00, 0x00, 0x00}},
    {"READ DATA at 500 kbps finds no address mark by the second index hole",
     {0x46, 0x00, 1, 0, 1, 1, 1, 0x0A, 0xFF}, kSeekAndRead, 1, kRate500, 1'000'000'000,
     {0x40, 0x01, 0x00}},
    {"READ DATA of a sector not on the track ends with no data", {0x46, 0x00, 1, 0, 4, 1, 4, 0x0A, 0xFF},
     kSeekAndRead, 1, kRate250, 1'400'000'000, {0x40, 0x04, 0x00}},
    {"READ DATA of cylinder 2 on this track: no data, wrong cylinder",
     {0x46, 0x00, 2, 0, 1, 1, 1, 0x0A, 0xFF}, kSeekAndRead, 1, kRate250, 1'800'000'000,
     {0x40, 0x04, 0x10}},
    {"READ ID on blank head 1 finds no address mark", {0x4A, 0x04}, FD_RAW_INTR | FD_RAW_NEED_SEEK, 1,
     kRate250, 2'200'000'000, {0x44, 0x01, 0x00}},
    {"SEEK to position 11 steps ten times and settles", {0x0F, 0x00, 11}, FD_RAW_INTR, 0, kRate250,
     2'200'000'000 + 500'000 + 10 * 3'000'000 + 15'000'000, {0x20, 11, 0x00}},
};

TEST(ControllerTest, AnswersEachCommandAtItsTime) {
  testing_support::TempDirectory folder;
  const auto medium = Medium::Open(folder / "medium");
  ASSERT_TRUE(medium);
  Controller controller(*DriveKindNamed("720k"), medium.get(), false, {}, Timing{});
  uint8_t fields[12] = {1, 0, 1, 1, 1, 0, 2, 1, 1, 0, 3, 1};
  floppy_raw_cmd format{};
  format.flags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_NEED_SEEK;
  format.track = 1;
  format.rate = kRate250;
  format.data = fields;
  format.length = sizeof fields;
  const uint8_t format_bytes[] = {0x4D, 0x00, 1, 3, 20, 0xE5};
  format.cmd_count = sizeof format_bytes;
  std::copy(std::begin(format_bytes), std::end(format_bytes), format.cmd);
  ASSERT_EQ(controller.Execute(format), 0);
  EXPECT_EQ(controller.now_ns(), 400'000'000);
  EXPECT_EQ(controller.seek_ns(), 18'000'000);

  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    std::vector<uint8_t> data(256, 0x5A);
    floppy_raw_cmd command{};
    command.flags = step.flags;
    command.track = step.track;
    command.rate = step.rate;
    command.data = data.data();
    command.length = (step.flags & (FD_RAW_READ | FD_RAW_WRITE)) != 0 ? 256 : 0;
    command.cmd_count = static_cast<unsigned char>(step.command.size());
    std::copy(step.command.begin(), step.command.end(), command.cmd);
    ASSERT_EQ(controller.Execute(command), 0);
    EXPECT_EQ(controller.now_ns(), step.ends_ns);
    EXPECT_EQ((std::array<uint8_t, 3>{command.reply[0], command.reply[1], command.reply[2]}),
              step.statuses);
    if (step.statuses[0] == 0 && (step.flags & FD_RAW_READ) != 0) {
      EXPECT_EQ(data, std::vector<uint8_t>(256, 0xE5));
    }
  }
}

TEST(ControllerTest, WithoutADiskEveryTransferIsNotReady) {
  Controller controller(*DriveKindNamed("1.44M"), nullptr, false, {}, Timing{});
  uint8_t data[256] = {};
  floppy_raw_cmd command{};
  command.flags = kSeekAndRead;
  command.data = data;
  command.length = sizeof data;
  const uint8_t bytes[] = {0x46, 0x00, 0, 0, 1, 1, 1, 0x0A, 0xFF};
  command.cmd_count = sizeof bytes;
  std::copy(std::begin(bytes), std::end(bytes), command.cmd);
  ASSERT_EQ(controller.Execute(command), 0);
  EXPECT_EQ(command.reply[0], 0x48);
}

TEST(ControllerTest, AFormatLongerThanTheTrackLosesItsFirstSectors) {
  testing_support::TempDirectory folder;
  const auto medium = Medium::Open(folder / "medium");
  ASSERT_TRUE(medium);
  // 18 sectors of 256 bytes at 250 kbps in a 1.2M drive (360 rpm): 5208
  // bytes a turn, against 146 + 18 x 338 - 20 = 6210.
  Controller controller(*DriveKindNamed("1.2M"), medium.get(), false, {}, Timing{});
  std::vector<uint8_t> fields;
  for (uint8_t r = 1; r <= 18; ++r) fields.insert(fields.end(), {0, 0, r, 1});
  floppy_raw_cmd format{};
  format.flags = FD_RAW_WRITE | FD_RAW_INTR | FD_RAW_NEED_SEEK;
  format.rate = kRate250;
  format.data = fields.data();
  format.length = static_cast<long>(fields.size());
  const uint8_t bytes[] = {0x4D, 0x00, 1, 18, 20, 0xE5};
  format.cmd_count = sizeof bytes;
  std::copy(std::begin(bytes), std::end(bytes), format.cmd);
  ASSERT_EQ(controller.Execute(format), 0);
  // The end overwrites the first 1002 bytes: the IDs of sectors 1 to 3 (at
  // 146, 484 and 822) are lost, that of sector 4 (at 1160) stays.
  const TrackRecord& track = medium->Track(0, 0);
  ASSERT_EQ(track.count, 15);
  EXPECT_EQ(track.sectors[0].sector, 4);
}

}  // namespace
}  // namespace fdc
