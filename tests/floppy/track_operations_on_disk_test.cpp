#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "floppy/floppy.h"
#include "floppy_fixture.h"
#include "platform/bios_interrupt.h"
#include "platform/diskette_service.h"
#include "platform/drive_settings.h"
#include "platform/real_mode_memory.h"
#include "support/imd_file.h"
#include "support/standard_streams.h"
#include "support/temp_directory.h"

namespace {

using platform::FarPointer;

constexpr uint16_t kBufferSize = 25600;
const FarPointer kWritten = platform::ReserveMemory(kBufferSize);
const FarPointer kReadBack = platform::ReserveMemory(kBufferSize);

// Passes every call on to the diskette service and keeps the functions asked for.
class CountingService : public platform::BiosService {
 public:
  explicit CountingService(platform::BiosService& service) : service_(service) {}
  void Interrupt(platform::BiosRegisters& cpu, uint8_t interrupt) override {
    functions.push_back(platform::HighByte(cpu.ax));
    service_.Interrupt(cpu, interrupt);
  }
  std::vector<uint8_t> functions;

 private:
  platform::BiosService& service_;
};

// The floppy module on drive A of the platform's diskette service, with an
// ImageDisk file in a fresh folder as the disk.
class OnDiskTest : public floppy_testing::FloppyTest {
 protected:
  ~OnDiskTest() override { platform::InstallBiosService(previous_); }

  void Start(uint8_t pc_drive_type, bool write_protected) {
    platform::DisketteSettings settings;
    settings.drives[0] = {true, pc_drive_type, Image(), write_protected};
    settings.drives[1].present = false;
    service_.emplace(settings);
    counting_.emplace(*service_);
    previous_ = platform::InstallBiosService(&*counting_);
    floppy::InitFloppy();
    floppy::SetErrorPrompt(true);
  }

  std::filesystem::path Image() const { return folder_ / "disk.imd"; }

  testing_support::TempDirectory folder_;
  std::optional<platform::DisketteService> service_;
  std::optional<CountingService> counting_;
  platform::BiosService* previous_ = nullptr;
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

// The last track of the disk: the far end of head 1 where there is one, and
// cylinder 0 of head 1 on an XF551 disk.
TEST_P(DriveTypeOnDiskTest, LastTrackIsFormattedWrittenVerifiedAndReadBack) {
  const DriveTypeCase& c = GetParam();
  Start(c.pc_drive_type, false);
  floppy::ConfigureDrive(c.type);
  const uint16_t spt = floppy::GetSectorsPerTrack();
  const auto track = static_cast<uint16_t>(floppy::GetTracksPerSide() * floppy::GetSides() - 1);
  const std::size_t used = spt * 256u;
  auto written = platform::MemoryBlock(kWritten, used);
  for (std::size_t i = 0; i < used; ++i) written[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<bool> ok;
  std::string text;
  {
    // A failure would reach the prompt; the end of input answers it.
    testing_support::PipedStdin no_keys("");
    testing_support::CapturedStdout output;
    floppy::FormatTrack(track);
    ok.push_back(floppy::operation_ok);
    floppy::WriteTrack(track, kWritten, kBufferSize);
    ok.push_back(floppy::operation_ok);
    floppy::VerifyTrack(track, kWritten, kBufferSize);
    ok.push_back(floppy::operation_ok);
    floppy::ReadTrack(track, kReadBack, kBufferSize);
    ok.push_back(floppy::operation_ok);
    text = output.Text();
  }

  EXPECT_EQ(ok, (std::vector<bool>{true, true, true, true})) << "format, write, verify, read";
  EXPECT_EQ(text, "");
  const auto read_back = platform::MemoryBlock(kReadBack, used);
  EXPECT_TRUE(std::equal(read_back.begin(), read_back.end(), written.begin()));

  // On the disk: the address fields in format order and the data inverted.
  ASSERT_TRUE(service_->CloseDisks());
  const auto image = testing_support::ReadImdFile(Image());
  ASSERT_TRUE(image.has_value());
  uint8_t cylinder = 0;
  uint8_t head = 0;
  floppy::TrackToCylinderHead(track, cylinder, head);
  const testing_support::ImdTrack* on_disk = image->Find(cylinder, head);
  ASSERT_NE(on_disk, nullptr);
  EXPECT_EQ(on_disk->mode, c.imd_mode);
  ASSERT_EQ(on_disk->sectors.size(), spt);
  for (uint16_t i = 0; i < spt; ++i) {
    const testing_support::ImdSector& sector = on_disk->sectors[i];
    const uint8_t logical = floppy::format_order[i];
    SCOPED_TRACE("position " + std::to_string(i));
    EXPECT_EQ(sector.sector, floppy::BiosSectorOf(logical, head));
    EXPECT_EQ(sector.size_code, 1);
    ASSERT_EQ(sector.data.size(), 256u);
    for (std::size_t b = 0; b < 256; ++b) {
      ASSERT_EQ(sector.data[b], 255 - written[(logical - 1) * 256u + b]) << "byte " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TrackOperations, DriveTypeOnDiskTest,
                         testing::Values(DriveTypeCase{0, platform::kDrive360k, 5},
                                         DriveTypeCase{0, platform::kDrive1200k, 4},
                                         DriveTypeCase{1, platform::kDrive360k, 5},
                                         DriveTypeCase{1, platform::kDrive1200k, 4},
                                         DriveTypeCase{2, platform::kDrive720k, 5},
                                         DriveTypeCase{2, platform::kDrive1440k, 5},
                                         DriveTypeCase{3, platform::kDrive1440k, 3},
                                         DriveTypeCase{4, platform::kDrive360k, 5},
                                         DriveTypeCase{4, platform::kDrive1200k, 4},
                                         DriveTypeCase{5, platform::kDrive720k, 5},
                                         DriveTypeCase{5, platform::kDrive1440k, 5},
                                         DriveTypeCase{6, platform::kDrive1440k, 3},
                                         DriveTypeCase{7, platform::kDrive360k, 5},
                                         DriveTypeCase{7, platform::kDrive1200k, 4},
                                         DriveTypeCase{8, platform::kDrive720k, 5},
                                         DriveTypeCase{8, platform::kDrive1440k, 5}),
                         [](const auto& info) {
                           return "Type" + std::to_string(info.param.type) + "InDriveKind" +
                                  std::to_string(info.param.pc_drive_type);
                         });

TEST_F(OnDiskTest, WriteProtectedDiskReachesThePromptAfterFiveAttempts) {
  Start(platform::kDrive1440k, true);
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
