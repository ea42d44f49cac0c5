// The nine Atari drive types: four disk formats, each with its geometry, table
// bytes, sector orders and controller preparation, and the type's mapping.
#include <array>
#include <string_view>

#include "floppy/floppy.h"
#include "machine/console.h"

namespace floppy {
namespace {

constexpr uint8_t kSizeCode256 = 0x01;
constexpr uint16_t kInterleaveStep36 = 13;

struct DiskFormat {
  std::string_view message;
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  void (*set_gaps)();
  void (*load_sector_orders)();
  void (*prepare_controller)();  // none for the 1.44M format
};

void BuildSectorOrder36() { BuildSectorOrder(kInterleaveStep36); }

constexpr DiskFormat k180k{.message = "Perparing for 180k/5.25\" format",
                           .tracks_per_side = 40,
                           .sides = 1,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController525};
constexpr DiskFormat k360k{.message = "Perparing for 360k/5.25\" format",
                           .tracks_per_side = 40,
                           .sides = 2,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController525};
constexpr DiskFormat k720k{.message = "Perparing for 720k/3.5\" format",
                           .tracks_per_side = 80,
                           .sides = 2,
                           .sectors_per_track = 18,
                           .set_gaps = SetGaps18,
                           .load_sector_orders = LoadSectorOrder18,
                           .prepare_controller = PrepareController35};
constexpr DiskFormat k1440k{.message = "Perparing for 1.44M/3.5\" format",
                            .tracks_per_side = 80,
                            .sides = 2,
                            .sectors_per_track = 36,
                            .set_gaps = SetGaps36,
                            .load_sector_orders = BuildSectorOrder36,
                            .prepare_controller = nullptr};

// The table bytes go in before the reset, and the reset before the controller
// is told the media type.
void Prepare(const DiskFormat& format) {
  if (debug_level >= 1) machine::WriteLine(format.message);
  disk_config.bytes_per_sector = 256;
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
  void (*prepare)();
  const DiskFormat* format;
  SectorMapping mapping;
};

constexpr std::array<AtariDrive, 9> kAtariDrives{{
    {Prepare180k, &k180k, SectorMapping::TrackFirst},
    {Prepare360k, &k360k, SectorMapping::TrackFirst},
    {Prepare720k, &k720k, SectorMapping::TrackFirst},
    {Prepare1440k, &k1440k, SectorMapping::TrackFirst},
    {Prepare360k, &k360k, SectorMapping::HeadFirst},
    {Prepare720k, &k720k, SectorMapping::HeadFirst},
    {Prepare1440k, &k1440k, SectorMapping::HeadFirst},
    {Prepare360k, &k360k, SectorMapping::XF551},
    {Prepare720k, &k720k, SectorMapping::XF551},
}};

}  // namespace

void ConfigureDrive(AtariDriveType type) {
  if (type >= kAtariDrives.size()) {
    machine::WriteLine("unsupported floppy type!");
    machine::Halt(0);
  }
  kAtariDrives[type].prepare();
  disk_config.sector_mapping = kAtariDrives[type].mapping;
}

bool CoversDisk(AtariDriveType type, uint16_t cylinders, uint16_t heads) {
  return type < kAtariDrives.size() && kAtariDrives[type].format->tracks_per_side >= cylinders &&
         kAtariDrives[type].format->sides >= heads;
}

void Prepare180k() { Prepare(k180k); }

void Prepare360k() { Prepare(k360k); }

void Prepare720k() { Prepare(k720k); }

void Prepare1440k() { Prepare(k1440k); }

}  // namespace floppy
