// The read run's ends: the image takes its name only when the whole disk is
// in it, so an abort, a full disk, a break or a kill leaves an earlier file
// of that name as it was and no partial image; links and pipes as targets;
// every failure with the image file says why on standard error.
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
  EXPECT_EQ(outcome.errors, "floptrax: cannot write the image BACK.ATR: File too large\n");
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

// A read over an image the user may have meant to write says that the
// earlier file is gone; a read into a new name says nothing.
TEST_F(FloptraxTest, AReadThatReplacesAnEarlierFileSaysSo) {
  InsertWrittenDisk();
  WriteBytes(folder_ / "GAME.ATR", kEarlier);
  const Outcome replaced = Run({"GAME.ATR", "-r"});
  EXPECT_TRUE(replaced.output.ends_with("successfully created image!\r\n")) << replaced.output;
  EXPECT_EQ(replaced.errors, "floptrax: the earlier GAME.ATR was replaced by the image of the disk; -r reads a "
                             "disk into the file, and without -r the file is written to the disk\n");
  EXPECT_TRUE(ReadBytes(folder_ / "GAME.ATR") == MakeImage(720, true));
  const Outcome made = Run({"-r", "NEW.ATR"});
  EXPECT_TRUE(made.output.ends_with("successfully created image!\r\n")) << made.output;
  EXPECT_EQ(made.errors, "");
}

TEST_F(FloptraxTest, ReadingIntoAFolderNameIsRefusedAtOnce) {
  InsertWrittenDisk();
  std::filesystem::create_directory(folder_ / "images");
  const Outcome outcome = Run({"-r", "images"});
  EXPECT_EQ(outcome.output,
            kBanner + SelectedType(kDriveTypes[0]) + "error creating file \"images\"\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: images is a folder\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "images"));
}

TEST_F(FloptraxTest, ReadingIntoAPipeWritesInPlace) {
  InsertWrittenDisk();
  const std::filesystem::path pipe = folder_ / "pipe.atr";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The test holds the pipe open for writing as well until the run has
  // ended: the reader then never waits for a writer that does not come, and
  // sees the end only after the run, whatever the run did.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int held_open = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held_open, 0);
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  Bytes received;
  std::thread collect([&] {
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(reader, chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + got);
  });
  const Outcome outcome = Run({"-r", "pipe.atr"});
  ::close(held_open);
  collect.join();
  ::close(reader);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_TRUE(received == MakeImage(720, true));
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"drive-a.imd", "pipe.atr"}));
}

// The folders a killed run is tried in: the tests' own, and tmpfs.
struct ImageFolder {
  const char* what;
  std::filesystem::path base;
  bool tmpfs;
};

void PrintTo(const ImageFolder& c, std::ostream* os) { *os << c.base; }

// The files of process `pid` open in `folder` other than `except`.
std::vector<std::string> OpenFilesIn(pid_t pid, const std::filesystem::path& folder,
                                     const std::filesystem::path& except) {
  std::vector<std::string> files;
  const std::string prefix = folder.string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string file = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && file.starts_with(prefix) && file != except.string()) files.push_back(file);
  }
  return files;
}

class KilledReadRun : public FloptraxTest, public testing::WithParamInterface<ImageFolder> {};

// kill -9 while the image is being written, held in its output once the
// image file is open: nothing is left beside the earlier file.
TEST_P(KilledReadRun, LeavesNoFileBesideTheEarlierOne) {
  struct statfs system {};
  if (::statfs(GetParam().base.c_str(), &system) != 0 ||
      (GetParam().tmpfs && system.f_type != TMPFS_MAGIC)) {
    GTEST_SKIP() << "no tmpfs at " << GetParam().base;
  }
  InsertWrittenDisk();
  const testing_support::TempDirectory images(GetParam().base);
  const std::filesystem::path image = images / "BACK.ATR";
  WriteBytes(image, kEarlier);
  Launch launch = UserLaunch({"-r", image.string()});
  launch.output_room = (kBanner + SelectedType(kDriveTypes[0]) + "Reading: " + Quoted(image.string()) +
                        "\r\n  0%").size();
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitUntilOutputIsHeld());
  const std::vector<std::string> being_written = OpenFilesIn(process.pid(), images.path(), image);
  process.Signal(SIGKILL);
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.exit_status, -1);
  EXPECT_EQ(being_written.size(), 1u) << "the new image was not open when the run was killed";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(images.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"BACK.ATR"});
  EXPECT_TRUE(ReadBytes(image) == kEarlier);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, KilledReadRun,
                         testing::Values(ImageFolder{"TheTestsFolder", std::filesystem::temp_directory_path(), false},
                                         ImageFolder{"Tmpfs", "/dev/shm", true}),
                         [](const auto& info) { return std::string(info.param.what); });

struct ReasonCase {
  const char* what;
  // The image's name, made ready in the test's folder; nothing, with `skip`,
  // where this machine cannot.
  std::function<std::optional<std::string>(const std::filesystem::path& folder, std::string& skip)> make;
  bool reading;  // the reading began: `output` is how its output ends
  std::string output;  // after the selected type
  std::string errors;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

class ReadRunReasons : public FloptraxTest, public testing::WithParamInterface<ReasonCase> {
 protected:
  ~ReadRunReasons() override {
    if (mounted_) ::umount2((folder_ / "full").c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

// "error creating file" and "error writing ATR-file!" stay as they are;
// standard error says why.
TEST_P(ReadRunReasons, AreOnStandardError) {
  const ReasonCase& c = GetParam();
  InsertWrittenDisk();
  std::string skip;
  const std::optional<std::string> name = c.make(folder_.path(), skip);
  if (!name) GTEST_SKIP() << skip;
  mounted_ = *name == "full/BACK.ATR";
  const Outcome outcome = Run({"-r", *name});
  const std::string start = kBanner + SelectedType(kDriveTypes[0]);
  if (c.reading) {
    EXPECT_TRUE(outcome.output.starts_with(start + "Reading: " + Quoted(*name) + "\r\n  0%"))
        << outcome.output;
    EXPECT_TRUE(outcome.output.ends_with(c.output)) << outcome.output;
  } else {
    EXPECT_EQ(outcome.output, start + c.output);
  }
  EXPECT_EQ(outcome.errors, c.errors);
  EXPECT_EQ(outcome.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadRunReasons,
    testing::Values(
        ReasonCase{"a folder that does not exist",
                   [](const std::filesystem::path&, std::string&) -> std::optional<std::string> {
                     return "missing/BACK.ATR";
                   },
                   false, "error creating file \"missing/BACK.ATR\"\r\n",
                   "floptrax: the folder missing does not exist\n"},
        ReasonCase{"a full file system",
                   [](const std::filesystem::path& folder, std::string& skip) -> std::optional<std::string> {
                     // A small file system of the test's own, in a mount
                     // namespace of its own.
                     std::filesystem::create_directory(folder / "full");
                     if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                         ::mount("tmpfs", (folder / "full").c_str(), "tmpfs", 0, "size=64k") != 0) {
                       skip = "a small file system needs root and a mount namespace of its own";
                       return std::nullopt;
                     }
                     return "full/BACK.ATR";
                   },
                   true, "\r\nerror writing ATR-file!\r\n",
                   "floptrax: cannot write the image full/BACK.ATR: No space left on device\n"},
        ReasonCase{"a device that is full",
                   [](const std::filesystem::path&, std::string&) -> std::optional<std::string> {
                     return "/dev/full";
                   },
                   // The header does not fit: before the reading.
                   false, "\r\nerror writing ATR-file!\r\n",
                   "floptrax: cannot write the image /dev/full: No space left on device\n"},
        ReasonCase{"a symbolic link of another user in a shared folder",
                   [](const std::filesystem::path& folder, std::string& skip) -> std::optional<std::string> {
                     std::ifstream setting("/proc/sys/fs/protected_symlinks");
                     int enabled = 0;
                     if (!(setting >> enabled) || enabled == 0 || ::geteuid() != 0) {
                       skip = "needs fs.protected_symlinks on, and root to make another user's link";
                       return std::nullopt;
                     }
                     std::filesystem::create_directory(folder / "shared");
                     ::chmod((folder / "shared").c_str(), 01777);
                     std::filesystem::create_symlink(folder / "target.atr", folder / "shared" / "BACK.ATR");
                     if (::lchown((folder / "shared" / "BACK.ATR").c_str(), 65534, 65534) != 0) {
                       skip = "cannot give the link to another user";
                       return std::nullopt;
                     }
                     return "shared/BACK.ATR";
                   },
                   false, "error creating file \"shared/BACK.ATR\"\r\n",
                   "floptrax: shared/BACK.ATR is a symbolic link of another user in the shared folder "
                   "shared, which the system does not follow\n"}),
    [](const auto& info) {
      std::string name;
      for (const char* letter = info.param.what; *letter != '\0'; ++letter) {
        if (std::isalnum(static_cast<unsigned char>(*letter))) name += *letter;
      }
      return name;
    });

}  // namespace
}  // namespace e2e
