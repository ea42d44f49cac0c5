// A read run of a damaged disk let through with Ignore: a sector with a CRC
// error gives the data it was read with, a sector of which nothing was read
// zeros, never another sector's bytes.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e/floptrax_test.h"
#include "support/atari_file_system.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace ts = testing_support;

const std::vector<ts::AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 9000}, {"HISCORE.DAT", 600}};

enum class Damage { CrcError, NoData, NoId };

struct DamagedSector {
  uint16_t atari_sector;
  Damage damage;
};

// The disk file as the write run left it, with the sectors damaged: a data
// error flag on data that differs from what was written, a sector ID without
// data, or no ID at all.
void DamageDisk(const std::filesystem::path& disk_file, const DriveType& type,
                const std::vector<DamagedSector>& damaged) {
  std::optional<ts::ImdImage> disk = ts::ReadImdFile(disk_file);
  ASSERT_TRUE(disk);
  for (const DamagedSector& bad : damaged) {
    const DiskAddress address = AddressOf(type, bad.atari_sector);
    bool found = false;
    for (ts::ImdTrack& track : disk->tracks) {
      if (track.cylinder != address.cylinder || track.head != address.head) continue;
      const auto sector = std::find_if(track.sectors.begin(), track.sectors.end(),
                                       [&](const ts::ImdSector& s) { return s.sector == address.sector; });
      ASSERT_NE(sector, track.sectors.end());
      found = true;
      switch (bad.damage) {
        case Damage::CrcError:
          sector->record_type = 5;
          sector->data[10] = static_cast<uint8_t>(~sector->data[10]);
          break;
        case Damage::NoData:
          sector->record_type = 0;
          sector->data.clear();
          break;
        case Damage::NoId:
          track.sectors.erase(sector);
          break;
      }
    }
    ASSERT_TRUE(found) << "Atari sector " << bad.atari_sector;
  }
  ts::WriteImdFile(disk_file, *disk);
}

// What the image holds for a damaged sector: the data as read, or zeros.
ts::AtariSectors AsRead(ts::AtariSectors sectors, const std::vector<DamagedSector>& damaged) {
  for (const DamagedSector& bad : damaged) {
    ts::AtariSector& sector = sectors[bad.atari_sector - 1u];
    if (bad.damage == Damage::CrcError) {
      sector[10] = static_cast<uint8_t>(~sector[10]);
    } else {
      sector.fill(0);
    }
  }
  return sectors;
}

class DamagedDisk : public FloptraxTest {
 protected:
  // Writes a DOS 2 disk of type 0, damages it and reads it back with
  // Ignore at every error.
  Outcome WriteDamageAndRead(const std::vector<DamagedSector>& damaged, std::vector<std::string> arguments = {}) {
    built_ = ts::Dos2Disk(720, kFiles, 4);
    WriteBytes(folder_ / "GAME.ATR", AtrImageOf(built_.sectors));
    EXPECT_EQ(Run({"-n", "-f0", "GAME.ATR"}).exit_status, 0);
    DamageDisk(disk_, kDriveTypes[0], damaged);
    arguments.insert(arguments.begin(), {"-r", "-f0"});
    arguments.push_back("BACK.ATR");
    return Run(arguments, std::string(damaged.size(), 'I'));
  }

  ts::BuiltDisk built_;
};

TEST_F(DamagedDisk, IgnoredSectorsHoldTheirDataAsReadOrZeros) {
  // A slot of the track buffer keeps the track before's sector unless the
  // read fills it.
  const std::vector<DamagedSector> damaged{
      {73, Damage::NoId}, {100, Damage::CrcError}, {200, Damage::NoData}, {91, Damage::CrcError}};
  const Outcome outcome = WriteDamageAndRead(damaged);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == AtrImageOf(AsRead(built_.sectors, damaged)));
}

}  // namespace
}  // namespace e2e
