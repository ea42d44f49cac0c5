// Files the kernel would not let a run replace, found out before the run
// begins: the read run's image gets "error creating file" before the disk is
// read, and a disk file is write-protected from the start (status 03h), each
// with the reason on standard error. Also the folders a disk gets, which are
// the user's alone whatever the umask.
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

#include "e2e/floptrax_test.h"
#include "support/file_flags.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const Bytes kEarlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

struct Cause {
  const char* what;
  // Keeps FILE in the folder `place` (which holds it) from being replaced;
  // FALSE, with `skip`, where this machine cannot.
  std::function<bool(const fs::path& place, const std::string& file, testing_support::FileFlags&,
                     std::string& skip)>
      make;
  std::optional<uid_t> user;  // the run's user
  std::string reason;  // <file>: the file's name as the run has it, <place>: its folder's
};

void PrintTo(const Cause& c, std::ostream* os) { *os << c.what; }

const Cause kCauses[] = {
    {"an immutable file",
     [](const fs::path& place, const std::string& file, testing_support::FileFlags& flags,
        std::string& skip) { return flags.Set(place / file, FS_IMMUTABLE_FL, skip); },
     std::nullopt, "<file> is immutable"},
    {"an append-only file",
     [](const fs::path& place, const std::string& file, testing_support::FileFlags& flags,
        std::string& skip) { return flags.Set(place / file, FS_APPEND_FL, skip); },
     std::nullopt, "<file> is append-only"},
    {"an immutable folder",
     [](const fs::path& place, const std::string&, testing_support::FileFlags& flags,
        std::string& skip) { return flags.Set(place, FS_IMMUTABLE_FL, skip); },
     std::nullopt, "the folder <place> is immutable"},
    {"an append-only folder",
     [](const fs::path& place, const std::string&, testing_support::FileFlags& flags,
        std::string& skip) { return flags.Set(place, FS_APPEND_FL, skip); },
     std::nullopt, "the folder <place> is append-only"},
    {"another user's file in a sticky folder",
     [](const fs::path& place, const std::string& file, testing_support::FileFlags&,
        std::string& skip) {
       if (::geteuid() != 0) {
         skip = "needs root, to run as another user";
         return false;
       }
       // Everyone may write both: only the sticky folder's rule refuses.
       return ::chmod(place.c_str(), 01777) == 0 && ::chmod((place / file).c_str(), 0666) == 0;
     },
     kNobody, "<file> belongs to another user, and in the sticky folder <place> only its owner may "
              "replace it"},
};

std::string Filled(std::string text, const std::string& file, const std::string& place) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<file>", file},
                                     std::pair<std::string, std::string>{"<place>", place}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

std::string Bare(const char* what) {
  std::string name;
  for (; *what != '\0'; ++what) {
    if (std::isalnum(static_cast<unsigned char>(*what))) name += *what;
  }
  return name;
}

class Unreplaceable : public FloptraxTest, public testing::WithParamInterface<Cause> {
 protected:
  // The folder `place` beside the disk, in a folder every user may enter.
  void SetUp() override {
    fs::create_directory(place_);
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
  Launch As(Launch launch) const {
    launch.user = GetParam().user;
    return launch;
  }
  const fs::path place_ = folder_ / "place";
  testing_support::FileFlags flags_;
};

TEST_P(Unreplaceable, AnImageIsRefusedBeforeTheDiskIsRead) {
  const Cause& c = GetParam();
  InsertWrittenDisk();
  WriteBytes(place_ / "BACK.ATR", kEarlier);
  std::string skip;
  if (!c.make(place_, "BACK.ATR", flags_, skip)) GTEST_SKIP() << skip;
  const Outcome outcome = RunFloptrax(As(UserLaunch({"-r", "place/BACK.ATR"})));
  EXPECT_EQ(outcome.output,
            kBanner + SelectedType(kDriveTypes[0]) + "error creating file \"place/BACK.ATR\"\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: " + Filled(c.reason, "place/BACK.ATR", "place") + "\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(place_ / "BACK.ATR") == kEarlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(place_), fs::directory_iterator()), 1);
}

TEST_P(Unreplaceable, ADiskIsWriteProtectedFromTheStart) {
  const Cause& c = GetParam();
  InsertWrittenDisk();
  const fs::path disk = place_ / "drive-a.imd";
  fs::rename(disk_, disk);
  const Bytes before = ReadBytes(disk);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, false));
  std::string skip;
  if (!c.make(place_, "drive-a.imd", flags_, skip)) GTEST_SKIP() << skip;
  const Outcome outcome =
      RunFloptrax(As(UserLaunch({"GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}})));
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kDriveTypes[0]) +
                                "Writing with verify: \"GAME.ATR\"\r\n  0%"
                                "\r\nError formatting track (status=03, disk write-protected)\r\n"
                                "on drive A track 0/head 0\r\n(A)bort (R)etry (I)gnore? A\r\n"
                                "\r\nerror formatting track - aborting!\r\n");
  const std::string reason = Filled(c.reason, disk.string(), place_.string());
  EXPECT_NE(outcome.errors.find("floptrax: " + reason + ", so the changes to " + disk.string() +
                                " could not be saved: the disk is write-protected\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(disk) == before) << "the disk changed";
}

INSTANTIATE_TEST_SUITE_P(Causes, Unreplaceable, testing::ValuesIn(kCauses),
                         [](const auto& info) { return Bare(info.param.what); });

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Under a umask that takes the owner's right to write, the folders made for
// a disk and the disk file are still the user's to use, and no one else's.
TEST_F(FloptraxTest, ADisksNewFoldersArePrivateAndUsableWhateverTheUmask) {
  const fs::path disk = folder_ / "data" / "floptrax" / "drive-a.imd";
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const mode_t mask = ::umask(0277);
  const Outcome made = Run({"GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}});
  ::umask(mask);
  EXPECT_TRUE(made.output.ends_with("successfully wrote disk!\r\n")) << made.output;
  EXPECT_EQ(made.errors, "floptrax: made the disk file ~/data/floptrax/drive-a.imd (drive A:)\n");
  EXPECT_EQ(ModeOf(folder_ / "data"), 0700u);
  EXPECT_EQ(ModeOf(folder_ / "data" / "floptrax"), 0700u);
  EXPECT_EQ(ModeOf(disk), 0600u);
  // A later run may change it: it is not write-protected.
  WriteBytes(folder_ / "OTHER.ATR", MakeImage(720, false));
  const Outcome again = Run({"-n", "OTHER.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}});
  EXPECT_TRUE(again.output.ends_with("successfully wrote disk!\r\n")) << again.output;
  EXPECT_EQ(again.errors, "");
}

}  // namespace
}  // namespace e2e
