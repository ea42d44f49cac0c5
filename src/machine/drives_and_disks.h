// The words for the PC drives and their disks that the diskette side and the
// driver share: a drive as set, what its disk is, how a disk is recorded,
// and the drives of the run as the driver asks after them. The diskette side
// answers; the driver asks, knowing no more of the diskette side than this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/bios_interrupt.h"
#include "machine/pc_drive_kinds.h"

namespace machine {

// The PC drives of a run: 0 (A:) and 1 (B:).
constexpr uint8_t kDriveCount = 2;

// A PC drive as the settings make it.
struct PcDrive {
  bool present = true;               // false: the drive is set to `none`
  uint8_t drive_type = kDrive1200k;  // BIOS drive-type code
  bool kind_set = false;             // by FLOPTRAX_DRIVE_A/B, else the default
  // The disk's path as messages show it: with ~/ for the home folder.
  std::string shown_disk;
};

enum class DiskKind : uint8_t { None, File, FloppyDrive, Greaseweazle };

// What the disk setting of a drive names: an ImageDisk file (also one not
// made yet), a real floppy drive, a drive on a Greaseweazle adapter, or
// nothing that can be a disk.
struct DiskNature {
  DiskKind kind = DiskKind::None;
  bool exists = false;  // a disk file not made yet does not
  std::string problem;  // for None: why the path cannot be a disk
  // For None: what would give the drive its disk, said before a run on it
  // starts, since no Retry at its prompt can.
  std::string advice;
};

// A track of an ImageDisk file counts its sectors in one byte.
constexpr std::size_t kMaxSectorsPerTrack = 255;

// How a disk is recorded, as its tracks' IDs tell without a sector read: the
// cylinders up to the last one and the heads up to the last one that hold a
// track with sectors; the sector count and data rate of the first such track
// (no rate: recorded in FM); and the sector numbers of the first track with
// sectors on head 1, in their physical order (none when head 1 has none).
// Where it is known, also the tracks the last write run formatted: the
// cylinders from 0 and the heads from 0 it reached; the others hold what an
// earlier disk left.
struct RecordedLayout {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors_per_track = 0;
  std::optional<DataRate> rate;
  std::array<uint8_t, kMaxSectorsPerTrack> head1_sectors{};
  uint8_t head1_count = 0;
  uint16_t written_cylinders = 0;  // 0: not known
  uint16_t written_heads = 0;
  friend bool operator==(const RecordedLayout&, const RecordedLayout&) = default;
};

// Where an Atari sector lies: its linear track and its number.
struct AtariPlace {
  uint16_t track = 0;
  uint16_t sector = 0;
};

// An Atari drive type as a disk moved whole needs to know it: its tracks,
// the rate it is recorded at in a drive that turns at 300 rpm, and the
// Atari sector of each sector ID, worked out by the floppy module's own
// sector addressing, which the layers below it cannot see.
struct AtariLayout {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint16_t sectors_per_track = 0;
  DataRate rate = DataRate::Kbps250;
  // By (cylinder * heads + head) * sectors_per_track + sector ID - 1.
  std::vector<uint16_t> atari_sectors;

  // Where the sector of that ID lies; nothing for an ID the type does not
  // have.
  std::optional<AtariPlace> PlaceOf(uint8_t cylinder, uint8_t head, uint8_t sector) const {
    if (cylinder >= cylinders || head >= heads || sector < 1 || sector > sectors_per_track) {
      return std::nullopt;
    }
    const std::size_t at = (std::size_t{cylinder} * heads + head) * sectors_per_track + sector - 1u;
    if (at >= atari_sectors.size()) return std::nullopt;
    const uint16_t atari_sector = atari_sectors[at];
    return AtariPlace{static_cast<uint16_t>((atari_sector - 1u) / sectors_per_track), atari_sector};
  }
};

// The drives of the run: as they are set and what their disks are, for -d,
// --help, the way out of an incompatible type and what a run that did not
// finish left on a real drive; how a disk is recorded, for the notes of a
// run; the save of the disks once the write run has done its job; and the
// names that lead to a drive's disk, which no image may replace.
class PcDrives {
 public:
  virtual ~PcDrives() = default;

  virtual const PcDrive& Drive(uint8_t drive) const = 0;
  // The disk in the drive, as its setting named it when the run started.
  virtual const DiskNature& DiskIn(uint8_t drive) const = 0;
  // How the disk in the drive is recorded, where that is known: for a disk
  // file, opened for it if the run has not yet used the drive.
  virtual std::optional<RecordedLayout> LayoutOf(uint8_t drive) const = 0;
  // Saves the changed disks, once the run has done its job; without that
  // the disk files stay as they were. False when a save failed (standard
  // error says why).
  virtual bool SaveDisks() = 0;
  // "the disk in drive A:" (or B:) when `name` leads to that drive's disk.
  virtual std::optional<std::string> DriveDiskAt(const std::string& name) const = 0;
  // The Atari drive type the run configured, by its number among the types
  // main handed the run time at its start, for the disks moved whole; and
  // whether their engine's own lines are to be shown (-d).
  virtual void UseAtariType(uint8_t type, bool verbose) = 0;
};

}  // namespace machine
