// What the real floppy drive relies on in libdsk 1.5.9's Linux floppy driver.
#include <gtest/gtest.h>

#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <fstream>

#include <libdsk.h>

#include "support/temp_directory.h"

namespace {

void Silent(const char*) {}
void SilentEnd() {}

// A path the program takes for a floppy drive by mistake must never get the
// controller's commands: the driver refuses whatever is not a floppy device.
TEST(LibdskFloppyDriverTest, RefusesWhatIsNotAFloppyDrive) {
  dsk_reportfunc_set(Silent, SilentEnd);
  testing_support::TempDirectory folder;
  std::ofstream(folder / "disk.imd") << "IMD 1.18: 01/01/2000 00:00:00\r\n\x1a";
  for (const std::filesystem::path& path :
       {folder / "disk.imd", std::filesystem::path("/dev/null"), folder / "missing"}) {
    SCOPED_TRACE(path);
    DSK_PDRIVER drive = nullptr;
    EXPECT_NE(dsk_open(&drive, path.c_str(), "floppy", nullptr), DSK_ERR_OK);
    EXPECT_EQ(drive, nullptr);
  }
}

}  // namespace
