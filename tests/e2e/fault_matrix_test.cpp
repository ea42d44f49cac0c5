// The fault matrix: what the program does with bad images, bad disks, bad
// places to write to, breaks and mistakes, run end to end. Nothing may be
// lost: a disk or file the run could not use stays byte for byte as it was.
//
//   fault                                          where
//   image file a folder, a FIFO, unreadable        ImageFileFaults
//   header sizes at the edges of the layouts       ImageFileFaults; header_test.cpp
//   image shorter than its header                  write_run_test.cpp (ImageShorterThanItsHeader...)
//   read run: missing folder, full file system,    ReadTargetFaults
//     a device, a symbolic link
//   read run past RLIMIT_FSIZE                     read_run_test.cpp (ReadingPastTheFileSizeLimit...)
//   disk file truncated, garbage, another format,  DiskFileFaults
//     read-only
//   two runs at once on one disk                   FaultMatrix.TwoRunsAtOnce...
//   the disk under another name (links, bind       DiskFileSafety
//     mount, another environment or user), two
//     runs making one new disk, its folder swapped
//     for a link, files others made beside it or
//     in /tmp, a strict umask, 4 GiB, the longest
//     name, root on a user's disk, a folder the
//     user may not write, -r onto the disk, the
//     order of a failed save's report
//   SIGINT, SIGTERM, SIGHUP at the prompt and      Breaks
//     during the write and the read run
//   kill -9 during the write run                   FaultMatrix.KillDuringTheWriteRun...
//   a break, another signal or Ctrl-D at the       TerminalEnds
//     prompt on a terminal
//   standard input closed at the prompt            FaultMatrix.ClosedInputAtThePrompt...
//   read run into a FIFO whose reader leaves, or   ReadIntoAFifo
//     never reads and a SIGINT comes
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/disk_check.h"
#include "e2e/floptrax_test.h"
#include "support/blocked_call.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
const DriveType& kType0 = kDriveTypes[0];
const Bytes kEarlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
const std::string kInvalidMedia = "0C, unsupported track or invalid media";
const std::string kProtected = "03, disk write-protected";

bool IsRoot() { return ::geteuid() == 0; }

std::string FormatPrompt(const std::string& status, uint8_t track, char key) {
  return "\r\nError formatting track (status=" + status + ")\r\non drive A track " +
         std::to_string(track) + "/head 0\r\n(A)bort (R)etry (I)gnore? " + key + "\r\n";
}

Bytes Header(uint32_t paragraphs) {
  return Bytes{0x96, 0x02, static_cast<uint8_t>(paragraphs), static_cast<uint8_t>(paragraphs >> 8),
               0x00, 0x01, static_cast<uint8_t>(paragraphs >> 16), static_cast<uint8_t>(paragraphs >> 24),
               0, 0, 0, 0, 0, 0, 0, 0};
}

// The names in `folder` that are not in `before`.
std::vector<std::string> Leftovers(const fs::path& folder, const std::vector<std::string>& before) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
  }
  return left;
}

// --- the image file of the write run --------------------------------------

struct ImageFileCase {
  const char* what;
  // Makes GAME.ATR in the folder; TRUE when it is to be run as another user.
  std::function<bool(const fs::path& folder)> make;
  std::string output;  // after the selected type
  std::string errors = "";  // the reason, where the output leaves the user guessing
};

void PrintTo(const ImageFileCase& c, std::ostream* os) { *os << c.what; }

class ImageFileFaults : public FloptraxTest, public testing::WithParamInterface<ImageFileCase> {};

TEST_P(ImageFileFaults, GiveOneMessageAndLeaveTheDiskAlone) {
  const ImageFileCase& c = GetParam();
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  Launch launch = UserLaunch({"GAME.ATR"});
  if (c.make(folder_.path()) && IsRoot()) {
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    launch.user = kNobody;
  }
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + c.output);
  EXPECT_EQ(outcome.errors, c.errors);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
}

bool WriteHeader(const fs::path& folder, uint32_t paragraphs) {
  WriteBytes(folder / "GAME.ATR", Header(paragraphs));
  return false;
}

const std::string kBadSize = "invalid size entry in ATR-file \"GAME.ATR\"\r\n";
const std::string kNotAtr = "\"GAME.ATR\" is not a valid ATR-file!\r\n";
const std::string kNotDouble = "\"GAME.ATR\" is not a double density ATR-file!\r\n";
const std::string kRaw = "floptrax: GAME.ATR looks like a raw disk image without an ATR header\n";

// GAME.ATR of `size` bytes, all zero: no ATR signature.
std::function<bool(const fs::path&)> Headerless(std::size_t size) {
  return [size](const fs::path& folder) {
    WriteBytes(folder / "GAME.ATR", Bytes(size, 0));
    return false;
  };
}

// GAME.ATR of 1000 bytes that begins with `start` as another format's file
// does, zeros behind it.
std::function<bool(const fs::path&)> Starting(Bytes start) {
  return [start](const fs::path& folder) {
    Bytes file = start;
    file.resize(1000, 0);
    WriteBytes(folder / "GAME.ATR", file);
    return false;
  };
}
const std::string kGzip = "floptrax: GAME.ATR is compressed with gzip: unpack it first (gunzip -k, or gzip "
                          "-dc into a new name) and write the ATR image inside\n";
const std::string kDcm = "floptrax: GAME.ATR is a DCM (Disk Communicator) file: convert it to an ATR image first\n";

// A header for 720 sectors of `sector_size` bytes, the sectors behind it.
std::function<bool(const fs::path&)> SectorsOf(uint16_t sector_size) {
  return [sector_size](const fs::path& folder) {
    Bytes image = Header(720u * sector_size / 16);
    image[4] = static_cast<uint8_t>(sector_size);
    image[5] = static_cast<uint8_t>(sector_size >> 8);
    image.resize(image.size() + 720u * sector_size, 0x55);
    WriteBytes(folder / "GAME.ATR", image);
    return false;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageFileFaults,
    testing::Values(
        ImageFileCase{"a folder",
                      [](const fs::path& folder) {
                        fs::create_directory(folder / "GAME.ATR");
                        return false;
                      },
                      "file \"GAME.ATR\" does not exist!\r\n",
                      "floptrax: GAME.ATR is a folder, not an ATR image file\n"},
        ImageFileCase{"a FIFO",
                      [](const fs::path& folder) {
                        EXPECT_EQ(::mkfifo((folder / "GAME.ATR").c_str(), 0600), 0);
                        return false;
                      },
                      "file \"GAME.ATR\" does not exist!\r\n",
                      "floptrax: GAME.ATR is a pipe, not an ATR image file\n"},
        ImageFileCase{"a file the user may not read",
                      [](const fs::path& folder) {
                        WriteBytes(folder / "GAME.ATR", MakeImage(720, true));
                        fs::permissions(folder / "GAME.ATR", fs::perms::none);
                        return true;
                      },
                      "error opening file \"GAME.ATR\"\r\n",
                      "floptrax: GAME.ATR cannot be opened: Permission denied\n"},
        // A 32-bit size would wrap to 640 bytes, four sectors; read with byte 6
        // alone, as the variant with a checksum from byte 7 on, it is still
        // more than 65535 sectors.
        ImageFileCase{"2^28 + 2^20 + 40 paragraphs", [](const fs::path& f) { return WriteHeader(f, 0x10100028); },
                      kBadSize,
                      "floptrax: the header of GAME.ATR gives a size of 4311745152 bytes, 16842756 sectors, more "
                      "than the 65535 an ATR image can hold; the file holds 0 bytes behind its header\n"},
        ImageFileCase{"the largest paragraph count", [](const fs::path& f) { return WriteHeader(f, 0xFFFFFFFF); },
                      kBadSize,
                      "floptrax: the header of GAME.ATR gives a size of 68719476720 bytes, which no image of "
                      "256-byte sectors has: that is a multiple of 256, or 384 bytes less (three boot sectors of "
                      "128 bytes); the file holds 0 bytes behind its header\n"},
        ImageFileCase{"65536 sectors in the short layout",
                      [](const fs::path& f) { return WriteHeader(f, (65536u * 256 - 384) / 16); }, kBadSize,
                      "floptrax: the header of GAME.ATR gives a size of 16776832 bytes, 65536 sectors, more than "
                      "the 65535 an ATR image can hold; the file holds 0 bytes behind its header\n"},
        ImageFileCase{"128-byte sectors", SectorsOf(128), kNotDouble,
                      "floptrax: GAME.ATR has 128-byte sectors, the single or enhanced density of the 810 "
                      "and 1050 drives; Floptrax writes double-density images (256-byte sectors) only\n"},
        ImageFileCase{"512-byte sectors", SectorsOf(512), kNotDouble},
        ImageFileCase{"a raw 810 disk, 720 sectors of 128 bytes", Headerless(720 * 128), kNotAtr, kRaw},
        ImageFileCase{"a raw 1050 disk, 1040 sectors of 128 bytes", Headerless(1040 * 128), kNotAtr, kRaw},
        ImageFileCase{"a raw 180k disk", Headerless(720 * 256), kNotAtr, kRaw},
        ImageFileCase{"a raw 360k disk with short boot sectors", Headerless(1440 * 256 - 384), kNotAtr, kRaw},
        ImageFileCase{"a raw 720k disk", Headerless(2880 * 256), kNotAtr, kRaw},
        ImageFileCase{"a raw 1.44M disk", Headerless(5760 * 256), kNotAtr, kRaw},
        ImageFileCase{"no signature, a byte more than a disk", Headerless(720 * 256 + 1), kNotAtr},
        ImageFileCase{"a gzip file", Starting({0x1F, 0x8B, 0x08, 0x08}), kNotAtr, kGzip},
        ImageFileCase{"an ATX image", Starting({'A', 'T', '8', 'X', 0x00, 0x01}), kNotAtr,
                      "floptrax: GAME.ATR is an ATX image, a copy-protected single or enhanced density "
                      "disk, which a PC floppy controller cannot write\n"},
        ImageFileCase{"a whole DCM file", Starting({0xFA, 0x03}), kNotAtr, kDcm},
        ImageFileCase{"a DCM file of a disk in parts", Starting({0xF9, 0x43}), kNotAtr, kDcm},
        ImageFileCase{"a raw disk whose boot sector begins as a DCM file would",
                      [](const fs::path& folder) {
                        Bytes raw(720 * 256, 0);
                        raw[0] = 0xFA;
                        WriteBytes(folder / "GAME.ATR", raw);
                        return false;
                      },
                      kNotAtr, kRaw},
        ImageFileCase{"no signature, a whole number of sectors but no disk", Headerless(100 * 256), kNotAtr}));

// --- where the read run writes ---------------------------------------------

struct ReadTargetCase {
  const char* what;
  // Prepares the folder and gives the name to read into; nothing when the
  // case cannot be set up here, with the reason in `skip`.
  std::function<std::optional<std::string>(const fs::path& folder, std::string& skip)> make;
  // The output after the selected type, or its end when `whole` is FALSE.
  std::string output;
  bool whole;
  // What must hold afterwards, "" when it does.
  std::function<std::string(const fs::path& folder)> check;
  bool blank_disk = false;  // else the written type 0 disk
  bool small_file_system = false;  // a 64k file system mounted on full/
};

void PrintTo(const ReadTargetCase& c, std::ostream* os) { *os << c.what; }

class ReadTargetFaults : public FloptraxTest, public testing::WithParamInterface<ReadTargetCase> {
 protected:
  ~ReadTargetFaults() override {
    if (mounted_) ::umount2((folder_ / "full").c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

std::optional<std::string> MakeDevice(const fs::path& folder, std::string& skip, unsigned minor) {
  if (::mknod((folder / "device").c_str(), S_IFCHR | 0666, ::makedev(1, minor)) != 0) {
    skip = "device nodes can be made only with CAP_MKNOD";
    return std::nullopt;
  }
  return "device";
}

std::string DeviceStays(const fs::path& folder) {
  return fs::is_character_file(folder / "device") ? "" : "the device is gone";
}

TEST_P(ReadTargetFaults, NeverDeleteWhatIsNotTheirs) {
  const ReadTargetCase& c = GetParam();
  if (!c.blank_disk) InsertWrittenDisk();
  const Bytes disk_before = c.blank_disk ? Bytes{} : ReadBytes(disk_);
  if (c.small_file_system) {
    // A small file system of the test's own, in a mount namespace of its own.
    fs::create_directory(folder_ / "full");
    if (!IsRoot() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", (folder_ / "full").c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "a small file system needs root and a mount namespace of its own";
    }
    mounted_ = true;
  }
  std::string skip;
  const std::optional<std::string> name = c.make(folder_.path(), skip);
  if (!name) GTEST_SKIP() << skip;
  const std::vector<std::string> before = FolderContents();
  const Outcome outcome = Run({"-r", *name});
  const std::string start = kBanner + SelectedType(kType0);
  if (c.whole) {
    EXPECT_EQ(outcome.output, start + c.output);
  } else {
    EXPECT_TRUE(outcome.output.starts_with(start + "Reading: \"" + *name + "\"\r\n  0%")) << outcome.output;
    EXPECT_TRUE(outcome.output.ends_with(c.output)) << outcome.output;
  }
  EXPECT_EQ(outcome.exit_status, c.output.ends_with("successfully created image!\r\n") ? 0 : 1);
  EXPECT_EQ(FolderContents(), before);
  EXPECT_EQ(c.check(folder_.path()), "");
  EXPECT_TRUE(c.blank_disk ? !fs::exists(disk_) : ReadBytes(disk_) == disk_before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadTargetFaults,
    testing::Values(
        ReadTargetCase{"a folder that does not exist",
                       [](const fs::path&, std::string&) -> std::optional<std::string> { return "missing/BACK.ATR"; },
                       "error creating file \"missing/BACK.ATR\"\r\n", true,
                       [](const fs::path& folder) { return fs::exists(folder / "missing") ? "made the folder" : ""; }},
        ReadTargetCase{"a full file system",
                       [](const fs::path& folder, std::string&) -> std::optional<std::string> {
                         WriteBytes(folder / "full" / "KEEP", kEarlier);
                         WriteBytes(folder / "full" / "BACK.ATR", kEarlier);
                         return "full/BACK.ATR";
                       },
                       "\r\nerror writing ATR-file!\r\n", false,
                       [](const fs::path& folder) -> std::string {
                         if (Leftovers(folder / "full", {"KEEP", "BACK.ATR"}) != std::vector<std::string>{}) {
                           return "a partial image was left";
                         }
                         return ReadBytes(folder / "full" / "KEEP") == kEarlier &&
                                        ReadBytes(folder / "full" / "BACK.ATR") == kEarlier
                                    ? ""
                                    : "an earlier file changed";
                       },
                       false, true},
        ReadTargetCase{"a device that takes everything",
                       [](const fs::path& folder, std::string& skip) { return MakeDevice(folder, skip, 3); },
                       "Reading: \"device\"\r\n" + Counter(40, 40) + "\r\n\r\nsuccessfully created image!\r\n",
                       true, DeviceStays},
        ReadTargetCase{"a device that is full",
                       [](const fs::path& folder, std::string& skip) { return MakeDevice(folder, skip, 7); },
                       "\r\nerror writing ATR-file!\r\n", true, DeviceStays},
        ReadTargetCase{"a symbolic link, the read aborted",
                       [](const fs::path& folder, std::string&) -> std::optional<std::string> {
                         fs::create_directory(folder / "images");
                         WriteBytes(folder / "images" / "real.atr", kEarlier);
                         fs::create_symlink("images/real.atr", folder / "BACK.ATR");
                         return "BACK.ATR";
                       },
                       "\r\nerror reading track - aborting!\r\n", false,
                       [](const fs::path& folder) -> std::string {
                         if (!fs::is_symlink(folder / "BACK.ATR")) return "the link is gone";
                         if (Leftovers(folder / "images", {"real.atr"}) != std::vector<std::string>{}) {
                           return "a partial image was left";
                         }
                         return ReadBytes(folder / "images" / "real.atr") == kEarlier ? "" : "the file changed";
                       },
                       true}));

// --- the disk file in the drive ---------------------------------------------

struct DiskFileCase {
  const char* what;
  std::function<Bytes(const Bytes& written)> contents;  // from a written type 0 disk
  bool read_only;  // else not a readable ImageDisk file at all
};

void PrintTo(const DiskFileCase& c, std::ostream* os) { *os << c.what; }

class DiskFileFaults : public FloptraxTest, public testing::WithParamInterface<DiskFileCase> {
 protected:
  // Runs as another user when the disk is read-only: root may write any file.
  Outcome RunOn(const DiskFileCase& c, std::vector<std::string> arguments) {
    Launch launch = UserLaunch(std::move(arguments));
    if (c.read_only) {
      fs::permissions(disk_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      if (IsRoot()) {
        fs::permissions(folder_.path(), fs::perms::all);
        launch.user = kNobody;
      }
    }
    return RunFloptrax(launch);
  }
};

TEST_P(DiskFileFaults, StayByteForByteAndFailEveryOperation) {
  const DiskFileCase& c = GetParam();
  InsertWrittenDisk();
  const Bytes disk = c.contents(ReadBytes(disk_));
  WriteBytes(disk_, disk);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, false));
  const std::string start = kBanner + SelectedType(kType0);
  const std::string status = c.read_only ? kProtected : kInvalidMedia;

  const Outcome written = RunOn(c, {"GAME.ATR"});
  EXPECT_EQ(written.output, start + "Writing with verify: \"GAME.ATR\"\r\n  0%" + FormatPrompt(status, 0, 'A') +
                                "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(written.exit_status, 1);
  EXPECT_TRUE(ReadBytes(disk_) == disk) << "the disk changed";

  const Outcome read = RunOn(c, {"-r", "BACK.ATR"});
  if (c.read_only) {
    EXPECT_TRUE(read.output.ends_with("successfully created image!\r\n")) << read.output;
    EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == MakeImage(720, true));
  } else {
    EXPECT_EQ(read.output, start + "Reading: \"BACK.ATR\"\r\n  0%" +
                               SectorErrorPrompt("reading", kInvalidMedia.c_str(), 'A', {0, 0, 1}, 1, 'A') +
                               "\r\nerror reading track - aborting!\r\n");
    EXPECT_FALSE(fs::exists(folder_ / "BACK.ATR"));
    // Standard error names the disk file, once for each run.
    for (const Outcome* outcome : {&written, &read}) {
      EXPECT_NE(outcome->errors.find(fs::canonical(disk_).string() + " is not a readable ImageDisk file"),
                std::string::npos)
          << outcome->errors;
    }
  }
  EXPECT_EQ(read.exit_status, c.read_only ? 0 : 1);
  EXPECT_TRUE(ReadBytes(disk_) == disk) << "the disk changed";
}

Bytes Garbage(const Bytes&) {
  Bytes bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

// The disk information block of a CPC emulator's DSK file.
Bytes CpcDiskFile(const Bytes&) {
  const std::string tag = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n";
  Bytes bytes(tag.begin(), tag.end());
  bytes.resize(256 + 40 * 0x1300, 0xE5);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskFileFaults,
    testing::Values(DiskFileCase{"truncated", [](const Bytes& written) { return Bytes(written.begin(), written.begin() + written.size() / 2); }, false},
                    DiskFileCase{"garbage", Garbage, false},
                    DiskFileCase{"of another format", CpcDiskFile, false},
                    DiskFileCase{"a raw sector dump", [](const Bytes&) { return Bytes(720 * 256, 0); }, false},
                    DiskFileCase{"read-only", [](const Bytes& written) { return written; }, true}));

// --- breaks and kills --------------------------------------------------------

const DriveType& kType3 = kDriveTypes[3];
const std::string kBreakReport = "floptrax: stopped by user break\n";
const std::string kDiskLeftAsItWas =
    "floptrax: the disk in drive A: (~/drive-a.imd) is left as it was, since the run did not finish\n";
// The first write refused on a disk that FLOPTRAX_PROTECT_A protects.
const std::string kProtectedBySetting =
    "floptrax: the disk in drive A: is write-protected by FLOPTRAX_PROTECT_A=1: unset it, or set it to 0, "
    "to write the disk\n";

enum class Phase { WritePrompt, WriteRun, ReadPrompt, ReadRun };

struct BreakCase {
  int signal;
  Phase phase;
};

std::string BreakName(const BreakCase& c) {
  const char* phases[] = {"AtTheWritePrompt", "DuringTheWriteRun", "AtTheReadPrompt", "DuringTheReadRun"};
  return std::string(sigabbrev_np(c.signal)) + phases[static_cast<int>(c.phase)];
}

void PrintTo(const BreakCase& c, std::ostream* os) { *os << BreakName(c); }

// What a run on a 1.44M disk prints before its counter starts.
std::string WritePrefix(const std::string& image, uint16_t image_sectors) {
  std::string prefix = kBanner + SelectedType(kType3);
  if (image_sectors < kType3.Sectors()) {
    prefix += "Warning: ATR image is smaller than selected disk.\r\n"
              "         (ATR: " + std::to_string(image_sectors) + " sectors, disk: 5760 sectors)\r\n"
              "         Padding remaining sectors with zeros.\r\n\r\n";
  }
  return prefix + "Writing with verify: \"" + image + "\"\r\n";
}

// The counter's start and four steps of it: a run held there has done five
// tracks and holds the sixth step.
constexpr std::size_t kFourSteps = 4 + 4 * 8 + 4;

// Drive A: a 1.44M drive.
class OnA144Drive : public FloptraxTest {
 protected:
  Launch On144(std::vector<std::string> arguments, std::string keys = "",
               std::map<std::string, std::string> settings = {}) const {
    settings.emplace("FLOPTRAX_DRIVE_A", "1.44M");
    Launch launch = UserLaunch(std::move(arguments), std::move(keys), std::move(settings));
    launch.close_input = false;
    return launch;
  }
  // The same, held in its output once `prefix` and four steps of the counter
  // are out.
  Launch HeldOn144(std::vector<std::string> arguments, const std::string& prefix) const {
    Launch launch = On144(std::move(arguments));
    launch.output_room = prefix.size() + kFourSteps;
    return launch;
  }
  // A 1.44M disk written whole from MakeImage(2880, true).
  void WriteType3Disk() const {
    WriteBytes(folder_ / "GAME.ATR", MakeImage(2880, true));
    Launch launch = On144({"-f3", "GAME.ATR"});
    launch.close_input = true;
    ASSERT_TRUE(RunFloptrax(launch).output.ends_with("successfully wrote disk!\r\n"));
  }
  // Starts writing GAME.ATR as a 1.44M disk and holds the run part way, five
  // tracks written.
  void HoldAWriteRun(std::optional<FloptraxProcess>& process) const {
    WriteBytes(folder_ / "GAME.ATR", MakeImage(2880, true));
    process.emplace(HeldOn144({"-f3", "GAME.ATR"}, WritePrefix("GAME.ATR", 2880)));
    ASSERT_TRUE(process->WaitUntilOutputIsHeld());
  }
};

class Breaks : public OnA144Drive, public testing::WithParamInterface<BreakCase> {};

TEST_P(Breaks, EndWithStatus1AndLoseNothing) {
  const BreakCase& c = GetParam();
  // The write run goes over a written disk, which must come out of it whole.
  if (c.phase == Phase::ReadRun || c.phase == Phase::WriteRun) WriteType3Disk();
  if (c.phase == Phase::WritePrompt || c.phase == Phase::ReadPrompt) InsertWrittenDisk();
  WriteBytes(folder_ / "GAME.ATR", MakeImage(2880, true));
  WriteBytes(folder_ / "BACK.ATR", kEarlier);
  const std::vector<std::string> before = FolderContents();
  const Bytes disk_before = fs::exists(disk_) ? ReadBytes(disk_) : Bytes{};

  std::optional<FloptraxProcess> process;
  switch (c.phase) {
    case Phase::WritePrompt:
      // The protected disk fails the format of track 0.
      process.emplace(On144({"-f3", "GAME.ATR"}, "", {{"FLOPTRAX_PROTECT_A", "1"}}));
      ASSERT_TRUE(process->WaitForOutput("(A)bort (R)etry (I)gnore? "));
      break;
    case Phase::ReadPrompt:
      // Read as a 360k disk, side 1 of the 180k disk is blank.
      {
        Launch launch = UserLaunch({"-r", "-f1", "BACK.ATR"});
        launch.close_input = false;
        process.emplace(launch);
      }
      ASSERT_TRUE(process->WaitForOutput("(A)bort (R)etry (I)gnore? "));
      break;
    case Phase::WriteRun:
      HoldAWriteRun(process);
      if (HasFatalFailure()) return;
      break;
    case Phase::ReadRun:
      process.emplace(HeldOn144({"-r", "-f3", "BACK.ATR"},
                                kBanner + SelectedType(kType3) + "Reading: \"BACK.ATR\"\r\n"));
      ASSERT_TRUE(process->WaitUntilOutputIsHeld());
      break;
  }
  // A break while the run is held takes effect at its next disk call.
  process->Signal(c.signal);
  const Outcome outcome = process->Finish();
  EXPECT_EQ(outcome.exit_status, 1);
  // A write run broken off leaves the disk as it was, and says so; the read
  // at the prompt was told first that the disk is smaller than its type.
  const std::string smaller = "floptrax: the disk in drive A: is recorded on 40 cylinders and 1 side, less than "
                              "type 1 reads; the types that read all of it: 0\n";
  EXPECT_EQ(outcome.errors, (c.phase == Phase::WritePrompt ? kProtectedBySetting : "") +
                                (c.phase == Phase::ReadPrompt ? smaller : "") + kBreakReport +
                                (c.phase == Phase::WriteRun ? kDiskLeftAsItWas : ""));
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == kEarlier) << "the earlier image changed";
  EXPECT_EQ(Leftovers(folder_.path(), before), std::vector<std::string>{});
  EXPECT_EQ(fs::exists(disk_), !disk_before.empty());
  if (fs::exists(disk_)) {
    EXPECT_TRUE(ReadBytes(disk_) == disk_before) << "the disk changed";
  }
}

std::vector<BreakCase> EveryBreak() {
  std::vector<BreakCase> cases;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const Phase phase : {Phase::WritePrompt, Phase::WriteRun, Phase::ReadPrompt, Phase::ReadRun}) {
      cases.push_back(BreakCase{signal, phase});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Breaks, testing::ValuesIn(EveryBreak()),
                         [](const auto& info) { return BreakName(info.param); });

// --- the disk file: its lock, its save, its size ------------------------------

// A type 0 disk on drive A:, held part way through a write run by its output,
// and what another run beside it does.
class DiskFileSafety : public OnA144Drive {
 protected:
  // Starts writing GAME.ATR as a type 0 disk and holds the run after five tracks.
  void HoldType0Run(std::optional<FloptraxProcess>& process, std::map<std::string, std::string> settings = {}) {
    WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
    const std::string prefix = kBanner + SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n";
    Launch launch = UserLaunch({"GAME.ATR"}, "", std::move(settings));
    launch.output_room = prefix.size() + kFourSteps;
    process.emplace(launch);
    ASSERT_TRUE(process->WaitUntilOutputIsHeld());
  }
  // Lets others reach the test's folder.
  void OpenFolder() const {
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  }
  Outcome Second(const std::string& disk, std::map<std::string, std::string> settings = {},
                 std::optional<uid_t> user = std::nullopt) const {
    settings["FLOPTRAX_DISK_A"] = disk;
    Launch launch = UserLaunch({"-n", "GAME.ATR"}, "", std::move(settings));
    launch.user = user;
    return RunFloptrax(launch);
  }
  std::string InUse(const std::string& disk) const {
    return "floptrax: " + disk + " is in use by another run of floptrax\n";
  }
  ~DiskFileSafety() override {
    if (bound_) ::umount2((folder_ / "bound").c_str(), MNT_DETACH);
  }
  bool bound_ = false;
};

TEST_F(DiskFileSafety, TheSameDiskUnderAnyNameOrEnvironmentOrUserIsInUse) {
  InsertWrittenDisk();
  ASSERT_EQ(::link(disk_.c_str(), (folder_ / "hard.imd").c_str()), 0);
  fs::create_symlink(disk_, folder_ / "soft.imd");
  fs::create_directory(folder_ / "sub");
  const auto inode = [&] {
    struct stat status {};
    ::stat(disk_.c_str(), &status);
    return status.st_ino;
  };
  const ino_t before = inode();
  std::optional<FloptraxProcess> first;
  HoldType0Run(first);
  if (HasFatalFailure()) return;

  const std::string through_dots = (folder_ / "sub" / ".." / "drive-a.imd").string();
  EXPECT_EQ(Second((folder_ / "hard.imd").string()).errors, InUse((folder_ / "hard.imd").string()));
  EXPECT_EQ(Second((folder_ / "soft.imd").string()).errors, InUse((folder_ / "soft.imd").string()));
  EXPECT_EQ(Second(through_dots).errors, InUse(disk_.string()));
  const Outcome elsewhere = Second(disk_.string(), {{"XDG_RUNTIME_DIR", (folder_ / "sub").string()},
                                                    {"TMPDIR", (folder_ / "sub").string()}});
  EXPECT_EQ(elsewhere.errors, InUse(disk_.string()));
  EXPECT_EQ(elsewhere.exit_status, 2);
  if (IsRoot()) {
    OpenFolder();
    EXPECT_EQ(Second(disk_.string(), {}, kNobody).errors, InUse(disk_.string()));
  }
  // The same file through a bind mount of its folder.
  fs::create_directory(folder_ / "bound");
  if (IsRoot() && ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(folder_.path().c_str(), (folder_ / "bound").c_str(), nullptr, MS_BIND, nullptr) == 0) {
    bound_ = true;
    const std::string bound = (folder_ / "bound" / "drive-a.imd").string();
    EXPECT_EQ(Second(bound).errors, InUse(bound));
  }
  const Outcome outcome = first->Finish();
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  EXPECT_NE(inode(), before) << "the first run's disk was not saved";
}

// A disk not made yet has no file to lock: the run that saves second finds
// the file of the first and leaves it as it is.
TEST_F(DiskFileSafety, TwoRunsMakingOneNewDiskNeverOverwriteEachOther) {
  std::optional<FloptraxProcess> first;
  HoldType0Run(first);
  if (HasFatalFailure()) return;
  WriteBytes(folder_ / "OTHER.ATR", MakeImage(720, false));
  const Outcome second = Run({"OTHER.ATR"});
  EXPECT_TRUE(second.output.ends_with("successfully wrote disk!\r\n")) << second.output;
  const Bytes made = ReadBytes(disk_);
  EXPECT_EQ(second.errors, "floptrax: made the disk file ~/drive-a.imd (drive A:)\n");
  const Outcome outcome = first->Finish();
  EXPECT_TRUE(outcome.output.ends_with("100%\r\n")) << outcome.output;
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.errors, "floptrax: the changes to " + disk_.string() + " were not saved: " + disk_.string() +
                                " was made by someone else during the run; it is left as it is\n");
  EXPECT_TRUE(ReadBytes(disk_) == made) << "the first run overwrote the second's disk";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "OTHER.ATR", "drive-a.imd"}));
}

// The folder of the disk is held from the start: swapping it for a link to
// another folder during the run does not move the save there.
TEST_F(DiskFileSafety, AFolderSwappedForALinkDuringTheRunDoesNotMoveTheSave) {
  fs::create_directory(folder_ / "user");
  fs::create_directory(folder_ / "victim");
  WriteBytes(folder_ / "victim" / "drive-a.imd", kEarlier);
  std::optional<FloptraxProcess> run;
  HoldType0Run(run, {{"FLOPTRAX_DISK_A", (folder_ / "user" / "drive-a.imd").string()}});
  if (HasFatalFailure()) return;
  fs::rename(folder_ / "user", folder_ / "moved");
  fs::create_directory_symlink(folder_ / "victim", folder_ / "user");
  const Outcome outcome = run->Finish();
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  EXPECT_TRUE(ReadBytes(folder_ / "victim" / "drive-a.imd") == kEarlier) << "the save went through the link";
  EXPECT_EQ(Leftovers(folder_ / "victim", {}), std::vector<std::string>{"drive-a.imd"});
  const auto saved = testing_support::ReadImdFile(folder_ / "moved" / "drive-a.imd");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->tracks.size(), kType0.Tracks());
}

// The folder of a new disk, missing at the start, is made from the folder
// above it that the run found: a link put where it is to be made, as to
// /dev, is not followed, and nothing is saved.
TEST_F(DiskFileSafety, AMissingFolderMadeALinkDuringTheRunIsNotFollowed) {
  fs::create_directory(folder_ / "victim");
  const fs::path disk = folder_ / "new" / "drive-a.imd";
  std::optional<FloptraxProcess> run;
  HoldType0Run(run, {{"FLOPTRAX_DISK_A", disk.string()}});
  if (HasFatalFailure()) return;
  fs::create_directory_symlink(folder_ / "victim", folder_ / "new");
  const Outcome outcome = run->Finish();
  EXPECT_TRUE(outcome.output.ends_with("100%\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "floptrax: the changes to " + disk.string() + " were not saved: " +
                                (folder_ / "new").string() +
                                " was made meanwhile, but not as a folder (a symbolic link is not "
                                "followed)\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(Leftovers(folder_ / "victim", {}), std::vector<std::string>{});
}

// Names a run of an earlier design used beside the disk, or in /tmp.
TEST_F(DiskFileSafety, FilesOthersMadeBesideTheDiskOrInTmpAreLeftAlone) {
  InsertWrittenDisk();
  ASSERT_EQ(::mkfifo((folder_ / ".drive-a.imd.floptrax-new").c_str(), 0666), 0);
  WriteBytes(folder_ / ".drive-a.imd.floptrax-lock", kEarlier);
  const fs::path in_tmp = "/tmp/floptrax-" + std::to_string(::geteuid());
  const bool made_in_tmp = !fs::exists(in_tmp) && fs::create_directory(in_tmp);
  if (made_in_tmp && IsRoot()) {
    EXPECT_EQ(::chown(in_tmp.c_str(), kNobody, kNobody), 0);
  }
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"GAME.ATR"}, "", {{"TMPDIR", "/tmp"}, {"XDG_RUNTIME_DIR", ""}});
  if (made_in_tmp) fs::remove(in_tmp);
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  EXPECT_EQ(outcome.errors, "");
  EXPECT_TRUE(fs::is_fifo(folder_ / ".drive-a.imd.floptrax-new"));
  EXPECT_TRUE(ReadBytes(folder_ / ".drive-a.imd.floptrax-lock") == kEarlier);
  const auto saved = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(CheckDisk(*saved, kType0, ShortLayoutSector), "");
}

TEST_F(DiskFileSafety, ADiskMadeUnderAStrictUmaskIsUsableLater) {
  const fs::path disk = folder_ / "strict" / "drive-a.imd";
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const mode_t mask = ::umask(0277);
  const Outcome made = Run({"GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}});
  ::umask(mask);
  EXPECT_TRUE(made.output.ends_with("successfully wrote disk!\r\n")) << made.output;
  // Readable and writable by its owner whatever the umask.
  EXPECT_EQ(fs::status(disk).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const Outcome read = Run({"-r", "BACK.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}});
  EXPECT_TRUE(read.output.ends_with("successfully created image!\r\n")) << read.output;
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == MakeImage(720, true));
}

TEST_F(DiskFileSafety, ADiskFileLargerThanAnyImageIsRefusedUnread) {
  { std::ofstream create(disk_); }
  ASSERT_EQ(::truncate(disk_.c_str(), off_t{4} << 30), 0);  // sparse
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, false));
  const Outcome outcome = Run({"GAME.ATR"});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                                FormatPrompt(kInvalidMedia, 0, 'A') + "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: " + disk_.string() +
                                " is not a readable ImageDisk file (4294967296 bytes, more than any disk image "
                                "holds); it is left as it is and every disk operation on it fails\n");
  EXPECT_EQ(fs::file_size(disk_), uintmax_t{4} << 30);
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "drive-a.imd"}));
}

TEST_F(DiskFileSafety, ADiskFileOfTheLongestNameIsSaved) {
  const fs::path disk = folder_ / std::string(250, 'd');
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  for (int run = 0; run < 2; ++run) {
    const Outcome outcome = Run({"GAME.ATR"}, "", {{"FLOPTRAX_DISK_A", disk.string()}});
    EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
    // A name without .imd gets the note that it is an ImageDisk file.
    EXPECT_EQ(outcome.errors, run == 0 ? "floptrax: made the disk file ~/" + disk.filename().string() +
                                             ", an ImageDisk file; for a Greaseweazle write "
                                             "FLOPTRAX_DISK_A=greaseweazle\n"
                                       : "");
  }
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", disk.filename().string()}));
}

TEST_F(DiskFileSafety, ARootRunOnAUsersDiskLeavesItTheUsers) {
  if (!IsRoot()) GTEST_SKIP() << "needs root and another user";
  InsertWrittenDisk();
  OpenFolder();
  ASSERT_EQ(::chown(disk_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(disk_.c_str(), 0604), 0);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, false));
  EXPECT_TRUE(Run({"GAME.ATR"}).output.ends_with("successfully wrote disk!\r\n"));
  struct stat status {};
  ASSERT_EQ(::stat(disk_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  // The user's next run can write it again, in a folder the user may write.
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
  Launch launch = UserLaunch({"-n", "GAME.ATR"});
  launch.user = kNobody;
  const Outcome again = RunFloptrax(launch);
  EXPECT_TRUE(again.output.ends_with("successfully wrote disk!\r\n")) << again.output;
  EXPECT_EQ(again.errors, "");
}

TEST_F(DiskFileSafety, ADiskInAFolderTheUserMayNotWriteIsWriteProtectedFromTheStart) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run as another user";
  InsertWrittenDisk();
  ASSERT_EQ(::chmod(disk_.c_str(), 0666), 0);
  OpenFolder();
  const Bytes before = ReadBytes(disk_);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, false));
  Launch launch = UserLaunch({"GAME.ATR"});
  launch.user = kNobody;
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                                FormatPrompt(kProtected, 0, 'A') + "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(outcome.errors, "floptrax: the folder " + folder_.path().string() +
                                " may not be written: Permission denied, so the changes to " + disk_.string() +
                                " could not be saved: the disk is write-protected\n");
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
}

TEST_F(DiskFileSafety, ReadingIntoTheDiskInUseIsRefusedUnderAnyName) {
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  ASSERT_EQ(::link(disk_.c_str(), (folder_ / "hard.imd").c_str()), 0);
  for (const std::string name : {"drive-a.imd", "hard.imd", "./drive-a.imd"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = Run({"-r", name});
    EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "error creating file \"" + name + "\"\r\n");
    EXPECT_EQ(outcome.errors, "floptrax: " + name + " is the disk in drive A:; it is not overwritten\n");
    EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
  }
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"drive-a.imd", "hard.imd"}));
}

// A save that fails ends the run without its success line, the report
// after everything on standard output.
TEST_F(DiskFileSafety, AFailedSaveEndsTheRunWithoutSuccess) {
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  Launch launch = UserLaunch({"-n", "GAME.ATR"});
  launch.file_size_limit = 4096;
  launch.errors_to_output = true;
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.exit_status, 1);
  // The disk is saved before the run may say it succeeded: it never does.
  EXPECT_TRUE(outcome.output.ends_with("100%\r\nfloptrax: the changes to " + disk_.string() +
                                       " were not saved: cannot write the new file: File too large\n"))
      << outcome.output;
  EXPECT_FALSE(fs::exists(disk_));
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"GAME.ATR"});
}

// A disk file as large as the disk in memory takes, 240 cylinders of two
// tracks of 34 sectors of 1024 bytes each, every sector its own bytes: a
// 1.44M disk written over it takes the place of its first 80 cylinders,
// and the cylinders beyond keep what they held.
TEST_F(DiskFileSafety, AFullDiskFileOfLargeSectorsIsWrittenOverAsA144MDisk) {
  const auto bytes_of = [](unsigned track, unsigned r) {
    std::vector<uint8_t> data(1024);
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(track * 7 + r * 13 + i + i / 256);
    }
    return data;
  };
  testing_support::ImdImage full;
  for (unsigned track = 0; track < 480; ++track) {
    testing_support::ImdTrack& record = full.tracks.emplace_back();
    record.mode = 3;
    record.cylinder = static_cast<uint8_t>(track / 2);
    record.head = static_cast<uint8_t>(track % 2);
    for (unsigned r = 1; r <= 34; ++r) {
      record.sectors.push_back({record.cylinder, record.head, static_cast<uint8_t>(r), 3, 1,
                                bytes_of(track, r)});
    }
  }
  testing_support::WriteImdFile(disk_, full);
  ASSERT_GT(fs::file_size(disk_), uintmax_t{16'700'000});
  WriteBytes(folder_ / "GAME.ATR", MakeImage(5760, false));
  Launch launch = On144({"-n", "-f3", "GAME.ATR"});
  launch.close_input = true;
  const Outcome outcome = RunFloptrax(launch);
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType3) + "Writing without verify: \"GAME.ATR\"\r\n" +
                                Counter(160, 160) + "\r\n\r\nsuccessfully wrote disk!\r\n");
  EXPECT_EQ(outcome.errors,
            "floptrax: the disk file ~/drive-a.imd still holds cylinders 80 to 239 of side 0 and "
            "cylinders 80 to 239 of side 1 of an earlier disk, which type 3 does not write; to start "
            "from an empty disk, remove the disk file and write again\n");
  EXPECT_EQ(outcome.exit_status, 0);
  const auto saved = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(saved.has_value()) << "the disk is not a whole ImageDisk file";
  EXPECT_EQ(CheckDisk(*saved, kType3, SectorContents), "");
  const testing_support::ImdTrack* last = saved->Find(239, 1);
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->sectors.size(), 34u);
  EXPECT_TRUE(last->sectors[33].data == bytes_of(479, 34)) << "a track beyond the 1.44M disk changed";
}

// --- one of a kind ------------------------------------------------------------

using FaultMatrix = OnA144Drive;

TEST_F(FaultMatrix, TwoRunsAtOnceOnOneDiskRefuseTheSecond) {
  WriteType3Disk();
  std::optional<FloptraxProcess> first;
  HoldAWriteRun(first);
  if (HasFatalFailure()) return;
  WriteBytes(folder_ / "OTHER.ATR", MakeImage(720, false));
  Launch second_launch = On144({"-f3", "OTHER.ATR"});
  second_launch.close_input = true;
  const Outcome second = RunFloptrax(second_launch);
  const Outcome outcome = first->Finish();
  EXPECT_EQ(second.exit_status, 2);
  EXPECT_EQ(second.output, WritePrefix("OTHER.ATR", 720) + "  0%");
  EXPECT_EQ(second.errors, "floptrax: " + fs::canonical(disk_).string() + " is in use by another run of floptrax\n");
  EXPECT_TRUE(outcome.output.ends_with("successfully wrote disk!\r\n")) << outcome.output;
  const auto disk = testing_support::ReadImdFile(disk_);
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(CheckDisk(*disk, kType3, ShortLayoutSector, 1, 2880), "");
}

TEST_F(FaultMatrix, KillDuringTheWriteRunLeavesThePreviousDiskWhole) {
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  std::optional<FloptraxProcess> process;
  HoldAWriteRun(process);
  if (HasFatalFailure()) return;
  process->Signal(SIGKILL);
  EXPECT_EQ(process->Finish().exit_status, -1);
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
  EXPECT_EQ(FolderContents(), (std::vector<std::string>{"GAME.ATR", "drive-a.imd"}));
  // The killed run's lock is gone with it.
  Launch next = UserLaunch({"-r", "BACK.ATR"});
  EXPECT_TRUE(RunFloptrax(next).output.ends_with("successfully created image!\r\n"));
  EXPECT_TRUE(ReadBytes(folder_ / "BACK.ATR") == MakeImage(720, true));
}

// At the prompt on a terminal, which the program has taken out of echo and
// canonical mode: whatever ends the program gives the terminal its modes back.
struct TerminalEnd {
  const char* what;
  int signal;        // 0: the key comes instead
  std::string key;
  int exit_status;   // -1: the signal itself ended the program
  std::string errors;
  std::string answer;  // the prompt's answer and what follows it; "" when none
};

void PrintTo(const TerminalEnd& c, std::ostream* os) { *os << c.what; }

class TerminalEnds : public OnA144Drive, public testing::WithParamInterface<TerminalEnd> {};

TEST_P(TerminalEnds, GiveTheTerminalItsModesBack) {
  const TerminalEnd& c = GetParam();
  InsertWrittenDisk();
  Launch launch = UserLaunch({"GAME.ATR"}, "", {{"FLOPTRAX_PROTECT_A", "1"}});
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  launch.terminal = true;
  launch.close_input = false;
  FloptraxProcess process(launch);
  ASSERT_TRUE(process.WaitForOutput("(A)bort (R)etry (I)gnore? "));
  // The prompt sets the key mode before it waits for the key.
  ASSERT_TRUE(testing_support::AwaitBlockedCall(process.pid(), testing_support::InPoll));
  constexpr tcflag_t kModes = ECHO | ICANON;
  ASSERT_EQ(process.TerminalMode().c_lflag & kModes, 0u)
      << "the prompt did not take the terminal out of echo and canonical mode";
  if (c.signal != 0) {
    process.Signal(c.signal);
  } else {
    process.SendKeys(c.key);
  }
  const Outcome outcome = process.Finish();
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_EQ(outcome.errors, kProtectedBySetting + c.errors);
  EXPECT_EQ(process.TerminalMode().c_lflag & kModes, kModes);
  const std::string prompt = FormatPrompt(kProtected, 0, 'A');
  const std::string asked = kBanner + SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                            prompt.substr(0, prompt.size() - 3);
  EXPECT_EQ(outcome.output, asked + c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalEnds,
    testing::Values(TerminalEnd{"SIGINT", SIGINT, "", 1, kBreakReport, ""},
                    TerminalEnd{"SIGUSR1", SIGUSR1, "", -1, "", ""},
                    TerminalEnd{"SIGALRM", SIGALRM, "", -1, "", ""},
                    TerminalEnd{"Ctrl-D, the end of input", 0, "\x04", 1, "",
                                "A\r\n\r\nerror formatting track - aborting!\r\n"}),
    [](const testing::TestParamInfo<TerminalEnd>& info) {
      return info.param.signal != 0 ? std::string(sigabbrev_np(info.param.signal)) : std::string("CtrlD");
    });

TEST_F(FaultMatrix, ClosedInputAtThePromptAborts) {
  InsertWrittenDisk();
  const Bytes before = ReadBytes(disk_);
  WriteBytes(folder_ / "GAME.ATR", MakeImage(720, true));
  const Outcome outcome = Run({"GAME.ATR"}, "", {{"FLOPTRAX_PROTECT_A", "1"}});
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "Writing with verify: \"GAME.ATR\"\r\n  0%" +
                                FormatPrompt(kProtected, 0, 'A') + "\r\nerror formatting track - aborting!\r\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_TRUE(ReadBytes(disk_) == before) << "the disk changed";
}

}  // namespace
}  // namespace e2e

// --- the read run into a FIFO -------------------------------------------------

namespace e2e {
namespace {

// The read run's image of a type 0 disk: the header and track 0 with its
// short boot sectors, then 18 sectors a track.
constexpr std::size_t kHeaderAndFirstTrack = 16 + 3 * 128 + 15 * 256;
constexpr std::size_t kTrackBytes = 18 * 256;

// The tracks wholly within the first `bytes` of that image.
uint16_t WholeTracks(std::size_t bytes) {
  if (bytes < kHeaderAndFirstTrack) return 0;
  return static_cast<uint16_t>(1 + (bytes - kHeaderAndFirstTrack) / kTrackBytes);
}

struct FifoCase {
  const char* what;
  bool reader_leaves;  // reads the header and closes the FIFO; else never reads, and SIGINT comes
  std::string end;  // the output after the counter
  std::string errors;
  int exit_status;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.what; }

class ReadIntoAFifo : public FloptraxTest, public testing::WithParamInterface<FifoCase> {};

TEST_P(ReadIntoAFifo, EndsWithoutWaitingForEverAndKeepsTheFifo) {
  const FifoCase& c = GetParam();
  InsertWrittenDisk();
  const Bytes disk_before = ReadBytes(disk_);
  const fs::path fifo = folder_ / "FIFO";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> before = FolderContents();
  FloptraxProcess process(UserLaunch({"-r", "FIFO"}));
  // The reader comes once the program waits for one.
  ASSERT_TRUE(testing_support::AwaitBlockedCall(process.pid(), [](const testing_support::BlockedCall& call) {
    return call.number == SYS_openat;
  }));
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::size_t taken = 0;
  if (c.reader_leaves) {
    pollfd data{reader, POLLIN, 0};
    ASSERT_EQ(::poll(&data, 1, -1), 1);
    Bytes header(16);
    ASSERT_EQ(::read(reader, header.data(), header.size()), 16);
    const Bytes image = MakeImage(720, true);
    EXPECT_TRUE(header == Bytes(image.begin(), image.begin() + 16)) << "not the image's header";
    taken = header.size();
  }
  // The pipe is full: the program waits for room in it.
  ASSERT_TRUE(testing_support::AwaitBlockedCall(process.pid(), testing_support::InPoll));
  int held = 0;
  ASSERT_EQ(::ioctl(reader, FIONREAD, &held), 0);
  const uint16_t done = WholeTracks(taken + static_cast<std::size_t>(held));
  if (c.reader_leaves) {
    ::close(reader);
  } else {
    process.Signal(SIGINT);
  }
  const Outcome outcome = process.Finish();
  if (!c.reader_leaves) ::close(reader);
  EXPECT_LT(done, kType0.Tracks());
  EXPECT_EQ(outcome.output, kBanner + SelectedType(kType0) + "Reading: \"FIFO\"\r\n" +
                                Counter(kType0.Tracks(), done) + c.end);
  EXPECT_EQ(outcome.errors, c.errors);
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(FolderContents(), before);
  EXPECT_TRUE(ReadBytes(disk_) == disk_before) << "the disk changed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadIntoAFifo,
    testing::Values(FifoCase{"a reader that reads the header and leaves", true,
                             "\r\nerror writing ATR-file!\r\n",
                             "floptrax: cannot write the image FIFO: Broken pipe\n", 1},
                    FifoCase{"a reader that never reads, and SIGINT", false, "", kBreakReport, 1}));

}  // namespace
}  // namespace e2e
