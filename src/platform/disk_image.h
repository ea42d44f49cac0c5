// The disk in one drive: an ImageDisk file or a real floppy drive, opened
// through libdsk at the first call that needs the medium.
//
// An image file is never worked on in place, because libdsk rewrites the file
// it opened when it closes it: the image is copied into the user's private
// folder, libdsk works on that copy, and Close saves the copy back atomically
// when the disk was changed. A missing image file is a blank disk; nothing is
// made on disk until it is changed. A file that is not a whole ImageDisk file
// is never written. A real drive is opened directly and every change goes
// straight to the medium.
//
// The disk is locked for the run when it is opened; a disk in use by another
// run ends this one at once with exit status 2, before anything is changed.
//
// Each operation answers with a BIOS diskette status, 0 for success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/disk_lock.h"
#include "platform/drive_settings.h"

struct dsk_driver;

namespace platform {

// BIOS diskette status codes that the service gives.
constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadCommand = 0x01;
constexpr uint8_t kStatusAddressMarkNotFound = 0x02;
constexpr uint8_t kStatusWriteProtected = 0x03;
constexpr uint8_t kStatusSectorNotFound = 0x04;
constexpr uint8_t kStatusDiskChanged = 0x06;
constexpr uint8_t kStatusDmaOverrun = 0x08;
// An image file that cannot be read as an ImageDisk file is media the drive
// cannot use: "unsupported track or invalid media".
constexpr uint8_t kStatusInvalidMedia = 0x0C;
constexpr uint8_t kStatusCrcError = 0x10;
constexpr uint8_t kStatusControllerFailure = 0x20;
constexpr uint8_t kStatusSeekFailed = 0x40;
constexpr uint8_t kStatusTimeout = 0x80;  // also: no disk in the drive

// Sector sizes run from 128 << 0 to 128 << kLargestSizeCode, the most an
// ImageDisk file holds; callers keep TrackParameters::size_code in that range.
constexpr uint8_t kLargestSizeCode = 6;
constexpr std::size_t kLargestSectorSize = std::size_t{128} << kLargestSizeCode;
// A track of an ImageDisk file counts its sectors in one byte.
constexpr std::size_t kMaxSectorsPerTrack = 255;

enum class DataRate : uint8_t { Kbps250, Kbps300, Kbps500, Kbps1000 };

// What a transfer or format takes from the diskette parameter table in force.
struct TrackParameters {
  uint8_t size_code = 2;  // sector size 128 << size_code
  uint8_t rw_gap = 0x1B;
  uint8_t format_gap = 0x6C;
  uint8_t fill = 0xF6;
  uint16_t cylinders = 80;  // of the drive
  friend bool operator==(const TrackParameters&, const TrackParameters&) = default;
};

struct SectorId {
  uint8_t cylinder;
  uint8_t head;
  uint8_t sector;
};

class DiskImage {
 public:
  DiskImage(const DriveSettings& drive, std::filesystem::path private_folder);
  ~DiskImage();  // without saving: changes not saved by Close are dropped
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // The parameters' size_code is at most kLargestSizeCode; `data` holds one
  // sector of that size.
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
               std::span<uint8_t> data);
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
                std::span<const uint8_t> data);
  // Reads the sector back without comparing it with anything.
  uint8_t Verify(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters);
  // Lays the sectors (one to kMaxSectorsPerTrack) around the track in the
  // given order, at `rate`.
  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                 const TrackParameters& parameters, DataRate rate);

  // Closes the disk and saves a changed image. False when the save failed;
  // the old image is then whole and standard error says why.
  bool Close();

 private:
  enum class State { NotOpened, NoDisk, Blank, Open, Unreadable };

  void Open();
  void OpenImageFile();
  bool CreateBlankImage();
  uint8_t UsableMedium(bool changes);
  uint8_t FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                     const TrackParameters& parameters, DataRate& rate);
  uint8_t CheckSectorId(uint8_t cylinder, uint8_t head, uint8_t sector,
                        const TrackParameters& parameters);
  void Discard();

  // The sector IDs of the track last listed, so that the transfers of one
  // track ask libdsk for them once. Only a format changes them: a write is
  // made only to a sector of the size checked against this list.
  struct TrackIds {
    bool valid = false;
    uint8_t cylinder = 0;
    uint8_t head = 0;
    DataRate rate = DataRate::Kbps500;
    TrackParameters parameters;
    bool listed = false;  // libdsk listed the track, with at least one ID
    unsigned count = 0;
    struct Id {
      unsigned cylinder, head, sector;
      std::size_t size;
    };
    std::array<Id, kMaxSectorsPerTrack> ids{};
  };

  DriveSettings drive_;
  std::filesystem::path private_folder_;
  std::filesystem::path image_;
  std::filesystem::path working_;
  DiskLock lock_;
  State state_ = State::NotOpened;
  dsk_driver* handle_ = nullptr;
  bool device_ = false;
  bool write_protected_ = false;
  bool changed_ = false;
  DataRate last_rate_ = DataRate::Kbps500;
  TrackIds track_ids_;
};

}  // namespace platform
