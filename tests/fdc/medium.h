// The disk in the simulated floppy drive: a file of fixed layout, mapped into
// memory, so that every change reaches the file as the controller makes it
// (a run killed part way leaves what a real disk would keep) and a test can
// look at the tracks as they lie on the disk.
//
// The medium has a track for every track position of the widest drive and
// each head. A track holds its data rate and its sectors in the order they
// pass the head, each with its address field, where its ID starts (in bytes
// from the index hole at that rate) and whether its data field reads back
// with a CRC error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace fdc {

constexpr int kTrackPositions = 84;
constexpr int kHeads = 2;
constexpr int kMaxSectorsPerTrack = 48;
constexpr std::size_t kMaxSectorSize = 1024;  // size code 3

// The controller's data rate codes, as the kernel's raw command carries them.
enum RateCode : uint8_t { kRate500 = 0, kRate300 = 1, kRate250 = 2, kRate1000 = 3 };

struct SectorRecord {
  uint8_t cylinder, head, sector, size_code;
  uint8_t crc_error;  // the data field does not read back
  uint8_t reserved[3];
  uint32_t id_offset;
  uint8_t data[kMaxSectorSize];
};

struct TrackRecord {
  uint8_t recorded;  // 0: blank, or recorded so that no address field can be read
  uint8_t rate;      // a RateCode
  uint8_t count;
  uint8_t reserved;
  SectorRecord sectors[kMaxSectorsPerTrack];
};

struct MediumLayout {
  char magic[8];
  TrackRecord tracks[kTrackPositions][kHeads];
};

class Medium {
 public:
  // Maps the file, made blank when it does not exist or is empty; nullptr
  // when it cannot be opened or is not a medium.
  static std::unique_ptr<Medium> Open(const std::filesystem::path& file);
  ~Medium();
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  TrackRecord& Track(int position, int head) { return layout_->tracks[position][head]; }
  const TrackRecord& Track(int position, int head) const { return layout_->tracks[position][head]; }

 private:
  explicit Medium(MediumLayout* layout) : layout_(layout) {}
  MediumLayout* layout_;
};

}  // namespace fdc
