// The disk in an ImageDisk (.imd) file, held in memory: loaded from the
// file's bytes, changed by formats and writes as a floppy controller would
// change a real disk, and turned back into a file's bytes. It does no file
// I/O of its own.
//
// Transfers find their track by direct index and their sector among that
// track's IDs; storage is reserved once, when the medium is made, so no
// format, transfer, load or save allocates per track or per sector, and the
// work of each grows with the track, never with the disk. Untouched reserved
// storage costs address space only.
//
// Each transfer and format answers with a BIOS diskette status, 0 for
// success, and 01h (bad command) for a head above 1, a size code above
// kLargestSizeCode, more than kMaxSectorsPerTrack IDs or a sector buffer of
// another length than the sector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diskette/disk.h"

namespace diskette {

// The ImageDisk mode byte of a track recorded in MFM at `rate`: 500 kbps
// 03h, 300 kbps 04h, 250 kbps 05h. 1 Mbps has no ImageDisk mode: 09h, as
// libdsk writes it.
uint8_t ModeOf(DataRate rate);

// The most sector data a medium holds; no real floppy holds more than 3 MB.
constexpr std::size_t kMediumDataCapacity = std::size_t{16} << 20;

class ImdMedium {
 public:
  // A blank disk, with no track recorded, whose file carries `comment` (up
  // to its first 1Ah, which would end the comment in the file).
  explicit ImdMedium(std::string comment);
  ImdMedium(const ImdMedium&) = delete;
  ImdMedium& operator=(const ImdMedium&) = delete;

  // Takes a whole ImageDisk file in place of this medium's contents. False,
  // with `problem` naming the fault and where it is, when the bytes are not
  // one or need more than kMediumDataCapacity; the medium is then unchanged.
  bool Load(std::span<const uint8_t> bytes, std::string& problem);

  // Records physical track (cylinder, head) anew in MFM at `rate`: the IDs
  // in the given physical order, each with N = size_code, every data byte
  // `fill`. No IDs record a blank track.
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> ids, uint8_t size_code,
                 uint8_t fill, DataRate rate);
  // Transfers the sector of physical track (cylinder, head) whose ID is
  // C = cylinder, H = head, R = sector, N = size_code; `data` is one sector,
  // 128 << size_code bytes. Of several such IDs the first in physical order
  // is the sector. A track never recorded, blank, recorded in FM or at
  // another rate answers 02h (address mark not found), a track without the
  // ID 04h (sector not found), an ID without data 02h and a data error 10h
  // (CRC error); a read of a data error still hands the data over, as a
  // controller does. A write makes the sector a normal one, with no
  // deleted-data mark and no data error, and answers 20h when the medium
  // would need more than kMediumDataCapacity.
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code, DataRate rate,
               std::span<uint8_t> data) const;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code, DataRate rate,
                std::span<const uint8_t> data);
  // Finds and reads the sector without handing its data over.
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code,
                 DataRate rate) const;

  // True after any successful format or write.
  bool changed() const { return changed_; }
  // How the disk is recorded (see DiskLayout).
  DiskLayout RecordedLayout() const;

  // The whole file: the line "IMD <program>: dd/mm/yyyy hh:mm:ss" CR LF, the
  // comment (a loaded file's byte for byte), 1Ah, then every recorded track
  // in cylinder then head order, every sector of equal bytes compressed.
  void Save(std::vector<uint8_t>& bytes, std::string_view program, const std::tm& when) const;

 private:
  static constexpr std::size_t kHeads = 2;
  static constexpr std::size_t kTracks = 256 * kHeads;

  // One sector slot: its ID, the kind of its data and where its bytes are.
  // Without member initialisers, so that reserved slots stay untouched.
  struct Sector {
    uint8_t cylinder;
    uint8_t head;
    uint8_t sector;
    uint8_t size_code;
    uint8_t mark;     // ImageDisk data kind in its uncompressed form: 00h, 01h, 03h, 05h, 07h
    bool compressed;  // every byte is `fill`; its storage, if any, is not in use
    uint8_t fill;
    uint8_t storage_code;  // size code of the bytes at `storage`, FFh when none
    uint32_t storage;      // offset in the data pool
  };

  struct Track {
    bool recorded = false;
    uint8_t mode = 0;
    uint8_t size_code = 0;  // as recorded; what a blank track's record carries
    uint8_t count = 0;
    uint8_t capacity = 0;  // sector slots that belong to the track
    uint32_t first = 0;    // its first sector slot
  };

  // The status of finding the sector as a transfer does; `slot` is its
  // index when found.
  uint8_t Find(uint8_t cylinder, uint8_t head, uint8_t sector, uint8_t size_code, DataRate rate,
               std::size_t& slot) const;

  std::string comment_;
  std::array<Track, kTracks> tracks_{};
  std::unique_ptr<Sector[]> sectors_;
  std::size_t sectors_used_ = 0;
  std::unique_ptr<uint8_t[]> data_;
  std::size_t data_used_ = 0;
  bool changed_ = false;
};

}  // namespace diskette
