// A disk in a drive on a Greaseweazle adapter, moved by gw one whole disk at
// a time, so that it is a transaction like a disk file.
//
// A write run builds the disk in memory from a blank disk; only when the run
// did its job (Save) does one `gw write` put the type's tracks on the
// floppy, with gw's own verify when the run verified its tracks, and one
// `gw read` in the type's format bring them back to be compared, sector by
// sector, with what the run wrote: gw's flux verify reads with the same
// drive and cannot see a track written in the wrong place. A run that ends
// otherwise never calls gw write.
//
// A read run has one `gw read` of the type's tracks fill the disk in memory
// at the first read; a sector gw could not read fails as on any disk, and
// every further attempt at it reads its track again through gw.
//
// gw missing, too old, without an adapter or the adapter in use refuses the
// run before the floppy is touched (machine::RunEnded, exit status 2); gw
// failing then ends it with status 1. A read run whose gw read fails says
// so once, and every transfer then fails as on a drive that does not
// answer, so that the run ends at the prompt as on any other disk.
// A failed or broken-off write says what the floppy holds, by the tracks
// gw's own lines show it wrote. The floppy's write and read-back, and the
// read run's read, show their progress as tracks of the whole.
//
// One run at a time on an adapter, whatever name leads to it: the run locks
// the adapter's device node (the device given, else the port `gw info`
// names; a port without a node through a lock file named after it), and
// every gw of the run keeps the lock open while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diskette/atari_types.h"
#include "diskette/disk.h"
#include "diskette/disk_medium.h"
#include "diskette/drive_settings.h"
#include "diskette/greaseweazle_command.h"
#include "diskette/greaseweazle_formats.h"
#include "diskette/greaseweazle_log.h"
#include "diskette/greaseweazle_work_folder.h"

namespace diskette {

// The oldest gw whose options and output this disk was made for.
constexpr unsigned kOldestGw = 1 * 1000 + 23;

class GreaseweazleDisk : public Disk {
 public:
  // `types` is the diskette service's, which outlives its disks.
  GreaseweazleDisk(const DriveSettings& drive, const AtariTypes& types);
  ~GreaseweazleDisk() override;
  GreaseweazleDisk(const GreaseweazleDisk&) = delete;
  GreaseweazleDisk& operator=(const GreaseweazleDisk&) = delete;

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
  // Unreadable: gw could not read the floppy; every transfer fails.
  enum class State { NotStarted, Building, Reading, Unreadable };

  // Checks gw and the adapter and locks the adapter for the run, once.
  void Start();
  void HoldAdapter(const std::string& device);
  // Runs gw with the locks of the run kept open in it.
  GwOutcome Gw(const std::vector<std::string>& arguments, const GwOutput::LineSink& each_line);
  // The first call of the run decides: a format builds a new disk, a read
  // reads the floppy.
  void StartBuilding();
  void StartReading();
  // gw's options for the tracks of the type in force, from the drive kind.
  std::vector<std::string> DriveOptions() const;
  std::string TrackSpec(std::optional<std::pair<uint8_t, uint8_t>> one_track) const;
  // One `gw read` of the type's tracks, or of one of them, into `medium`.
  bool ReadFloppy(std::optional<std::pair<uint8_t, uint8_t>> one_track, DiskMedium& medium,
                  const char* progress, const std::string& if_broken, std::string& problem);
  // The layout of the type in force, where the driver named one.
  const machine::AtariLayout* InForce() const {
    return types_.in_force ? &*types_.in_force : nullptr;
  }
  // The likely causes of a floppy read without a single sector.
  std::string NothingFoundHint() const;
  void ReReadTrack(uint8_t cylinder, uint8_t head);
  // Reads of a track gw could not read whole: the next attempt reads it again.
  uint8_t NoteShortTrack(uint8_t cylinder, uint8_t head, uint8_t status);
  bool WriteFloppy();
  bool CompareReadBack(const DiskMedium& back);
  void LetGo();

  const AtariTypes& types_;
  GreaseweazleDrive drive_;
  std::string name_;  // as messages show it
  uint8_t drive_type_;
  bool write_protected_;
  State state_ = State::NotStarted;
  bool started_ = false;
  char letter_;  // of the PC drive
  int lock_ = -1;  // the adapter's device node, locked
  std::string device_;  // the adapter's device, as gw's --device
  GwWorkFolder work_folder_;  // for gw's image and diskdefs files
  AtariFormat format_;
  std::unique_ptr<DiskMedium> medium_;
  bool changed_ = false;
  bool verified_ = false;  // the run verified its tracks: gw verifies too
  DataRate last_rate_ = DataRate::Kbps250;
  std::set<std::pair<uint8_t, uint8_t>> short_tracks_;  // gw read fewer sectors than they hold
  std::set<std::pair<uint8_t, uint8_t>> reread_due_;
};

}  // namespace diskette
