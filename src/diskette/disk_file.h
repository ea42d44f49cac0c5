// A disk that is an ImageDisk (.imd) file: read whole into memory at the
// first call that needs the medium, worked on there, and saved at the end
// when it was changed, through a new file that replaces the old one.
//
// A missing file is a blank disk; the file (and its folder) is made only
// when the disk is changed. A file that is not a whole ImageDisk file, or
// larger than any disk image can be, is never written: standard error names
// it once and every operation fails with status 0Ch. A disk that could not
// be saved (the file or its folder may not be written) is write-protected,
// and the first change refused says why.
//
// One run at a time: the file itself is locked while the run holds it, so
// the lock holds under any name that leads to the file (links, bind mounts)
// and for every user; a second run ends at once with exit status 2. A disk
// not made yet is made only if no other file took its name meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "diskette/disk.h"
#include "machine/file_replacement.h"
#include "diskette/imd_medium.h"

namespace diskette {

// No disk image of a real floppy comes near this size.
constexpr std::size_t kLargestDiskFile = std::size_t{16} << 20;

class DiskFile : public Disk {
 public:
  DiskFile(std::filesystem::path file, bool write_protected);
  ~DiskFile() override;  // without saving: changes not saved by Close are dropped
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  uint8_t Format(uint8_t cylinder, uint8_t head, std::span<const SectorId> sectors,
                 const TrackParameters& parameters, DataRate rate) override;
  uint8_t Read(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
               std::span<uint8_t> data) override;
  uint8_t Write(uint8_t cylinder, uint8_t head, uint8_t sector, const TrackParameters& parameters,
                std::span<const uint8_t> data) override;
  uint8_t FindSector(uint8_t cylinder, uint8_t head, uint8_t sector,
                     const TrackParameters& parameters) override;
  std::optional<DiskLayout> RecordedLayout() const override;
  bool Close() override;

 private:
  enum class State { NotOpened, Open, Unreadable };

  uint8_t Ready(bool changes);
  void Open();
  bool OpenExisting(std::string& problem);
  void Unreadable(const std::string& problem);
  bool Save(std::string& problem);
  void Release();
  // Runs `transfer` at the rate that worked last, then at the others, as a
  // BIOS finds the rate a track was recorded at.
  template <typename Transfer>
  uint8_t AtRecordedRate(Transfer transfer);

  std::filesystem::path file_name_;
  bool write_protected_;
  std::string protection_reason_;  // why the disk cannot be saved; said once
  State state_ = State::NotOpened;
  machine::FilePlace place_;
  int file_ = -1;  // the disk file, locked; -1 for a disk not made yet
  std::optional<machine::FileIdentity> identity_;
  std::optional<ImdMedium> medium_;  // made when the disk is opened
  DataRate last_rate_ = DataRate::Kbps500;
};

}  // namespace diskette
