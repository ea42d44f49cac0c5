#include "machine/symbolic_links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;

// A descriptor's link names its file while the file has a name; of a file
// that has been removed its text ("NAME (deleted)") is no name at all.
TEST(SymbolicLinksTest, ADescriptorsLinkLeadsToItsFileOnlyWhileTheFileHasAName) {
  const testing_support::TempDirectory folder;
  const fs::path file = fs::canonical(folder.path()) / "disk.imd";
  std::ofstream(file) << "x";
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const std::string number = std::to_string(descriptor);
  for (const std::string& link : {"/proc/self/fd/" + number, "/dev/fd/" + number}) {
    SCOPED_TRACE(link);
    std::string problem;
    EXPECT_EQ(machine::FinalName(link, problem), file) << problem;
  }
  fs::remove(file);
  for (const std::string& link : {"/proc/self/fd/" + number, "/dev/fd/" + number}) {
    SCOPED_TRACE(link);
    std::string problem;
    EXPECT_EQ(machine::FinalName(link, problem), std::nullopt);
    EXPECT_EQ(problem, link + " leads to a file that has been removed");
  }
  ::close(descriptor);
  EXPECT_FALSE(fs::exists(file.string() + " (deleted)"));
}

}  // namespace
