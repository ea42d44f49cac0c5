// A floppy disk held in memory, track by track as a controller meets it:
// each track recorded at one data rate in FM or MFM, its sectors in physical
// order, each with its ID (C, H, R, N), the state of its data field and its
// bytes. It knows nothing of files or of their formats.
//
// Storage is reserved once, when the medium is made, so no format, record or
// write allocates per track or per sector, and the work of each grows with
// the track, never with the disk. Untouched reserved storage costs address
// space only. A sector whose bytes are all equal is held as that one byte.
// A track recorded anew gives back the storage its new sectors cannot use;
// when the pool's end is reached, the storage in use is moved together
// (once in a long while, over the whole pool), so that the medium holds up
// to its capacity of sector data however often and however differently its
// tracks are recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "diskette/disk.h"

namespace diskette {

// The most sector data a medium holds; no real floppy holds more than 3 MB.
constexpr std::size_t kMediumDataCapacity = std::size_t{16} << 20;

enum class Encoding : uint8_t { Fm, Mfm };

// How a track was recorded.
struct Recording {
  DataRate rate;
  Encoding encoding;
  friend bool operator==(const Recording&, const Recording&) = default;
};

// A sector as recorded, but for its bytes. Without member initialisers, so
// that the medium's reserved storage stays untouched.
struct SectorRecord {
  uint8_t cylinder;  // the ID's C, H, R and N
  uint8_t head;
  uint8_t sector;
  uint8_t size_code;
  bool deleted;     // the data has a deleted-data address mark
  bool data_error;  // the data reads with a CRC error
  bool no_data;     // the ID has no data field after it
};

// The bytes of a sector: `bytes`, or, where that is empty, `fill` in every
// byte.
struct SectorData {
  std::span<const uint8_t> bytes;
  uint8_t fill;
};

class DiskMedium {
 public:
  static constexpr std::size_t kCylinders = 256;
  static constexpr std::size_t kHeads = 2;

  struct Track {
    bool recorded = false;
    Recording recording{DataRate::Kbps500, Encoding::Mfm};
    uint8_t size_code = 0;  // the N of its format: all a track without sectors keeps of it
    uint8_t count = 0;      // of sectors
  };

  // A blank disk: no track recorded.
  DiskMedium();
  DiskMedium(const DiskMedium&) = delete;
  DiskMedium& operator=(const DiskMedium&) = delete;

  // Makes it a blank disk again.
  void Clear();

  // Records physical track (cylinder, head) anew at `recording`, formatted
  // with N = size_code, with `sectors` (at most kMaxSectorsPerTrack) in
  // physical order, every byte of each 0 until SetData or SetFill gives it
  // its bytes. No sectors record a blank track.
  void Record(uint8_t cylinder, uint8_t head, Recording recording, uint8_t size_code,
              std::span<const SectorRecord> sectors);
  // Records the track anew as a format does: the IDs in the given order
  // (at most kMaxSectorsPerTrack), each with the N it asks for, else
  // N = size_code, and normal data of every byte `fill`.
  void Format(uint8_t cylinder, uint8_t head, Recording recording, std::span<const SectorId> ids,
              uint8_t size_code, uint8_t fill);

  // Sector `index` of the track gets `bytes`, as many as its N gives, and
  // keeps the state of its data field. False, and nothing changed, when the
  // medium would then hold more than kMediumDataCapacity bytes of sector
  // data.
  bool SetData(uint8_t cylinder, uint8_t head, std::size_t index, std::span<const uint8_t> bytes);
  void SetFill(uint8_t cylinder, uint8_t head, std::size_t index, uint8_t fill);
  // Writes the sector's data field anew, as a controller's write does:
  // normal data of `bytes`, with no deleted-data mark and no data error.
  // False, and nothing changed, as for SetData.
  bool Write(uint8_t cylinder, uint8_t head, std::size_t index, std::span<const uint8_t> bytes);

  // The storage `bytes` take as the data of a sector: none when they are
  // all equal.
  static std::size_t StorageFor(std::span<const uint8_t> bytes);

  // head < kHeads; index < the track's count.
  const Track& TrackAt(uint8_t cylinder, uint8_t head) const {
    return tracks_[TrackIndex(cylinder, head)].track;
  }
  const SectorRecord& SectorAt(uint8_t cylinder, uint8_t head, std::size_t index) const {
    return SlotAt(cylinder, head, index).record;
  }
  SectorData DataOf(uint8_t cylinder, uint8_t head, std::size_t index) const {
    const Slot& slot = SlotAt(cylinder, head, index);
    if (slot.uniform) return SectorData{{}, slot.fill};
    return SectorData{{&data_[slot.storage], SectorSizeOf(slot.record.size_code)}, 0};
  }

  // The place on physical track (cylinder, head) of the first sector in
  // physical order whose ID is `id` with N = size_code.
  std::optional<std::size_t> Find(uint8_t cylinder, uint8_t head, const SectorId& id,
                                  uint8_t size_code) const;

  // How the disk is recorded (see machine::RecordedLayout).
  machine::RecordedLayout RecordedLayout() const;

 private:
  static constexpr std::size_t kTracks = kCylinders * kHeads;
  static constexpr std::size_t kSectorNumbers = 256;

  // One sector slot; like SectorRecord, without member initialisers.
  struct Slot {
    SectorRecord record;
    bool uniform;  // every byte is `fill`; its storage, if any, is not in use
    uint8_t fill;
    uint8_t storage_code;  // size code of the bytes at `storage`, FFh when none
    uint32_t storage;      // offset in the data pool
  };

  struct TrackSlots {
    Track track;
    uint8_t capacity = 0;  // sector slots that belong to the track
    uint32_t first = 0;    // its first sector slot
  };

  static std::size_t TrackIndex(uint8_t cylinder, uint8_t head) { return cylinder * kHeads + head; }
  // The track recorded anew with `count` sectors, their slots reserved.
  TrackSlots& Renew(uint8_t cylinder, uint8_t head, Recording recording, uint8_t size_code,
                    std::size_t count);
  // Notes where each sector number first stands on the track.
  void IndexNumbers(std::size_t track);
  const Slot& SlotAt(uint8_t cylinder, uint8_t head, std::size_t index) const {
    return slots_[tracks_[TrackIndex(cylinder, head)].first + index];
  }
  Slot& SlotAt(uint8_t cylinder, uint8_t head, std::size_t index) {
    return slots_[tracks_[TrackIndex(cylinder, head)].first + index];
  }
  bool Store(Slot& slot, std::span<const uint8_t> bytes);
  // The slot's storage, if any, back to the pool.
  void Release(Slot& slot);
  // The offset of `size` new bytes in the data pool; nothing when the
  // storage in use leaves no room for them.
  std::optional<uint32_t> Allocate(std::size_t size);
  void Compact();

  std::array<TrackSlots, kTracks> tracks_{};
  std::unique_ptr<Slot[]> slots_;
  std::size_t slots_used_ = 0;
  // Per track and sector number, the place of its first sector with that
  // number, kNoPlace for none; in force for tracks with sectors.
  std::unique_ptr<uint8_t[]> first_place_;
  std::unique_ptr<uint8_t[]> data_;
  std::size_t data_used_ = 0;      // the pool's bytes up to the first never used
  std::size_t data_released_ = 0;  // of those, the bytes no slot holds
  // Room for the slots that hold storage, in the order Compact moves them.
  std::unique_ptr<uint32_t[]> holders_;
};

}  // namespace diskette
