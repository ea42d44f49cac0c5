// A disk file that the system will not open or lock for the run: standard
// error gives the system's reason, not a verdict on the file's contents, and
// the file stays as it was.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

struct RefusalCase {
  const char* what;
  std::string call;  // the rule's call, on the disk's path
  std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class DiskOpenRefused : public FileCallsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(DiskOpenRefused, SaysTheSystemsReasonAndLeavesTheFile) {
  const RefusalCase& c = GetParam();
  InsertWrittenDisk();
  const e2e::Bytes before = e2e::ReadBytes(disk_path_);
  const e2e::Outcome outcome =
      RunRecorded({"-r", "BACK.ATR"}, c.call + " " + disk_path_.string() + " 1 fail " +
                                          (c.call == "flock" ? "ENOLCK" : "EACCES"),
                  {});
  EXPECT_EQ(outcome.output, e2e::kBanner + e2e::SelectedType(e2e::kDriveTypes[0]) +
                                "Reading: \"BACK.ATR\"\r\n  0%" +
                                e2e::SectorErrorPrompt("reading", "0C, unsupported track or invalid media", 'A',
                                                       {0, 0, 1}, 1, 'A') +
                                "\r\nerror reading track - aborting!\r\n");
  EXPECT_NE(outcome.errors.find(" cannot be opened as the disk (" + c.reason +
                                "); it is left as it is and every disk operation on it fails\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(outcome.errors.find("not a readable ImageDisk file"), std::string::npos)
      << outcome.errors;
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(e2e::ReadBytes(disk_path_) == before) << "the disk changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskOpenRefused,
    testing::Values(RefusalCase{"no lock", "flock", "cannot lock it: No locks available"},
                    RefusalCase{"no open", "open*+O_NOFOLLOW", "Permission denied"}),
    [](const testing::TestParamInfo<RefusalCase>& info) {
      return info.param.call == "flock" ? std::string("Lock") : std::string("Open");
    });

}  // namespace
}  // namespace fscalls
