// The read run's image in a shared sticky folder, owned by another user, as
// root: with fs.protected_regular the kernel refuses the shell's `>` onto
// it, and the run, which could replace it, refuses as well. The setting is
// the test's own, put in place of the system's by the recorder, so that
// every case runs whatever the machine is set to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const e2e::Bytes kEarlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};

struct ProtectionCase {
  const char* what;
  mode_t folder_mode;
  uid_t owner;  // of the image
  char setting;
  bool refused;
};

void PrintTo(const ProtectionCase& c, std::ostream* out) { *out << c.what; }

class ProtectedRegular : public FileCallsTest, public testing::WithParamInterface<ProtectionCase> {};

TEST_P(ProtectedRegular, RefusesTheImageWhereTheKernelWouldRefuseTheShell) {
  const ProtectionCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  InsertWrittenDisk();
  const fs::path shared = place_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
  e2e::WriteBytes(shared / "BACK.ATR", kEarlier);
  ASSERT_EQ(::chown((shared / "BACK.ATR").c_str(), c.owner, c.owner), 0);
  e2e::WriteBytes(place_ / "setting", {static_cast<uint8_t>(c.setting), '\n'});

  const e2e::Outcome outcome =
      RunRecorded({"-r", "shared/BACK.ATR"},
                  "open* /proc/sys/fs/protected_regular * substitute " + (place_ / "setting").string());
  // Asked only where it can matter: another user's file in a sticky folder.
  const std::vector<Call> calls = Calls();
  EXPECT_EQ(FindCall(calls, [](const Call& call) { return call.Field("injected") == "substitute"; })
                .has_value(),
            (c.folder_mode & S_ISVTX) != 0 && c.owner != 0)
      << Listing(calls);
  const std::string start = e2e::kBanner + e2e::SelectedType(e2e::kDriveTypes[0]);
  if (c.refused) {
    EXPECT_EQ(outcome.output, start + "error creating file \"shared/BACK.ATR\"\r\n");
    EXPECT_EQ(outcome.errors,
              "floptrax: shared/BACK.ATR belongs to another user, and in the shared sticky folder "
              "shared the system protects it from being overwritten (fs.protected_regular)\n");
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(e2e::ReadBytes(shared / "BACK.ATR") == kEarlier) << "the image was replaced";
  } else {
    EXPECT_TRUE(outcome.output.ends_with("successfully created image!\r\n")) << outcome.output;
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_TRUE(e2e::ReadBytes(shared / "BACK.ATR") == e2e::MakeImage(720, true));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProtectedRegular,
    testing::Values(
        ProtectionCase{"OffInAFolderAllMayWrite", 01777, kNobody, '0', false},
        ProtectionCase{"OneInAFolderAllMayWrite", 01777, kNobody, '1', true},
        ProtectionCase{"OneInAFolderItsGroupMayWrite", 01770, kNobody, '1', false},
        ProtectionCase{"TwoInAFolderItsGroupMayWrite", 01770, kNobody, '2', true},
        ProtectionCase{"TwoInAFolderThatIsNotSticky", 0777, kNobody, '2', false},
        ProtectionCase{"TwoOnTheUsersOwnFile", 01777, 0, '2', false}),
    [](const testing::TestParamInfo<ProtectionCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace fscalls
