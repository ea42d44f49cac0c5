// The read run's ends: the image takes its name only when the whole disk is
// in it, so an abort, a full disk or a break leaves an earlier file of that
// name as it was and no partial image; links and pipes as targets.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2e/floptrax_test.h"

namespace e2e {
namespace {

const Bytes kEarlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

std::string ReadPrompt(const DiskAddress& address, uint16_t atari_sector, char key) {
  return SectorErrorPrompt("reading", "02, address mark not found", 'A', address, atari_sector, key);
}

TEST_F(FloptraxTest, ReadingABlankDiskAbortedKeepsTheEarlierFile) {
  WriteBytes(folder_ / "BACK.ATR", kEarlier);
  const Outcome outcome = Run({"-r", "BACK.ATR"}, "A");
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) + "Reading: \"BACK.ATR\"\r\n  0%" +
                                ReadPrompt({0, 0, 1}, 1, 'A') + "\r\nerror reading track - aborting!\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == kEarlier);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"BACK.ATR"});
}

TEST_F(FloptraxTest, ReadingPastTheFileSizeLimitLeavesNoFile) {
  // An all-zero disk, whose .imd is small enough to stay below the limit.
  WriteBytes(folder_ / "ZERO.ATR", AtrHeaderBytes(0));
  ASSERT_EQ(Run({"-n", "ZERO.ATR"}).exit_status, 0);
  Launch launch = UserLaunch({"-r", "BACK.ATR"});
  launch.file_size_limit = 100000;
  const Outcome outcome = RunFloptrax(launch);
  // The header and track 0 take 4240 bytes, each later track 4608: track 21
  // no longer fits.
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) + "Reading: \"BACK.ATR\"\r\n" +
                                Counter(40, 21) + "\r\nerror writing ATR-file!\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"ZERO.ATR", "drive-a.imd"}));
}

TEST_F(FloptraxTest, BreakAtTheReadPromptKeepsTheEarlierFile) {
  // A 180k disk read as a 360k one: side 1 is blank.
  InsertWrittenDisk();
  const Bytes disk_before = ReadBytes(disk_);
  WriteBytes(folder_ / "BACK.ATR", kEarlier);
  Launch launch = UserLaunch({"-r", "-f1", "BACK.ATR"});
  launch.close_input = false;
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitForOutput("(A)bort (R)etry (I)gnore? "));
  process.Signal(SIGINT);
  const Outcome outcome = process.Finish();
  const std::string prompt = ReadPrompt({0, 1, 1}, 721, ' ');
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[1]) + "Reading: \"BACK.ATR\"\r\n" +
                                Counter(80, 40) + prompt.substr(0, prompt.size() - 3));
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_NE(outcome.errors.find("break"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == kEarlier);
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"BACK.ATR", "drive-a.imd"}));
  EXPECT_TRUE(ReadBytes(disk_) == disk_before);
}

TEST_F(FloptraxTest, ReadingThroughASymbolicLinkReplacesTheFileItPointsTo) {
  InsertWrittenDisk();
  std::filesystem::create_directory(folder_ / "images");
  WriteBytes(folder_ / "images" / "real.atr", kEarlier);
  std::filesystem::create_symlink("images/real.atr", folder_ / "BACK.ATR");
  const Outcome outcome = Run({"-d", "-r", "BACK.ATR"});
  EXPECT_TRUE(outcome.output.ends_with(
      "Going to read a total of 40 tracks of 18 sectors on 1 sides.\r\n\r\n"
      "Reading: \"BACK.ATR\"\r\n" +
      Counter(40, 40) + "\r\n\r\nsuccessfully created image!\r\n"))
      << outcome.output;
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "BACK.ATR"));
  EXPECT_TRUE(ReadBytes(folder_ / "images" / "real.atr") == MakeImage(720, true));
  std::vector<std::string> images;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "images")) {
    images.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(images, std::vector<std::string>{"real.atr"});
}

// Modes that the umask of the run would change, so that only a mode taken
// from the earlier file gives them.
class ReadOverAnEarlierImage : public FloptraxTest, public testing::WithParamInterface<mode_t> {};

TEST_P(ReadOverAnEarlierImage, KeepsItsMode) {
  InsertWrittenDisk();
  WriteBytes(folder_ / "BACK.ATR", kEarlier);
  ASSERT_EQ(::chmod((folder_ / "BACK.ATR").c_str(), GetParam()), 0);
  const mode_t mask = ::umask(022);
  const Outcome outcome = Run({"-r", "BACK.ATR"});
  ::umask(mask);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == MakeImage(720, true));
  struct stat status {};
  ASSERT_EQ(::stat((folder_ / "BACK.ATR").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOverAnEarlierImage, testing::Values(0604, 0660),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0604 ? "Mode0604" : "Mode0660";
                         });

TEST_F(FloptraxTest, ReadingIntoAFolderNameIsRefusedAtOnce) {
  InsertWrittenDisk();
  std::filesystem::create_directory(folder_ / "images");
  const Outcome outcome = Run({"-r", "images"});
  EXPECT_EQ(outcome.output,
            kBanner + SelectedType(kDriveTypes[0]) + "error creating file \"images\"\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "images"));
}

TEST_F(FloptraxTest, ReadingIntoAPipeWritesInPlace) {
  InsertWrittenDisk();
  const std::filesystem::path pipe = folder_ / "pipe.atr";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] {
    const int end = ::open(pipe.c_str(), O_RDONLY);
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(end, chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + got);
    ::close(end);
  });
  const Outcome outcome = Run({"-r", "pipe.atr"});
  reader.join();
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(received == MakeImage(720, true));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"drive-a.imd", "pipe.atr"}));
}

}  // namespace
}  // namespace e2e
