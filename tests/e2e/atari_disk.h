// What the tests expect of Atari disks and ATR images, worked out here on
// their own: the nine drive types, where each Atari sector lies on the disk,
// the order of sectors around a track, and images with sectors that tell
// themselves apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/atari_file_system.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

enum class Order { TrackFirst, HeadFirst, XF551 };

struct DriveType {
  int number;
  const char* name;       // as the program names it
  const char* pc_drive;   // a FLOPTRAX_DRIVE_A value that takes it
  uint16_t tracks_per_side;
  uint16_t sides;
  uint16_t sectors_per_track;
  Order order;
  uint16_t Sectors() const { return static_cast<uint16_t>(tracks_per_side * sides * sectors_per_track); }
  uint16_t Tracks() const { return static_cast<uint16_t>(tracks_per_side * sides); }
};

extern const DriveType kDriveTypes[9];

// For test names and failure messages: the type's number and name.
inline void PrintTo(const DriveType& type, std::ostream* out) {
  *out << "type " << type.number << " (" << type.name << ")";
}

struct DiskAddress {
  uint8_t cylinder;
  uint8_t head;
  uint8_t sector;
};

DiskAddress AddressOf(const DriveType& type, uint16_t atari_sector);

// The sector numbers of a track on `head`, in their order around the track.
std::vector<uint8_t> TrackLayout(const DriveType& type, uint8_t head);

// The 256 bytes of Atari sector s of the test images; every sector differs.
Bytes SectorContents(uint16_t sector);
// A disk of `sectors` such sectors and no file system, as a game that boots
// its own loader has them.
testing_support::AtariSectors NoFileSystem(uint16_t sectors);

// An image of `sectors` test sectors with its header; in the short layout
// sectors 1 to 3 keep their first 128 bytes.
Bytes MakeImage(uint16_t sectors, bool short_boot_sectors);
// A header for sector data of `data_size` bytes in 256-byte sectors.
Bytes AtrHeaderBytes(uint32_t data_size);
// The image of built sectors, in the short layout.
Bytes AtrImageOf(const testing_support::AtariSectors& sectors);

Bytes Inverted(Bytes bytes);

Bytes ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);

// The counter as the runs write it after `done` of `tracks` tracks: "  0%",
// then for each track four backspaces and the new percentage.
std::string Counter(uint16_t tracks, uint16_t done);

extern const std::string kBanner;

}  // namespace e2e
