// The BIOS diskette service (INT 13h) over the disks in the drives: functions 00h reset, 02h
// read, 03h write, 04h verify, 05h format, 08h drive parameters and 17h disk
// type for format, for drives A: and B: as the settings describe them. Each
// transfer and format takes the sector size, gaps and fill byte from the
// diskette parameter table in force, read through vector 1Eh at that call.
//
// Failures answer with carry set and the status in AH: 01h for an unknown
// function or a bad parameter (and for any interrupt but 13h), 80h for a
// drive set to `none`, a drive number other than 0 and 1 or a drive without
// a disk, 40h for a cylinder beyond the drive, and the medium's own statuses
// (see Disk). A sector reaches memory when it was read without error and,
// as a controller hands it over, with a CRC error (10h). The disk of a drive is chosen and opened at its first use.
// Reset always succeeds; reset, 08h and 17h never touch the disk. A format
// takes the data rate function 17h chose for the drive, or else the drive's
// own highest rate. After 17h with a 360k disk in a 1.2M drive, transfers
// and formats double-step (see TrackParameters), and a cylinder beyond the
// disk's 40 is one beyond the drive.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "machine/bios_interrupt.h"
#include "diskette/atari_types.h"
#include "diskette/disk.h"
#include "diskette/drive_settings.h"

namespace diskette {

class DisketteService : public machine::BiosService {
 public:
  // `types`: every Atari drive type's layout, in type order, for the disks
  // moved whole.
  explicit DisketteService(const DisketteSettings& settings,
                           std::vector<machine::AtariLayout> types = {});
  DisketteService(const DisketteService&) = delete;
  DisketteService& operator=(const DisketteService&) = delete;

  void Interrupt(machine::BiosRegisters& cpu, uint8_t interrupt) override;

  // How the disk in the drive is recorded, where that is known: a disk
  // file, opened for it if the run has not yet used the drive.
  std::optional<machine::RecordedLayout> RecordedLayout(uint8_t drive);

  // Saves both disks and lets them go, when the run did its job. False when
  // a save failed; standard error says which.
  bool SaveDisks();
  // Lets both disks go without saving, at every other end of the run.
  void DropDisks();

  // The type the run configured, by its number among the types, and -d.
  void UseAtariType(uint8_t type, bool verbose);

 private:
  struct Drive {
    DriveSettings settings;
    std::unique_ptr<Disk> disk;  // once chosen; nullptr: no disk
    bool chosen = false;
    std::optional<DataRate> format_rate;  // chosen by function 17h
    bool double_step = false;             // function 17h: 360k disk in a 1.2M drive
    bool protection_named = false;        // the setting that protects the disk
  };

  Disk* DiskOf(Drive& drive);
  uint8_t Dispatch(machine::BiosRegisters& cpu);
  uint8_t DriveParameters(const Drive* drive, machine::BiosRegisters& cpu) const;
  uint8_t SetFormatType(Drive& drive, uint8_t disk_type);
  static TrackParameters ParametersFor(const Drive& drive);
  // What a transfer and a format check before they reach the disk: the
  // count, head and sector size, the cylinder and the disk in the drive. 0
  // with `disk` set, or the status that refuses the call.
  uint8_t DiskForTrack(Drive& drive, uint8_t count, uint8_t cylinder, uint8_t head,
                              const TrackParameters& parameters, Disk*& disk);
  // A write refused because FLOPTRAX_PROTECT_A/B is set says so, once.
  static uint8_t NameProtection(Drive& drive, uint8_t status);
  uint8_t Transfer(Drive& drive, machine::BiosRegisters& cpu);
  uint8_t FormatTrack(Drive& drive, const machine::BiosRegisters& cpu);

  std::array<Drive, machine::kDriveCount> drives_;
  AtariTypes types_;
};

}  // namespace diskette
