// The four whole-track operations and the one retry policy under every BIOS
// call they make. Data inversion happens here and nowhere else.
#include "floppy/track_operations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "floppy/controller.h"
#include "floppy/error_prompt.h"
#include "floppy/module_state.h"
#include "floppy/sector_addressing.h"
#include "machine/bios_interrupt.h"
#include "machine/real_mode_memory.h"

namespace floppy {
namespace {

using machine::FarPointer;

constexpr int kAttempts = 5;

// BIOS function of each DiskOperation: Read, Write, Verify, Format.
constexpr std::array<uint8_t, 4> kFunctionOf{machine::kReadSectors, machine::kWriteSectors,
                                             machine::kVerifySectors, machine::kFormatTrack};

uint8_t FunctionOf(DiskOperation operation) { return kFunctionOf[static_cast<uint8_t>(operation)]; }

// The bytes of the track's sectors at the start of a track buffer.
uint32_t TrackBytes() {
  return uint32_t{disk_config.sectors_per_track} * disk_config.bytes_per_sector;
}

uint8_t Complemented(uint8_t byte) { return static_cast<uint8_t>(255 - byte); }

void Complement(FarPointer data, uint32_t count) {
  if (machine::IsContiguous(data, count)) {
    const std::span<uint8_t> bytes = machine::MemoryBlock(data, count);
    std::transform(bytes.begin(), bytes.end(), bytes.begin(), Complemented);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const FarPointer byte = machine::Advance(data, static_cast<uint16_t>(i));
    machine::WriteByte(byte, Complemented(machine::ReadByte(byte)));
  }
}

void Fill(FarPointer data, uint32_t count, uint8_t byte) {
  if (machine::IsContiguous(data, count)) {
    const std::span<uint8_t> bytes = machine::MemoryBlock(data, count);
    std::fill(bytes.begin(), bytes.end(), byte);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    machine::WriteByte(machine::Advance(data, static_cast<uint16_t>(i)), byte);
  }
}

machine::BiosRegisters DiskCall(DiskOperation operation, uint8_t count, uint8_t cylinder,
                                 uint8_t sector, uint8_t head, FarPointer data) {
  machine::BiosRegisters registers{};
  machine::SetHighByte(registers.ax, FunctionOf(operation));
  machine::SetLowByte(registers.ax, count);
  machine::SetHighByte(registers.cx, cylinder);
  machine::SetLowByte(registers.cx, sector);
  machine::SetHighByte(registers.dx, head);
  machine::SetLowByte(registers.dx, disk_config.drive);
  registers.es = data.segment;
  registers.bx = data.offset;
  return registers;
}

// How a call with its retries ended, for the record of a read.
struct CallOutcome {
  uint32_t attempts = 0;
  bool ignored = false;
};

// Up to five attempts, each failed one followed by a reset; a failure that
// outlasts them is put to the user when the module is told to ask.
CallOutcome CallWithRetries(const machine::BiosRegisters& call, DiskOperation operation,
                            uint8_t bios_sector, uint8_t cylinder, uint8_t head) {
  CallOutcome outcome;
  for (;;) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      machine::BiosRegisters registers = call;
      ++outcome.attempts;
      machine::BiosInterrupt(registers, machine::kDisketteInterrupt);
      operation_ok = (registers.flags & machine::kCarryFlag) == 0;
      if (operation_ok) return outcome;
      last_status = machine::HighByte(registers.ax);
      ResetDrive();
    }
    if (!ask_on_error) return outcome;
    switch (ReportDiskError(operation, bios_sector, cylinder, head)) {
      case ErrorChoice::Abort:
        return outcome;
      case ErrorChoice::Retry:
        break;
      case ErrorChoice::Ignore:
        operation_ok = true;
        outcome.ignored = true;
        return outcome;
    }
  }
}

CallOutcome CallForSector(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder,
                          uint8_t head, FarPointer data) {
  return CallWithRetries(DiskCall(operation, 1, cylinder, bios_sector, head, data), operation,
                         bios_sector, cylinder, head);
}

// A sector read that needed more than one attempt, or was let pass.
void RecordRead(const CallOutcome& call, uint16_t track, uint8_t logical_sector, uint8_t cylinder,
                uint8_t head, uint8_t bios_sector) {
  if (call.attempts <= 1 && !call.ignored) return;
  if (!operation_ok) return;  // an Abort ends the run's record
  SectorOutcome outcome = SectorOutcome::Retried;
  // Only a CRC error hands data over; any other failure reads nothing.
  if (call.ignored) {
    outcome = last_status == machine::kStatusCrcError ? SectorOutcome::CrcError
                                                      : SectorOutcome::Missing;
  }
  sectors_not_read_at_once.push_back({.track = track,
                                      .logical_sector = logical_sector,
                                      .cylinder = cylinder,
                                      .head = head,
                                      .sector_id = bios_sector,
                                      .attempts = call.attempts,
                                      .status = last_status,
                                      .outcome = outcome});
}

// Sectors one per call in transfer_order; an aborted sector ends the track.
void TransferTrack(DiskOperation operation, uint16_t track, FarPointer data) {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  TrackToCylinderHead(track, cylinder, head);
  operation_ok = true;
  for (uint16_t j = 0; j < disk_config.sectors_per_track && operation_ok; ++j) {
    const uint8_t sector = transfer_order[j];
    const auto offset = static_cast<uint16_t>((sector - 1) * disk_config.bytes_per_sector);
    const uint8_t bios_sector = BiosSectorOf(sector, head);
    const CallOutcome call =
        CallForSector(operation, bios_sector, cylinder, head, machine::Advance(data, offset));
    if (operation == DiskOperation::Read) {
      RecordRead(call, track, sector, cylinder, head, bios_sector);
    }
  }
}

// Writes and verifies work on a private copy, so the caller's buffer stays as
// it was; a verify hands the BIOS the inverted copy as a write does, though
// function 04h only finds and reads the sectors and compares nothing. A buffer
// shorter than the track would let the BIOS read past its end: nothing is
// transferred then.
void TransferCopyOfTrack(DiskOperation operation, uint16_t track, FarPointer buffer,
                         uint16_t size) {
  const uint32_t count = TrackBytes();
  if (count > size || count > kLargestTrackBytes) {
    operation_ok = false;
    return;
  }
  machine::CopyFromMemory(buffer, machine::MemoryBlock(track_copy, count));
  if (disk_config.invert_data) Complement(track_copy, count);
  TransferTrack(operation, track, track_copy);
}

}  // namespace

void FormatTrack(uint16_t track) {
  uint8_t cylinder = 0;
  uint8_t head = 0;
  TrackToCylinderHead(track, cylinder, head);
  const uint8_t size_code = SizeCodeOf(disk_config.bytes_per_sector);
  for (uint16_t i = 0; i < disk_config.sectors_per_track; ++i) {
    const std::array<uint8_t, machine::kAddressFieldSize> record{
        cylinder, head, BiosSectorOf(format_order[i], head), size_code};
    machine::CopyToMemory(
        machine::Advance(address_fields, static_cast<uint16_t>(i * machine::kAddressFieldSize)),
        record);
  }
  const auto sectors = static_cast<uint8_t>(disk_config.sectors_per_track);
  CallWithRetries(DiskCall(DiskOperation::Format, sectors, cylinder, 0, head, address_fields),
                  DiskOperation::Format, 0, cylinder, head);
}

void WriteTrack(uint16_t track, FarPointer buffer, uint16_t size) {
  TransferCopyOfTrack(DiskOperation::Write, track, buffer, size);
}

void VerifyTrack(uint16_t track, FarPointer buffer, uint16_t size) {
  TransferCopyOfTrack(DiskOperation::Verify, track, buffer, size);
}

// Straight into the caller's buffer; complemented only when the whole track
// came through, so an aborted read leaves the sectors read so far as they were.
// A sector let pass with nothing read holds zeros, never what the slot held
// before: another sector's bytes.
void ReadTrack(uint16_t track, FarPointer buffer, uint16_t size) {
  const uint32_t count = TrackBytes();
  if (count > size) {
    operation_ok = false;
    return;
  }
  const std::size_t recorded = sectors_not_read_at_once.size();
  TransferTrack(DiskOperation::Read, track, buffer);
  if (!operation_ok) return;
  if (disk_config.invert_data) Complement(buffer, count);
  for (std::size_t i = recorded; i < sectors_not_read_at_once.size(); ++i) {
    const SectorNotReadAtOnce& sector = sectors_not_read_at_once[i];
    if (sector.outcome != SectorOutcome::Missing) continue;
    Fill(machine::Advance(buffer, static_cast<uint16_t>((sector.logical_sector - 1) *
                                                        disk_config.bytes_per_sector)),
         disk_config.bytes_per_sector, 0);
  }
}

void TransferSector(DiskOperation operation, uint8_t bios_sector, uint8_t cylinder, uint8_t head,
                    FarPointer data) {
  CallForSector(operation, bios_sector, cylinder, head, data);
}

}  // namespace floppy
