// The disk setting of a Greaseweazle drive and its density select, as the
// drive settings read them from the environment.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "diskette/drive_settings.h"
#include "diskette/greaseweazle_setting.h"

namespace {

using diskette::DensitySelect;
using diskette::GreaseweazleDrive;

// Runs ReadDisketteSettings on a made-up environment holding just the given values, so the
// variables of the user running the tests play no part. An empty result means the settings were
// refused, and problem then holds the reason.
std::optional<diskette::DisketteSettings> Read(const std::map<std::string, std::string>& values,
                                               std::string& problem) {
  std::map<std::string, std::string> environment = values;
  // try_emplace adds HOME only where the case has not set one itself, so a case can still bring
  // its own home folder.
  environment.try_emplace("HOME", "/home/user");
  return diskette::ReadDisketteSettings(
      [&](const char* name) -> const char* {
        // An unset variable must come back as nullptr, as getenv gives it, not as an empty string.
        // The pointers lead into environment, which stays unchanged and alive until the reader has
        // returned.
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
      },
      problem);
}

struct Good {
  const char* disk;
  const char* densel;  // nullptr: not set
  GreaseweazleDrive drive;
  const char* shown;
};

TEST(GreaseweazleSetting, NamesTheDriveTheDeviceAndTheDensitySelect) {
  // What a setting leaves out gets a default: no drive is A, no device is an empty string, no
  // density select is Low. So "greaseweazle:b" with "H" gives {"B", "", High}: the drive's letter
  // is raised to a capital. A colon after the @ belongs to the device's path and does not start a
  // drive.
  const Good cases[] = {
      {"greaseweazle", nullptr, {"A", "", DensitySelect::Low}, "drive A of the Greaseweazle gw finds"},
      {"greaseweazle:b", "H", {"B", "", DensitySelect::High}, "drive B of the Greaseweazle gw finds"},
      {"greaseweazle:2", "none", {"2", "", DensitySelect::Leave}, "drive 2 of the Greaseweazle gw finds"},
      {"greaseweazle@/dev/ttyACM1", "l", {"A", "/dev/ttyACM1", DensitySelect::Low},
       "drive A of the Greaseweazle at /dev/ttyACM1"},
      {"greaseweazle:0@/dev/serial/by-id/usb-Keir:x", nullptr,
       {"0", "/dev/serial/by-id/usb-Keir:x", DensitySelect::Low},
       "drive 0 of the Greaseweazle at /dev/serial/by-id/usb-Keir:x"},
      // The adapter's name in any letter case.
      {"Greaseweazle", nullptr, {"A", "", DensitySelect::Low}, "drive A of the Greaseweazle gw finds"},
      {"GREASEWEAZLE:b@/dev/ttyACM0", nullptr, {"B", "/dev/ttyACM0", DensitySelect::Low},
       "drive B of the Greaseweazle at /dev/ttyACM0"},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.disk);
    std::map<std::string, std::string> values{{"FLOPTRAX_DISK_B", c.disk}};
    // Left out of the map when null, so that the default is tested and not an empty value.
    if (c.densel != nullptr) values["FLOPTRAX_DENSEL_B"] = c.densel;
    std::string problem;
    const auto settings = Read(values, problem);
    ASSERT_TRUE(settings) << problem;
    // Index 1 is drive B, to match the _B variables set above.
    const diskette::DriveSettings& drive = settings->drives[1];
    ASSERT_TRUE(drive.greaseweazle);
    EXPECT_EQ(*drive.greaseweazle, c.drive);
    // A drive on the adapter has no disk file; code that looks at disk alone would take it for an
    // empty drive.
    EXPECT_TRUE(drive.disk.empty());
    EXPECT_EQ(drive.shown_disk, c.shown);
    // Drive A was given no setting, so the adapter set for drive B must not show up there.
    EXPECT_FALSE(settings->drives[0].greaseweazle);
  }
}

TEST(GreaseweazleSetting, AMalformedOneIsRefusedWithItsReason) {
  // A separator with nothing after it is refused like a wrong value: "greaseweazle:" does not fall
  // back to drive A, nor "greaseweazle:B@" to the device gw finds. In the last row the disk is
  // good and the density select is not, so the message must name FLOPTRAX_DENSEL_A.
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"FLOPTRAX_DISK_A", "greaseweazle:3"}},
       "FLOPTRAX_DISK_A=\"greaseweazle:3\" is not accepted; it takes greaseweazle[:DRIVE][@DEVICE]: "
       "the drive after : must be A or B (PC cable) or 0, 1 or 2 (Shugart bus)"},
      {{{"FLOPTRAX_DISK_A", "greaseweazle:"}},
       "FLOPTRAX_DISK_A=\"greaseweazle:\" is not accepted; it takes greaseweazle[:DRIVE][@DEVICE]: "
       "the drive after : must be A or B (PC cable) or 0, 1 or 2 (Shugart bus)"},
      {{{"FLOPTRAX_DISK_A", "greaseweazle@ttyACM0"}},
       "FLOPTRAX_DISK_A=\"greaseweazle@ttyACM0\" is not accepted; it takes "
       "greaseweazle[:DRIVE][@DEVICE]: the adapter's device after @ must be a path such as "
       "/dev/ttyACM0"},
      {{{"FLOPTRAX_DISK_A", "greaseweazle:B@"}},
       "FLOPTRAX_DISK_A=\"greaseweazle:B@\" is not accepted; it takes "
       "greaseweazle[:DRIVE][@DEVICE]: the adapter's device after @ must be a path such as "
       "/dev/ttyACM0"},
      {{{"FLOPTRAX_DISK_A", "greaseweazle"}, {"FLOPTRAX_DENSEL_A", "low"}},
       "FLOPTRAX_DENSEL_A=\"low\" is not accepted; it takes L (double density at a low level of "
       "pin 2), H (at a high level) or none"},
  };
  for (const auto& [values, reason] : cases) {
    SCOPED_TRACE(reason);
    std::string problem;
    EXPECT_FALSE(Read(values, problem));
    // The whole message is compared, so a change to its wording has to be made here too.
    EXPECT_EQ(problem, reason);
  }
}

// Only the name itself, or it followed by : or @, means the adapter.
TEST(GreaseweazleSetting, OtherNamesAreDiskFiles) {
  for (const char* name : {"./greaseweazle", "greaseweazle.imd", "./Greaseweazle", "/greaseweazle", "greaseweazles"}) {
    SCOPED_TRACE(name);
    std::string problem;
    const auto settings = Read({{"FLOPTRAX_DISK_A", name}}, problem);
    ASSERT_TRUE(settings) << problem;
    EXPECT_FALSE(settings->drives[0].greaseweazle);
    // Only the last part of the path is compared, which leaves open the folder the reader puts
    // before a relative name.
    EXPECT_EQ(settings->drives[0].disk.filename(), std::filesystem::path(name).filename());
  }
}

}  // namespace
