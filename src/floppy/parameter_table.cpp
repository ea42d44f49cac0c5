// The module's own diskette parameter table behind vector 1Eh, and putting
// the BIOS's table back at the program's end.
#include "floppy/parameter_table.h"

#include "machine/bios_interrupt.h"

namespace floppy {
namespace {

void SetTableByte(uint16_t index, uint8_t value) {
  machine::WriteByte(machine::Advance(parameter_table, index), value);
}

}  // namespace

void SaveParameterVector() {
  saved_vector = machine::ReadVector(machine::kDisketteParameterVector);
}

void InstallParameterTable() {
  DriveParameterTable table = machine::kBiosDisketteParameters;
  // A null vector points at no table; the standard BIOS values stand in for
  // it, and the null vector itself is what the program's end writes back.
  if (!machine::IsNull(saved_vector)) machine::CopyFromMemory(saved_vector, table);
  machine::CopyToMemory(parameter_table, table);
  // Those of type 0, which the module prepares at its start.
  SetFormatBytes(LayoutOf(0));
  SetTableByte(kFillByte, 0xFF);
  machine::WriteVector(machine::kDisketteParameterVector, parameter_table);
}

void RestoreParameterVector() {
  machine::WriteVector(machine::kDisketteParameterVector, saved_vector);
}

void SetFormatBytes(const DriveTypeLayout& layout) {
  SetTableByte(kSizeCodeByte, layout.size_code);
  SetTableByte(kLastSectorByte, layout.last_sector);
  SetTableByte(kGapByte, layout.gap);
  SetTableByte(kFormatGapByte, layout.format_gap);
}

void FloppyTermination() {
  RestoreParameterVector();
  if (previous_termination != nullptr) previous_termination();
}

}  // namespace floppy
