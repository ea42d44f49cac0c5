// A disk in a real floppy drive, through libdsk's Linux floppy driver. Every
// change goes straight to the medium; there is nothing to save at the end.
// The drive's device node is locked for the run, so that a second run on the
// same drive ends at once with exit status 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "diskette/disk.h"

struct dsk_driver;

namespace diskette {

class FloppyDrive : public Disk {
 public:
  FloppyDrive(std::filesystem::path device, bool write_protected);
  ~FloppyDrive() override;
  FloppyDrive(const FloppyDrive&) = delete;
  FloppyDrive& operator=(const FloppyDrive&) = delete;

  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                 const TrackParameters& parameters, DataRate rate) override;
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
               std::span<uint8_t> data) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
                std::span<const uint8_t> data) override;
  uint8_t FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                     const TrackParameters& parameters) override;
  std::optional<machine::RecordedLayout> RecordedLayout() const override;
  bool Save() override;
  void Drop() override;

 private:
  uint8_t Ready(bool changes);
  // Finds the rate the track was recorded at and puts the head over it: the
  // rate that worked last, then the others, as a BIOS does. The track the
  // head is on keeps the rate it was formatted or found at: a READ ID before
  // every sector costs turns of the disk, whenever the ID it reads is that of
  // the very sector the transfer after it wants.
  uint8_t FindRate(uint8_t cylinder, uint8_t head, const TrackParameters& parameters,
                   DataRate& rate);
  // What a transfer's status tells of the track: after a failure its rate
  // is found again.
  uint8_t ForgetRateOnFailure(uint8_t status);
  // Finds the track's rate and reads the sector into `buffer`; `size` is its
  // size then.
  uint8_t ReadIntoBuffer(uint8_t cylinder, uint8_t head, uint8_t sector,
                         const TrackParameters& parameters,
                         std::array<uint8_t, kLargestSectorSize>& buffer, std::size_t& size);
  // Closes the drive and its lock.
  void LetGo();

  std::filesystem::path device_;
  bool write_protected_;
  bool opened_ = false;
  int lock_ = -1;
  dsk_driver* handle_ = nullptr;
  DataRate last_rate_ = DataRate::Kbps500;
  struct KnownTrack {
    unsigned position;
    uint8_t head;
    DataRate rate;
  };
  std::optional<KnownTrack> track_;  // the one under the head
};

}  // namespace diskette
