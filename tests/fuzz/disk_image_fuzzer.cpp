// Arbitrary bytes as the ImageDisk file of drive A:, through a read run and
// a write run on the diskette service, and the disk saved at the end. A file
// that is not a whole ImageDisk file is never written; a file that was
// written is a whole ImageDisk file afterwards.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "diskette/diskette_service.h"
#include "diskette/imd_codec.h"
#include "driver/command_line.h"
#include "driver/read_run.h"
#include "driver/write_run.h"
#include "fuzz/fuzz_run.h"
#include "support/plain_drives.h"
#include "support/temp_directory.h"

namespace {

// Removed with everything in it when the fuzzer exits.
const testing_support::TempDirectory& Folder() {
  static const testing_support::TempDirectory folder;
  return folder;
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool IsImageDiskFile(std::span<const uint8_t> bytes) {
  diskette::DiskMedium medium;
  std::string comment;
  std::string problem;
  return diskette::LoadImageDisk(bytes, medium, comment, problem);
}

diskette::DisketteSettings Settings() {
  diskette::DisketteSettings settings;
  settings.drives[0].drive_type = machine::kDrive1200k;
  settings.drives[0].disk = Folder() / "drive-a.imd";
  settings.drives[1].present = false;
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartQuietly();
  Folder();
  // An image of no sectors: the write run formats the whole disk with zeros
  // and never reads the file past its header.
  const uint8_t empty_image[16] = {0x96, 0x02, 0, 0, 0x00, 0x01};
  fuzzing::WriteFileBytes(Folder() / "ZERO.ATR", empty_image);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const diskette::DisketteSettings settings = Settings();
  const std::filesystem::path& disk = settings.drives[0].disk;
  fuzzing::WriteFileBytes(disk, {data, size});
  {
    diskette::DisketteService service(settings);
    machine::BiosService* const previous = machine::InstallBiosService(&service);
    fuzzing::FreshProgram program;
    if (!program.SetUpDriveA(0, false)) std::abort();
    testing_support::PlainDrives drives;
    driver::ReadDiskToImage((Folder() / "BACK.ATR").string(), driver::run_settings.Target(),
                            drives, {});
    driver::WriteImageToDisk((Folder() / "ZERO.ATR").string(), false, driver::run_settings.Target(),
                             drives);
    service.SaveDisks();
    machine::InstallBiosService(previous);
  }
  const std::vector<uint8_t> after = FileBytes(disk);
  const bool unchanged = after == std::vector<uint8_t>(data, data + size);
  if (!unchanged && (!IsImageDiskFile({data, size}) || !IsImageDiskFile(after))) {
    std::abort();
  }
  return 0;
}
