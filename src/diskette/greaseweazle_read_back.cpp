/*
 * Compares two disk images sector by sector and counts what is readable in one. Sectors are
 * matched by their ID and size code, not by their position in a track. ReadBackDifferences walks
 * the format's tracks twice over, once from each image's side, and returns one text line for each
 * mismatch. The two counting functions look at a single image and rely on the no_data and
 * data_error flags.
 */
#include "diskette/greaseweazle_read_back.h"

#include <optional>

#include "diskette/greaseweazle_log.h"

namespace diskette {
namespace {

// A medium may hold a sector as a single fill value with no bytes, so either side can be in either
// form: a fill sector equals one whose `size` bytes all have that value. A side that does hold
// bytes must have at least `size` of them.
bool SameBytes(const SectorData& a, const SectorData& b, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t x = a.bytes.empty() ? a.fill : a.bytes[i];
    const uint8_t y = b.bytes.empty() ? b.fill : b.bytes[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ReadBackDifferences(const DiskMedium& written, const DiskMedium& back,
                                             const AtariFormat& format,
                                             const machine::AtariLayout* layout) {
  std::vector<std::string> differences;
  // The place is looked up by the track being walked, not by the cylinder and head in the sector's
  // ID. Without a layout, or where it places no such sector, the line falls back to the plain
  // sector number.
  const auto differ = [&](uint8_t cylinder, uint8_t head, uint8_t sector, const char* what) {
    std::optional<machine::AtariPlace> place;
    if (layout != nullptr) place = layout->PlaceOf(cylinder, head, sector);
    differences.push_back(
        (place ? "track " + std::to_string(place->track) + ", Atari sector " +
                     std::to_string(place->sector)
               : "sector " + std::to_string(sector)) +
        " (" + GwTrackName({cylinder, head}) + "): " + what);
  };
  for (uint8_t cylinder = 0; cylinder < format.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < format.heads; ++head) {
      const DiskMedium::Track& track = written.TrackAt(cylinder, head);
      for (std::size_t i = 0; i < track.count; ++i) {
        const SectorRecord& record = written.SectorAt(cylinder, head, i);
        const SectorId id{record.cylinder, record.head, record.sector};
        // The size code is part of the match, so a sector read back under its ID but with another
        // size does not count as found. `found` is an index into the track of `back`, which may
        // differ from i.
        const std::optional<std::size_t> found = back.Find(cylinder, head, id, record.size_code);
        if (!found || back.SectorAt(cylinder, head, *found).no_data) {
          differ(cylinder, head, record.sector, "missing");
        } else if (back.SectorAt(cylinder, head, *found).data_error) {
          differ(cylinder, head, record.sector, "reads with a data error");
        } else if (!SameBytes(written.DataOf(cylinder, head, i),
                              back.DataOf(cylinder, head, *found),
                              SectorSizeOf(record.size_code))) {
          differ(cylinder, head, record.sector, "holds other data");
        }
      }
      const DiskMedium::Track& read = back.TrackAt(cylinder, head);
      // The reverse pass catches what the first cannot: sectors in `back` that match nothing
      // written.
      for (std::size_t i = 0; i < read.count; ++i) {
        const SectorRecord& record = back.SectorAt(cylinder, head, i);
        if (!written.Find(cylinder, head, SectorId{record.cylinder, record.head, record.sector},
                          record.size_code)) {
          differences.push_back(GwTrackName({cylinder, head}) + ": a sector with the ID " +
                                std::to_string(record.cylinder) + "/" +
                                std::to_string(record.head) + "/" + std::to_string(record.sector) +
                                " that the run did not write");
        }
      }
    }
  }
  return differences;
}

unsigned GoodSectors(const DiskMedium& medium, uint8_t cylinder, uint8_t head) {
  const DiskMedium::Track& track = medium.TrackAt(cylinder, head);
  unsigned good = 0;
  for (std::size_t i = 0; i < track.count; ++i) {
    const SectorRecord& record = medium.SectorAt(cylinder, head, i);
    // A readable sector whose ID names another cylinder or head is not counted.
    if (record.cylinder == cylinder && record.head == head && !record.no_data &&
        !record.data_error) {
      ++good;
    }
  }
  return good;
}

bool FoundAnySector(const DiskMedium& medium, const AtariFormat& format) {
  for (uint8_t cylinder = 0; cylinder < format.cylinders; ++cylinder) {
    for (uint8_t head = 0; head < format.heads; ++head) {
      const DiskMedium::Track& track = medium.TrackAt(cylinder, head);
      for (std::size_t i = 0; i < track.count; ++i) {
        const SectorRecord& record = medium.SectorAt(cylinder, head, i);
        if (!record.no_data && !record.data_error) return true;
      }
    }
  }
  return false;
}

}  // namespace diskette
