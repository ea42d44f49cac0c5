#include "diskette/diskette_service.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <string>

#include "diskette/disk_choice.h"
#include "machine/console.h"
#include "machine/real_mode_memory.h"

namespace diskette {
namespace {

// A code without a drive kind of its own answers as a 1.44M drive.
const machine::PcDriveKind& KindOf(uint8_t drive_type) {
  const machine::PcDriveKind* kind = machine::PcDriveKindOf(drive_type);
  return kind != nullptr ? *kind : *machine::PcDriveKindOf(machine::kDrive1440k);
}

TrackParameters ParametersInForce(uint8_t drive_type) {
  std::array<uint8_t, machine::kBiosDisketteParameters.size()> table{};
  // The bytes come from wherever the vector points, so a program may have put anything there; the
  // size code is checked later, in DiskForTrack. double_step is left to ParametersFor.
  machine::CopyFromMemory(machine::ReadVector(machine::kDisketteParameterVector), table);
  TrackParameters parameters;
  parameters.size_code = table[machine::kSizeCodeByte];
  parameters.rw_gap = table[machine::kGapByte];
  parameters.format_gap = table[machine::kFormatGapByte];
  parameters.fill = table[machine::kFillByte];
  parameters.cylinders = KindOf(drive_type).cylinders;
  return parameters;
}

// Double-stepped, the drive's track positions hold half as many cylinders.
bool BeyondTheDisk(uint8_t cylinder, const TrackParameters& parameters) {
  // With 80 cylinders, 79 is the last one accepted; double-stepped, the limit is 40, so 39 passes
  // and 40 is refused.
  return cylinder >= (parameters.double_step ? parameters.cylinders / 2 : parameters.cylinders);
}

}  // namespace

DisketteService::DisketteService(const DisketteSettings& settings,
                                 std::vector<machine::AtariLayout> types) {
  for (std::size_t i = 0; i < drives_.size(); ++i) drives_[i].settings = settings.drives[i];
  types_.all = std::move(types);
}

void DisketteService::UseAtariType(uint8_t type, bool verbose) {
  types_.in_force = type < types_.all.size() ? std::optional(types_.all[type]) : std::nullopt;
  types_.verbose = verbose;
}

Disk* DisketteService::DiskOf(Drive& drive) {
  if (!drive.chosen) {
    drive.chosen = true;
    drive.disk = ChooseDisk(drive.settings, types_);
  }
  return drive.disk.get();
}

void DisketteService::Interrupt(machine::BiosRegisters& cpu, uint8_t interrupt) {
  const uint8_t status =
      interrupt == machine::kDisketteInterrupt ? Dispatch(cpu) : machine::kStatusBadCommand;
  // AH is written only after the handler is done, since handlers read the function from it; AL
  // keeps what they left there, and no flag but carry changes.
  machine::SetHighByte(cpu.ax, status);
  if (status == machine::kStatusOk) {
    cpu.flags &= static_cast<uint16_t>(~machine::kCarryFlag);
  } else {
    cpu.flags |= machine::kCarryFlag;
  }
}

uint8_t DisketteService::Dispatch(machine::BiosRegisters& cpu) {
  const uint8_t function = machine::HighByte(cpu.ax);
  const uint8_t number = machine::LowByte(cpu.dx);
  // A number past the drives, such as 80h, and a drive that is not present both become nullptr,
  // which the functions that need a drive answer with a timeout.
  Drive* drive =
      number < drives_.size() && drives_[number].settings.present ? &drives_[number] : nullptr;
  switch (function) {
    case machine::kResetDiskSystem: return machine::kStatusOk;
    case machine::kGetDriveParameters: return DriveParameters(drive, cpu);
    case machine::kSetDiskTypeForFormat:
      return drive == nullptr ? machine::kStatusTimeout
                              : SetFormatType(*drive, machine::LowByte(cpu.ax));
    case machine::kReadSectors:
    case machine::kWriteSectors:
    case machine::kVerifySectors:
      return drive == nullptr ? machine::kStatusTimeout : Transfer(*drive, cpu);
    case machine::kFormatTrack:
      return drive == nullptr ? machine::kStatusTimeout : FormatTrack(*drive, cpu);
    default: return machine::kStatusBadCommand;
  }
}

uint8_t DisketteService::DriveParameters(const Drive* drive, machine::BiosRegisters& cpu) const {
  uint8_t present = 0;
  for (const Drive& each : drives_) present += each.settings.present ? 1 : 0;
  cpu.ax = 0;
  cpu.bx = 0;
  cpu.cx = 0;
  cpu.dx = present;
  // Even without the drive the caller gets the count of present drives in DL, with BX and CX zero;
  // ES:DI stays as it was.
  if (drive == nullptr) return machine::kStatusTimeout;
  const machine::PcDriveKind& kind = KindOf(drive->settings.drive_type);
  cpu.bx = drive->settings.drive_type;
  // CH holds the highest cylinder, not the count: 80 cylinders of 18 sectors give 4F12h.
  cpu.cx = static_cast<uint16_t>(((kind.cylinders - 1) << 8) | kind.sectors_per_track);
  machine::SetHighByte(cpu.dx, 1);  // the highest head
  cpu.es = machine::kBiosDisketteParameterTable.segment;
  cpu.di = machine::kBiosDisketteParameterTable.offset;
  return machine::kStatusOk;
}

uint8_t DisketteService::SetFormatType(Drive& drive, uint8_t disk_type) {
  // The rate of each disk type: 1 a 360k disk in a 360k drive, 2 in a 1.2M
  // drive (which also takes every second track position), 3 a 1.2M disk, 4 a
  // 720k disk in a 3.5" drive.
  constexpr DataRate kFormatRates[] = {DataRate::Kbps250, DataRate::Kbps300, DataRate::Kbps500,
                                       DataRate::Kbps250};
  if (disk_type < 1 || disk_type > std::size(kFormatRates)) return machine::kStatusBadCommand;
  // A refused type returns before this, leaving the earlier choice in force; an accepted one
  // replaces both fields, so types 1, 3 and 4 end double-stepping.
  drive.format_rate = kFormatRates[disk_type - 1];
  drive.double_step = disk_type == 2;
  return machine::kStatusOk;
}

TrackParameters DisketteService::ParametersFor(const Drive& drive) {
  TrackParameters parameters = ParametersInForce(drive.settings.drive_type);
  parameters.double_step = drive.double_step;
  return parameters;
}

uint8_t DisketteService::DiskForTrack(Drive& drive, uint8_t count, uint8_t cylinder, uint8_t head,
                                      const TrackParameters& parameters, Disk*& disk) {
  // Checks that need no disk come first, so a call they refuse never opens one. The size code
  // limit also keeps a sector within Transfer's fixed buffer.
  if (count == 0 || head > 1 || parameters.size_code > kLargestSizeCode) {
    return machine::kStatusBadCommand;
  }
  if (BeyondTheDisk(cylinder, parameters)) return machine::kStatusSeekFailed;
  disk = DiskOf(drive);
  return disk == nullptr ? machine::kStatusTimeout : machine::kStatusOk;
}

uint8_t DisketteService::NameProtection(Drive& drive, uint8_t status) {
  // The status passes through unchanged; a refusal for a reason other than the setting adds no
  // message here.
  if (status == machine::kStatusWriteProtected && drive.settings.write_protected &&
      !drive.protection_named) {
    drive.protection_named = true;
    const std::string letter(1, machine::DriveLetter(drive.settings.number));
    machine::ReportProblem("the disk in drive " + letter + ": is write-protected by FLOPTRAX_PROTECT_" +
                           letter + "=1: unset it, or set it to 0, to write the disk");
  }
  return status;
}

uint8_t DisketteService::Transfer(Drive& drive, machine::BiosRegisters& cpu) {
  const uint8_t function = machine::HighByte(cpu.ax);
  const uint8_t count = machine::LowByte(cpu.ax);
  const uint8_t cylinder = machine::HighByte(cpu.cx);
  const uint8_t first_sector = machine::LowByte(cpu.cx);
  const uint8_t head = machine::HighByte(cpu.dx);
  machine::SetLowByte(cpu.ax, 0);
  const TrackParameters parameters = ParametersFor(drive);
  Disk* disk = nullptr;
  if (const uint8_t status = DiskForTrack(drive, count, cylinder, head, parameters, disk)) {
    return status;
  }

  const std::size_t size = SectorSizeOf(parameters.size_code);
  std::array<uint8_t, kLargestSectorSize> sector_bytes;
  const std::span<uint8_t> data(sector_bytes.data(), size);
  for (unsigned done = 0; done < count; ++done) {
    const machine::FarPointer buffer =
        machine::Advance(machine::FarPointer{cpu.bx, cpu.es}, static_cast<uint16_t>(done * size));
    const auto sector = static_cast<uint8_t>(first_sector + done);
    uint8_t status = machine::kStatusOk;
    if (function == machine::kReadSectors) {
      // Zeros where a disk hands over less than a whole sector.
      std::fill(data.begin(), data.end(), uint8_t{0});
      status = disk->Read(cylinder, head, sector, parameters, data);
      // A controller hands over the data of a CRC error too.
      if (status == machine::kStatusOk || status == machine::kStatusCrcError) {
        machine::CopyToMemory(buffer, data);
      }
    } else if (function == machine::kWriteSectors) {
      machine::CopyFromMemory(buffer, data);
      status = NameProtection(drive, disk->Write(cylinder, head, sector, parameters, data));
    } else {
      status = disk->FindSector(cylinder, head, sector, parameters);
    }
    if (status != machine::kStatusOk) return status;
    machine::SetLowByte(cpu.ax, static_cast<uint8_t>(done + 1));
  }
  return machine::kStatusOk;
}

uint8_t DisketteService::FormatTrack(Drive& drive, const machine::BiosRegisters& cpu) {
  const uint8_t count = machine::LowByte(cpu.ax);
  const uint8_t cylinder = machine::HighByte(cpu.cx);
  const uint8_t head = machine::HighByte(cpu.dx);
  const TrackParameters parameters = ParametersFor(drive);
  Disk* disk = nullptr;
  if (const uint8_t status = DiskForTrack(drive, count, cylinder, head, parameters, disk)) {
    return status;
  }

  std::array<SectorId, kMaxSectorsPerTrack> fields;
  const std::span<SectorId> sectors(fields.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    std::array<uint8_t, machine::kAddressFieldSize> field{};
    const machine::FarPointer at = machine::Advance(
        machine::FarPointer{cpu.bx, cpu.es}, static_cast<uint16_t>(i * machine::kAddressFieldSize));
    machine::CopyFromMemory(at, field);
    // The four bytes are the ID's C, H, R and N, taken as the caller gives them: nothing here
    // holds C and H to the track being formatted.
    sectors[i] = SectorId{field[0], field[1], field[2], field[3]};
  }
  const DataRate rate = drive.format_rate.value_or(KindOf(drive.settings.drive_type).high_rate);
  return NameProtection(drive, disk->Format(cylinder, head, sectors, parameters, rate));
}

std::optional<machine::RecordedLayout> DisketteService::RecordedLayout(uint8_t drive) {
  if (drive >= drives_.size()) return std::nullopt;
  // Asked before the drive's first operation, its disk is chosen as that
  // operation would choose it.
  Disk* disk = DiskOf(drives_[drive]);
  return disk ? disk->RecordedLayout() : std::nullopt;
}

bool DisketteService::SaveDisks() {
  bool saved = true;
  for (Drive& drive : drives_) {
    // Save stands before saved in the condition so that a failure in one drive still lets the next
    // be saved. A drive never used has no disk and is skipped.
    if (drive.disk) saved = drive.disk->Save() && saved;
  }
  return saved;
}

void DisketteService::DropDisks() {
  for (Drive& drive : drives_) {
    if (drive.disk) drive.disk->Drop();
  }
}

}  // namespace diskette
