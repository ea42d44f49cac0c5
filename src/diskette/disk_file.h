// A disk that is an ImageDisk (.imd) file: read whole into memory at the
// first call that needs the medium, worked on there, and saved when the run
// did its job, through a new file that replaces the old one; at any other
// end the file stays as it was.
//
// A missing file is a blank disk; the file (and its folder) is made only
// when a changed disk is saved, and standard error says so. A file that is not a whole ImageDisk file, or
// larger than any disk image can be, is never written: standard error names
// it once and every operation fails with status 0Ch; so does a file the
// system will not open or lock, with the system's reason. A disk whose file would
// be larger than that is not saved, with the reason, so every disk file
// saved can be loaded again. A disk that could not
// be saved (the file or its folder may not be written) is write-protected,
// and the first change refused says why.
//
// One run at a time: the file itself is locked while the run holds it, so
// the lock holds under any name that leads to the file (links, bind mounts)
// and for every user; a second run ends at once with exit status 2. A disk
// not made yet is made only if no other file took its name meanwhile.
//
// The file's comment keeps a line naming the tracks the last write run
// formatted, so that a later run knows the tracks an earlier disk left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "diskette/disk.h"
#include "diskette/drive_settings.h"
#include "diskette/disk_medium.h"
#include "machine/file_replacement.h"

namespace diskette {

// The largest disk file loaded or saved: the most sector data the disk in
// memory holds, and room for the file's header line, comment and track
// records beside it (the IDs, maps and record kinds of a full disk of 255
// sectors a track take less than 1 MiB), so that a disk loaded from a file
// of this size, or filled in memory, can be saved and loaded again. No disk
// image of a real floppy comes near it.
constexpr std::size_t kLargestDiskFile = kMediumDataCapacity + (std::size_t{1} << 20);

class DiskFile : public Disk {
 public:
  explicit DiskFile(const DriveSettings& drive);
  DiskFile(std::filesystem::path file, bool write_protected);
  ~DiskFile() override;  // without saving, and without a word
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
  std::optional<machine::RecordedLayout> RecordedLayout() const override;
  bool Save() override;
  void Drop() override;

 private:
  enum class State { NotOpened, Open, Unreadable };

  uint8_t Ready(bool changes);
  void Open();
  // False, with `problem` saying why, when the file cannot be opened and
  // locked; `not_regular` when what the name leads to is no regular file.
  bool OpenExisting(std::string& problem, bool& not_regular);
  // What the name leads to cannot be read as an ImageDisk file.
  void Unreadable(const std::string& problem);
  // The file, or the way to it, refused the run.
  void Unopened(const std::string& problem);
  void ExplainUnloaded(std::span<const uint8_t> bytes) const;
  bool SaveChanges(std::string& problem);
  // A format or write that succeeded changed the disk.
  uint8_t NoteChange(uint8_t status);
  // A read of a disk not made yet finds nothing: the first time, say why.
  uint8_t NoteMissingFile(uint8_t status);
  // Closes the file and forgets the disk, saved or not.
  void LetGo();

  std::filesystem::path file_name_;
  std::string shown_name_;
  char letter_;
  std::filesystem::path make_folders_below_;
  bool write_protected_;
  bool missing_file_noted_ = false;
  std::string protection_reason_;  // why the disk cannot be saved; said once
  State state_ = State::NotOpened;
  machine::FilePlace place_;
  int file_ = -1;  // the disk file, locked; -1 for a disk not made yet
  std::optional<machine::FileIdentity> identity_;
  std::optional<DiskMedium> medium_;  // made when the disk is opened
  std::string comment_;               // of the disk's file
  bool changed_ = false;              // by a format or a write
  // The cylinders and heads from 0 up to the last track formatted: by this
  // run, else by the last run that wrote the disk, as its comment says.
  uint16_t written_cylinders_ = 0;
  uint16_t written_heads_ = 0;
  bool formatted_ = false;  // by this run
  DataRate last_rate_ = DataRate::Kbps500;
};

}  // namespace diskette
