/*
 * Checks that standard input, output and errors are open after OpenStandardDescriptors, whichever
 * of them were closed before. The child notes which file each of the three numbers stands for,
 * closes those of its case, makes the call and compares. Without this, the next file opened would
 * take the lowest free number, and text meant for the standard output could end up in it.
 */
#include "machine/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

// Device and inode together tell one file from another; an inode number alone is unique only
// within its device.
struct Identity {
  dev_t device;
  ino_t inode;
};

// A descriptor that cannot be examined, such as a closed one, gives {0, 0} and no error, so it
// simply fails to match the null device.
Identity IdentityOf(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return {0, 0};
  return {status.st_dev, status.st_ino};
}

bool Same(Identity a, Identity b) { return a.device == b.device && a.inode == b.inode; }

struct ClosedCase {
  const char* what;
  std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.what; }

class StandardDescriptorsTest : public testing::TestWithParam<ClosedCase> {};

// Run in a child of its own: exit status 0 when each closed descriptor is
// the null device, each open one is what it was, and the next file opened
// gets a number above them; another status says what went wrong.
TEST_P(StandardDescriptorsTest, ClosedOnesBecomeTheNullDeviceAndNoFileTakesTheirNumbers) {
  EXPECT_EXIT(
      {
        struct stat null_status {};
        if (::stat("/dev/null", &null_status) != 0) std::_Exit(2);
        Identity before[3];
        for (int descriptor = 0; descriptor < 3; ++descriptor) before[descriptor] = IdentityOf(descriptor);
        for (const int descriptor : GetParam().closed) ::close(descriptor);
        if (!machine::OpenStandardDescriptors()) std::_Exit(3);
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
          bool closed = false;
          // An empty list leaves `closed` false for all three, so the case "None" checks that open
          // descriptors are not touched.
          for (const int number : GetParam().closed) closed = closed || number == descriptor;
          const Identity now = IdentityOf(descriptor);
          // Status 4 is a closed descriptor that did not become the null device, 5 an open one
          // that now stands for another file.
          if (closed && !Same(now, {null_status.st_dev, null_status.st_ino})) std::_Exit(4);
          if (!closed && !Same(now, before[descriptor])) std::_Exit(5);
        }
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        std::_Exit(next > 2 ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
}

// Closing 0 and 2 leaves an open 1 between them, so the call has to fill a gap and not just a run
// of numbers. The first field becomes the test's name and must hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(Table, StandardDescriptorsTest,
                         testing::Values(ClosedCase{"None", {}}, ClosedCase{"Input", {0}},
                                         ClosedCase{"Output", {1}},
                                         ClosedCase{"InputAndErrors", {0, 2}},
                                         ClosedCase{"All", {0, 1, 2}}),
                         [](const testing::TestParamInfo<ClosedCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
