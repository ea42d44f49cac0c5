/*
 * Runs the reader of the drive settings against an environment held in a map, so the variables of
 * the process that runs the tests have no say. A test fills or replaces the map, calls Read, which
 * looks the variables up there, and then checks either the settings returned or the text left in
 * problem_. The map outlives a call, so a test may change one variable and read again. The file
 * system is not replaced: relative disks resolve against the real current folder, and the tests of
 * links and folders depend on what is on the disk.
 */
#include "diskette/drive_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

class DriveSettingsTest : public testing::Test {
 protected:
  // Empties the problem first, so that a text found after a call comes from that call and not from
  // an earlier one in the same test.
  std::optional<diskette::DisketteSettings> Read() {
    problem_.clear();
    return diskette::ReadDisketteSettings(
        [this](const char* name) -> const char* {
          // An unset variable gives nullptr and an empty one gives "", and the reader tells them
          // apart: an unset disk means the default file, an empty one no disk. The pointer leads
          // into the map's own string, so the map must not change during the call.
          const auto found = environment_.find(name);
          return found == environment_.end() ? nullptr : found->second.c_str();
        },
        problem_);
  }

  // HOME is set from the start because the default disks need a folder to lie in. A test that
  // assigns the whole map loses this entry and has to give its own.
  std::map<std::string, std::string> environment_{{"HOME", "/home/user"}};
  std::string problem_;
};

TEST_F(DriveSettingsTest, DefaultsToA12MAndA144MDriveWithDisksInTheUsersDataFolder) {
  const auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_TRUE(settings->drives[0].present);
  EXPECT_EQ(settings->drives[0].drive_type, machine::kDrive1200k);
  EXPECT_EQ(settings->drives[1].drive_type, machine::kDrive1440k);
  EXPECT_EQ(settings->drives[0].disk, fs::path("/home/user/.local/share/floptrax/drive-a.imd"));
  EXPECT_EQ(settings->drives[1].disk, fs::path("/home/user/.local/share/floptrax/drive-b.imd"));
  EXPECT_FALSE(settings->drives[0].write_protected);
  EXPECT_FALSE(settings->drives[1].write_protected);
}

TEST_F(DriveSettingsTest, TakesTheDataFolderFromXdgWhenItIsAbsolute) {
  environment_["XDG_DATA_HOME"] = "/data";
  auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[1].disk, fs::path("/data/floptrax/drive-b.imd"));

  // A relative folder is passed over without a problem, and the default under HOME is used as if
  // the variable were not set.
  environment_["XDG_DATA_HOME"] = "relative";
  settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[1].disk, fs::path("/home/user/.local/share/floptrax/drive-b.imd"));
}

// Messages name a disk as the user would type it, and the default disk's
// folders are made only below the home folder (or the folder of an
// XDG_DATA_HOME outside it, which is made itself), never below a folder
// that is missing.
TEST_F(DriveSettingsTest, NamesTheDiskWithATildeAndBoundsWhereItsFoldersAreMade) {
  const struct {
    std::map<std::string, std::string> environment;
    std::string shown_a;
    // Empty for a disk the user named. For a default disk it is the home folder when the data
    // folder lies inside it, else the parent of the data folder: /srv for /srv/data, and / for /
    // itself.
    fs::path below;
  } cases[] = {
      {{{"HOME", "/home/user/"}}, "~/.local/share/floptrax/drive-a.imd", "/home/user"},
      {{{"HOME", "/home/user"}, {"XDG_DATA_HOME", "/home/user/data"}},
       "~/data/floptrax/drive-a.imd", "/home/user"},
      {{{"HOME", "/home/user"}, {"XDG_DATA_HOME", "/srv/data"}}, "/srv/data/floptrax/drive-a.imd",
       "/srv"},
      {{{"HOME", "/home/user"}, {"FLOPTRAX_DISK_A", "/home/user/disks/a.imd"}}, "~/disks/a.imd", ""},
      {{{"HOME", "/home/use"}, {"FLOPTRAX_DISK_A", "/home/user/a.imd"}}, "/home/user/a.imd", ""},
      {{{"XDG_DATA_HOME", "/srv/data"}}, "/srv/data/floptrax/drive-a.imd", "/srv"},
      {{{"XDG_DATA_HOME", "/"}}, "/floptrax/drive-a.imd", "/"},
  };
  for (const auto& c : cases) {
    // Replaces the fixture's HOME too, so the cases without HOME really have none. The case with
    // /home/use guards against comparing text alone: it is a prefix of /home/user but not a folder
    // above it, so no tilde is shown.
    environment_ = c.environment;
    const auto settings = Read();
    ASSERT_TRUE(settings) << problem_;
    SCOPED_TRACE(c.shown_a);
    EXPECT_EQ(settings->drives[0].shown_disk, c.shown_a);
    EXPECT_EQ(settings->drives[0].make_folders_below, c.below);
    EXPECT_EQ(machine::DriveLetter(settings->drives[0].number), 'A');
    EXPECT_EQ(machine::DriveLetter(settings->drives[1].number), 'B');
  }
}

struct DriveName {
  const char* value;
  bool present;
  // Not compared when present is false.
  uint8_t drive_type;
};

// GoogleTest finds this by its name and shows the value in a failure, where it would otherwise
// print the bytes of the struct.
void PrintTo(const DriveName& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class DriveNameTest : public DriveSettingsTest, public testing::WithParamInterface<DriveName> {};

TEST_P(DriveNameTest, NamesTheDriveInAnyCase) {
  environment_["FLOPTRAX_DRIVE_B"] = GetParam().value;
  const auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[1].present, GetParam().present);
  if (GetParam().present) {
    EXPECT_EQ(settings->drives[1].drive_type, GetParam().drive_type);
  }
  // Setting drive B must leave drive A at its default.
  EXPECT_EQ(settings->drives[0].drive_type, machine::kDrive1200k);
}

// A name stands for a type number, as 1.44m for 4, and a bare number from 0 to 15 is the type
// itself, with a leading zero allowed. Note that 0 is a drive that is present with type 0, while
// none is no drive.
INSTANTIATE_TEST_SUITE_P(Values, DriveNameTest,
                         testing::Values(DriveName{"360k", true, 1}, DriveName{"360K", true, 1},
                                         DriveName{"1.2M", true, 2}, DriveName{"1.2m", true, 2},
                                         DriveName{"720K", true, 3}, DriveName{"1.44m", true, 4},
                                         DriveName{"2.88M", true, 6}, DriveName{"none", false, 0},
                                         DriveName{"NONE", false, 0}, DriveName{"0", true, 0},
                                         DriveName{"5", true, 5}, DriveName{"15", true, 15},
                                         DriveName{"07", true, 7}));

TEST_F(DriveSettingsTest, RefusesValuesItDoesNotTakeNamingTheVariableAndTheValues) {
  // The values lie just outside what is taken: 16 is one past the last type, 1.44 lacks its
  // letter, and an empty drive type is refused although an empty disk is not.
  const struct {
    const char* variable;
    const char* value;
    const char* takes;
  } cases[] = {{"FLOPTRAX_DRIVE_A", "16", "360k, 1.2M, 720k, 1.44M, 2.88M, none"},
               {"FLOPTRAX_DRIVE_A", "", "0 to 15"},
               {"FLOPTRAX_DRIVE_B", "3.5", "none"},
               {"FLOPTRAX_DRIVE_B", "-1", "none"},
               {"FLOPTRAX_DRIVE_A", "1.44", "1.44M"},
               {"FLOPTRAX_DRIVE_A", "100", "0 to 15"},
               {"FLOPTRAX_PROTECT_A", "yes", "1"},
               {"FLOPTRAX_PROTECT_B", "2", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Built anew for each case, so that the bad value of the case before cannot be the one
    // refused.
    environment_ = {{"HOME", "/home/user"}, {c.variable, c.value}};
    EXPECT_FALSE(Read());
    EXPECT_NE(problem_.find(std::string(c.variable) + "=\"" + c.value + "\""), std::string::npos)
        << problem_;
    EXPECT_NE(problem_.find(c.takes), std::string::npos) << problem_;
  }
}

TEST_F(DriveSettingsTest, TakesTheDiskPathAbsoluteOrNoDiskAtAll) {
  // Paths compare element by element, so the expected path matches only if the dot has been
  // dropped.
  environment_["FLOPTRAX_DISK_A"] = "/./disks//a.imd";
  environment_["FLOPTRAX_DISK_B"] = "";
  auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[0].disk, fs::path("/disks/a.imd"));
  EXPECT_TRUE(settings->drives[1].disk.empty());

  environment_["FLOPTRAX_DISK_A"] = "relative/a.imd";
  settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[0].disk, fs::current_path() / "relative" / "a.imd");
}

// A `..` leaves the folder the names before it lead to, as the kernel takes
// it: after a link, that is not the folder the text names; after a folder
// that does not exist, it leads nowhere.
TEST_F(DriveSettingsTest, TakesDotDotAsTheSystemDoes) {
  const testing_support::TempDirectory folder;
  // The temporary folder may itself be reached through a link. The expected paths are built from
  // its resolved name, as following a `..` yields resolved folders.
  const fs::path place = fs::canonical(folder.path());
  fs::create_directories(place / "deep" / "sub");
  // The target is relative to the link's own folder, so link/.. is place/deep and not place. The
  // second case below goes from link to deep, up to place, through link again and back to deep;
  // its missing x does no harm, as no `..` follows it.
  fs::create_directory_symlink("deep/sub", place / "link");
  std::ofstream(place / "file") << "x";
  const struct {
    std::string value;
    std::optional<fs::path> disk;  // nothing: refused
    std::string problem;
  } cases[] = {
      {(place / "link/../d.imd").string(), place / "deep" / "d.imd", ""},
      {(place / "link/../../link/../x/y.imd").string(), place / "deep" / "x" / "y.imd", ""},
      {(place / "deep/./sub/../d.imd").string(), place / "deep" / "d.imd", ""},
      {(place / "missing/../x.imd").string(), std::nullopt,
       (place / "missing/..").string() + ": No such file or directory"},
      {(place / "file/../x.imd").string(), std::nullopt,
       (place / "file/..").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    environment_["FLOPTRAX_DISK_A"] = c.value;
    const auto settings = Read();
    EXPECT_EQ(settings.has_value(), c.disk.has_value()) << problem_;
    // The mismatch is already reported above, and this guard keeps it from reading an empty
    // optional.
    if (settings && c.disk) {
      EXPECT_EQ(settings->drives[0].disk, *c.disk);
    }
    if (!c.disk) {
      EXPECT_EQ(problem_, "FLOPTRAX_DISK_A=\"" + c.value +
                              "\" leads nowhere, as the system follows it: " + c.problem);
    }
  }
}

TEST_F(DriveSettingsTest, ExpandsATildeAsAShellWould) {
  environment_["FLOPTRAX_DISK_A"] = "~/disks/a.imd";
  // The tilde stands for HOME only when a slash follows, so this is a plain relative name and
  // needs no HOME.
  environment_["FLOPTRAX_DISK_B"] = "~b.imd";
  const auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_EQ(settings->drives[0].disk, fs::path("/home/user/disks/a.imd"));
  EXPECT_EQ(settings->drives[1].disk, fs::current_path() / "~b.imd");
  environment_.erase("HOME");
  EXPECT_FALSE(Read());
  EXPECT_EQ(problem_, "FLOPTRAX_DISK_A=\"~/disks/a.imd\" begins with ~/, but HOME names no folder");
}

TEST_F(DriveSettingsTest, RefusesADiskThatIsAFolder) {
  const std::string takes =
      "\" is not accepted; it takes the path of an ImageDisk file or of a floppy drive, or nothing "
      "for no disk, not a folder";
  // A slash at the end marks a folder even where none exists, as with disks/, while /tmp is found
  // to be one on the disk. HOME is /tmp so that ~/ leads there, yet the message keeps the value as
  // typed.
  for (const std::string value : {"disks/", "/tmp", "/tmp/", "~/"}) {
    SCOPED_TRACE(value);
    environment_ = {{"HOME", "/tmp"}, {"FLOPTRAX_DISK_B", value}};
    EXPECT_FALSE(Read());
    EXPECT_EQ(problem_, "FLOPTRAX_DISK_B=\"" + value + takes);
  }
}

TEST_F(DriveSettingsTest, WithoutHomeOrDataFolderTheDiskMustBeNamed) {
  environment_.clear();
  EXPECT_FALSE(Read());
  EXPECT_NE(problem_.find("FLOPTRAX_DISK_A"), std::string::npos) << problem_;
  // With both disks named no default is worked out, so the missing HOME no longer matters.
  environment_ = {{"FLOPTRAX_DISK_A", "/a.imd"}, {"FLOPTRAX_DISK_B", "/b.imd"}};
  EXPECT_TRUE(Read()) << problem_;
}

TEST_F(DriveSettingsTest, SetsTheWriteProtectTabWithOne) {
  environment_["FLOPTRAX_PROTECT_A"] = "1";
  environment_["FLOPTRAX_PROTECT_B"] = "0";
  auto settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_TRUE(settings->drives[0].write_protected);
  EXPECT_FALSE(settings->drives[1].write_protected);
  // An empty value counts as not protected, and replaces the 1 set above.
  environment_["FLOPTRAX_PROTECT_A"] = "";
  settings = Read();
  ASSERT_TRUE(settings) << problem_;
  EXPECT_FALSE(settings->drives[0].write_protected);
}

}  // namespace
