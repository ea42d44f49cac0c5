// Counts the calls of operator new over whole write and read runs in this
// process. Nothing is allocated per track or per sector, so a run over a
// disk of 160 tracks and 5760 sectors makes exactly as many allocations as
// one over 40 tracks and 720 sectors. libdsk allocates with malloc inside
// its image drivers; that is not counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "diskette/diskette_service.h"
#include "driver/command_line.h"
#include "driver/read_run.h"
#include "driver/run_sequence.h"
#include "driver/track_buffer.h"
#include "driver/write_run.h"
#include "floppy/floppy_fixture.h"
#include "floppy/module_state.h"
#include "support/plain_drives.h"
#include "support/temp_directory.h"

namespace {
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  ++allocations;
  const auto align = static_cast<std::size_t>(alignment);
  if (void* memory = std::aligned_alloc(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

namespace fs = std::filesystem;

struct Disk {
  uint8_t drive_type;  // Atari
  uint8_t pc_drive;    // BIOS drive-type code of drive A:
  uint16_t sectors;
};

constexpr Disk kSmall{0, machine::kDrive1200k, 720};
constexpr Disk kLarge{3, machine::kDrive1440k, 5760};

// A full image in the short boot sector layout, each sector different.
std::vector<uint8_t> Image(uint16_t sectors) {
  const uint32_t paragraphs = (uint32_t{sectors} * 256 - 384) / 16;
  std::vector<uint8_t> bytes(16, 0);
  bytes[0] = 0x96;
  bytes[1] = 0x02;
  bytes[2] = static_cast<uint8_t>(paragraphs);
  bytes[3] = static_cast<uint8_t>(paragraphs >> 8);
  bytes[5] = 0x01;  // 256-byte sectors
  bytes[6] = static_cast<uint8_t>(paragraphs >> 16);
  for (uint32_t i = 0; i < uint32_t{sectors} * 256 - 384; ++i) {
    bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
  }
  return bytes;
}

class RunAllocationTest : public floppy_testing::FloppyTest {
 protected:
  // The allocations of one program run on `disk`, from the start of the
  // diskette service to the disks saved.
  long CountedRun(const Disk& disk, driver::RunMode mode) {
    diskette::DisketteSettings settings;
    settings.drives[0].present = true;
    settings.drives[0].drive_type = disk.pc_drive;
    settings.drives[0].disk = DiskFile(disk);
    settings.drives[1].present = false;
    settings.drives[1].drive_type = 0;
    const std::string image = ImageFile(disk, mode == driver::RunMode::CreateImage);
    floppy_testing::ResetFloppyModule();
    driver::ReserveTrackBuffer();
    driver::run_settings = driver::RunSettings{};
    std::string printed;
    const long before = allocations;
    {
      diskette::DisketteService service(settings);
      machine::InstallBiosService(&service);
      testing_support::PlainDrives drives;
      printed = floppy_testing::Printed([&] {
        driver::run_settings.drive_type = disk.drive_type;
        ASSERT_TRUE(driver::SetUpFloppy(drives));
        if (mode == driver::RunMode::CreateImage) {
          driver::ReadDiskToImage(image, driver::run_settings.Target(), drives, {});
        } else {
          driver::WriteImageToDisk(image, mode == driver::RunMode::WriteVerify,
                                   driver::run_settings.Target(), drives);
        }
        machine::InstallTermination(floppy::previous_termination);
      });
      EXPECT_TRUE(service.SaveDisks());
      machine::InstallBiosService(nullptr);
    }
    const long counted = allocations - before;
    EXPECT_NE(printed.find("successfully"), std::string::npos) << printed;
    return counted;
  }

  fs::path DiskFile(const Disk& disk) const {
    return folder_ / ("type" + std::to_string(disk.drive_type)) / "disk.imd";
  }
  std::string ImageFile(const Disk& disk, bool copy) const {
    return (folder_ / ("type" + std::to_string(disk.drive_type)) / (copy ? "copy.atr" : "disk.atr"))
        .string();
  }
  void MakeImage(const Disk& disk) {
    fs::create_directories(DiskFile(disk).parent_path());
    const std::vector<uint8_t> bytes = Image(disk.sectors);
    std::ofstream(ImageFile(disk, false), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<char> Contents(const std::string& name) const {
    std::ifstream stream(name, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(stream), {});
  }

  testing_support::TempDirectory folder_;
};

TEST_F(RunAllocationTest, ARunAllocatesAsOftenOnADiskEightTimesAsLarge) {
  for (const Disk& disk : {kSmall, kLarge}) MakeImage(disk);
  struct Step {
    driver::RunMode mode;
    bool blank_disk;
    const char* what;
  };
  // The write without verify finds the disk formatted; the read copies it
  // back. A first run of each kind is not counted: it makes what the program
  // keeps for later runs in the same process, such as the capacity of its
  // static strings.
  for (const Step step : {Step{driver::RunMode::WriteVerify, true, "write on a blank disk"},
                          Step{driver::RunMode::WriteNoVerify, false, "write without verify"},
                          Step{driver::RunMode::CreateImage, false, "read"}}) {
    CountedRun(kSmall, step.mode);
    const auto counted = [&](const Disk& disk) {
      if (step.blank_disk) fs::remove(DiskFile(disk));
      // Both reads make a new image: replacing an earlier one is said.
      fs::remove(ImageFile(disk, true));
      return CountedRun(disk, step.mode);
    };
    const long small = counted(kSmall);
    const long large = counted(kLarge);
    EXPECT_EQ(large, small) << step.what;
    EXPECT_GT(small, 0) << step.what;  // the counting itself works
  }
  for (const Disk& disk : {kSmall, kLarge}) {
    EXPECT_EQ(Contents(ImageFile(disk, true)), Contents(ImageFile(disk, false)));
  }
}

}  // namespace
