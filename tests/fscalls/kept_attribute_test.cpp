// An image read over an earlier one keeps the earlier file's extended
// attributes; one that cannot be given to the new file is named on standard
// error, unless the system has no place for it or it is the system's own.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

struct AttributeCase {
  const char* what;
  const char* error;  // of the failed fsetxattr
  bool named;         // on standard error
};

void PrintTo(const AttributeCase& c, std::ostream* out) { *out << c.what; }

class KeptAttribute : public FileCallsTest, public testing::WithParamInterface<AttributeCase> {};

TEST_P(KeptAttribute, ThatFailsIsNamedWhereItMatters) {
  const AttributeCase& c = GetParam();
  InsertWrittenDisk();
  const std::filesystem::path image = place_ / "BACK.ATR";
  e2e::WriteBytes(image, {1, 2, 3});
  if (::setxattr(image.c_str(), "user.floptrax.note", "a note", 6, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  const e2e::Outcome outcome =
      RunRecorded({"-r", "BACK.ATR"}, std::string("fsetxattr * 1 fail ") + c.error);
  EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.exit_status, 0);
  const std::string line = std::string("floptrax: the extended attribute user.floptrax.note of BACK.ATR is "
                           "not kept: ") +
                           std::strerror(std::string(c.error) == "EIO"     ? EIO
                                         : std::string(c.error) == "EPERM" ? EPERM
                                                                           : EOPNOTSUPP) +
                           "\n";
  EXPECT_EQ(outcome.errors, (c.named ? line : std::string()) +
                                "floptrax: the earlier BACK.ATR was replaced by the image of the "
                                "disk; -r reads a disk into the file, and without -r the file is "
                                "written to the disk\n");
  EXPECT_TRUE(FindCall(Calls(), [](const Call& call) { return !call.Field("injected").empty(); }))
      << "no attribute was given";
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptAttribute,
    testing::Values(AttributeCase{"a failure of the disk", "EIO", true},
                    AttributeCase{"a user attribute refused", "EPERM", true},
                    AttributeCase{"no attributes on the file system", "EOPNOTSUPP", false}),
    [](const testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.error); });

}  // namespace
}  // namespace fscalls
