/*
 * Carries out formats, reads, writes and verifies on a DiskMedium and turns each outcome into a
 * BIOS status. Every transfer first goes through Find, and a status other than 0 ends it there;
 * otherwise the index it sets picks the sector in the medium's own calls. Nothing is kept between
 * calls, so all state lives in the medium.
 */
#include "diskette/medium_controller.h"

#include <algorithm>
#include <cstring>

namespace diskette {
namespace {

// The status of finding the sector as a transfer does; `index` is its place
// on the track when found.
uint8_t Find(const DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
             uint8_t size_code, DataRate rate, std::size_t& index) {
  // Tested before the track is looked up, so TrackAt is never asked for a head outside kHeads.
  if (head >= DiskMedium::kHeads || size_code > kLargestSizeCode) {
    return machine::kStatusBadCommand;
  }
  const DiskMedium::Track& track = medium.TrackAt(cylinder, head);
  if (!track.recorded || track.count == 0 ||
      track.recording != Recording{rate, Encoding::Mfm}) {
    return machine::kStatusAddressMarkNotFound;
  }
  const auto found = medium.Find(cylinder, head, SectorId{cylinder, head, sector}, size_code);
  if (!found) return machine::kStatusSectorNotFound;
  index = *found;
  return machine::kStatusOk;
}

// The status of reading the data of the sector found.
uint8_t DataStatus(const SectorRecord& sector) {
  // Missing data outweighs a data error: a sector marked with both answers 02h, not 10h.
  if (sector.no_data) return machine::kStatusAddressMarkNotFound;
  return sector.data_error ? machine::kStatusCrcError : machine::kStatusOk;
}

}  // namespace

uint8_t FormatOnMedium(DiskMedium& medium, uint8_t cylinder, uint8_t head,
                       std::span<const SectorId> ids, uint8_t size_code, uint8_t fill,
                       DataRate rate) {
  // An ID without its own N counts as 0 here and passes, since the common size_code is tested
  // separately. One bad ID refuses the whole format before the track is touched.
  if (head >= DiskMedium::kHeads || ids.size() > kMaxSectorsPerTrack ||
      size_code > kLargestSizeCode ||
      std::any_of(ids.begin(), ids.end(),
                  [](const SectorId& id) { return id.size_code.value_or(0) > kLargestSizeCode; })) {
    return machine::kStatusBadCommand;
  }
  medium.Format(cylinder, head, Recording{rate, Encoding::Mfm}, ids, size_code, fill);
  return machine::kStatusOk;
}

uint8_t ReadFromMedium(const DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t size_code, DataRate rate, std::span<uint8_t> data) {
  std::size_t index = 0;
  if (const uint8_t status = Find(medium, cylinder, head, sector, size_code, rate, index)) {
    return status;
  }
  // Tested only after the search, so a missing sector answers 04h even when the buffer length is
  // wrong too.
  if (data.size() != SectorSizeOf(size_code)) return machine::kStatusBadCommand;
  const SectorRecord& found = medium.SectorAt(cylinder, head, index);
  // Without data the buffer keeps what it held, and the status is 02h.
  if (!found.no_data) {
    const SectorData bytes = medium.DataOf(cylinder, head, index);
    // No stored bytes means that the sector is one value repeated, so the buffer is filled with
    // it.
    if (bytes.bytes.empty()) {
      std::fill(data.begin(), data.end(), bytes.fill);
    } else {
      std::memcpy(data.data(), bytes.bytes.data(), data.size());
    }
  }
  return DataStatus(found);
}

uint8_t WriteToMedium(DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t size_code, DataRate rate, std::span<const uint8_t> data) {
  std::size_t index = 0;
  // DataStatus is not asked here, so a sector with a data error or without data can still be
  // written.
  if (const uint8_t status = Find(medium, cylinder, head, sector, size_code, rate, index)) {
    return status;
  }
  if (data.size() != SectorSizeOf(size_code)) return machine::kStatusBadCommand;
  if (!medium.Write(cylinder, head, index, data)) return machine::kStatusControllerFailure;
  return machine::kStatusOk;
}

uint8_t VerifyOnMedium(const DiskMedium& medium, uint8_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t size_code, DataRate rate) {
  std::size_t index = 0;
  if (const uint8_t status = Find(medium, cylinder, head, sector, size_code, rate, index)) {
    return status;
  }
  return DataStatus(medium.SectorAt(cylinder, head, index));
}

}  // namespace diskette
