// Root saves a disk, or reads a disk into an image, that belongs to another
// user (65534), and is killed at each call of the save in turn, from the
// making of the new version to its rename over the file. The new version is
// given the other user's owner on the way; whatever owner it has, the next
// root run removes what the killed one left and says so, and no copy stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

constexpr uid_t kOtherUser = 65534;

struct SavedFile {
  const char* what;
  bool read;  // the read run's image, else the write run's disk
};

void PrintTo(const SavedFile& c, std::ostream* out) { *out << c.what; }

class KilledAsRoot : public FileCallsTest,
                     public testing::WithParamInterface<std::tuple<SavedFile, bool>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root";
    InsertWrittenDisk();
    if (Read()) {
      e2e::WriteBytes(image_, e2e::MakeImage(720, false));
    } else {
      e2e::WriteBytes(folder_ / "GAME.ATR", e2e::MakeImage(720, false));
    }
    before_ = e2e::ReadBytes(Target());
    Restore();
  }

  bool Read() const { return std::get<0>(GetParam()).read; }
  fs::path Target() const { return Read() ? image_ : disk_path_; }
  std::vector<std::string> Arguments() const {
    return Read() ? std::vector<std::string>{"-r", "BACK.ATR"}
                  : std::vector<std::string>{"-n", "GAME.ATR"};
  }
  std::string Rules(const std::string& rule) const {
    if (!std::get<1>(GetParam())) return rule;
    return rule.empty() ? kNoTmpfile : rule + ";" + kNoTmpfile;
  }
  // The file as it was, the other user's.
  void Restore() const {
    e2e::WriteBytes(Target(), before_);
    ASSERT_EQ(::chown(Target().c_str(), kOtherUser, kOtherUser), 0);
  }
  // The names in the folder that `earlier` did not have.
  std::vector<std::string> NewNames(const std::vector<std::string>& earlier) const {
    std::vector<std::string> found;
    for (const std::string& name : FolderContents()) {
      if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) found.push_back(name);
    }
    return found;
  }

  const fs::path image_ = place_ / "BACK.ATR";
  Bytes before_;
};

bool MakesTheNewVersion(const Call& call) {
  const std::string flags = call.Field("flags");
  return call.name.starts_with("open") &&
         (flags.find("O_TMPFILE") != std::string::npos ||
          (flags.find("O_EXCL") != std::string::npos &&
           call.Field("path").find(".floptrax-") != std::string::npos));
}

TEST_P(KilledAsRoot, TheNextRootRunLeavesNoCopy) {
  const std::string target = Target().string();
  // The calls of a whole run, once the first has made what every later run
  // finds there.
  for (int run = 0; run < 2; ++run) {
    const e2e::Outcome whole = RunRecorded(Arguments(), Rules(""));
    ASSERT_EQ(whole.exit_status, 0) << whole.errors;
    Restore();
  }
  const std::vector<Call> calls = Calls();
  const auto begin = FindCall(calls, MakesTheNewVersion);
  ASSERT_TRUE(begin) << Listing(calls);
  const auto gives_the_name = [&](const Call& call) {
    return call.name.starts_with("rename") && call.Field("path") == target;
  };
  const auto end = FindCall(calls, gives_the_name, *begin);
  ASSERT_TRUE(end) << Listing(calls);

  for (std::size_t at = *begin; at <= *end; ++at) {
    std::size_t nth = 0;
    for (std::size_t i = 0; i <= at; ++i) nth += calls[i].name == calls[at].name;
    const std::string rule = calls[at].name + " * " + std::to_string(nth) + " kill";
    SCOPED_TRACE("killed at " + rule + ", " + calls[at].Field("path"));
    const std::vector<std::string> earlier = FolderContents();
    const e2e::Outcome killed = RunRecorded(Arguments(), Rules(rule));
    ASSERT_EQ(killed.exit_status, -1) << killed.errors;
    EXPECT_TRUE(e2e::ReadBytes(Target()) == before_) << "the file changed";
    const std::vector<std::string> left = NewNames(earlier);

    const e2e::Outcome next = RunRecorded(Arguments(), Rules(""));
    EXPECT_EQ(next.exit_status, 0) << next.errors;
    for (const std::string& version : left) {
      const std::string shown = Read() ? version : (place_ / version).string();
      EXPECT_NE(next.errors.find("floptrax: removed " + shown + ", a new version of " +
                                 (Read() ? "BACK.ATR" : target) +
                                 " that a run broken off left behind\n"),
                std::string::npos)
          << next.errors;
    }
    EXPECT_EQ(NewNames(earlier), std::vector<std::string>{}) << "a copy stayed";
    struct stat status {};
    ASSERT_EQ(::stat(Target().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kOtherUser);
    Restore();
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, KilledAsRoot,
    testing::Combine(testing::Values(SavedFile{"TheDisk", false}, SavedFile{"TheImage", true}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<SavedFile, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "_TmpfileRefused" : "");
    });

}  // namespace
}  // namespace fscalls
