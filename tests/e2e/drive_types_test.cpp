// Each of the nine Atari drive types, written and read back: every sector
// at the place its mapping gives, inverted, in the format order of its track,
// and the image read from the disk equal to the one written.
#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

class DriveTypeRoundTrip : public FloptraxTest, public testing::WithParamInterface<DriveType> {};

TEST_P(DriveTypeRoundTrip, WritesEverySectorInPlaceAndReadsTheImageBack) {
  const DriveType& type = GetParam();
  const std::string option = "-f" + std::to_string(type.number);
  const std::map<std::string, std::string> drive{{"FLOPTRAX_DRIVE_A", type.pc_drive}};
  const Bytes image = MakeImage(type.Sectors(), true);
  WriteBytes(folder_ / "GAME.ATR", image);

  const Outcome written = Run({option, "GAME.ATR"}, "", drive);
  EXPECT_EQ(written.output, kBanner + SelectedType(type) + "Writing with verify: \"GAME.ATR\"\r\n" +
                                Counter(type.Tracks(), type.Tracks()) +
                                "\r\n\r\nsuccessfully wrote disk!\r\n");
  EXPECT_EQ(written.exit_status, 0);
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(disk->tracks.size(), type.Tracks());
  EXPECT_EQ(CheckDisk(*disk, type, ShortLayoutSector), "");

  const Outcome read = Run({"-r", option, "BACK.ATR"}, "", drive);
  EXPECT_EQ(read.output, kBanner + SelectedType(type) + "Reading: \"BACK.ATR\"\r\n" +
                             Counter(type.Tracks(), type.Tracks()) +
                             "\r\n\r\nsuccessfully created image!\r\n");
  EXPECT_EQ(read.exit_status, 0);
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == image) << "the image read differs";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"BACK.ATR", "GAME.ATR", "drive-a.imd"}));
}

INSTANTIATE_TEST_SUITE_P(AllNine, DriveTypeRoundTrip, testing::ValuesIn(kDriveTypes),
                         [](const testing::TestParamInfo<DriveType>& info) {
                           return "Type" + std::to_string(info.param.number);
                         });

}  // namespace
}  // namespace e2e
