// What the diskette service relies on in libdsk 1.5.9's ImageDisk driver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>  // before libdsk.h, which uses size_t without including it
#include <cstdlib>
#include <fstream>
#include <vector>

#include <libdsk.h>

#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

using testing_support::ImdImage;
using testing_support::ImdSector;
using testing_support::ImdTrack;

// libdsk hands its progress messages to a callback; this pair drops them so that they do not mix
// with the test output.
void Silent(const char*) {}
void SilentEnd() {}

// Only the rate, the sector count and the sector size differ between tests. The rest describes a
// two-sided MFM disk of 80 cylinders whose sector numbers start at 1.
DSK_GEOMETRY Geometry(dsk_rate_t rate, unsigned sectors, std::size_t size = 256) {
  DSK_GEOMETRY geometry{};
  geometry.dg_sidedness = SIDES_ALT;
  geometry.dg_cylinders = 80;
  geometry.dg_heads = 2;
  geometry.dg_sectors = sectors;
  geometry.dg_secbase = 1;
  geometry.dg_secsize = size;
  geometry.dg_datarate = rate;
  geometry.dg_fm = RECMODE_MFM;
  geometry.dg_nomulti = 1;
  return geometry;
}

// The order of `numbers` becomes the order of the sectors around the track, so a shuffled list
// gives an interleaved track. Every sector header carries the cylinder and head passed in.
std::vector<DSK_FORMAT> Layout(unsigned cylinder, unsigned head, std::vector<unsigned> numbers,
                               std::size_t size = 256) {
  std::vector<DSK_FORMAT> layout;
  for (const unsigned number : numbers) layout.push_back(DSK_FORMAT{cylinder, head, number, size});
  return layout;
}

// Counts from 1 to match the first sector number in Geometry; a count of 0 gives an empty list.
std::vector<unsigned> Ascending(unsigned count) {
  std::vector<unsigned> numbers;
  for (unsigned i = 1; i <= count; ++i) numbers.push_back(i);
  return numbers;
}

// Holds one disk file and at most one open libdsk handle. A test makes the file with Create or
// Open, and must Close it before looking at the file, because changes reach the file at close.
class LibdskImdTest : public testing::Test {
 protected:
  void SetUp() override { dsk_reportfunc_set(Silent, SilentEnd); }
  void TearDown() override {
    // Closes what a test left open, also after a failed assertion. Close() leaves disk_ null, so
    // nothing is closed twice. This runs before folder_ is destroyed, so libdsk can still write
    // its file here.
    if (disk_ != nullptr) dsk_close(&disk_);
  }
  void Create() { ASSERT_EQ(dsk_creat(&disk_, file_.c_str(), "imd", nullptr), DSK_ERR_OK); }
  void Open() { ASSERT_EQ(dsk_open(&disk_, file_.c_str(), "imd", nullptr), DSK_ERR_OK); }
  void Close() { ASSERT_EQ(dsk_close(&disk_), DSK_ERR_OK); }
  // Needs an open disk. The sector count comes from the length of `numbers` and the size is 256
  // bytes; the libdsk error is returned for the test to judge.
  dsk_err_t Format(unsigned cylinder, unsigned head, dsk_rate_t rate, std::vector<unsigned> numbers,
                   unsigned char fill = 0xE5) {
    DSK_GEOMETRY geometry = Geometry(rate, static_cast<unsigned>(numbers.size()));
    const auto layout = Layout(cylinder, head, numbers);
    return dsk_pformat(disk_, &geometry, cylinder, head, layout.data(), fill);
  }

  testing_support::TempDirectory folder_;
  // Must stay below folder_, since members are initialized in the order of their declaration and
  // this path is built from the folder.
  std::filesystem::path file_ = folder_ / "disk.imd";
  DSK_PDRIVER disk_ = nullptr;
};

TEST_F(LibdskImdTest, KeepsThePhysicalSectorOrderAndFillOfAFormat) {
  // An interleaved order: if the sectors were stored sorted, the comparison would fail at index 1,
  // where 12 is expected and 2 would be found.
  const std::vector<unsigned> order{1, 12, 4, 15, 7, 18, 10, 2, 13, 5, 16, 8, 11, 3, 14, 6, 17, 9};
  Create();
  ASSERT_EQ(Format(2, 1, RATE_HD, order, 0xA5), DSK_ERR_OK);
  Close();
  // The file is read back by the test's own reader and not by libdsk, so a mistake libdsk made
  // both ways could not hide.
  const auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  const ImdTrack* track = image->Find(2, 1);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->sectors.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(track->sectors[i].sector, order[i]);
    // Size code 1 means 128 << 1 = 256 bytes.
    EXPECT_EQ(track->sectors[i].size_code, 1);
    EXPECT_EQ(track->sectors[i].data, std::vector<uint8_t>(256, 0xA5));
  }
}

// libdsk writes the track's mode from the rate and, for double density, the
// sector count: 11 or more sectors are labelled 300 kbps whatever the rate.
struct ModeCase {
  dsk_rate_t rate;
  unsigned sectors;
  // The mode byte expected in the file. In ImageDisk's format 3, 4 and 5 stand for MFM at 500, 300
  // and 250 kbps.
  uint8_t mode;
};

class LibdskModeTest : public LibdskImdTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(LibdskModeTest, WritesTheModeOfTheRateAndSectorCount) {
  Create();
  ASSERT_EQ(Format(0, 0, GetParam().rate, Ascending(GetParam().sectors)), DSK_ERR_OK);
  Close();
  const auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 1u);
  EXPECT_EQ(image->tracks[0].mode, GetParam().mode);
}

// The SD cases with 10 and 11 sectors sit on both sides of the change from mode 5 to 4. HD has two
// counts as well, to show that its mode does not depend on them.
INSTANTIATE_TEST_SUITE_P(Rates, LibdskModeTest,
                         testing::Values(ModeCase{RATE_HD, 18, 3}, ModeCase{RATE_HD, 9, 3},
                                         ModeCase{RATE_DD, 9, 5}, ModeCase{RATE_DD, 18, 4},
                                         ModeCase{RATE_SD, 9, 5}, ModeCase{RATE_SD, 10, 5},
                                         ModeCase{RATE_SD, 11, 4}, ModeCase{RATE_SD, 18, 4},
                                         ModeCase{RATE_ED, 36, 9}));

// Cylinder 0 is labelled with mode 3 and cylinder 1, having 18 sectors, with mode 4. The second is
// found at both SD and DD, the first at HD alone. The ids are listed whatever the rate, so a
// successful listing does not prove that the track can be read at that rate.
TEST_F(LibdskImdTest, FindsATrackOnlyAtTheRateItWasRecordedAtButListsItsIdsAtAny) {
  Create();
  ASSERT_EQ(Format(0, 0, RATE_HD, Ascending(9)), DSK_ERR_OK);
  ASSERT_EQ(Format(1, 0, RATE_SD, Ascending(18)), DSK_ERR_OK);
  std::vector<uint8_t> data(256);
  const struct {
    unsigned cylinder;
    dsk_rate_t rate;
    dsk_err_t read;
  } cases[] = {{0, RATE_HD, DSK_ERR_OK},     {0, RATE_SD, DSK_ERR_NOADDR},
               {0, RATE_DD, DSK_ERR_NOADDR}, {0, RATE_ED, DSK_ERR_NOADDR},
               {1, RATE_SD, DSK_ERR_OK},     {1, RATE_DD, DSK_ERR_OK},
               {1, RATE_HD, DSK_ERR_NOADDR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cylinder " << c.cylinder << " rate " << c.rate);
    // The geometry claims 18 sectors for both cylinders, yet 9 ids are expected on cylinder 0: the
    // count comes from the recorded track.
    const DSK_GEOMETRY geometry = Geometry(c.rate, 18);
    EXPECT_EQ(dsk_pread(disk_, &geometry, data.data(), c.cylinder, 0, 1), c.read);
    DSK_FORMAT id{};
    EXPECT_EQ(dsk_psecid(disk_, &geometry, c.cylinder, 0, &id), c.read);
    dsk_psect_t count = 0;
    DSK_FORMAT* ids = nullptr;
    EXPECT_EQ(dsk_ptrackids(disk_, &geometry, c.cylinder, 0, &count, &ids), DSK_ERR_OK);
    EXPECT_EQ(count, c.cylinder == 0 ? 9u : 18u);
    // libdsk allocates the list and the caller frees it; after a failure the pointer is still
    // null, which free accepts.
    std::free(ids);
  }
}

TEST_F(LibdskImdTest, AMissingTrackHasNoAddressMarkAndNoIds) {
  Create();
  ASSERT_EQ(Format(0, 0, RATE_HD, Ascending(9)), DSK_ERR_OK);
  const DSK_GEOMETRY geometry = Geometry(RATE_HD, 9);
  std::vector<uint8_t> data(256);
  // First the unformatted side of a cylinder that has a track, then a cylinder with no track at
  // all.
  for (const auto& [cylinder, head] : {std::pair{0u, 1u}, std::pair{5u, 0u}}) {
    EXPECT_EQ(dsk_pread(disk_, &geometry, data.data(), cylinder, head, 1), DSK_ERR_NOADDR);
    dsk_psect_t count = 77;
    DSK_FORMAT* ids = nullptr;
    EXPECT_EQ(dsk_ptrackids(disk_, &geometry, cylinder, head, &count, &ids), DSK_ERR_NOADDR);
    EXPECT_EQ(ids, nullptr);
  }
  // A sector number absent from an existing track gives the same error, so the code alone does not
  // tell a missing sector from a missing track.
  EXPECT_EQ(dsk_pread(disk_, &geometry, data.data(), 0, 0, 10), DSK_ERR_NOADDR);
}

// Why the service checks sector sizes itself: a read of another size is a
// data error, and a larger write succeeds by changing the recorded sector.
TEST_F(LibdskImdTest, ATransferOfAnotherSizeIsADataErrorOrResizesTheSector) {
  Create();
  ASSERT_EQ(Format(0, 0, RATE_HD, Ascending(9), 0x00), DSK_ERR_OK);
  std::vector<uint8_t> data(512, 0x77);
  const DSK_GEOMETRY large = Geometry(RATE_HD, 9, 512);
  EXPECT_EQ(dsk_pread(disk_, &large, data.data(), 0, 0, 1), DSK_ERR_DATAERR);
  // The 512 bytes replace a sector formatted with 256, which raises its size code from 1 to 2. The
  // neighbouring sector must keep code 1.
  EXPECT_EQ(dsk_pwrite(disk_, &large, data.data(), 0, 0, 1), DSK_ERR_OK);
  Close();
  const auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  const ImdTrack* track = image->Find(0, 0);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->sectors[0].size_code, 2);
  EXPECT_EQ(track->sectors[0].data, data);
  EXPECT_EQ(track->sectors[1].size_code, 1);
}

TEST_F(LibdskImdTest, ReadsARecordedDataErrorAsADataError) {
  ImdImage image;
  // The track is built by hand because a format records no data errors. Mode 3 matches the HD rate
  // used below; with another mode the reads would end in a missing address mark instead.
  ImdTrack track{3, 0, 0, {}};
  track.sectors.push_back(ImdSector{0, 0, 1, 1, 1, std::vector<uint8_t>(256, 0x11)});
  // Record type 5 is ImageDisk's normal data read with a data error; type 1 above is plain data.
  track.sectors.push_back(ImdSector{0, 0, 2, 1, 5, std::vector<uint8_t>(256, 0x22)});
  image.tracks.push_back(track);
  testing_support::WriteImdFile(file_, image);
  Open();
  const DSK_GEOMETRY geometry = Geometry(RATE_HD, 2);
  std::vector<uint8_t> data(256);
  EXPECT_EQ(dsk_pread(disk_, &geometry, data.data(), 0, 0, 1), DSK_ERR_OK);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(dsk_pread(disk_, &geometry, data.data(), 0, 0, 2), DSK_ERR_DATAERR);
}

// The working copy: libdsk reads it at open, writes it back by its name at
// close, and only when something changed.
TEST_F(LibdskImdTest, RewritesTheFileByNameAtCloseOnlyWhenChanged) {
  Create();
  ASSERT_EQ(Format(0, 0, RATE_HD, Ascending(9)), DSK_ERR_OK);
  Close();
  const auto original = std::filesystem::file_size(file_);

  Open();
  // With its file moved away, an unchanged disk must not bring the old name back at close.
  std::filesystem::rename(file_, folder_ / "moved.imd");
  Close();
  EXPECT_FALSE(std::filesystem::exists(file_));

  std::filesystem::rename(folder_ / "moved.imd", file_);
  Open();
  // The write below still works without the file, as the image is held in memory; the close then
  // makes the file anew under its name.
  std::filesystem::remove(file_);
  const DSK_GEOMETRY geometry = Geometry(RATE_HD, 9);
  std::vector<uint8_t> data(256, 0x42);
  // One differing byte keeps the sector from being stored as a single repeated value, so the file
  // must grow beyond the freshly formatted one.
  data[7] = 0;
  ASSERT_EQ(dsk_pwrite(disk_, &geometry, data.data(), 0, 0, 3), DSK_ERR_OK);
  Close();
  ASSERT_TRUE(std::filesystem::exists(file_));
  EXPECT_GT(std::filesystem::file_size(file_), original);
  const auto image = testing_support::ReadImdFile(file_);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Find(0, 0)->sectors[2].data, data);
}

TEST_F(LibdskImdTest, ReportsAFailedWriteAtClose) {
  Create();
  ASSERT_EQ(Format(0, 0, RATE_HD, Ascending(9)), DSK_ERR_OK);
  const DSK_GEOMETRY geometry = Geometry(RATE_HD, 9);
  std::vector<uint8_t> data(256);
  // Mixed bytes again prevent compression: nine sectors of 256 bytes are 2304 bytes, well over the
  // limit of 1000 set below.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  for (unsigned sector = 1; sector <= 9; ++sector) {
    ASSERT_EQ(dsk_pwrite(disk_, &geometry, data.data(), 0, 0, sector), DSK_ERR_OK);
  }
  // Runs in the child process of EXPECT_EXIT, so the limit and the ignored signal do not touch the
  // other tests. Without ignoring SIGXFSZ the signal would kill the child before libdsk could
  // report the failed write.
  const auto close_beyond_the_limit = [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // libdsk's error codes are negative, and an exit status holds 0 to 255, so the sign is turned.
    std::exit(-dsk_close(&disk_));
  };
  EXPECT_EXIT(close_beyond_the_limit(), testing::ExitedWithCode(-DSK_ERR_SYSERR), "");
}

// Why the service checks the file's structure itself: libdsk opens a damaged
// file as far as it goes. (It also leaks memory on a file without the end of
// the comment, so that case cannot be shown under the leak checker.)
TEST_F(LibdskImdTest, RefusesAnEmptyFileButTakesATruncatedOne) {
  std::ofstream(file_, std::ios::binary | std::ios::trunc).flush();
  EXPECT_NE(dsk_open(&disk_, file_.c_str(), "imd", nullptr), DSK_ERR_OK);
  // A failed open leaves the handle null, so TearDown has nothing to close and the handle can be
  // used for the next open.
  EXPECT_EQ(disk_, nullptr);
  // A track cut off after its mode byte.
  std::ofstream(file_, std::ios::binary | std::ios::trunc) << "IMD 1.18: x\r\n\x1a\x03";
  EXPECT_EQ(dsk_open(&disk_, file_.c_str(), "imd", nullptr), DSK_ERR_OK);
}

}  // namespace
