// Each of the nine Atari drive types, written and read back: every sector
// at the place its mapping gives, inverted, in the format order of its track,
// and the image read from the disk equal to the one written.
#include <cstdlib>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

// libdsk's reading of a disk file, as a second opinion: dskdump copies it
// into an ImageDisk file of libdsk's own making. "" when libdsk took every
// recorded track of ours with the same sector IDs in the same order and the
// same data; else the first difference.
std::string LibdskDisagrees(const std::filesystem::path& disk, const std::filesystem::path& copy) {
  const std::string command = "dskdump -itype imd -otype imd '" + disk.string() + "' '" +
                              copy.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "dskdump refused the file";
  const auto ours = testing_support::ReadImdFile(disk);
  const auto theirs = testing_support::ReadImdFile(copy);
  if (!ours || !theirs) return "not an ImageDisk file";
  for (const testing_support::ImdTrack& track : ours->tracks) {
    const std::string where =
        "cylinder " + std::to_string(track.cylinder) + " head " + std::to_string(track.head);
    const testing_support::ImdTrack* copied = theirs->Find(track.cylinder, track.head);
    if (copied == nullptr) return where + " is missing";
    if (copied->sectors.size() != track.sectors.size()) return where + " has another sector count";
    for (std::size_t i = 0; i < track.sectors.size(); ++i) {
      const testing_support::ImdSector& a = track.sectors[i];
      const testing_support::ImdSector& b = copied->sectors[i];
      if (a.cylinder != b.cylinder || a.head != b.head || a.sector != b.sector ||
          a.size_code != b.size_code || a.data != b.data) {
        return where + " differs at position " + std::to_string(i);
      }
    }
  }
  return "";
}

// Bytes 0 to 7 of the header of an image read from a disk of that size.
Bytes HeaderStart(uint16_t sectors) {
  switch (sectors) {
    case 720:
      return {0x96, 0x02, 0xE8, 0x2C, 0x00, 0x01, 0x00, 0x00};
    case 1440:
      return {0x96, 0x02, 0xE8, 0x59, 0x00, 0x01, 0x00, 0x00};
    case 2880:
      return {0x96, 0x02, 0xE8, 0xB3, 0x00, 0x01, 0x00, 0x00};
    default:
      return {0x96, 0x02, 0xE8, 0x67, 0x00, 0x01, 0x01, 0x00};
  }
}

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
  if (std::system("command -v dskdump >/dev/null 2>&1") == 0) {
    EXPECT_EQ(LibdskDisagrees(disk_, folder_ / "libdsk.imd"), "");
    std::filesystem::remove(folder_ / "libdsk.imd");
  } else {
    ADD_FAILURE() << "dskdump (libdsk-utils) is not installed: scripts/setup-packages installs it";
  }

  const Outcome read = Run({"-r", option, "BACK.ATR"}, "", drive);
  EXPECT_EQ(read.output, kBanner + SelectedType(type) + "Reading: \"BACK.ATR\"\r\n" +
                             Counter(type.Tracks(), type.Tracks()) +
                             "\r\n\r\nsuccessfully created image!\r\n");
  EXPECT_EQ(read.exit_status, 0);
  const Bytes back = ReadBytes(folder_ / "BACK.ATR");
  ASSERT_EQ(back.size(), 16u + 256u * type.Sectors() - 384u);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), HeaderStart(type.Sectors()));
  EXPECT_EQ(Bytes(back.begin() + 8, back.begin() + 16), Bytes(8, 0));
  EXPECT_TRUE(back == image) << "the image read differs";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"BACK.ATR", "GAME.ATR", "drive-a.imd"}));
}

INSTANTIATE_TEST_SUITE_P(AllNine, DriveTypeRoundTrip, testing::ValuesIn(kDriveTypes),
                         [](const testing::TestParamInfo<DriveType>& info) {
                           return "Type" + std::to_string(info.param.number);
                         });

}  // namespace
}  // namespace e2e
