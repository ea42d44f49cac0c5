// The Atari drive types, in one table of values: each is one of four disk
// formats with the order in which its drive runs through the sides, and the
// name the program shows for it.
#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

#include "floppy/drive_types.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

// Keeps the fixed values of each Atari drive type in one table built at compile time. A DiskFormat
// holds what types of the same format share, and TypeOf joins it with a sector mapping and a name
// into a row. A row's methods derive the disk configuration, the data rate and the whole sector
// layout from its values. The lookups by type number, LayoutOf apart, answer a number beyond the
// last row with an empty, default or false result.
constexpr uint16_t kInterleaveStep36 = 13;

// What the types of one format share.
struct DiskFormat {
  std::string_view size_name;
  std::string_view message;
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  uint8_t gap;
  uint8_t format_gap;
  SectorOrders orders;
  ControllerPreparation preparation;
  // Bit n stands for the PC drive type code n; TakenBy tests it.
  uint16_t accepting_drives;
  // Bit n stands for the DataRate whose value is n. At least one must be set, or RateAt300Rpm has
  // nothing to find.
  uint8_t data_rates;
};

// Code 3, for example, gives 0x0008. The mask has 16 bits, so a code above 15 would be lost in the
// cast.
constexpr uint16_t DriveBit(uint8_t drive_type) { return static_cast<uint16_t>(1u << drive_type); }
constexpr uint16_t k525Drives = DriveBit(machine::kDrive360k) | DriveBit(machine::kDrive1200k);
// A 1.44M drive also takes 720k disks, while the high-density mask below leaves the 720k drive
// out.
constexpr uint16_t k720kDrives = DriveBit(machine::kDrive720k) | DriveBit(machine::kDrive1440k);
constexpr uint16_t k1440kDrives = DriveBit(machine::kDrive1440k);

// RateAt300Rpm turns such a bit back into its rate, so the two must keep the same numbering.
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

// The gaps of a track of 18 sectors, and the closer ones that make room
// for 36.
constexpr uint8_t kGap18 = 0x0A;
constexpr uint8_t kFormatGap18 = 0x14;
constexpr uint8_t kGap36 = 0x06;
constexpr uint8_t kFormatGap36 = 0x0A;

// The double-density formats: 18 sectors with their gaps and orders; each
// row gives only what sets it apart.
constexpr DiskFormat DoubleDensity(std::string_view size_name, std::string_view message,
                                   uint16_t tracks_per_side, uint16_t sides,
                                   ControllerPreparation preparation, uint16_t accepting_drives,
                                   uint8_t data_rates) {
  return {.size_name = size_name,
          .message = message,
          .tracks_per_side = tracks_per_side,
          .sides = sides,
          .sectors_per_track = 18,
          .gap = kGap18,
          .format_gap = kFormatGap18,
          .orders = LoadSectorOrder18(),
          .preparation = preparation,
          .accepting_drives = accepting_drives,
          .data_rates = data_rates};
}

// 40 tracks on 1 side with 18 sectors each make 720 sectors; the 360k format doubles the sides to
// reach 1440.
constexpr DiskFormat k180k = DoubleDensity("180k", "Perparing for 180k/5.25\" format", 40, 1,
                                           ControllerPreparation::Disk525, k525Drives, k525Rates);
constexpr DiskFormat k360k = DoubleDensity("360k", "Perparing for 360k/5.25\" format", 40, 2,
                                           ControllerPreparation::Disk525, k525Drives, k525Rates);
constexpr DiskFormat k720k = DoubleDensity("720k", "Perparing for 720k/3.5\" format", 80, 2,
                                           ControllerPreparation::Disk35, k720kDrives, k35Rates);
// 80 tracks on 2 sides with 36 sectors each make 5760 sectors. The interleave step 13 has no
// factor in common with 36, so counting on by it modulo 36 meets all 36 positions before one
// repeats.
constexpr DiskFormat k1440k{.size_name = "1.44M",
                            .message = "Perparing for 1.44M/3.5\" format",
                            .tracks_per_side = 80,
                            .sides = 2,
                            .sectors_per_track = 36,
                            .gap = kGap36,
                            .format_gap = kFormatGap36,
                            .orders = BuildSectorOrder(36, kInterleaveStep36),
                            .preparation = ControllerPreparation::None,
                            .accepting_drives = k1440kDrives,
                            .data_rates = kHighDensityRates};

// Sector length, its size code and the data inversion are the same for every type and so are set
// here, not in the formats. The size code is derived from the same constant as the length, which
// keeps the two in step. Sectors on a track count from 1, so the last one's number equals their
// count.
constexpr DriveTypeLayout TypeOf(const DiskFormat& format, SectorMapping mapping,
                                 std::string_view name) {
  return {.name = name,
          .size_name = format.size_name,
          .message = format.message,
          .tracks_per_side = format.tracks_per_side,
          .sides = format.sides,
          .sectors_per_track = format.sectors_per_track,
          .bytes_per_sector = machine::kAtariSectorBytes,
          .invert_data = true,
          .sector_mapping = mapping,
          .size_code = SizeCodeOf(machine::kAtariSectorBytes),
          .last_sector = static_cast<uint8_t>(format.sectors_per_track),
          .gap = format.gap,
          .format_gap = format.format_gap,
          .orders = format.orders,
          .preparation = format.preparation,
          .accepting_drives = format.accepting_drives,
          .data_rates = format.data_rates};
}

// Type n is row n.
constexpr std::array kAtariDrives{
    TypeOf(k180k, SectorMapping::TrackFirst, "180k SS/DD 5.25\""),
    TypeOf(k360k, SectorMapping::TrackFirst, "360k DS/DD 5.25\""),
    TypeOf(k720k, SectorMapping::TrackFirst, "720k DS/DD 3.5\""),
    TypeOf(k1440k, SectorMapping::TrackFirst, "1.44M DS/HD 3.5\""),
    TypeOf(k360k, SectorMapping::HeadFirst, "360k DS/DD 5.25\" head first"),
    TypeOf(k720k, SectorMapping::HeadFirst, "720k DS/DD 3.5\" head first"),
    TypeOf(k1440k, SectorMapping::HeadFirst, "1.44M DS/HD 3.5\" head first"),
    TypeOf(k360k, SectorMapping::XF551, "360k DS/DD 5.25\" XF551"),
    TypeOf(k720k, SectorMapping::XF551, "720k DS/DD 3.5\" XF551"),
};
static_assert(kAtariDrives.size() <= 256, "a drive type is one byte");
// Without a set bit, std::countr_zero would give 8 for the one-byte mask, which is the position of
// none of its bits.
static_assert(std::all_of(kAtariDrives.begin(), kAtariDrives.end(),
                          [](const DriveTypeLayout& layout) { return layout.data_rates != 0; }),
              "every type is recorded at some rate");

}  // namespace

// A row knows nothing of the PC drive, so drive and drive_type are left 0. Whoever puts the result
// in force must carry over the selected drive's values, as Prepare does in the drive
// configuration.
DiskConfig DriveTypeLayout::Config() const {
  return {.drive = 0,
          .invert_data = invert_data,
          .drive_type = 0,
          .sectors_per_track = sectors_per_track,
          .tracks_per_side = tracks_per_side,
          .sides = sides,
          .bytes_per_sector = bytes_per_sector,
          .sector_mapping = sector_mapping};
}

bool DriveTypeLayout::RecordedAtRate(machine::DataRate rate) const {
  return (data_rates & RateBit(rate)) != 0;
}

// The lowest of its rates: the one of the 300 rpm drives, which the 1.2M
// drive's faster turn raises.
machine::DataRate DriveTypeLayout::RateAt300Rpm() const {
  // The lowest set bit is the lowest rate only as long as DataRate's values rise with the speed: a
  // 5.25" mask has the bits of 250 and 300 kbps set, and the smaller value wins.
  return static_cast<machine::DataRate>(std::countr_zero(data_rates));
}

// Lists the Atari sector number of every physical sector, by cylinder, then head, then sector. The
// entry for a place is at (cylinder * heads + head) * sectors_per_track + sector - 1: on a 360k
// disk, cylinder 1, head 0, sector 1 is at (1 * 2 + 0) * 18 + 0 = 36. The sector mapping changes
// the numbers stored, not this order.
machine::AtariLayout DriveTypeLayout::DiskLayout() const {
  machine::AtariLayout layout{.cylinders = tracks_per_side,
                              .heads = sides,
                              .sectors_per_track = sectors_per_track,
                              .rate = RateAt300Rpm(),
                              .atari_sectors = {}};
  layout.atari_sectors.reserve(std::size_t{tracks_per_side} * sides * sectors_per_track);
  for (uint16_t cylinder = 0; cylinder < tracks_per_side; ++cylinder) {
    for (uint16_t head = 0; head < sides; ++head) {
      for (uint16_t sector = 1; sector <= sectors_per_track; ++sector) {
        layout.atari_sectors.push_back(AtariSectorOf(static_cast<uint8_t>(sector),
                                                     static_cast<uint8_t>(cylinder),
                                                     static_cast<uint8_t>(head)));
      }
    }
  }
  return layout;
}

// The range test comes first, so the shift is never made with a code beyond the highest. If 720k
// and 1.44M drives have the codes 3 and 4, the 720k format's mask is 0x18; code 2 shifts it to 6,
// whose lowest bit is clear, and the drive is refused.
bool DriveTypeLayout::TakenBy(uint8_t drive_type) const {
  return drive_type <= machine::kHighestDriveTypeCode && (accepting_drives >> drive_type & 1u) != 0;
}

AtariDriveType AtariDriveTypeCount() { return static_cast<AtariDriveType>(kAtariDrives.size()); }

// Throws std::out_of_range for a type beyond the last, so callers test the number first, as
// ConfigureDrive does. The row lives as long as the program, which lets layout_in_force keep a
// pointer to it.
const DriveTypeLayout& LayoutOf(AtariDriveType type) { return kAtariDrives.at(type); }

const DriveTypeLayout* LayoutInForce() { return layout_in_force; }

void ReportUnsupportedType() { machine::WriteLine("unsupported floppy type!"); }

std::string_view AtariDriveName(AtariDriveType type) {
  return type < kAtariDrives.size() ? kAtariDrives[type].name : std::string_view{};
}

// A type beyond the last gives a default DiskConfig, so a caller that needs a real disk has to
// check the number itself.
DiskConfig DiskConfigOf(AtariDriveType type) {
  return type < kAtariDrives.size() ? kAtariDrives[type].Config() : DiskConfig{};
}

std::string_view DiskSizeName(AtariDriveType type) {
  return type < kAtariDrives.size() ? kAtariDrives[type].size_name : std::string_view{};
}

bool RecordedAtRate(AtariDriveType type, machine::DataRate rate) {
  return type < kAtariDrives.size() && kAtariDrives[type].RecordedAtRate(rate);
}

// Needs no drive selected: the PC drive's code is passed in, and IsCompatible supplies the one in
// disk_config.
bool TakesType(uint8_t drive_type, AtariDriveType type) {
  return type < kAtariDrives.size() && kAtariDrives[type].TakenBy(drive_type);
}

}  // namespace floppy
