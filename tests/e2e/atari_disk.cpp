/*
 * Works out disk positions, whole images, headers and progress text for the tests to compare with.
 * Atari sectors count from 1, cylinders and heads from 0. AddressOf and TrackLayout both take disk
 * sector numbers from DiskSectorOf, so they agree about the mirrored side of an XF551 disk.
 * MakeImage and NoFileSystem both fill sectors from SectorContents, and both image builders start
 * with AtrHeaderBytes.
 */
#include "e2e/atari_disk.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/sector_orders.h"

namespace e2e {
namespace {


// Side 1 of an XF551 disk is numbered backwards: with 18 sectors a track, logical 1 becomes 18 and
// logical 18 becomes 1.
uint8_t DiskSectorOf(const DriveType& type, uint8_t logical, uint8_t head) {
  if (type.order == Order::XF551 && head == 1) {
    return static_cast<uint8_t>(type.sectors_per_track + 1 - logical);
  }
  return logical;
}

}  // namespace

const DriveType kDriveTypes[9] = {
    {0, "180k SS/DD 5.25\"", "1.2M", 40, 1, 18, Order::TrackFirst},
    {1, "360k DS/DD 5.25\"", "1.2M", 40, 2, 18, Order::TrackFirst},
    {2, "720k DS/DD 3.5\"", "1.44M", 80, 2, 18, Order::TrackFirst},
    {3, "1.44M DS/HD 3.5\"", "1.44M", 80, 2, 36, Order::TrackFirst},
    {4, "360k DS/DD 5.25\" head first", "1.2M", 40, 2, 18, Order::HeadFirst},
    {5, "720k DS/DD 3.5\" head first", "1.44M", 80, 2, 18, Order::HeadFirst},
    {6, "1.44M DS/HD 3.5\" head first", "1.44M", 80, 2, 36, Order::HeadFirst},
    {7, "360k DS/DD 5.25\" XF551", "1.2M", 40, 2, 18, Order::XF551},
    {8, "720k DS/DD 3.5\" XF551", "1.44M", 80, 2, 18, Order::XF551},
};

const std::string kBanner =
    "Floptrax V" FLOPTRAX_VERSION "\r\nwrites Atari ATR images to floppy disks and reads them back\r\n\r\n";

// The sector must be at least 1, as 0 would wrap round in the unsigned subtraction. Sector 721 of
// type 7 gives track 40, logical 1: head 1, cylinder 0, which is then mirrored to cylinder 39,
// disk sector 18. Type 1 leaves the same sector at cylinder 0, head 1, sector 1.
DiskAddress AddressOf(const DriveType& type, uint16_t atari_sector) {
  const unsigned track = (atari_sector - 1u) / type.sectors_per_track;
  const auto logical = static_cast<uint8_t>((atari_sector - 1u) % type.sectors_per_track + 1);
  unsigned cylinder = 0, head = 0;
  if (type.order == Order::HeadFirst) {
    // The side changes before the cylinder moves: track 1 is cylinder 0, head 1, and track 2 is
    // cylinder 1, head 0.
    head = track % type.sides;
    cylinder = track / type.sides;
  } else {
    cylinder = track % type.tracks_per_side;
    head = track / type.tracks_per_side;
    if (type.order == Order::XF551 && head == 1) cylinder = type.tracks_per_side - 1 - cylinder;
  }
  return DiskAddress{static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head),
                     DiskSectorOf(type, logical, static_cast<uint8_t>(head))};
}

std::vector<uint8_t> TrackLayout(const DriveType& type, uint8_t head) {
  std::vector<uint8_t> layout;
  const std::vector<uint8_t>& order = type.sectors_per_track == 36
                                          ? testing_support::kFormatOrder36
                                          : testing_support::kFormatOrder18;
  for (int i = 0; i < type.sectors_per_track; ++i) layout.push_back(DiskSectorOf(type, order[i], head));
  return layout;
}

Bytes SectorContents(uint16_t sector) {
  Bytes bytes(256);
  // This pattern repeats after 256 sectors; the sector number stored over the first two bytes
  // keeps sectors 1 and 257 apart.
  for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(sector * 7u + i * 31u);
  bytes[0] = static_cast<uint8_t>(sector & 0xFF);
  bytes[1] = static_cast<uint8_t>(sector >> 8);
  return bytes;
}

testing_support::AtariSectors NoFileSystem(uint16_t sectors) {
  testing_support::AtariSectors disk(sectors);
  for (uint16_t s = 1; s <= sectors; ++s) {
    const Bytes bytes = SectorContents(s);
    std::copy(bytes.begin(), bytes.end(), disk[s - 1u].begin());
  }
  return disk;
}

Bytes AtrHeaderBytes(uint32_t data_size) {
  // The size counts 16-byte units, its low half in bytes 2 and 3, its high half in 6 and 7. A
  // short layout of 720 sectors has 183936 bytes, or 11496 units (2CE8h), stored as E8 2C.
  const uint32_t paragraphs = data_size / 16;
  return Bytes{0x96, 0x02, static_cast<uint8_t>(paragraphs), static_cast<uint8_t>(paragraphs >> 8),
               0x00, 0x01, static_cast<uint8_t>(paragraphs >> 16),
               static_cast<uint8_t>(paragraphs >> 24), 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes MakeImage(uint16_t sectors, bool short_boot_sectors) {
  // Three boot sectors lose 128 bytes each, 384 in all, so the short layout needs at least 3
  // sectors for header and data to agree.
  const uint32_t data_size = 256u * sectors - (short_boot_sectors ? 384u : 0u);
  Bytes image = AtrHeaderBytes(data_size);
  for (uint16_t sector = 1; sector <= sectors; ++sector) {
    const Bytes contents = SectorContents(sector);
    const std::size_t length = short_boot_sectors && sector <= 3 ? 128 : 256;
    image.insert(image.end(), contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return image;
}

Bytes AtrImageOf(const testing_support::AtariSectors& sectors) {
  Bytes image = AtrHeaderBytes(256u * static_cast<uint32_t>(sectors.size()) - 384u);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    const std::size_t length = i < 3 ? 128 : 256;
    image.insert(image.end(), sectors[i].begin(), sectors[i].begin() + static_cast<std::ptrdiff_t>(length));
  }
  return image;
}

Bytes Inverted(Bytes bytes) {
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(255 - byte);
  return bytes;
}

Bytes ReadBytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes) {
  // The temporary stream closes at the end of this statement, so a run started next finds the file
  // complete.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Counter(uint16_t tracks, uint16_t done) {
  std::string text = "  0%";
  for (unsigned t = 1; t <= done; ++t) {
    // Rounded down: the third of 40 tracks shows 7. The padding has room for three digits, so done
    // must not exceed tracks.
    const std::string percent = std::to_string(100 * t / tracks);
    text += "\b\b\b\b" + std::string(3 - percent.size(), ' ') + percent + "%";
  }
  return text;
}

}  // namespace e2e
