/*
 * Drives the emulated BIOS diskette interrupt from the calling program's side and checks what
 * comes back in registers, in memory and in the ImageDisk files on disk. A fixture sets up low
 * memory, two drives and a temporary folder. Its helpers pack arguments into registers, raise the
 * interrupt and return the status byte. The service reads sector size and fill byte from the
 * parameter table in memory, so a test can change them between calls. Formats and writes reach the
 * disk file at a save, so tests save or restart before they look at it. The last group of tests
 * goes through the run-time start-up and environment variables instead, in child processes.
 */
#include "diskette/diskette_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "machine/console.h"
#include "machine/real_mode_memory.h"
#include "machine/run_end.h"
#include "diskette/run_time.h"
#include "machine/termination.h"
#include "support/imd_file.h"
#include "support/temp_directory.h"

namespace {

using machine::BiosRegisters;
using machine::FarPointer;
namespace fs = std::filesystem;

// Offset comes first, then segment: this is 0050:0000, linear 500h, just above the interrupt
// vectors and the BIOS data area. The address fields and the sector buffer lie in segments of
// their own, so filling one does not disturb the others.
constexpr FarPointer kTable{0x0000, 0x0050};
constexpr FarPointer kFields{0x0000, 0x2000};
constexpr FarPointer kBuffer{0x0000, 0x3000};
constexpr uint8_t kDriveA = 0;
constexpr uint8_t kDriveB = 1;

// Holds each number from 1 to 18 once, in no sorted order. A service that sorted the sectors, or
// that took a sector's number for its position on the track, would fail the tests that use it.
const std::vector<uint8_t> kXf551Head1{18, 7, 15, 4, 12, 1, 9,  17, 6,
                                       14, 3, 11, 8, 16, 5, 13, 2,  10};

// Numbers start at 1, not 0: Ascending(3) gives 1, 2, 3. A count of 0 gives an empty list.
std::vector<uint8_t> Ascending(uint8_t count) {
  std::vector<uint8_t> numbers(count);
  for (uint8_t i = 0; i < count; ++i) numbers[i] = static_cast<uint8_t>(i + 1);
  return numbers;
}

// Bytes rise by one from seed * 31, modulo 256, so Pattern(1) starts at 31 and Pattern(9) at 23
// (279 - 256). Two different seeds differ at every position, which shows up a sector that was
// swapped or left unwritten. Longer data repeats after 256 bytes.
std::vector<uint8_t> Pattern(uint8_t seed, std::size_t size = 256) {
  std::vector<uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed * 31 + i);
  return data;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<char> Contents(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(stream)),
                           std::istreambuf_iterator<char>());
}

// Comparing this set before and after an action also catches leftover temporary or lock files in
// the folder, not just a changed image. It does not descend into subfolders, but their names are
// in the set.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// In a child process: writes beyond `size` bytes fail instead of killing it.
void LimitFileSize(std::size_t size) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit are both lowered, which an unprivileged process cannot undo. The callers
  // therefore run inside EXPECT_EXIT, where the limit ends with the child.
  const rlimit limit{static_cast<rlim_t>(size), static_cast<rlim_t>(size)};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Carry and AH must agree: the status, 0 for success.
uint8_t Status(const BiosRegisters& registers) {
  // The check does not stop the test: AH is returned even when carry disagrees, and the
  // disagreement is reported as a failure of its own.
  const bool carry = (registers.flags & machine::kCarryFlag) != 0;
  EXPECT_EQ(carry, machine::HighByte(registers.ax) != 0);
  return machine::HighByte(registers.ax);
}

// Common ground of the tests. The service is built at the first Call, so a test changes settings_
// before that, or calls Start or Restart afterwards to bring the change into force.
class DisketteServiceTest : public testing::Test {
 protected:
  DisketteServiceTest() {
    // Emulated memory and vectors are global to the process, so a table changed by an earlier test
    // has to be cleared first.
    machine::ResetRealModeMemory();
    settings_.drives[0].present = true;
    settings_.drives[0].drive_type = machine::kDrive1200k;
    settings_.drives[0].disk = folder_ / "a.imd";
    settings_.drives[1].present = true;
    settings_.drives[1].drive_type = machine::kDrive1440k;
    settings_.drives[1].disk = folder_ / "b.imd";
    // The table the floppy module installs: 256-byte sectors, fill FFh.
    std::array<uint8_t, 11> table = machine::kBiosDisketteParameters;
    // Size code n stands for 128 << n bytes: 1 gives the 256-byte sectors that Pattern, Read and
    // Write are built around.
    table[3] = 0x01;
    table[4] = 0x12;
    table[5] = 0x0A;
    table[7] = 0x14;
    table[8] = 0xFF;
    // The copy in memory is what the service is pointed to, so the local array may go.
    // SetTableByte later changes this same copy.
    machine::CopyToMemory(kTable, table);
    machine::WriteVector(machine::kDisketteParameterVector, kTable);
  }
  // Runs before the members are destroyed, so the BIOS has let go of service_ by the time the
  // object is deleted.
  ~DisketteServiceTest() override { machine::InstallBiosService(nullptr); }

  // Assigning to service_ destroys the former service only after the new one is built. Restart
  // therefore resets service_ first, so that the old service is gone before its successor exists.
  void Start() {
    service_ = std::make_unique<diskette::DisketteService>(settings_);
    machine::InstallBiosService(service_.get());
  }
  // Needs a service, so at least one Call or Start must come first. True also when there was
  // nothing to save.
  bool Save() { return service_->SaveDisks(); }
  // A new run on the same disks: the old one saves its disks first.
  void Restart() {
    // A failed assertion here leaves just this helper, not the test, and the old service stays in
    // place.
    ASSERT_TRUE(Save());
    service_.reset();
    Start();
  }

  // Packs the arguments as the BIOS expects them: function in AH, count or type in AL, cylinder in
  // CH, sector in CL, head in DH, drive in DL, buffer in ES:BX. Call(0x02, 2, 0, 4, 0) gives
  // AX=0202h, CX=0004h, DX=0000h: read two sectors from sector 4 on. The registers come back as
  // the service left them, for tests that need more than the status.
  BiosRegisters Call(uint8_t function, uint8_t al, uint8_t cylinder, uint8_t sector, uint8_t head,
                     uint8_t drive = kDriveA, FarPointer buffer = kBuffer) {
    // Starting late lets a test edit settings_ or place an image file first. It also means that a
    // test which resets service_ gets a fresh service at its next call.
    if (!service_ && start_on_call_) Start();
    BiosRegisters registers;
    registers.ax = static_cast<uint16_t>(function << 8 | al);
    registers.cx = static_cast<uint16_t>(cylinder << 8 | sector);
    registers.dx = static_cast<uint16_t>(head << 8 | drive);
    registers.es = buffer.segment;
    registers.bx = buffer.offset;
    machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
    return registers;
  }
  // Function 17h, which declares the kind of disk in the drive and so the rate of a later format.
  uint8_t SetDiskType(uint8_t type, uint8_t drive = kDriveA) {
    return Status(Call(0x17, type, 0, 0, 0, drive));
  }
  // Builds the address fields in memory, four bytes a sector: cylinder, head, number, size code.
  // The third sector's field lies at offset 8. The sector count is the length of the order, so an
  // empty order asks for a format of zero sectors. The size code here is separate from byte 3 of
  // the parameter table, and tests set the two apart on purpose.
  uint8_t Format(uint8_t cylinder, uint8_t head, const std::vector<uint8_t>& order,
                 uint8_t drive = kDriveA, uint8_t size_code = 1) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::array<uint8_t, 4> field{cylinder, head, order[i], size_code};
      machine::CopyToMemory(machine::Advance(kFields, static_cast<uint16_t>(4 * i)), field);
    }
    return Status(
        Call(0x05, static_cast<uint8_t>(order.size()), cylinder, 0, head, drive, kFields));
  }
  // The count is the data size divided by 256, so this suits 256-byte sectors alone: 512 bytes
  // would ask for two sectors. Tests with larger sectors use Call directly.
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector, const std::vector<uint8_t>& data,
                uint8_t drive = kDriveA) {
    machine::CopyToMemory(kBuffer, data);
    return Status(
        Call(0x03, static_cast<uint8_t>(data.size() / 256), cylinder, sector, head, drive));
  }
  // The size of `data` on entry decides how many 256-byte sectors are asked for. Its contents are
  // replaced even when the read fails, so a failing test shows what really reached memory.
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector, std::vector<uint8_t>& data,
               uint8_t drive = kDriveA) {
    // CCh differs from the FFh fill, so a read that reports success without transferring anything
    // cannot pass for a formatted sector.
    std::vector<uint8_t> poison(data.size(), 0xCC);
    machine::CopyToMemory(kBuffer, poison);
    const uint8_t status =
        Status(Call(0x02, static_cast<uint8_t>(data.size() / 256), cylinder, sector, head, drive));
    machine::CopyFromMemory(kBuffer, data);
    return status;
  }
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t drive = kDriveA) {
    return Status(Call(0x04, 1, cylinder, sector, head, drive));
  }
  // Writes to the table the fixture installed. It has no effect on calls made after a test has
  // pointed the vector elsewhere.
  void SetTableByte(uint16_t index, uint8_t value) {
    machine::WriteByte(machine::Advance(kTable, index), value);
  }
  fs::path ImageA() const { return settings_.drives[0].disk; }

  // Declared first and so destroyed last: the service is gone before the folder with its disk
  // files is removed.
  testing_support::TempDirectory folder_;
  diskette::DisketteSettings settings_;
  // Null until the first Call or Start. The tests of the run time leave it null throughout.
  std::unique_ptr<diskette::DisketteService> service_;
  bool start_on_call_ = true;  // false: calls go to the service installed
};

// --- format -----------------------------------------------------------------

TEST_F(DisketteServiceTest, FormatLaysTheSectorsInTheGivenOrderFilledWithTheTableFillByte) {
  // Disk type 2 is a 360k disk in the 1.2M drive, and 39 is the last of its 40 cylinders.
  ASSERT_EQ(SetDiskType(2), 0);
  ASSERT_EQ(Format(39, 1, kXf551Head1), 0);
  ASSERT_TRUE(Save());

  // The file is parsed by the test support code, not by the service, so a mistake the service made
  // alike in writing and reading would still show.
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->tracks.size(), 1u);
  const testing_support::ImdTrack& track = image->tracks[0];
  EXPECT_EQ(track.cylinder, 39);
  EXPECT_EQ(track.head, 1);
  ASSERT_EQ(track.sectors.size(), kXf551Head1.size());
  for (std::size_t i = 0; i < track.sectors.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(track.sectors[i].sector, kXf551Head1[i]);
    EXPECT_EQ(track.sectors[i].cylinder, 39);
    EXPECT_EQ(track.sectors[i].head, 1);
    EXPECT_EQ(track.sectors[i].size_code, 1);
    EXPECT_EQ(track.sectors[i].data, std::vector<uint8_t>(256, 0xFF));
  }
}

// What libdsk's dskscan prints of the disk file of drive A:.
std::string Dskscan(const std::filesystem::path& disk) {
  // The single quotes keep a path with spaces as one argument. Error output is dropped so that it
  // does not mix with the test's own.
  const std::string command = "dskscan '" + disk.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  // A line longer than the chunk arrives in pieces, which the appending joins again.
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ::pclose(pipe);
  return output;
}

// Checks the image with a separate program, and is skipped where that program is not installed. No
// disk type is set, so the 1.2M drive records at its own 500 kbps.
TEST_F(DisketteServiceTest, DskscanSeesTheFormattedOrder) {
  if (std::system("command -v dskscan >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dskscan is not installed";
  }
  ASSERT_EQ(Format(0, 0, kXf551Head1), 0);
  ASSERT_TRUE(Save());
  const std::string output = Dskscan(ImageA());
  std::vector<uint8_t> order;
  // Matches one printed sector ID of cylinder 0, head 0 and captures its number. The matches are
  // collected in the order printed, which is the order on the track.
  const std::regex id(R"(Cyl 00 +Head 0 +Sec +(\d+) size +256)");
  for (std::sregex_iterator it(output.begin(), output.end(), id), end; it != end; ++it) {
    order.push_back(static_cast<uint8_t>(std::stoi((*it)[1])));
  }
  EXPECT_EQ(order, kXf551Head1) << output;
  EXPECT_NE(output.find("Data rate: 500"), std::string::npos) << output;
}

// dskscan names no rate between 250 and 500 kbps: a track recorded at 300
// kbps (a 360k disk in a 1.2M drive, mode 04h) shows as "Data rate: 250",
// as the README warns.
TEST_F(DisketteServiceTest, DskscanShows300KbpsAs250) {
  if (std::system("command -v dskscan >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dskscan is not installed";
  }
  ASSERT_EQ(SetDiskType(2), 0);
  ASSERT_EQ(Format(0, 0, Ascending(18)), 0);
  ASSERT_TRUE(Save());
  const std::string output = Dskscan(ImageA());
  EXPECT_NE(output.find("Data rate: 250"), std::string::npos) << output;
  // Fails if dskscan starts to name the rate, which would make the README's warning out of date.
  EXPECT_EQ(output.find("Data rate: 300"), std::string::npos) << output;
}

// The rate goes into the track's mode, whatever the number of sectors: 500
// kbps is mode 3, 300 mode 4, 250 mode 5; 1 Mbps, which ImageDisk has no mode
// for, 9 as libdsk writes it.
struct RateCase {
  uint8_t drive_type;
  uint8_t disk_type;  // for function 17h; 0: no call
  uint8_t sectors;
  uint8_t mode;
};

// GoogleTest calls this to name the parameter in its output. Without the int{} the bytes would
// print as characters.
void PrintTo(const RateCase& c, std::ostream* os) {
  *os << "drive kind " << int{c.drive_type} << ", disk type " << int{c.disk_type} << ", "
      << int{c.sectors} << " sectors";
}

class FormatRateTest : public DisketteServiceTest, public testing::WithParamInterface<RateCase> {};

TEST_P(FormatRateTest, RecordsTheDensityAndReadsTheTrackBackAtIt) {
  // Must come before the first call, which starts the service with these settings.
  settings_.drives[0].drive_type = GetParam().drive_type;
  if (GetParam().disk_type != 0) {
    ASSERT_EQ(SetDiskType(GetParam().disk_type), 0);
  }
  ASSERT_EQ(Format(1, 0, Ascending(GetParam().sectors)), 0);
  ASSERT_EQ(Write(1, 0, GetParam().sectors, Pattern(9)), 0);
  // The new service gets no function 17h call, so the read below has to succeed at the recorded
  // rate without being told the disk type. The last sector is used so that the whole count must
  // have been formatted.
  Restart();
  std::vector<uint8_t> data(256);
  EXPECT_EQ(Read(1, 0, GetParam().sectors, data), 0);
  EXPECT_EQ(data, Pattern(9));
  ASSERT_TRUE(Save());
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Find(1, 0)->mode, GetParam().mode);
}

// Pairs that differ in nothing but 9 or 18 sectors expect the same mode. In the other direction,
// 36 sectors give mode 3 in a 1.44M drive and 9 in a 2.88M one, so the count cannot be what
// decides.
INSTANTIATE_TEST_SUITE_P(
    DisketteTypes, FormatRateTest,
    testing::Values(RateCase{machine::kDrive360k, 1, 9, 5},      // 250 kbps
                    RateCase{machine::kDrive360k, 1, 18, 5},     // 250
                    RateCase{machine::kDrive1200k, 2, 9, 4},     // 300
                    RateCase{machine::kDrive1200k, 2, 18, 4},    // 300
                    RateCase{machine::kDrive1200k, 3, 18, 3},    // 500
                    RateCase{machine::kDrive1440k, 4, 18, 5},    // 250
                    RateCase{machine::kDrive720k, 4, 9, 5},      // 250
                    RateCase{machine::kDrive1200k, 0, 18, 3},    // the drive's own 500
                    RateCase{machine::kDrive1440k, 0, 36, 3},    // 500
                    RateCase{machine::kDrive720k, 0, 9, 5},      // 250
                    RateCase{machine::kDrive2880k, 0, 36, 9}));  // 1 Mbps

TEST_F(DisketteServiceTest, TheTableInForceGivesTheSectorSizeAndFillOfAFormat) {
  // Size code 2 means 512 bytes. The table and the address fields agree for the format; then the
  // table is set back to 1 to show that a transfer looks for the size the table names.
  SetTableByte(3, 2);
  SetTableByte(8, 0x5A);
  ASSERT_EQ(Format(0, 0, Ascending(9), kDriveA, 2), 0);
  std::vector<uint8_t> data(256);
  SetTableByte(3, 1);
  EXPECT_EQ(Read(0, 0, 1, data), 0x04);
  SetTableByte(3, 2);
  std::vector<uint8_t> large(512);
  machine::CopyToMemory(kBuffer, std::vector<uint8_t>(512, 0xCC));
  // Read would turn 512 bytes into a count of two, so the call is made directly with a count of
  // one, after filling the buffer by hand.
  ASSERT_EQ(Status(Call(0x02, 1, 0, 1, 0)), 0);
  machine::CopyFromMemory(kBuffer, large);
  EXPECT_EQ(large, std::vector<uint8_t>(512, 0x5A));
  ASSERT_TRUE(Save());
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->tracks[0].sectors[0].size_code, 2);
}

TEST_F(DisketteServiceTest, FollowsTheVectorToTheTableInForceAtEachCall) {
  ASSERT_EQ(Format(0, 0, Ascending(2)), 0);
  // 0060:0000, clear of the first table. That one stays in memory with its fill of FFh, so the 33h
  // expected on cylinder 1 can come only from following the changed vector.
  constexpr FarPointer kOtherTable{0x0000, 0x0060};
  std::array<uint8_t, 11> other = machine::kBiosDisketteParameters;
  other[8] = 0x33;
  machine::CopyToMemory(kOtherTable, other);
  machine::WriteVector(machine::kDisketteParameterVector, kOtherTable);
  ASSERT_EQ(Format(1, 0, Ascending(2), kDriveA, 2), 0);
  ASSERT_TRUE(Save());
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Find(0, 0)->sectors[0].data, std::vector<uint8_t>(256, 0xFF));
  EXPECT_EQ(image->Find(1, 0)->sectors[0].data, std::vector<uint8_t>(512, 0x33));
}

// --- transfers ----------------------------------------------------------------

TEST_F(DisketteServiceTest, WritesReadsAndVerifiesSectorsThatLastBeyondTheRun) {
  ASSERT_EQ(Format(5, 1, kXf551Head1, kDriveB), 0);
  // The writes go by ascending number while the track is laid out in shuffled order, so a service
  // that addressed sectors by position would put data in the wrong place.
  for (uint8_t sector = 1; sector <= 18; ++sector) {
    ASSERT_EQ(Write(5, 1, sector, Pattern(sector), kDriveB), 0);
  }
  Restart();
  for (uint8_t sector = 1; sector <= 18; ++sector) {
    SCOPED_TRACE(static_cast<int>(sector));
    std::vector<uint8_t> data(256);
    EXPECT_EQ(Read(5, 1, sector, data, kDriveB), 0);
    EXPECT_EQ(data, Pattern(sector));
    EXPECT_EQ(Verify(5, 1, sector, kDriveB), 0);
  }
  // Drive A: was not used, so its disk file must not appear.
  EXPECT_FALSE(fs::exists(ImageA()));
}

TEST_F(DisketteServiceTest, TransfersSeveralSectorsAndCountsThoseDone) {
  ASSERT_EQ(Format(0, 0, Ascending(4)), 0);
  std::vector<uint8_t> three = Pattern(1);
  for (uint8_t seed : {2, 3}) {
    const auto more = Pattern(seed);
    three.insert(three.end(), more.begin(), more.end());
  }
  // Uses Call because Write returns the status alone, and the number of sectors done is in AL.
  // Three sectors from sector 2 on are 2, 3 and 4.
  const BiosRegisters written = [&] {
    machine::CopyToMemory(kBuffer, three);
    return Call(0x03, 3, 0, 2, 0);
  }();
  EXPECT_EQ(Status(written), 0);
  EXPECT_EQ(machine::LowByte(written.ax), 3);
  std::vector<uint8_t> back(3 * 256);
  EXPECT_EQ(Read(0, 0, 2, back), 0);
  EXPECT_EQ(back, three);
  // Sectors 4 and 5: the second is missing, so one is done.
  const BiosRegisters partial = Call(0x02, 2, 0, 4, 0);
  EXPECT_EQ(Status(partial), 0x04);
  EXPECT_EQ(machine::LowByte(partial.ax), 1);
}

TEST_F(DisketteServiceTest, VerifyComparesNothing) {
  ASSERT_EQ(Format(0, 0, Ascending(1)), 0);
  // The buffer differs from the FFh on the disk, so a verify that compared the two would fail
  // here.
  machine::CopyToMemory(kBuffer, Pattern(7));
  EXPECT_EQ(Verify(0, 0, 1), 0);
}

// --- status of failures -------------------------------------------------------

TEST_F(DisketteServiceTest, ATrackWithoutTheSectorAskedForIsSectorNotFound) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  std::vector<uint8_t> data(256);
  // The track holds 1 to 9: sector 10 lies past the end and sector 0 before the start. Both give
  // 04h and not 02h, since the track does have sectors.
  EXPECT_EQ(Read(0, 0, 10, data), 0x04);
  EXPECT_EQ(Write(0, 0, 0, Pattern(1)), 0x04);
  SetTableByte(3, 2);  // 512-byte sectors asked for on a track of 256-byte ones
  EXPECT_EQ(Verify(0, 0, 1), 0x04);
  EXPECT_EQ(Status(Call(0x03, 1, 0, 1, 0)), 0x04);
  // A size code beyond any sector is a bad parameter, as it is to a format.
  SetTableByte(3, 7);
  EXPECT_EQ(Verify(0, 0, 1), 0x01);
  // The address fields in memory still ask for size code 1 from the format above, so the refusal
  // comes from the table's 7.
  EXPECT_EQ(Status(Call(0x05, 1, 0, 0, 0, kDriveA, kFields)), 0x01);
  SetTableByte(3, 1);
  ASSERT_EQ(Read(0, 0, 1, data), 0);
  EXPECT_EQ(data, std::vector<uint8_t>(256, 0xFF));  // the refused writes left it alone
}

// Cylinder 3, head 0 formatted with its own ID for sector 1, one of
// cylinder 7 for sector 2 and one of head 1 for sector 3: each byte of the
// ID must match on its own.
TEST_F(DisketteServiceTest, AnIdOfAnotherCylinderOrHeadIsSectorNotFound) {
  // Four bytes to a sector: {3,0,1,1}, {7,0,2,1} and {3,1,3,1}.
  const std::array<uint8_t, 12> fields{3, 0, 1, 1, 7, 0, 2, 1, 3, 1, 3, 1};
  machine::CopyToMemory(kFields, fields);
  // The format accepts IDs that do not match where the head stands. The mismatch counts at a
  // transfer, which looks for the cylinder and head it was called with.
  ASSERT_EQ(Status(Call(0x05, 3, 3, 0, 0, kDriveA, kFields)), 0);
  struct IdCase {
    const char* id;
    uint8_t sector;
    uint8_t status;
  };
  for (const IdCase& c : {IdCase{"its own", 1, 0}, IdCase{"of cylinder 7", 2, 0x04},
                          IdCase{"of head 1", 3, 0x04}}) {
    SCOPED_TRACE(c.id);
    std::vector<uint8_t> data(256);
    EXPECT_EQ(Verify(3, 0, c.sector), c.status);
    EXPECT_EQ(Read(3, 0, c.sector, data), c.status);
    EXPECT_EQ(Write(3, 0, c.sector, Pattern(c.sector)), c.status);
  }
}

TEST_F(DisketteServiceTest, ATrackFormattedAgainAnswersWithItsNewSectors) {
  std::vector<uint8_t> data(256);
  ASSERT_EQ(Format(1, 0, Ascending(9)), 0);
  ASSERT_EQ(Format(1, 1, Ascending(9)), 0);
  // Both tracks are used before cylinder 1, head 0 is formatted again, so anything the service
  // still held of the old sectors would show in the answers below.
  ASSERT_EQ(Read(1, 1, 5, data), 0);
  ASSERT_EQ(Write(1, 0, 5, Pattern(3)), 0);
  const std::vector<uint8_t> renumbered{21, 22, 23};
  ASSERT_EQ(Format(1, 0, renumbered), 0);
  EXPECT_EQ(Read(1, 0, 5, data), 0x04);
  EXPECT_EQ(Write(1, 0, 5, Pattern(3)), 0x04);
  ASSERT_EQ(Read(1, 0, 22, data), 0);
  EXPECT_EQ(data, std::vector<uint8_t>(256, 0xFF));
  SetTableByte(3, 2);
  ASSERT_EQ(Format(1, 0, renumbered, kDriveA, 2), 0);
  SetTableByte(3, 1);
  EXPECT_EQ(Verify(1, 0, 22), 0x04);  // now a sector of 512 bytes
  // The other head's track must come through both formats unharmed.
  EXPECT_EQ(Verify(1, 1, 5), 0);
}

// Each address field of a format gives its sector the size it asks for,
// whatever the parameter table says; a transfer then finds the sector only
// with that size in the table. A size beyond any sector is refused.
TEST_F(DisketteServiceTest, AFormatRecordsTheSizeEachAddressFieldAsksFor) {
  ASSERT_EQ(Format(2, 0, Ascending(3), kDriveA, 2), 0);  // the table says 1
  EXPECT_EQ(Verify(2, 0, 1), 0x04);
  SetTableByte(3, 2);
  EXPECT_EQ(Verify(2, 0, 1), 0);
  SetTableByte(3, 1);
  // Here the table is valid and the address fields carry the 7. The refused format must leave no
  // track behind, as the last check confirms.
  EXPECT_EQ(Format(3, 0, Ascending(3), kDriveA, 7), 0x01);
  ASSERT_TRUE(Save());
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  const testing_support::ImdTrack* track = image->Find(2, 0);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->sectors.size(), 3u);
  for (const testing_support::ImdSector& sector : track->sectors) {
    EXPECT_EQ(sector.size_code, 2);
    EXPECT_EQ(sector.data.size(), 512u);
  }
  EXPECT_EQ(image->Find(3, 0), nullptr);
}

TEST_F(DisketteServiceTest, ATrackWithNoSectorsIsAddressMarkNotFound) {
  std::vector<uint8_t> data(256);
  // 02h means that the track has no sectors at all, 04h that it has some but not the one asked
  // for. Formatting head 0 of cylinder 0 must not make head 1 or cylinder 1 look formatted.
  EXPECT_EQ(Read(0, 0, 1, data), 0x02);  // a blank disk
  EXPECT_EQ(Write(0, 0, 1, Pattern(1)), 0x02);
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  EXPECT_EQ(Read(0, 1, 1, data), 0x02);
  EXPECT_EQ(Verify(1, 0, 1), 0x02);
}

TEST_F(DisketteServiceTest, ARecordedDataErrorIsACrcError) {
  // The service has no call that makes a bad sector, so the image is written by hand. This must
  // happen before the first Call, which starts the service on it.
  testing_support::ImdImage image;
  testing_support::ImdTrack track{3, 0, 0, {}};
  // The two sectors differ in number, data and the fifth value, the ImageDisk record type: 1 is
  // normal data, 5 is data read with an error.
  track.sectors.push_back({0, 0, 1, 1, 1, Pattern(1)});
  track.sectors.push_back({0, 0, 2, 1, 5, Pattern(2)});
  image.tracks.push_back(track);
  testing_support::WriteImdFile(ImageA(), image);
  std::vector<uint8_t> data(256);
  EXPECT_EQ(Read(0, 0, 1, data), 0);
  EXPECT_EQ(Read(0, 0, 2, data), 0x10);
  // As a controller does, the read hands over the data as it came.
  EXPECT_EQ(data, Pattern(2));
  EXPECT_EQ(Verify(0, 0, 2), 0x10);
}

TEST_F(DisketteServiceTest, ACylinderBeyondTheDriveIsASeekFailure) {
  // A 360k drive has cylinders 0 to 39 and the 1.44M drive B: 0 to 79, so each limit is tried at
  // the last good value and one past it.
  settings_.drives[0].drive_type = machine::kDrive360k;
  EXPECT_EQ(Format(39, 0, Ascending(9)), 0);
  EXPECT_EQ(Format(40, 0, Ascending(9)), 0x40);
  std::vector<uint8_t> data(256);
  EXPECT_EQ(Read(40, 0, 1, data), 0x40);
  EXPECT_EQ(Format(80, 0, Ascending(9), kDriveB), 0x40);
  EXPECT_EQ(Format(79, 0, Ascending(9), kDriveB), 0);
}

TEST_F(DisketteServiceTest, NoDiskOrNoDriveIsATimeout) {
  // Covers three cases: drive A: present but empty, B: not present, and a drive number of 2, for
  // which the settings have no drive set up.
  settings_.drives[0].disk.clear();
  settings_.drives[1].present = false;
  std::vector<uint8_t> data(256);
  for (const uint8_t drive : {kDriveA, kDriveB, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(drive));
    EXPECT_EQ(Read(0, 0, 1, data, drive), 0x80);
    EXPECT_EQ(Format(0, 0, Ascending(9), drive), 0x80);
    EXPECT_EQ(Verify(0, 0, 1, drive), 0x80);
  }
  EXPECT_EQ(SetDiskType(2, kDriveB), 0x80);
  // A reset succeeds even for a drive that is not there.
  EXPECT_EQ(Status(Call(0x00, 0, 0, 0, 0, kDriveB)), 0);
}

TEST_F(DisketteServiceTest, AWriteProtectedDiskRefusesWritesAndFormatsButReads) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  ASSERT_EQ(Write(0, 0, 1, Pattern(1)), 0);
  // Takes effect at the Restart, which also saves the sector written while the disk was still
  // writable.
  settings_.drives[0].write_protected = true;
  Restart();
  EXPECT_EQ(Write(0, 0, 1, Pattern(2)), 0x03);
  EXPECT_EQ(Format(0, 0, Ascending(9)), 0x03);
  std::vector<uint8_t> data(256);
  EXPECT_EQ(Read(0, 0, 1, data), 0);
  EXPECT_EQ(data, Pattern(1));
}

TEST_F(DisketteServiceTest, AnImageFileTheUserMayNotWriteIsWriteProtected) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  ASSERT_TRUE(Save());
  // Drops the service so that the child builds its own at its first call, as the other user.
  service_.reset();
  const auto before = Contents(ImageA());
  // Root may write any file, so the run is made as another user.
  fs::permissions(folder_.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(ImageA(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Runs in the child of EXPECT_EXIT, so the change of user does not touch the test process. Exit
  // codes 99 (user not changed) and 98 (save failed) cannot be mistaken for the expected status
  // 03h. The save must succeed, as the refused format left nothing to write.
  const auto format_as_a_user = [&] {
    if (::geteuid() == 0 && ::setuid(65534) != 0) std::exit(99);
    const uint8_t status = Format(0, 0, Ascending(9));
    std::exit(Save() ? status : 98);
  };
  EXPECT_EXIT(format_as_a_user(), testing::ExitedWithCode(0x03), "");
  EXPECT_EQ(Contents(ImageA()), before);
}

TEST_F(DisketteServiceTest, BadFunctionsAndParametersAreInvalid) {
  EXPECT_EQ(Status(Call(0x06, 0, 0, 0, 0)), 0x01);
  EXPECT_EQ(Status(Call(0x15, 0, 0, 0, 0)), 0x01);
  // Types 1 to 4 are the accepted ones; these are the values on either side.
  EXPECT_EQ(SetDiskType(0), 0x01);
  EXPECT_EQ(SetDiskType(5), 0x01);
  std::vector<uint8_t> none;
  EXPECT_EQ(Status(Call(0x02, 0, 0, 1, 0)), 0x01);  // no sectors
  EXPECT_EQ(Status(Call(0x04, 1, 0, 1, 2)), 0x01);  // head 2
  EXPECT_EQ(Format(0, 0, none), 0x01);
  SetTableByte(3, 7);
  EXPECT_EQ(Format(0, 0, Ascending(1)), 0x01);
  BiosRegisters registers;
  // AX asks for a one-sector read, function 02h, but the interrupt number passed is 10h. The
  // service is called directly because the helper raises the diskette interrupt alone.
  registers.ax = 0x0201;
  service_->Interrupt(registers, 0x10);
  EXPECT_EQ(Status(registers), 0x01);
}

TEST_F(DisketteServiceTest, AFileThatIsNoWholeImageIsInvalidMediaAndStaysAsItIs) {
  ASSERT_EQ(Format(0, 0, Ascending(2)), 0);
  ASSERT_EQ(Write(0, 0, 1, Pattern(1)), 0);
  ASSERT_TRUE(Save());
  const auto image = Contents(ImageA());
  // Four kinds of damage: plain text, a header with nothing behind it, a good image short of its
  // last byte, and an empty file.
  const std::vector<std::string> files{"hello, this is not an image\n",
                                       "IMD 1.18: but nothing else\n",
                                       std::string(image.begin(), image.end() - 1), ""};
  for (const std::string& text : files) {
    SCOPED_TRACE(text.size());
    std::ofstream(ImageA(), std::ios::binary | std::ios::trunc) << text;
    // The old service is saved first, but has no unsaved changes, so the text just written stays
    // in the file.
    Restart();
    testing::internal::CaptureStderr();
    std::vector<uint8_t> data(256);
    EXPECT_EQ(Read(0, 0, 1, data), 0x0C);
    const std::string errors = testing::internal::GetCapturedStderr();
    // Named at the first operation (a file cut short also with the tracks it
    // holds), and not again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Format(0, 0, Ascending(9)), 0x0C);
    EXPECT_EQ(Write(0, 0, 1, Pattern(1)), 0x0C);
    EXPECT_TRUE(Save());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The message names the resolved path, which differs from ImageA() if the temporary folder
    // lies behind a link.
    const std::string name = fs::weakly_canonical(ImageA()).string();
    EXPECT_EQ(errors.find("floptrax: " + name + " is not a readable ImageDisk file ("), 0u) << errors;
    // The length alone tells the shortened image from the other texts. It gets two lines on
    // stderr, the others one.
    const bool cut = text.size() == image.size() - 1;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), cut ? 2 : 1) << errors;
    const auto contents = Contents(ImageA());
    EXPECT_EQ(std::string(contents.begin(), contents.end()), text);
  }
}

// --- drive parameters ---------------------------------------------------------

struct DriveCase {
  uint8_t drive_type;
  uint8_t max_cylinder;
  uint8_t sectors;
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << "drive type " << int{c.drive_type}; }

class DriveParametersTest : public DisketteServiceTest,
                            public testing::WithParamInterface<DriveCase> {};

TEST_P(DriveParametersTest, GiveTheDriveTypeAndGeometryWithoutTouchingTheDisk) {
  settings_.drives[1].drive_type = GetParam().drive_type;
  // The folder does not exist, and the last check shows that asking for drive parameters does not
  // create it.
  settings_.drives[1].disk = folder_ / "no such folder" / "b.imd";
  const BiosRegisters registers = Call(0x08, 0, 0, 0, 0, kDriveB);
  EXPECT_EQ(Status(registers), 0);
  // Compares the whole of BX, so BH must be zero as well.
  EXPECT_EQ(registers.bx, GetParam().drive_type);
  EXPECT_EQ(machine::HighByte(registers.cx), GetParam().max_cylinder);
  EXPECT_EQ(machine::LowByte(registers.cx), GetParam().sectors);
  // DH is the highest head number, 1, and DL the number of drives, 2.
  EXPECT_EQ(registers.dx, 0x0102);
  EXPECT_EQ((FarPointer{registers.di, registers.es}), machine::kBiosDisketteParameterTable);
  EXPECT_FALSE(fs::exists(settings_.drives[1].disk.parent_path()));
}

// The last two rows are types without a geometry of their own: the type is handed back unchanged,
// with the 79 and 18 also given for type 4.
INSTANTIATE_TEST_SUITE_P(DriveTypes, DriveParametersTest,
                         testing::Values(DriveCase{1, 39, 9}, DriveCase{2, 79, 15},
                                         DriveCase{3, 79, 9}, DriveCase{4, 79, 18},
                                         DriveCase{6, 79, 36}, DriveCase{0, 79, 18},
                                         DriveCase{13, 79, 18}));

TEST_F(DisketteServiceTest, DriveParametersOfNoDriveFailWithTypeZero) {
  settings_.drives[0].present = false;
  const BiosRegisters registers = Call(0x08, 0, 0, 0, 0, kDriveA);
  EXPECT_EQ(Status(registers), 0x80);
  EXPECT_EQ(machine::LowByte(registers.bx), 0);
  EXPECT_EQ(machine::LowByte(registers.dx), 1);  // B: is still there
}

// --- the disk file ----------------------------------------------------------------

TEST_F(DisketteServiceTest, ABlankDiskThatIsNotChangedLeavesNoFileBehind) {
  // Neither reading a blank disk nor failing to write to one may create the image or its folder,
  // and nor may a refused format.
  settings_.drives[0].disk = folder_ / "new folder" / "a.imd";
  std::vector<uint8_t> data(256);
  EXPECT_EQ(Read(0, 0, 1, data), 0x02);
  EXPECT_EQ(Write(0, 0, 1, Pattern(1)), 0x02);
  settings_.drives[0].write_protected = true;
  Restart();
  EXPECT_EQ(Format(0, 0, Ascending(9)), 0x03);
  ASSERT_TRUE(Save());
  EXPECT_FALSE(fs::exists(folder_ / "new folder"));
}

TEST_F(DisketteServiceTest, AFormatMakesTheImageAndItsFolderAtTheEnd) {
  settings_.drives[0].disk = folder_ / "new folder" / "deeper" / "a.imd";
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  ASSERT_TRUE(Save());
  EXPECT_TRUE(testing_support::ReadImdFile(ImageA()));
  // Nothing but the image may remain in the folder, so working files have to be gone once the save
  // is done.
  EXPECT_EQ(Names(ImageA().parent_path()), std::set<std::string>{"a.imd"});
}

TEST_F(DisketteServiceTest, ALinkToADiskNotYetMadeStaysAndTheDiskIsMadeWhereItPoints) {
  // A relative link target counts from the link's own folder. The folder "disks" does not exist
  // yet, so the save has to make it.
  fs::create_symlink("disks/real.imd", folder_ / "a.imd");
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  ASSERT_TRUE(Save());
  EXPECT_TRUE(fs::is_symlink(folder_ / "a.imd"));
  EXPECT_TRUE(testing_support::ReadImdFile(folder_ / "disks" / "real.imd"));
  // The link and the file it names are one disk, so one lock guards both.
  settings_.drives[1].disk = folder_ / "disks" / "real.imd";
  // Brings the changed drive B: into force. Drive A: then takes the disk through the link, and B:
  // is refused when it asks for the same file by its real name.
  Start();
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  EXPECT_THAT([&] { Format(0, 0, Ascending(9), kDriveB); },
              testing::ThrowsMessage<machine::RunEnded>(testing::HasSubstr("in use")));
}

TEST_F(DisketteServiceTest, AnImageIsSavedOnlyWhenChanged) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  Restart();
  // Holds the file's permissions, for the last check. The inode numbers are in `before` and
  // `after`.
  const auto inode = fs::status(ImageA()).permissions();
  struct stat before {};
  ASSERT_EQ(::stat(ImageA().c_str(), &before), 0);
  std::vector<uint8_t> data(256);
  ASSERT_EQ(Read(0, 0, 1, data), 0);
  ASSERT_EQ(Verify(0, 0, 2), 0);
  // A write that fails counts as no change, just like the read and the verify before it.
  EXPECT_EQ(Write(0, 0, 10, Pattern(1)), 0x04);
  Restart();
  struct stat after {};
  ASSERT_EQ(::stat(ImageA().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(Write(0, 0, 1, Pattern(1)), 0);
  ASSERT_TRUE(Save());
  ASSERT_EQ(::stat(ImageA().c_str(), &after), 0);
  // A new inode number shows that a save replaces the file instead of writing into it. The
  // replacement must carry over the permissions.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::status(ImageA()).permissions(), inode);
}

TEST_F(DisketteServiceTest, ChangesNotClosedAreDropped) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  Restart();
  const auto before = Contents(ImageA());
  ASSERT_EQ(Write(0, 0, 1, Pattern(1)), 0);
  // Destroying the service without a save discards the write, and its working files must go too.
  service_.reset();
  EXPECT_EQ(Contents(ImageA()), before);
  EXPECT_EQ(Names(folder_.path()), std::set<std::string>{"a.imd"});
}

// The refusal leaves the BIOS call for main to end the run with status 2.
TEST_F(DisketteServiceTest, ASecondRunOnADiskInUseIsRefused) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  Restart();
  // Makes the restarted service take the disk before the second one asks for it. Building the
  // second service is not refused; its first read is.
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  diskette::DisketteService second(settings_);
  machine::InstallBiosService(&second);
  std::vector<uint8_t> data(256);
  EXPECT_THAT([&] { Read(0, 0, 1, data); },
              testing::ThrowsMessage<machine::RunEnded>(testing::EndsWith(
                  ImageA().string() + " is in use by another run of floptrax")));
  // Puts the first service back before `second` goes out of scope, then shows that the refusal did
  // not cost it the disk.
  machine::InstallBiosService(service_.get());
  EXPECT_EQ(Read(0, 0, 1, data), 0);
}

TEST_F(DisketteServiceTest, AKilledRunLeavesTheOldImageWhole) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  ASSERT_EQ(Write(0, 0, 1, Pattern(1)), 0);
  ASSERT_TRUE(Save());
  // The parent must not hold the disk when it forks, or the child could not take it.
  service_.reset();
  const auto before = Contents(ImageA());
  const auto names = Names(folder_.path());

  // The child reports through this pipe when its unsaved work is complete, so the kill lands at a
  // known point and not at a random one.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    for (uint8_t cylinder = 0; cylinder < 80; ++cylinder) {
      if (Format(cylinder, 0, Ascending(18)) != 0 ||
          Write(cylinder, 0, 1, Pattern(cylinder)) != 0) {
        ::_exit(3);
      }
    }
    // After the byte is sent the child just waits. Exit codes 3 and 4 mark a failure before that
    // point.
    if (::write(ready[1], "x", 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char signal_byte;
  // The parent has closed its own write end, so a child that ends early gives end of file, a
  // result of 0, instead of a read that hangs.
  ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the child was ended by the signal and had not exited by itself.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Contents(ImageA()), before);
  EXPECT_EQ(Names(folder_.path()), names);

  // The next run takes the disk over.
  std::vector<uint8_t> data(256);
  // service_ is null in the parent, so this call starts a fresh service. It succeeds only if the
  // killed child left no lasting claim on the disk.
  EXPECT_EQ(Read(0, 0, 1, data), 0);
  EXPECT_EQ(data, Pattern(1));
}

TEST_F(DisketteServiceTest, AFailedSaveLeavesTheOldImageWholeAndSaysSo) {
  ASSERT_EQ(Format(0, 0, Ascending(9)), 0);
  Restart();
  const auto before = Contents(ImageA());
  const auto names = Names(folder_.path());
  const auto save_beyond_the_limit = [&] {
    // The working copy and the new image outgrow what the process may write.
    LimitFileSize(before.size());
    // The results are ignored: a format may already fail at the limit. What counts is that the
    // save reports failure and exits with 1.
    for (uint8_t cylinder = 1; cylinder < 10; ++cylinder) Format(cylinder, 0, Ascending(18));
    std::exit(Save() ? 0 : 1);
  };
  EXPECT_EXIT(save_beyond_the_limit(), testing::ExitedWithCode(1), "were not saved");
  EXPECT_EQ(Contents(ImageA()), before);
  EXPECT_EQ(Names(folder_.path()), names);
}

// --- the run time -----------------------------------------------------------------

class RunTimeTest : public DisketteServiceTest {
 protected:
  // Calls must reach the service that StartRunTime installs, not one built from settings_. From
  // settings_ these tests use just the path of drive A:'s image.
  RunTimeTest() { start_on_call_ = false; }
  // Called inside EXPECT_EXIT, so the variables do not leak into other tests. Drive A: becomes a
  // 1.44M drive with the fixture's image in it, and B: has no disk.
  void SetEnvironment() {
    ::setenv("FLOPTRAX_DRIVE_A", "1.44m", 1);
    ::setenv("FLOPTRAX_DISK_A", ImageA().c_str(), 1);
    ::setenv("FLOPTRAX_DISK_B", "", 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  }
};

// The child exits with 3 if a diskette call fails and with 4 if the save does, so the exit code
// tells which step went wrong. The parent then reads the file the child left.
TEST_F(RunTimeTest, SavesTheDisksWhenTheRunHasDoneItsJob) {
  EXPECT_EXIT(
      {
        SetEnvironment();
        std::string problem;
        machine::PcDrives& drives = *diskette::StartRunTime({}, problem);
        if (Format(4, 1, Ascending(18)) != 0) machine::Halt(3);
        if (Write(4, 1, 18, Pattern(4)) != 0) machine::Halt(3);
        machine::Halt(drives.SaveDisks() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "made the disk file");
  const auto image = testing_support::ReadImdFile(ImageA());
  ASSERT_TRUE(image);
  ASSERT_NE(image->Find(4, 1), nullptr);
  // The track was laid out in ascending order, so index 17 is sector 18.
  EXPECT_EQ(image->Find(4, 1)->sectors[17].data, Pattern(4));
  EXPECT_EQ(image->Find(4, 1)->mode, 3);
}

// What the driver is told of the drives: each as set, its disk as found at
// the start, and the service's answers on the disk in it.
TEST_F(RunTimeTest, HandsOverTheDrivesAsSetWithTheServiceBehindThem) {
  const auto tell = [&] {
    // With HOME set to the temporary folder, paths in the messages are shortened to "~/", which
    // the expected text relies on.
    SetEnvironment();
    ::setenv("HOME", folder_.path().c_str(), 1);
    std::string problem;
    machine::PcDrives& drives = *diskette::StartRunTime({}, problem);
    std::string told;
    for (uint8_t drive = 0; drive < machine::kDriveCount; ++drive) {
      const machine::PcDrive& set = drives.Drive(drive);
      const machine::DiskNature& disk = drives.DiskIn(drive);
      told += std::string(1, machine::DriveLetter(drive)) + ": present " +
              std::to_string(set.present) + " type " + std::to_string(set.drive_type) + " set " +
              std::to_string(set.kind_set) + " disk '" + set.shown_disk + "' kind " +
              std::to_string(static_cast<int>(disk.kind)) + " exists " +
              std::to_string(disk.exists) + "\n";
    }
    told += "at the disk: " + drives.DriveDiskAt(ImageA().string()).value_or("none") + "\n";
    told += "at another: " + drives.DriveDiskAt((folder_ / "other.imd").string()).value_or("none") +
            "\n";
    // One track, cylinder 4 of head 1, is enough to give 5 cylinders and 2 heads: the layout
    // follows from the highest numbers in use, each plus one, and not from the number of tracks.
    if (Format(4, 1, Ascending(18)) != 0) machine::Halt(3);
    const auto layout = drives.LayoutOf(0);
    told += "layout of A: " +
            (layout ? std::to_string(layout->cylinders) + " cylinders, " +
                          std::to_string(layout->heads) + " heads, " +
                          std::to_string(layout->sectors_per_track) + " sectors"
                    : std::string("none")) +
            "; of B: " + (drives.LayoutOf(1) ? "some" : "none") + "\n";
    // Printed in one go at the end, so the service's own message about drive B:, caused by the
    // questions above, comes before it on stderr.
    std::fputs(told.c_str(), stderr);
    machine::Halt(drives.SaveDisks() ? 0 : 4);
  };
  // The pattern is anchored at both ends and so covers the whole of stderr: an extra message would
  // fail the test.
  EXPECT_EXIT(tell(), testing::ExitedWithCode(0),
              // Asked of B:, the service chose its disk: none.
              "^floptrax: drive B: has no disk, for FLOPTRAX_DISK_B is set empty[^\n]*\n"
              "A: present 1 type 4 set 1 disk '~/" + ImageA().filename().string() +
                  "' kind 1 exists 0\n"
                  "B: present 1 type 4 set 0 disk '' kind 0 exists 0\n"
                  "at the disk: the disk in drive A:\n"
                  "at another: none\n"
                  "layout of A: 5 cylinders, 2 heads, 18 sectors; of B: none\n"
                  "floptrax: made the disk file ~/" + ImageA().filename().string() +
                  " \\(drive A:\\)\n$");
  EXPECT_TRUE(fs::exists(ImageA()));
}

TEST_F(RunTimeTest, AtAnyOtherEndTheDiskFileStaysAsItWas) {
  EXPECT_EXIT(
      {
        SetEnvironment();
        std::string problem;
        machine::PcDrives& drives = *diskette::StartRunTime({}, problem);
        if (Format(0, 0, Ascending(9)) != 0) machine::Halt(3);
        machine::Halt(drives.SaveDisks() ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
  // The first child has made and saved the disk. This is the state that the second child, which
  // formats and then ends with status 1, must leave behind.
  const auto before = Contents(ImageA());
  const auto names = Names(folder_.path());
  EXPECT_EXIT(
      {
        SetEnvironment();
        std::string problem;
        diskette::StartRunTime({}, problem);
        if (Format(0, 0, Ascending(18)) != 0) machine::Halt(3);
        machine::Halt(1);
      },
      testing::ExitedWithCode(1),
      "^floptrax: the disk in drive A: \\(" + ImageA().string() +
          "\\) is left as it was, since the run did not finish\n$");
  EXPECT_EQ(Contents(ImageA()), before);
  EXPECT_EQ(Names(folder_.path()), names);
}

TEST_F(RunTimeTest, AFailedSaveIsReported) {
  const auto run_beyond_the_limit = [&] {
    SetEnvironment();
    std::string problem;
    machine::PcDrives& drives = *diskette::StartRunTime({}, problem);
    // Set after the start-up, so that just the diskette work and the save run into the limit.
    LimitFileSize(100);
    Format(0, 0, Ascending(18));
    Write(0, 0, 1, Pattern(1));
    machine::Halt(drives.SaveDisks() ? 0 : 1);
  };
  EXPECT_EXIT(run_beyond_the_limit(), testing::ExitedWithCode(1), "were not saved");
  // With no earlier image to keep, a failed save must not leave a partial file under the image's
  // name.
  EXPECT_FALSE(fs::exists(ImageA()));
}

// A refused setting starts nothing: no disk is let go at the end, and the
// caller says why.
TEST_F(RunTimeTest, ABadSettingStartsNothingAndSaysWhy) {
  // Exit code 2 needs both a null result from StartRunTime and no service installed, which the
  // value returned by InstallBiosService shows. Code 3 would mean that the run time started in
  // spite of the setting, and 4 that a service was left behind.
  EXPECT_EXIT(
      {
        SetEnvironment();
        ::setenv("FLOPTRAX_DRIVE_B", "3.5", 1);
        std::string problem;
        if (diskette::StartRunTime({}, problem) != nullptr) machine::Halt(3);
        machine::ReportProblem(problem);
        machine::Halt(machine::InstallBiosService(nullptr) == nullptr ? 2 : 4);
      },
      testing::ExitedWithCode(2), "^floptrax: FLOPTRAX_DRIVE_B=\"3.5\" is not accepted; .*\n$");
}

}  // namespace
