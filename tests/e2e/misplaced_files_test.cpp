// Files given in the wrong place, or cut short, as a newcomer meets them:
// standard error says what the file is and where it goes, beside the
// program's own line, and a drive that no Retry can give a disk is named
// before the run starts.
#include <algorithm>
#include <filesystem>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const DriveType& kType0 = kDriveTypes[0];
const std::string kInvalidMedia = "0C, unsupported track or invalid media";

// The read run of type 0 that meets an unusable disk at its first sector and
// is answered Abort.
std::string AbortedRead() {
  return kBanner + SelectedType(kType0) + "Reading: \"COPY.ATR\"\r\n  0%" +
         SectorErrorPrompt("reading", kInvalidMedia.c_str(), 'A', {0, 0, 1}, 1, 'A') +
         "\r\nerror reading track - aborting!\r\n";
}

Bytes AtrHeader(uint32_t paragraphs) {
  return Bytes{0x96, 0x02, static_cast<uint8_t>(paragraphs), static_cast<uint8_t>(paragraphs >> 8),
               0x00, 0x01, static_cast<uint8_t>(paragraphs >> 16), static_cast<uint8_t>(paragraphs >> 24),
               0, 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(FloptraxTest, AnImageDiskFileGivenAsTheImageIsNamedAsADisk) {
  InsertWrittenDisk();
  fs::copy_file(disk_, folder_ / "good.imd");
  const Outcome outcome = Run({"good.imd"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "\"good.imd\" is not a valid ATR-file!\r\n");
  EXPECT_EQ(outcome.errors,
            "floptrax: good.imd is an ImageDisk file, a disk rather than an image: name it in FLOPTRAX_DISK_A "
            "or FLOPTRAX_DISK_B, the disk of the drive, and an ATR image on the command line "
            "(FLOPTRAX_DISK_A=good.imd floptrax -r COPY.ATR reads it into COPY.ATR)\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

// The reason beside "invalid size entry": the size the header gives, what
// is wrong with it, and the file's own length to compare.
TEST_F(FloptraxTest, AnInvalidSizeEntryIsExplained) {
  const struct {
    const char* what;
    Bytes file;
    std::string reason;
  } cases[] = {
      {"a 100000-byte file whose header counts its bytes", [] {
         Bytes file = AtrHeader((100000 - 16) / 16);
         file.resize(100000, 0x41);
         return file;
       }(),
       "the header of GAME.ATR gives a size of 99984 bytes, which no image of 256-byte sectors has: that is a "
       "multiple of 256, or 384 bytes less (three boot sectors of 128 bytes); the file holds 99984 bytes behind "
       "its header"},
      {"65536 sectors", AtrHeader(65536 * 16),
       "the header of GAME.ATR gives a size of 16777216 bytes, 65536 sectors, more than the 65535 an ATR image "
       "can hold; the file holds 0 bytes behind its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(folder_ / "GAME.ATR", c.file);
    const Outcome outcome = Run({"GAME.ATR"});
    EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "invalid size entry in ATR-file \"GAME.ATR\"\r\n");
    EXPECT_EQ(outcome.errors, "floptrax: " + c.reason + "\n");
    EXPECT_EQ(outcome.exit_status, 1);
  }
}

TEST_F(FloptraxTest, AnAtrImageGivenAsTheDiskIsNamedAsAnImage) {
  WriteBytes(folder_ / "G.ATR", MakeImage(720, true));
  const Bytes before = ReadBytes(folder_ / "G.ATR");
  const Outcome outcome = Run({"-r", "COPY.ATR"}, "A", {{"FLOPTRAX_DISK_A", "G.ATR"}});
  EXPECT_EQ(outcome.output, AbortedRead());
  const std::string disk = (folder_ / "G.ATR").string();
  EXPECT_EQ(outcome.errors,
            "floptrax: " + disk +
                " is not a readable ImageDisk file (the file does not begin with \"IMD \", as every ImageDisk file "
                "does); it is left as it is and every disk operation on it fails\n"
                "floptrax: " +
                disk + " is an ATR image, which is given on the command line (floptrax " + disk +
                " writes it onto the disk); FLOPTRAX_DISK_A names the disk: an ImageDisk (.imd) file or a "
                "floppy drive\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(folder_ / "G.ATR") == before) << "the image changed";
}

// A disk of equal-byte sectors has track records of one size: a mode,
// cylinder, head, count and size code, the 18 sector numbers, and each
// sector as its kind and its one byte.
TEST_F(FloptraxTest, ACutImageDiskFileNamesTheTracksItStillHolds) {
  Bytes image = AtrHeader((720 * 256 - 384) / 16);
  image.resize(16 + 720 * 256 - 384, 0);
  WriteBytes(folder_ / "ZERO.ATR", image);
  ASSERT_EQ(Run({"ZERO.ATR"}).exit_status, 0);
  const Bytes whole = ReadBytes(disk_);
  const std::size_t tracks_at = static_cast<std::size_t>(std::find(whole.begin(), whole.end(), 0x1A) - whole.begin()) + 1;
  constexpr std::size_t kRecord = 5 + 18 + 18 * 2;
  ASSERT_EQ(whole.size(), tracks_at + 40 * kRecord) << "not the records of 40 compressed tracks";

  const struct {
    std::size_t length;
    std::string fault;  // in the refusal
    std::string held;
  } cases[] = {
      // In the data of the 4th sector of cylinder 12: three sectors, then its kind.
      {tracks_at + 12 * kRecord + 23 + 7,
       "the track record at byte " + std::to_string(tracks_at + 12 * kRecord) +
           " is cut short in the data of its sector 4 of 18",
       "whole records of 12 tracks: cylinders 0 to 11 of head 0"},
      {tracks_at + 1 * kRecord + 2,
       "the track record at byte " + std::to_string(tracks_at + kRecord) + " is cut short in its header",
       "whole records of 1 track: cylinder 0 of head 0"},
      {tracks_at + 3, "the track record at byte " + std::to_string(tracks_at) + " is cut short in its header",
       "no whole track record"},
  };
  const std::string disk = fs::canonical(disk_).string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length));
    WriteBytes(disk_, cut);
    const Outcome outcome = Run({"-r", "COPY.ATR"}, "A");
    EXPECT_EQ(outcome.output, AbortedRead());
    EXPECT_EQ(outcome.errors, "floptrax: " + disk + " is not a readable ImageDisk file (" + c.fault +
                                  ": the file ends at byte " + std::to_string(c.length) +
                                  "); it is left as it is and every disk operation on it fails\n"
                                  "floptrax: " +
                                  disk +
                                  " ends part way through a track record, so the rest of the disk is not in it; "
                                  "before the cut it holds " +
                                  c.held + "; get a whole copy of it\n");
    EXPECT_TRUE(ReadBytes(disk_) == cut) << "the disk file changed";
  }
}

// A floppy drive's node that is missing: the word on the floppy driver comes
// before the run, since no Retry can make the node; a name beyond the
// driver's eight drives gets none. Standard error goes with standard output,
// so that the order shows.
TEST_F(FloptraxTest, AMissingFloppyNodeNamesTheFloppyDriverBeforeTheRun) {
  for (const char* node : {"/dev/fd1", "/dev/fd9"}) {
    if (fs::exists(fs::symlink_status(node))) GTEST_SKIP() << node << " exists on this machine";
  }
  const std::string driver = " is made by the kernel's floppy driver for a drive it finds on the PC's floppy "
                             "controller; load the driver with \"sudo modprobe floppy\", and if it is loaded, "
                             "\"dmesg\" shows the drives it found\n";
  const struct {
    const char* setting;
    std::string before_run;
  } cases[] = {
      {"/dev/fd1", "floptrax: drive B: has no disk: /dev/fd1" + driver},
      {"/dev/fd9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Launch launch = UserLaunch({"-b", "-f2", "-r", "COPY.ATR"}, "A", {{"FLOPTRAX_DISK_B", c.setting}});
    launch.errors_to_output = true;
    const Outcome outcome = RunFloptrax(launch);
    EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[2]) + c.before_run +
                                  "Reading: \"COPY.ATR\"\r\n  0%\r\nfloptrax: " + c.setting +
                                  " does not exist: there is no such floppy drive\n"
                                  "\r\nError reading sector (status=80, timeout)\r\non drive B sector 1/track "
                                  "0/head 0 (Atari sector 1)\r\n(A)bort (R)etry (I)gnore? A\r\n"
                                  "\r\nerror reading track - aborting!\r\n");
    EXPECT_EQ(outcome.exit_status, 1);
  }
}

}  // namespace
}  // namespace e2e
