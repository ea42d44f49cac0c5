// The read run's image named as a FIFO that becomes a symbolic link to a
// file, swapped by the recorder just before each look at the name or call
// on it in turn: the file the link leads to is never opened through the
// link, so it is neither truncated nor written part way. The run writes the
// FIFO it found, or refuses the name that changed, or, where the name was a
// link from the first look on, replaces that file whole as it replaces any
// file a link leads to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "fscalls/call_log.h"

namespace fscalls {
namespace {

namespace fs = std::filesystem;
using e2e::Bytes;

// Everything written into a FIFO while the test runs the program, read by a
// thread of its own; the FIFO never ends meanwhile, as the test holds a
// writer too.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo)
      : reader_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
        writer_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(reader_, 0);
    EXPECT_GE(writer_, 0);
    EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { Drain(); });
  }
  ~FifoReader() {
    if (thread_.joinable()) Finish();
  }

  // What was written, once the program has ended.
  std::string Finish() {
    EXPECT_EQ(::write(stop_[1], "x", 1), 1);
    thread_.join();
    for (const int end : {reader_, writer_, stop_[0], stop_[1]}) ::close(end);
    return got_;
  }

 private:
  void Drain() {
    for (;;) {
      pollfd waits[2] = {{reader_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) continue;
      const bool stopping = waits[1].revents != 0;
      char chunk[4096];
      for (ssize_t got; (got = ::read(reader_, chunk, sizeof chunk)) > 0;) {
        got_.append(chunk, static_cast<std::size_t>(got));
      }
      if (stopping) return;
    }
  }

  int reader_;
  int writer_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::string got_;
};

class FifoSwappedForALink : public FileCallsTest, public testing::WithParamInterface<bool> {
 protected:
  std::string Rules(const std::string& swap) const {
    return GetParam() ? swap + ";" + kNoTmpfile : swap;
  }

  const fs::path output_ = place_ / "OUT.ATR";
  const fs::path victim_ = place_ / "VICTIM";
};

TEST_P(FifoSwappedForALink, NeverWritesThroughTheLink) {
  InsertWrittenDisk();
  const Bytes image = e2e::MakeImage(720, true);
  const std::string written(image.begin(), image.end());
  // The looks at the name and the calls on it of a run without a swap.
  ASSERT_EQ(::mkfifo(output_.c_str(), 0600), 0);
  {
    FifoReader reader(output_);
    const e2e::Outcome plain = RunRecorded({"-r", "OUT.ATR"}, Rules(""));
    ASSERT_EQ(plain.exit_status, 0) << plain.errors;
    ASSERT_EQ(reader.Finish(), written);
  }
  std::size_t points = 0;
  for (const Call& call : Calls()) points += call.Field("path") == output_.string();
  ASSERT_GT(points, 2u) << Listing(Calls());

  for (std::size_t nth = 1; nth <= points; ++nth) {
    SCOPED_TRACE("swapped before call " + std::to_string(nth) + " on the name");
    fs::remove(output_);
    fs::remove(victim_);
    ASSERT_EQ(::mkfifo(output_.c_str(), 0600), 0);
    e2e::WriteBytes(victim_, Bytes{'v', 'i', 'c', 't', 'i', 'm'});
    const int victim = ::open(victim_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(victim, 0);
    FifoReader reader(output_);
    const e2e::Outcome outcome =
        RunRecorded({"-r", "OUT.ATR"}, Rules("* " + output_.string() + " " + std::to_string(nth) +
                                             " symlink " + victim_.string() + " " +
                                             output_.string()));
    const std::string into_fifo = reader.Finish();
    // The file the link led to when the swap came, whatever became of its name.
    char kept[16] = {};
    const ssize_t length = ::pread(victim, kept, sizeof kept, 0);
    ::close(victim);
    EXPECT_EQ(std::string(kept, static_cast<std::size_t>(std::max<ssize_t>(length, 0))), "victim")
        << "written through the link: " << outcome.errors;
    EXPECT_TRUE(fs::is_symlink(output_)) << "the name was not swapped";
    if (outcome.exit_status != 0) {
      EXPECT_EQ(outcome.errors,
                "floptrax: OUT.ATR changed while it was opened; it is left as it is\n");
      EXPECT_EQ(into_fifo, "");
      EXPECT_EQ(e2e::ReadBytes(victim_), (Bytes{'v', 'i', 'c', 't', 'i', 'm'}));
    } else if (!into_fifo.empty()) {
      EXPECT_EQ(into_fifo, written) << "the FIFO found did not get the whole image";
      EXPECT_EQ(e2e::ReadBytes(victim_), (Bytes{'v', 'i', 'c', 't', 'i', 'm'}));
    } else {
      // A link from the first look at the name on: the file it leads to is
      // replaced by a new one, whole.
      EXPECT_TRUE(e2e::ReadBytes(victim_) == image) << "the file it leads to is not the image";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, FifoSwappedForALink, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TmpfileRefused" : "Tmpfile");
                         });

}  // namespace
}  // namespace fscalls
