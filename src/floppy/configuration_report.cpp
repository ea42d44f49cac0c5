// The configuration report of the highest debug level: every field of the
// disk configuration and the parameter table in force.
#include <string_view>

#include "floppy/floppy.h"
#include "platform/console.h"

namespace floppy {
namespace {

std::string_view MappingName(SectorMapping mapping) {
  switch (mapping) {
    case SectorMapping::TrackFirst: return "track first";
    case SectorMapping::XF551: return "XF551";
    case SectorMapping::HeadFirst: return "head first";
  }
  return {};
}

void WriteNumberLine(std::string_view label, uint32_t value) {
  platform::WriteText(label);
  platform::WriteNumber(value);
  platform::WriteLine();
}

}  // namespace

void PrintConfiguration() {
  platform::WriteLine("disk controller configuration:");
  platform::WriteText("   drive = ");
  platform::WriteChar(static_cast<char>('A' + disk_config.drive));
  platform::WriteLine();
  WriteNumberLine("   BIOS drive_type = ", disk_config.drive_type);
  platform::WriteText("   invert data = ");
  platform::WriteLine(disk_config.invert_data ? "TRUE" : "FALSE");
  WriteNumberLine("   bytes per sector = ", disk_config.bytes_per_sector);
  WriteNumberLine("   sectors per track = ", disk_config.sectors_per_track);
  WriteNumberLine("   tracks per side = ", disk_config.tracks_per_side);
  WriteNumberLine("   sides = ", disk_config.sides);
  platform::WriteText("   sector mapping: ");
  platform::WriteLine(MappingName(disk_config.sector_mapping));
  platform::WriteLine("   drive parameter table:");
  platform::WriteText("   ");
  for (uint16_t i = 0; i < kParameterTableSize; ++i) {
    platform::WriteHexByte(platform::ReadByte(platform::Advance(parameter_table, i)));
    platform::WriteChar(' ');
  }
  platform::WriteLine();
}

}  // namespace floppy
