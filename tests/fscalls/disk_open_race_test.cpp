// The disk's name changed under the run while it opens the disk, at the same
// point of every run: another disk file renamed over the name after the run
// opened the old file and before it locked it, or the name made a symbolic
// link to another disk file just before the open. The run works on the file
// the name leads to once the run holds its lock, and on nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "e2e/disk_check.h"
#include "fscalls/call_log.h"
#include "support/imd_file.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

const e2e::DriveType& kType0 = e2e::kDriveTypes[0];

// The test image with every data byte changed: a disk of it reads back as
// no other disk of the tests does.
Bytes OtherImage() {
  Bytes image = e2e::MakeImage(720, true);
  for (std::size_t i = 16; i < image.size(); ++i) image[i] ^= 0x5A;
  return image;
}

struct RaceCase {
  const char* what;
  std::string rule;  // DISK and OTHER stand for the two disk files
  bool link_stays;   // afterwards the disk's name is a link to OTHER
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.what; }

const RaceCase kRaces[] = {
    {"another disk renamed over the name between the open and the lock",
     "flock DISK 1 rename OTHER DISK", false},
    {"the name made a link to another disk just before the open",
     "open*+O_NOFOLLOW DISK 1 symlink OTHER DISK", true},
};

std::string WithPaths(std::string rule, const fs::path& disk, const fs::path& other) {
  rule.replace(rule.find("OTHER"), 5, other.string());
  for (std::size_t at = rule.find("DISK"); at != std::string::npos; at = rule.find("DISK")) {
    rule.replace(at, 4, disk.string());
  }
  return rule;
}

// The read run (TRUE) or the write run.
class NameChangedAtTheOpen : public FileCallsTest,
                             public testing::WithParamInterface<std::tuple<RaceCase, bool>> {
 protected:
  // The disk holds the test image of type 0, OTHER the other image.
  void SetUp() override {
    InsertWrittenDisk();
    e2e::WriteBytes(folder_ / "OTHER.ATR", OtherImage());
    const e2e::Outcome made = Run({"-n", "OTHER.ATR"}, "", {{"FLOPTRAX_DISK_A", other_.string()}});
    ASSERT_EQ(made.exit_status, 0) << made.output << made.errors;
    fs::remove(folder_ / "OTHER.ATR");
  }

  const fs::path other_ = place_ / "other.imd";
};

TEST_P(NameChangedAtTheOpen, TheRunWorksOnTheFileTheNameLeadsToOnceLocked) {
  const auto& [c, read] = GetParam();
  const Bytes other_disk = e2e::ReadBytes(other_);
  const std::string rule = WithPaths(c.rule, disk_path_, other_);
  e2e::Outcome outcome;
  if (read) {
    outcome = RunRecorded({"-r", "BACK.ATR"}, rule);
    EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(kType0) +
                                  "Reading: \"BACK.ATR\"\r\n" + e2e::Counter(40, 40) +
                                  "\r\n\r\nsuccessfully created image!\r\n");
  } else {
    e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
    outcome = RunRecorded({"-n", "GAME.ATR"}, rule);
    EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(kType0) +
                                  "Writing without verify: \"GAME.ATR\"\r\n" +
                                  e2e::Counter(40, 40) + "\r\n\r\nsuccessfully wrote disk!\r\n");
  }
  EXPECT_EQ(outcome.errors, "");
  EXPECT_EQ(outcome.exit_status, 0);
  const std::vector<Call> calls = Calls();
  EXPECT_TRUE(FindCall(calls, [](const Call& call) { return !call.Field("injected").empty(); }))
      << "the name was not changed:\n" << Listing(calls);

  EXPECT_EQ(fs::is_symlink(disk_path_), c.link_stays);
  const fs::path disk = c.link_stays ? other_ : disk_path_;
  if (read) {
    EXPECT_TRUE(e2e::ReadBytes(folder_ / "BACK.ATR") == OtherImage())
        << "the image was not read from the disk the name leads to";
    EXPECT_TRUE(e2e::ReadBytes(disk) == other_disk) << "the disk read changed";
  } else {
    const auto saved = testing_support::ReadImdFile(disk);
    ASSERT_TRUE(saved.has_value()) << disk << " is not a whole ImageDisk file";
    EXPECT_EQ(e2e::CheckDisk(*saved, kType0, e2e::SectorContents), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameChangedAtTheOpen, testing::Combine(testing::ValuesIn(kRaces), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<RaceCase, bool>>& info) {
      return std::string(std::get<0>(info.param).link_stays ? "LinkBeforeTheOpen"
                                                            : "RenamedBeforeTheLock") +
             (std::get<1>(info.param) ? "_Read" : "_Write");
    });

}  // namespace
}  // namespace fscalls
