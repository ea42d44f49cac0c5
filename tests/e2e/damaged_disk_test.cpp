// A read run of a damaged disk let through with Ignore: a sector with a CRC
// error gives the data it was read with, a sector of which nothing was read
// zeros, never another sector's bytes; the line after the run and the
// report name them and the files on them, and the report gives the image's
// checksums as the common tools compute them.
#include <stdio.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/floptrax_test.h"
#include "support/atari_file_system.h"
#include "support/imd_file.h"

namespace e2e {
namespace {

namespace ts = testing_support;

// Even at 256 bytes a sector these sizes need at least 18, 36 and 3 sectors, enough for the sector
// indexes 6, 8 and 1 picked below.
const std::vector<ts::AtariFile> kFiles{{"DOS.SYS", 4500}, {"GAME.COM", 9000}, {"HISCORE.DAT", 600}};

// Each kind ends in its own last status in the report: 10h for CrcError, 02h for NoData, 04h for
// NoId. Only CrcError leaves data for the image to hold.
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
  // All damage is done in memory and written back at the end, so a failed assertion leaves the
  // disk file as it was. It ends only this function; the caller goes on.
  std::optional<ts::ImdImage> disk = ts::ReadImdFile(disk_file);
  ASSERT_TRUE(disk);
  for (const DamagedSector& bad : damaged) {
    const DiskAddress address = AddressOf(type, bad.atari_sector);
    bool found = false;
    for (ts::ImdTrack& track : disk->tracks) {
      if (track.cylinder != address.cylinder || track.head != address.head) continue;
      // Sectors are stored in their order around the track, so the one wanted is searched for by
      // its number and not taken by position.
      const auto sector = std::find_if(track.sectors.begin(), track.sectors.end(),
                                       [&](const ts::ImdSector& s) { return s.sector == address.sector; });
      ASSERT_NE(sector, track.sectors.end());
      found = true;
      switch (bad.damage) {
        case Damage::CrcError:
          sector->record_type = 5;
          // The changed byte shows whether the image holds the data as read or as first written.
          // Flipping every bit has the same effect on the image whether or not the disk stores its
          // bytes inverted. AsRead must change the same byte.
          sector->data[10] = static_cast<uint8_t>(~sector->data[10]);
          break;
        case Damage::NoData:
          sector->record_type = 0;
          sector->data.clear();
          break;
        case Damage::NoId:
          // The iterator is invalid after this; nothing uses it before the loop moves to the next
          // track.
          track.sectors.erase(sector);
          break;
      }
    }
    // Without this check, a track absent from the disk file would leave the sector undamaged and
    // the test would expect errors that cannot come.
    ASSERT_TRUE(found) << "Atari sector " << bad.atari_sector;
  }
  ts::WriteImdFile(disk_file, *disk);
}

// What the image holds for a damaged sector: the data as read, or zeros.
ts::AtariSectors AsRead(ts::AtariSectors sectors, const std::vector<DamagedSector>& damaged) {
  // The sectors came in by value, so the caller keeps the undamaged ones. Atari sector numbers
  // start at 1, the vector at 0.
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

// Keeps the disk as built, so that each test can derive the expected image from it, through AsRead
// if sectors were damaged. WriteDamageAndRead has to run first: it fills built_ and leaves
// GAME.ATR, BACK.ATR and the disk file behind for later checks.
class DamagedDisk : public FloptraxTest {
 protected:
  // Writes a DOS 2 disk of type 0, damages it and reads it back with
  // Ignore at every error.
  Outcome WriteDamageAndRead(const std::vector<DamagedSector>& damaged, std::vector<std::string> arguments = {}) {
    built_ = ts::Dos2Disk(720, kFiles, 4);
    WriteBytes(folder_ / "GAME.ATR", AtrImageOf(built_.sectors));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Run({"-n", "-f0", "GAME.ATR"}).exit_status, 0);
    DamageDisk(disk_, kDriveTypes[0], damaged);
    // The caller's options end up between the fixed ones and the file name, as in -r -f0
    // --report=READ.JSON BACK.ATR.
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
  // Sector 73 is the first of its track, so a slot left unfilled would still hold sector 55, the
  // first of the track before. Likewise 200 would show sector 182.
  const Outcome outcome = WriteDamageAndRead(damaged);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == AtrImageOf(AsRead(built_.sectors, damaged)));
}

// The first word a command prints, as sha256sum prints the checksum.
std::string FirstWordOf(const std::string& command) {
  // An empty result, from a pipe that fails or a tool that is not installed, matches no checksum,
  // so the test fails instead of passing unchecked.
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  for (int c = fgetc(pipe); c != EOF; c = fgetc(pipe)) output += static_cast<char>(c);
  pclose(pipe);
  return output.substr(0, output.find_first_of(" \t\n"));
}

// Tracks count from 0, with the 18 sectors a track of type 0: sector 200 is on track 11.
std::string Track(uint16_t atari_sector) { return std::to_string((atari_sector - 1) / 18); }

TEST_F(DamagedDisk, AreNamedWithTheFilesOnThemAndTheImageChecksums) {
  // Built ahead of the run because the damage list needs the files' sector numbers. The arguments
  // must stay the same as in WriteDamageAndRead, or the damage would miss these files.
  const ts::BuiltDisk layout = ts::Dos2Disk(720, kFiles, 4);
  const uint16_t in_dos = layout.file_sectors[0][6];
  const uint16_t in_game = layout.file_sectors[1][8];
  const uint16_t in_hiscore = layout.file_sectors[2][1];
  // The list is not in disk order, yet the messages and the report must be. The expected texts
  // rely on in_dos, in_game, in_hiscore and 200 rising in that order, and on 200 belonging to no
  // file: four bad sectors, but three files.
  const std::vector<DamagedSector> damaged{
      {in_game, Damage::CrcError}, {in_hiscore, Damage::NoId}, {200, Damage::NoData}, {in_dos, Damage::CrcError}};
  const Outcome outcome = WriteDamageAndRead(damaged, {"--report=READ.JSON"});
  ASSERT_EQ(outcome.exit_status, 0) << outcome.output << outcome.errors;
  EXPECT_EQ(outcome.errors, "floptrax: read 720 sectors: 716 at once, 2 with a CRC error (Atari sectors " +
                                std::to_string(in_dos) + " and " + std::to_string(in_game) +
                                ", data as read), 2 missing (Atari sectors " + std::to_string(in_hiscore) +
                                " and 200, zeros); 3 files touch them (see --report)\n"
                                "floptrax: 4 disk errors were ignored (tracks " + Track(in_dos) + ", " +
                                Track(in_game) + ", " + Track(in_hiscore) + " and " + Track(200) +
                                "); the disk may hold bad sectors\n");

  const Bytes image = ReadBytes(folder_ / "BACK.ATR");
  const std::string report_text = [&] {
    const Bytes bytes = ReadBytes(folder_ / "READ.JSON");
    return std::string(bytes.begin(), bytes.end());
  }();
  // With exceptions turned off, text that is not JSON gives a discarded value, which the next line
  // reports together with the text.
  const nlohmann::json report = nlohmann::json::parse(report_text, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << report_text;
  // The tools get the full path, in single quotes so that the shell keeps it as one word; the
  // report gives the name as it was typed.
  const std::string file = (folder_ / "BACK.ATR").string();
  EXPECT_EQ(report["image"]["file"], "BACK.ATR");
  EXPECT_EQ(report["image"]["size"], image.size());
  EXPECT_EQ(report["image"]["crc32"], FirstWordOf("crc32 '" + file + "'"));
  EXPECT_EQ(report["image"]["md5"], FirstWordOf("md5sum '" + file + "'"));
  EXPECT_EQ(report["image"]["sha1"], FirstWordOf("sha1sum '" + file + "'"));
  EXPECT_EQ(report["image"]["sha256"], FirstWordOf("sha256sum '" + file + "'"));
  EXPECT_EQ(report["type"]["number"], 0);
  EXPECT_EQ(report["type"]["chosen_by"], "-f");
  EXPECT_EQ(report["disk"]["kind"], "ImageDisk file");

  // In the order read, track by track.
  struct Expected {
    uint16_t atari_sector;
    const char* outcome;
    const char* holds;
    const char* status;
  };
  std::vector<Expected> expected{{in_dos, "CRC error, ignored", "the data as read with the CRC error", "10h"},
                                 {in_game, "CRC error, ignored", "the data as read with the CRC error", "10h"},
                                 {in_hiscore, "not read, ignored", "zeros", "04h"},
                                 {200, "not read, ignored", "zeros", "02h"}};
  const nlohmann::json& sectors = report["sectors_not_read_at_once"];
  ASSERT_EQ(sectors.size(), expected.size()) << report_text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Names the Atari sector in each failure message of this round.
    SCOPED_TRACE(expected[i].atari_sector);
    const DiskAddress address = AddressOf(kDriveTypes[0], expected[i].atari_sector);
    EXPECT_EQ(sectors[i]["atari_sector"], expected[i].atari_sector);
    EXPECT_EQ(sectors[i]["track"], (expected[i].atari_sector - 1) / 18);
    EXPECT_EQ(sectors[i]["cylinder"], address.cylinder);
    EXPECT_EQ(sectors[i]["head"], address.head);
    EXPECT_EQ(sectors[i]["sector_id"], address.sector);
    EXPECT_EQ(sectors[i]["attempts"], 5);
    EXPECT_EQ(sectors[i]["last_status"], expected[i].status);
    EXPECT_EQ(sectors[i]["outcome"], expected[i].outcome);
    EXPECT_EQ(sectors[i]["image_holds"], expected[i].holds);
  }
  EXPECT_EQ(report["sectors"]["at_once"], 716);
  EXPECT_EQ(report["file_system"]["kind"], "DOS 2");
  EXPECT_EQ(report["file_system"]["state"], "not whole");
  // A braced pair that starts with a string becomes an object member, and {in_dos} an array of one
  // number, so each entry is an object with a name and a list of sectors.
  const nlohmann::json files = nlohmann::json::array(
      {{{"name", "DOS.SYS"}, {"damaged_sectors", {in_dos}}},
       {{"name", "GAME.COM"}, {"damaged_sectors", {in_game}}},
       {{"name", "HISCORE.DAT"}, {"damaged_sectors", {in_hiscore}}}});
  EXPECT_EQ(report["files_on_damaged_sectors"], files);
  EXPECT_EQ(report["notes"].size(), 2u);
}

TEST_F(DamagedDisk, ASectorOfNoFileIsSaidToBeOfNone) {
  // Sector 300 is on track 16, as 299 / 18 is 16. A single error also checks the singular wording
  // of both lines.
  const Outcome outcome = WriteDamageAndRead({{300, Damage::NoData}});
  EXPECT_EQ(outcome.errors,
            "floptrax: read 720 sectors: 719 at once, 1 missing (Atari sector 300, zeros); no file touches them\n"
            "floptrax: 1 disk error was ignored (track 16); the disk may hold bad sectors\n");
}

// Another name of the image, or the disk, is no place for the report.
TEST_F(DamagedDisk, AReportNeverReplacesTheImageOrTheDisk) {
  // The leading ./ makes the name differ as text from BACK.ATR, so comparing the two names alone
  // would not catch it. With no damage the run needs no keys.
  const Outcome through_folder = WriteDamageAndRead({}, {"--report=./BACK.ATR"});
  EXPECT_EQ(through_folder.exit_status, 1);
  EXPECT_EQ(through_folder.errors, "floptrax: the report ./BACK.ATR was not written: ./BACK.ATR is the image itself; "
                                   "it is not overwritten; the image BACK.ATR is whole\n");
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == AtrImageOf(built_.sectors));
  // Taken before the second run, which reads the disk the first one left and names that same file
  // for its report.
  const Bytes disk = ReadBytes(disk_);
  const Outcome onto_disk = Run({"-r", "-f0", "--report=drive-a.imd", "COPY.ATR"});
  EXPECT_EQ(onto_disk.exit_status, 1);
  EXPECT_EQ(onto_disk.errors, "floptrax: the report drive-a.imd was not written: drive-a.imd is the disk in drive A:; "
                              "it is not overwritten; the image COPY.ATR is whole\n");
  EXPECT_TRUE(ReadBytes(disk_) == disk);
}

TEST_F(DamagedDisk, AReportThatCannotBeWrittenFailsTheRunAndKeepsTheImage) {
  // Nothing creates the folder NOWHERE. The run fails with status 1 although its output still ends
  // with the success line, since the image itself was completed.
  const Outcome outcome = WriteDamageAndRead({}, {"--report=NOWHERE/READ.JSON"});
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == AtrImageOf(built_.sectors));
  EXPECT_EQ(outcome.errors, "floptrax: the report NOWHERE/READ.JSON was not written: the folder NOWHERE does not "
                            "exist; the image BACK.ATR is whole\n");
}

}  // namespace
}  // namespace e2e
