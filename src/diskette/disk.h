// The disk in one drive, as the BIOS diskette service sees it: a medium of
// tracks, each recorded at one data rate with its sector IDs in physical
// order. Two kinds stand behind this interface: an ImageDisk file held in
// memory and saved at the end, and a real floppy drive.
//
// Each operation answers with a BIOS diskette status, 0 for success. The
// disk is made ready at the first call that needs the medium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "machine/bios_interrupt.h"
#include "machine/drives_and_disks.h"
#include "machine/pc_drive_kinds.h"

namespace diskette {

// The bytes of a sector of size code N, as an ID field gives it.
constexpr std::size_t SectorSizeOf(uint8_t size_code) { return std::size_t{128} << size_code; }
// Sector sizes run from code 0 to kLargestSizeCode, the most an ImageDisk
// file holds; callers keep TrackParameters::size_code in that range.
constexpr uint8_t kLargestSizeCode = 6;
constexpr std::size_t kLargestSectorSize = SectorSizeOf(kLargestSizeCode);

using machine::DataRate;
using machine::kMaxSectorsPerTrack;

// A BIOS finds the rate a track was recorded at by trying: the rate that
// worked last, then the others in this order. Calls `attempt` so until it
// answers other than 02h (address mark not found), and keeps in `last` the
// rate that answered.
constexpr DataRate kRatesToTry[] = {DataRate::Kbps500, DataRate::Kbps300, DataRate::Kbps250,
                                    DataRate::Kbps1000};
template <typename Attempt>
uint8_t AtRecordedRate(DataRate& last, Attempt attempt) {
  uint8_t status = attempt(last);
  for (const DataRate rate : kRatesToTry) {
    if (status != machine::kStatusAddressMarkNotFound) break;
    if (rate == last) continue;
    status = attempt(rate);
    if (status != machine::kStatusAddressMarkNotFound) last = rate;
  }
  return status;
}

// What a transfer or format takes from the diskette parameter table in force.
struct TrackParameters {
  uint8_t size_code = 2;  // sector size 128 << size_code
  uint8_t rw_gap = 0x1B;
  uint8_t format_gap = 0x6C;
  uint8_t fill = 0xF6;
  uint16_t cylinders = 80;  // of the drive
  // A 40-track disk in an 80-track drive (function 17h, 360k disk in a 1.2M
  // drive): the head moves two track positions per cylinder, while the
  // sector IDs carry the cylinder. Only a real drive has track positions; a
  // disk file records the disk's own cylinders.
  bool double_step = false;
  friend bool operator==(const TrackParameters&, const TrackParameters&) = default;
};

// The C, H and R bytes of a sector's address field, and the N that a
// format's field asks for; without one (as for every transfer) the N is the
// size code of the parameters in force.
struct SectorId {
  uint8_t cylinder;
  uint8_t head;
  uint8_t sector;
  std::optional<uint8_t> size_code{};
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Lays the sectors (one to kMaxSectorsPerTrack) around the track in the
  // given order, at `rate`, each filled with the parameters' fill byte and
  // with the N its ID asks for (at most kLargestSizeCode).
  virtual uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                         const TrackParameters& parameters, DataRate rate) = 0;
  // `data` holds one sector of the parameters' size.
  virtual uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector,
                       const TrackParameters& parameters, std::span<uint8_t> data) = 0;
  virtual uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector,
                        const TrackParameters& parameters, std::span<const uint8_t> data) = 0;
  // Finds the sector and reads it, without handing its data over or
  // comparing it with anything, as BIOS function 04h does.
  virtual uint8_t FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                             const TrackParameters& parameters) = 0;

  // How the disk is recorded, where that is known without reading it: for a
  // disk file, not for a real drive.
  virtual std::optional<machine::RecordedLayout> RecordedLayout() const = 0;

  // Saves the changes and lets the disk go; called only when the run did
  // its job. False when the save failed: standard error then says why, and
  // an earlier disk file is as it was.
  virtual bool Save() = 0;
  // Lets the disk go without saving, at any other end of the run: a disk
  // file stays as it was, and standard error says so when it had changes.
  virtual void Drop() = 0;
};

}  // namespace diskette
