/*
 * Compares a disk image with the layout and contents the tests expect. CheckDisk first has
 * CheckLayout look at the tracks that hold the range, then compares the range sector by sector.
 * Both stop at the first mismatch and return a text that names its cylinder and head.
 */
#include "e2e/disk_check.h"

#include <algorithm>

namespace e2e {
namespace {

std::string Where(const DiskAddress& address) {
  return "cylinder " + std::to_string(address.cylinder) + " head " + std::to_string(address.head);
}

// Tracks count from 0 in the order of the Atari sectors, and each is found through its first one:
// with 18 sectors to a track, track 2 starts at sector 2 * 18 + 1 = 37.
std::string CheckLayout(const testing_support::ImdImage& disk, const DriveType& type,
                        uint16_t first_track, uint16_t last_track) {
  for (uint32_t track = first_track; track <= last_track; ++track) {
    const DiskAddress start = AddressOf(type, static_cast<uint16_t>(track * type.sectors_per_track + 1));
    const testing_support::ImdTrack* found = disk.Find(start.cylinder, start.head);
    if (found == nullptr) return "no track at " + Where(start);
    std::vector<uint8_t> numbers;
    for (const testing_support::ImdSector& sector : found->sectors) {
      if (sector.size_code != 1) return "a sector not of 256 bytes at " + Where(start);
      numbers.push_back(sector.sector);
    }
    if (numbers != TrackLayout(type, start.head)) return "sector order wrong at " + Where(start);
  }
  return "";
}

}  // namespace

std::string CheckDisk(const testing_support::ImdImage& disk, const DriveType& type,
                      const SectorSource& source, uint16_t first, uint16_t last) {
  // Atari sectors count from 1, so first must be at least 1: with 18 to a track, sector 18 falls
  // in track 0 and sector 19 in track 1.
  const auto first_track = static_cast<uint16_t>((first - 1u) / type.sectors_per_track);
  const auto last_track = static_cast<uint16_t>((last - 1u) / type.sectors_per_track);
  // This has to come before the loop, which uses what Find returns without a test: a missing track
  // has already returned here.
  if (std::string problem = CheckLayout(disk, type, first_track, last_track); !problem.empty()) {
    return problem;
  }
  for (uint32_t atari = first; atari <= last; ++atari) {
    const auto sector = static_cast<uint16_t>(atari);
    const DiskAddress address = AddressOf(type, sector);
    const testing_support::ImdTrack* track = disk.Find(address.cylinder, address.head);
    const auto found = std::find_if(track->sectors.begin(), track->sectors.end(),
                                    [&](const auto& s) { return s.sector == address.sector; });
    if (found->data != Inverted(source(sector))) {
      return "Atari sector " + std::to_string(sector) + " wrong at " + Where(address) + " sector " +
             std::to_string(address.sector);
    }
  }
  return "";
}

std::string CheckDisk(const testing_support::ImdImage& disk, const DriveType& type,
                      const SectorSource& source) {
  return CheckDisk(disk, type, source, 1, type.Sectors());
}

Bytes ShortLayoutSector(uint16_t sector) {
  Bytes bytes = SectorContents(sector);
  // The length stays as it was, since CheckDisk compares a sector's data whole.
  if (sector <= 3) std::fill(bytes.begin() + 128, bytes.end(), uint8_t{0});
  return bytes;
}

}  // namespace e2e
