/*
 * An `OutputFile` is opened on a name, written through the handle it returns, and then either
 * finished or dropped. For a regular file or a free name the content stays apart until `Finish`,
 * and `Drop` leaves the folder as it was; a device or FIFO receives the bytes directly. The
 * fixture's `Write` does the opening and writing, and one `OutputFile` can be opened again after a
 * drop.
 */
#include "machine/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "support/replaced_files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using machine::kNoFile;
using testing_support::Content;
using testing_support::Store;

class OutputFileTest : public testing::Test {
 protected:
  // Opens `name` and writes `content` into it.
  machine::FileHandle Write(const fs::path& name, const std::string& content) {
    // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and
    // the handle is returned for the caller to assert on. Nothing is written when the open failed.
    std::string problem;
    const machine::FileHandle file =
        output.Open(name.string(), testing_support::BeginsAsATestVersion, problem);
    EXPECT_NE(file, kNoFile) << problem;
    if (file != kNoFile) {
      EXPECT_TRUE(machine::WriteFile(file, content.data(), static_cast<uint32_t>(content.size())));
    }
    return file;
  }

  testing_support::TempDirectory folder;
  // Declared after `folder` and therefore destroyed before it, so an output still open at the end
  // of a test is gone before its folder.
  machine::OutputFile output;
};

TEST_F(OutputFileTest, AFileTakesTheNewContentOnlyWhenFinished) {
  const fs::path image = folder / "IMAGE.ATR";
  Store(image, "old");
  ASSERT_NE(Write(image, "new"), kNoFile);
  EXPECT_FALSE(output.in_place());
  EXPECT_TRUE(output.replaces_earlier());
  // The bytes are already written at this point, yet a reader of the name still sees the earlier
  // content.
  EXPECT_EQ(Content(image), "old");
  std::string problem;
  EXPECT_TRUE(output.Finish(problem)) << problem;
  EXPECT_EQ(Content(image), "new");
}

TEST_F(OutputFileTest, ADroppedFileLeavesTheEarlierOneAndANewNameFree) {
  const fs::path image = folder / "IMAGE.ATR";
  Store(image, "old");
  ASSERT_NE(Write(image, "new"), kNoFile);
  output.Drop();
  EXPECT_EQ(Content(image), "old");
  const fs::path fresh = folder / "NEW.ATR";
  ASSERT_NE(Write(fresh, "new"), kNoFile);
  EXPECT_FALSE(output.replaces_earlier());
  output.Drop();
  EXPECT_FALSE(fs::exists(fresh));
  // IMAGE.ATR is the one entry left, so neither drop left a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(OutputFileTest, AFifoIsWrittenInPlaceAndStays) {
  const fs::path fifo = folder / "FIFO";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader first: the open for writing waits for one.
  const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(read_end, 0);
  ASSERT_NE(Write(fifo, "image"), kNoFile);
  EXPECT_TRUE(output.in_place());
  // Something did exist under the name, but writing into it puts no new file in its place.
  EXPECT_FALSE(output.replaces_earlier());
  std::string problem;
  EXPECT_TRUE(output.Finish(problem)) << problem;
  char got[8] = {};
  // The five bytes wait in the pipe's buffer until this read. `got` starts as zeros, so they form
  // a terminated string.
  EXPECT_EQ(::read(read_end, got, sizeof got), 5);
  EXPECT_EQ(std::string(got), "image");
  ::close(read_end);
  struct stat status {};
  ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// What the name leads to when it is opened decides: a device, also through a
// link, is written in place; a file or a free name gets a new version; a
// folder is refused.
TEST_F(OutputFileTest, DevicesAndLinksToThemAreWrittenInPlace) {
  Store(folder / "FILE", "x");
  fs::create_symlink("/dev/null", folder / "NULL");
  // Each round must end with `Drop`, as the same `output` opens the next name.
  for (const auto& [name, in_place] :
       {std::pair{fs::path("/dev/null"), true}, std::pair{folder / "NULL", true},
        std::pair{folder / "FILE", false}, std::pair{folder / "MISSING", false}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(Write(name, "image"), kNoFile);
    EXPECT_EQ(output.in_place(), in_place);
    output.Drop();
  }
  // The link is still a link: the write went to the device behind it and did not put a file over
  // the link.
  EXPECT_TRUE(fs::is_symlink(folder / "NULL"));
  EXPECT_EQ(Content(folder / "FILE"), "x");
  EXPECT_FALSE(fs::exists(folder / "MISSING"));
  std::string problem;
  // The refusal comes from `Open` itself, with the reason in `problem`, so there is nothing to
  // drop.
  EXPECT_EQ(output.Open(folder.path().string(), testing_support::BeginsAsATestVersion, problem),
            kNoFile);
  EXPECT_EQ(problem, folder.path().string() + " is a folder");
}

}  // namespace
