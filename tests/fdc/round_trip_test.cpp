// Every Atari drive type written onto a real floppy drive of each PC kind
// that takes it, through libdsk's Linux floppy driver and the simulated
// controller, and read back: the image byte for byte, and on the medium each
// track at its track position, recorded at the drive kind's rate, its
// sector IDs in format order and its data inverted.
#include <gtest/gtest.h>

#include "e2e/disk_check.h"
#include "fdc/simulated_drive.h"

namespace fdc {
namespace {

using e2e::Bytes;
using e2e::DriveType;
using e2e::kDriveTypes;

struct RoundTripCase {
  const char* drive;
  int type;
  int step;      // track positions per cylinder
  uint8_t rate;  // RateCode of every track
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
  *out << "type " << c.type << " in a " << c.drive << " drive";
}

class RoundTrip : public SimulatedDriveTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, WritesTheLayoutOntoTheTrackPositionsAndReadsTheImageBack) {
  const RoundTripCase& c = GetParam();
  const DriveType& type = kDriveTypes[c.type];
  const std::string option = "-f" + std::to_string(c.type);
  const Bytes image = e2e::MakeImage(type.Sectors(), true);
  e2e::WriteBytes(folder_ / "GAME.ATR", image);

  const e2e::Outcome written = RunOn(c.drive, {option, "GAME.ATR"});
  EXPECT_EQ(written.output, e2e::kBanner + e2e::SelectedType(type) +
                                "Writing with verify: \"GAME.ATR\"\r\n" +
                                e2e::Counter(type.Tracks(), type.Tracks()) +
                                "\r\n\r\nsuccessfully wrote disk!\r\n");
  EXPECT_EQ(written.errors, "");
  EXPECT_EQ(written.exit_status, 0);

  const auto medium = Medium::Open(medium_);
  ASSERT_TRUE(medium);
  for (int position = 0; position < kTrackPositions; ++position) {
    for (int head = 0; head < kHeads; ++head) {
      SCOPED_TRACE("track position " + std::to_string(position) + " head " + std::to_string(head));
      const TrackRecord& track = medium->Track(position, head);
      const bool used = position % c.step == 0 && position / c.step < type.tracks_per_side &&
                        head < type.sides;
      ASSERT_EQ(track.count != 0, used);
      if (!used) continue;
      EXPECT_TRUE(track.recorded);
      EXPECT_EQ(track.rate, c.rate);
      for (int i = 0; i < track.count; ++i) {
        EXPECT_EQ(track.sectors[i].cylinder, position / c.step);
        EXPECT_EQ(track.sectors[i].head, head);
        EXPECT_EQ(track.sectors[i].crc_error, 0);
      }
    }
  }
  EXPECT_EQ(e2e::CheckDisk(AsImage(c.step), type, e2e::ShortLayoutSector), "");

  const e2e::Outcome read = RunOn(c.drive, {"-r", option, "BACK.ATR"});
  EXPECT_EQ(read.output, e2e::kBanner + e2e::SelectedType(type) + "Reading: \"BACK.ATR\"\r\n" +
                             e2e::Counter(type.Tracks(), type.Tracks()) +
                             "\r\n\r\nsuccessfully created image!\r\n");
  EXPECT_EQ(read.errors, "");
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == image) << "the image read differs";
}

// The drive kinds that take each type, with the rate a PC BIOS records it at
// there: 250 kbps for a 360k disk in a 360k drive and every 720k disk, 300
// kbps for a 360k disk in a 1.2M drive (on every second track position),
// 500 kbps for a 1.44M disk.
INSTANTIATE_TEST_SUITE_P(
    EveryDriveKind, RoundTrip,
    testing::Values(RoundTripCase{"360k", 0, 1, kRate250}, RoundTripCase{"360k", 1, 1, kRate250},
                    RoundTripCase{"360k", 4, 1, kRate250}, RoundTripCase{"360k", 7, 1, kRate250},
                    RoundTripCase{"1.2M", 0, 2, kRate300}, RoundTripCase{"1.2M", 1, 2, kRate300},
                    RoundTripCase{"1.2M", 4, 2, kRate300}, RoundTripCase{"1.2M", 7, 2, kRate300},
                    RoundTripCase{"720k", 2, 1, kRate250}, RoundTripCase{"720k", 5, 1, kRate250},
                    RoundTripCase{"720k", 8, 1, kRate250}, RoundTripCase{"1.44M", 2, 1, kRate250},
                    RoundTripCase{"1.44M", 3, 1, kRate500}, RoundTripCase{"1.44M", 5, 1, kRate250},
                    RoundTripCase{"1.44M", 6, 1, kRate500}, RoundTripCase{"1.44M", 8, 1, kRate250}),
    [](const testing::TestParamInfo<RoundTripCase>& info) {
      std::string drive = info.param.drive;
      std::erase(drive, '.');
      return "Type" + std::to_string(info.param.type) + "In" + drive;
    });

}  // namespace
}  // namespace fdc
