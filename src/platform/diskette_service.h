// The BIOS diskette service (INT 13h) over libdsk: functions 00h reset, 02h
// read, 03h write, 04h verify, 05h format, 08h drive parameters and 17h disk
// type for format, for drives A: and B: as the settings describe them. Each
// transfer and format takes the sector size, gaps and fill byte from the
// diskette parameter table in force, read through vector 1Eh at that call.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "platform/bios_interrupt.h"
#include "platform/disk_image.h"
#include "platform/drive_settings.h"

namespace platform {

class DisketteService : public BiosService {
 public:
  explicit DisketteService(const DisketteSettings& settings);
  DisketteService(const DisketteService&) = delete;
  DisketteService& operator=(const DisketteService&) = delete;

  void Interrupt(BiosRegisters& cpu, uint8_t interrupt) override;

  // Closes both disks, saving changed images. False when a save failed;
  // standard error says which.
  bool CloseDisks();

 private:
  struct Drive {
    DriveSettings settings;
    std::unique_ptr<DiskImage> disk;
    std::optional<DataRate> format_rate;  // chosen by function 17h
  };

  uint8_t Dispatch(BiosRegisters& cpu);
  uint8_t DriveParameters(const Drive* drive, BiosRegisters& cpu) const;
  uint8_t SetFormatType(Drive& drive, uint8_t disk_type);
  uint8_t Transfer(Drive& drive, BiosRegisters& cpu);
  uint8_t FormatTrack(Drive& drive, const BiosRegisters& cpu);

  std::array<Drive, 2> drives_;
};

}  // namespace platform
