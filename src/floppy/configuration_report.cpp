// The configuration report of the highest debug level: every field of the
// disk configuration and the parameter table in force.
#include "floppy/configuration_report.h"

#include <string_view>

#include "floppy/module_state.h"
#include "machine/bios_interrupt.h"
#include "machine/console.h"

namespace floppy {
namespace {

// Prints the disk configuration as labelled console lines, then the bytes of the parameter table
// in hex on one row. Both are read from the module's shared state, disk_config and
// parameter_table, as they stand at the call, so a report made before ConfigureDrive still shows
// the previous type's values. The report only reads that state.
std::string_view MappingName(SectorMapping mapping) {
  switch (mapping) {
    case SectorMapping::TrackFirst: return "track first";
    case SectorMapping::XF551: return "XF551";
    case SectorMapping::HeadFirst: return "head first";
  }
  // Reached by a value that none of the cases names; the report then shows the label with nothing
  // behind it.
  return {};
}

void WriteNumberLine(std::string_view label, uint32_t value) {
  machine::WriteText(label);
  machine::WriteNumber(value);
  machine::WriteLine();
}

}  // namespace

void PrintConfiguration() {
  machine::WriteLine("disk controller configuration:");
  machine::WriteText("   drive = ");
  machine::WriteChar(machine::DriveLetter(disk_config.drive));
  machine::WriteLine();
  WriteNumberLine("   BIOS drive_type = ", disk_config.drive_type);
  machine::WriteText("   invert data = ");
  machine::WriteLine(disk_config.invert_data ? "TRUE" : "FALSE");
  WriteNumberLine("   bytes per sector = ", disk_config.bytes_per_sector);
  WriteNumberLine("   sectors per track = ", disk_config.sectors_per_track);
  WriteNumberLine("   tracks per side = ", disk_config.tracks_per_side);
  WriteNumberLine("   sides = ", disk_config.sides);
  machine::WriteText("   sector mapping: ");
  machine::WriteLine(MappingName(disk_config.sector_mapping));
  machine::WriteLine("   drive parameter table:");
  machine::WriteText("   ");
  // The bytes go out in table order, so the first one shown is offset 0.
  for (uint16_t i = 0; i < kParameterTableSize; ++i) {
    machine::WriteHexByte(machine::ReadByte(machine::Advance(parameter_table, i)));
    machine::WriteChar(' ');
  }
  machine::WriteLine();
}

}  // namespace floppy
