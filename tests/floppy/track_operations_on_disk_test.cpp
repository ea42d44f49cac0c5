#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "floppy/drive_configuration.h"
#include "floppy/drive_identification.h"
#include "floppy/module_state.h"
#include "floppy/track_operations.h"
#include "floppy_fixture.h"
#include "machine/bios_interrupt.h"
#include "diskette/diskette_service.h"
#include "diskette/drive_settings.h"
#include "machine/real_mode_memory.h"
#include "support/imd_file.h"
#include "support/sector_orders.h"
#include "support/standard_streams.h"
#include "support/temp_directory.h"

namespace {

using machine::FarPointer;

constexpr uint16_t kBufferSize = 25600;


// Passes every call on to the diskette service and keeps the functions asked for.
class CountingService : public machine::BiosService {
 public:
  explicit CountingService(machine::BiosService& service) : service_(service) {}
  void Interrupt(machine::BiosRegisters& cpu, uint8_t interrupt) override {
    functions.push_back(machine::HighByte(cpu.ax));
    service_.Interrupt(cpu, interrupt);
  }
  std::vector<uint8_t> functions;

 private:
  machine::BiosService& service_;
};

// The floppy module on drive A of the diskette service, with an
// ImageDisk file in a fresh folder as the disk.
class OnDiskTest : public floppy_testing::FloppyTest {
 protected:
  ~OnDiskTest() override { machine::InstallBiosService(previous_); }

  void Start(uint8_t pc_drive_type, bool write_protected) {
    diskette::DisketteSettings settings;
    settings.drives[0].present = true;
    settings.drives[0].drive_type = pc_drive_type;
    settings.drives[0].disk = Image();
    settings.drives[0].write_protected = write_protected;
    settings.drives[1].present = false;
    service_.emplace(settings);
    counting_.emplace(*service_);
    previous_ = machine::InstallBiosService(&*counting_);
    floppy::InitFloppy();
    floppy::SetErrorPrompt(true);
  }

  std::filesystem::path Image() const { return folder_ / "disk.imd"; }

  // After the module's own blocks, as the driver's buffer is in the program.
  const FarPointer written_buffer_ = machine::ReserveMemory(kBufferSize);
  const FarPointer read_back_buffer_ = machine::ReserveMemory(kBufferSize);
  testing_support::TempDirectory folder_;
  std::optional<diskette::DisketteService> service_;
  std::optional<CountingService> counting_;
  machine::BiosService* previous_ = nullptr;
};

struct DriveTypeCase {
  floppy::AtariDriveType type;
  uint8_t pc_drive_type;
  // The rate the drive records the disk at: 3 for 500 kbps (high density),
  // 4 for 300 kbps (a 360k disk in a 1.2M drive), 5 for 250 kbps.
  uint8_t imd_mode;
};

void PrintTo(const DriveTypeCase& c, std::ostream* os) {
  *os << "type " << int{c.type} << " in drive kind " << int{c.pc_drive_type};
}

class DriveTypeOnDiskTest : public OnDiskTest, public testing::WithParamInterface<DriveTypeCase> {};

// The interleave of 18 and of 36 sectors a track: the logical sector at each
// position around the track.
const std::vector<uint8_t>& kOrder18 = testing_support::kFormatOrder18;
const std::vector<uint8_t>& kOrder36 = testing_support::kFormatOrder36;
// Head 1 of an XF551 disk numbers the same positions backwards.
const std::vector<uint8_t> kXf551Head1{18, 7, 15, 4, 12, 1, 9, 17, 6, 14, 3, 11, 8, 16, 5, 13, 2, 10};

// Where the last track of each drive type lies and how it is laid out.
struct LastTrack {
  uint16_t track;
  uint8_t cylinder;
  uint8_t head;
  const std::vector<uint8_t>& logical;  // the logical sector at each position
  const std::vector<uint8_t>& on_disk;  // its sector number in the address field
};

const LastTrack kLastTracks[] = {
    {39, 39, 0, kOrder18, kOrder18},     // 0: one side
    {79, 39, 1, kOrder18, kOrder18},     // 1: track first, head 1 from cylinder 0 out
    {159, 79, 1, kOrder18, kOrder18},    // 2
    {159, 79, 1, kOrder36, kOrder36},    // 3
    {79, 39, 1, kOrder18, kOrder18},     // 4: head first, both heads of a cylinder
    {159, 79, 1, kOrder18, kOrder18},    // 5
    {159, 79, 1, kOrder36, kOrder36},    // 6
    {79, 0, 1, kOrder18, kXf551Head1},   // 7: XF551, head 1 from the last cylinder in
    {159, 0, 1, kOrder18, kXf551Head1},  // 8
};

// The last track of the disk: the far end of head 1 where there is one, and
// cylinder 0 of head 1 on an XF551 disk.
TEST_P(DriveTypeOnDiskTest, LastTrackIsFormattedWrittenVerifiedAndReadBack) {
  const DriveTypeCase& c = GetParam();
  const LastTrack& last = kLastTracks[c.type];
  Start(c.pc_drive_type, false);
  floppy::ConfigureDrive(c.type);
  const uint16_t track = last.track;
  const std::size_t spt = last.logical.size();
  const std::size_t used = spt * 256u;
  auto written = machine::MemoryBlock(written_buffer_, used);
  for (std::size_t i = 0; i < used; ++i) written[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<bool> ok;
  std::string text;
  {
    // A failure would reach the prompt; the end of input answers it.
    testing_support::PipedStdin no_keys("");
    testing_support::CapturedStdout output;
    floppy::FormatTrack(track);
    ok.push_back(floppy::operation_ok);
    floppy::WriteTrack(track, written_buffer_, kBufferSize);
    ok.push_back(floppy::operation_ok);
    floppy::VerifyTrack(track, written_buffer_, kBufferSize);
    ok.push_back(floppy::operation_ok);
    floppy::ReadTrack(track, read_back_buffer_, kBufferSize);
    ok.push_back(floppy::operation_ok);
    text = output.Text();
  }

  EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true})) << "format, write, verify, read";
  EXPECT_EQ(text, "");
  const auto read_back = machine::MemoryBlock(read_back_buffer_, used);
  EXPECT_TRUE(std::equal(read_back.begin(), read_back.end(), written.begin()));

  // On the disk: the address fields in format order and the data inverted.
  ASSERT_TRUE(service_->SaveDisks());
  const auto image = testing_support::ReadImdFile(Image());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->tracks.size(), 1u);
  const testing_support::ImdTrack* on_disk = image->Find(last.cylinder, last.head);
  ASSERT_NE(on_disk, nullptr) << "not at cylinder " << int{last.cylinder} << ", head "
                              << int{last.head};
  EXPECT_EQ(on_disk->mode, c.imd_mode);
  ASSERT_EQ(on_disk->sectors.size(), spt);
  for (std::size_t i = 0; i < spt; ++i) {
    const testing_support::ImdSector& sector = on_disk->sectors[i];
    const uint8_t logical = last.logical[i];
    SCOPED_TRACE("position " + std::to_string(i));
    EXPECT_EQ(sector.sector, last.on_disk[i]);
    EXPECT_EQ(sector.cylinder, last.cylinder);
    EXPECT_EQ(sector.head, last.head);
    EXPECT_EQ(sector.size_code, 1);
    ASSERT_EQ(sector.data.size(), 256u);
    for (std::size_t b = 0; b < 256; ++b) {
      ASSERT_EQ(sector.data[b], 255 - written[(logical - 1) * 256u + b]) << "byte " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TrackOperations, DriveTypeOnDiskTest,
                         testing::Values(DriveTypeCase{0, machine::kDrive360k, 5},
                                         DriveTypeCase{0, machine::kDrive1200k, 4},
                                         DriveTypeCase{1, machine::kDrive360k, 5},
                                         DriveTypeCase{1, machine::kDrive1200k, 4},
                                         DriveTypeCase{2, machine::kDrive720k, 5},
                                         DriveTypeCase{2, machine::kDrive1440k, 5},
                                         DriveTypeCase{3, machine::kDrive1440k, 3},
                                         DriveTypeCase{4, machine::kDrive360k, 5},
                                         DriveTypeCase{4, machine::kDrive1200k, 4},
                                         DriveTypeCase{5, machine::kDrive720k, 5},
                                         DriveTypeCase{5, machine::kDrive1440k, 5},
                                         DriveTypeCase{6, machine::kDrive1440k, 3},
                                         DriveTypeCase{7, machine::kDrive360k, 5},
                                         DriveTypeCase{7, machine::kDrive1200k, 4},
                                         DriveTypeCase{8, machine::kDrive720k, 5},
                                         DriveTypeCase{8, machine::kDrive1440k, 5}),
                         [](const auto& info) {
                           return "Type" + std::to_string(info.param.type) + "InDriveKind" +
                                  std::to_string(info.param.pc_drive_type);
                         });

TEST_F(OnDiskTest, WriteProtectedDiskReachesThePromptAfterFiveAttempts) {
  Start(machine::kDrive1440k, true);
  floppy::ConfigureDrive(3);
  counting_->functions.clear();
  std::string text;
  {
    testing_support::PipedStdin keys("a");
    testing_support::CapturedStdout output;
    floppy::FormatTrack(0);
    text = output.Text();
  }

  EXPECT_FALSE(floppy::operation_ok);
  EXPECT_EQ(floppy::last_status, 0x03);
  EXPECT_EQ(counting_->functions,
            (std::vector<uint8_t>{5, 0, 5, 0, 5, 0, 5, 0, 5, 0}));
  EXPECT_EQ(text,
            "\r\nError formatting track (status=03, disk write-protected)\r\n"
            "on drive A track 0/head 0\r\n"
            "(A)bort (R)etry (I)gnore? A\r\n");
}

}  // namespace
