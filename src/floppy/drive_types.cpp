// The Atari drive types, in one table: each is a disk format, with its
// geometry, table bytes, sector orders, controller preparation, the PC drive
// kinds that take it and the data rates it is recorded at, the order in
// which its drive runs through the sides, and the name the program shows for
// it.
#include <array>
#include <string_view>

#include "floppy/floppy.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

constexpr uint8_t kSizeCode256 = 0x01;
constexpr uint16_t kInterleaveStep36 = 13;

struct DiskFormat {
  std::string_view size_name;
  std::string_view message;
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  void (*set_gaps)();
  void (*load_sector_orders)();
  void (*prepare_controller)();  // none for the 1.44M format
  uint16_t accepting_drives;     // bit n: a drive of BIOS drive-type code n takes it
  uint8_t data_rates;            // bit n: recorded at machine::DataRate n
};

constexpr uint16_t DriveBit(uint8_t drive_type) { return static_cast<uint16_t>(1u << drive_type); }
constexpr uint16_t k525Drives = DriveBit(machine::kDrive360k) | DriveBit(machine::kDrive1200k);
constexpr uint16_t k720kDrives = DriveBit(machine::kDrive720k) | DriveBit(machine::kDrive1440k);
constexpr uint16_t k1440kDrives = DriveBit(machine::kDrive1440k);

constexpr uint8_t RateBit(machine::DataRate rate) {
  return static_cast<uint8_t>(1u << static_cast<uint8_t>(rate));
}
// A 5.25" double-density disk goes at 250 kbps in a 360k drive and at 300
// kbps in a 1.2M drive, which turns faster (function 17h, disk types 1 and
// 2); a 3.5" one at 250 kbps (disk type 4); the high-density disk at the
// 1.44M drive's own 500 kbps.
constexpr uint8_t k525Rates = RateBit(machine::DataRate::Kbps250) |
                              RateBit(machine::DataRate::Kbps300);
constexpr uint8_t k35Rates = RateBit(machine::DataRate::Kbps250);
constexpr uint8_t kHighDensityRates = RateBit(machine::DataRate::Kbps500);

void BuildSectorOrder36() { BuildSectorOrder(kInterleaveStep36); }

constexpr DiskFormat k180k{.size_name = "180k",
                           .message = "Perparing for 180k/5.25\" format",
                           .tracks_per_side = 40,
                           .sides = 1,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController525,
                           .accepting_drives = k525Drives,
                           .data_rates = k525Rates};
constexpr DiskFormat k360k{.size_name = "360k",
                           .message = "Perparing for 360k/5.25\" format",
                           .tracks_per_side = 40,
                           .sides = 2,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController525,
                           .accepting_drives = k525Drives,
                           .data_rates = k525Rates};
constexpr DiskFormat k720k{.size_name = "720k",
                           .message = "Perparing for 720k/3.5\" format",
                           .tracks_per_side = 80,
                           .sides = 2,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController35,
                           .accepting_drives = k720kDrives,
                           .data_rates = k35Rates};
constexpr DiskFormat k1440k{.size_name = "1.44M",
                            .message = "Perparing for 1.44M/3.5\" format",
                            .tracks_per_side = 80,
                            .sides = 2,
                            .sectors_per_track = 36,
                            .set_gaps = SetGaps36,
                            .load_sector_orders = BuildSectorOrder36,
                            .prepare_controller = nullptr,
                            .accepting_drives = k1440kDrives,
                            .data_rates = kHighDensityRates};

// The table bytes go in before the reset, and the reset before the controller
// is told the media type.
void Prepare(const DiskFormat& format) {
  if (debug_level >= 1) machine::WriteLine(format.message);
  disk_config.bytes_per_sector = kSectorBytes;
  disk_config.sectors_per_track = format.sectors_per_track;
  disk_config.tracks_per_side = format.tracks_per_side;
  disk_config.sides = format.sides;
  machine::WriteByte(machine::Advance(parameter_table, kSizeCodeByte), kSizeCode256);
  machine::WriteByte(machine::Advance(parameter_table, kLastSectorByte),
                      static_cast<uint8_t>(format.sectors_per_track));
  format.set_gaps();
  disk_config.invert_data = true;
  disk_config.sector_mapping = SectorMapping::TrackFirst;
  ResetDrive();
  format.load_sector_orders();
  if (format.prepare_controller != nullptr) format.prepare_controller();
}

struct AtariDrive {
  const DiskFormat* format;
  SectorMapping mapping;
  std::string_view name;
};

// Type n is row n.
constexpr std::array kAtariDrives{
    AtariDrive{&k180k, SectorMapping::TrackFirst, "180k SS/DD 5.25\""},
    AtariDrive{&k360k, SectorMapping::TrackFirst, "360k DS/DD 5.25\""},
    AtariDrive{&k720k, SectorMapping::TrackFirst, "720k DS/DD 3.5\""},
    AtariDrive{&k1440k, SectorMapping::TrackFirst, "1.44M DS/HD 3.5\""},
    AtariDrive{&k360k, SectorMapping::HeadFirst, "360k DS/DD 5.25\" head first"},
    AtariDrive{&k720k, SectorMapping::HeadFirst, "720k DS/DD 3.5\" head first"},
    AtariDrive{&k1440k, SectorMapping::HeadFirst, "1.44M DS/HD 3.5\" head first"},
    AtariDrive{&k360k, SectorMapping::XF551, "360k DS/DD 5.25\" XF551"},
    AtariDrive{&k720k, SectorMapping::XF551, "720k DS/DD 3.5\" XF551"},
};
static_assert(kAtariDrives.size() <= 256, "a drive type is one byte");

}  // namespace

AtariDriveType AtariDriveTypeCount() { return static_cast<AtariDriveType>(kAtariDrives.size()); }

std::string_view AtariDriveName(AtariDriveType type) {
  return type < kAtariDrives.size() ? kAtariDrives[type].name : std::string_view{};
}

void ConfigureDrive(AtariDriveType type) {
  // A caller's error, which the command line keeps out: the run fails.
  if (type >= kAtariDrives.size()) {
    machine::WriteLine("unsupported floppy type!");
    machine::Halt(machine::kExitFailed);
  }
  Prepare(*kAtariDrives[type].format);
  disk_config.sector_mapping = kAtariDrives[type].mapping;
}

DiskConfig DiskConfigOf(AtariDriveType type) {
  DiskConfig config;
  if (type >= kAtariDrives.size()) return config;
  const DiskFormat& format = *kAtariDrives[type].format;
  config.invert_data = true;
  config.sectors_per_track = format.sectors_per_track;
  config.tracks_per_side = format.tracks_per_side;
  config.sides = format.sides;
  config.bytes_per_sector = kSectorBytes;
  config.sector_mapping = kAtariDrives[type].mapping;
  return config;
}

std::string_view DiskSizeName(AtariDriveType type) {
  return type < kAtariDrives.size() ? kAtariDrives[type].format->size_name : std::string_view{};
}

bool RecordedAtRate(AtariDriveType type, machine::DataRate rate) {
  return type < kAtariDrives.size() &&
         (kAtariDrives[type].format->data_rates & RateBit(rate)) != 0;
}

bool TakesType(uint8_t drive_type, AtariDriveType type) {
  return type < kAtariDrives.size() && drive_type <= machine::kHighestDriveTypeCode &&
         (kAtariDrives[type].format->accepting_drives >> drive_type & 1u) != 0;
}

void Prepare180k() { Prepare(k180k); }

void Prepare360k() { Prepare(k360k); }

void Prepare720k() { Prepare(k720k); }

void Prepare1440k() { Prepare(k1440k); }

}  // namespace floppy
