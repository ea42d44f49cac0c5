// Configuring the drive for an Atari type, from the type's value.
#include "floppy/drive_configuration.h"

#include "floppy/controller.h"
#include "floppy/parameter_table.h"
#include "machine/console.h"

namespace floppy {
namespace {

// The table bytes go in before the reset, and the reset before the controller
// is told the media type.
void Prepare(const DriveTypeLayout& layout) {
  if (debug_level >= 1) machine::WriteLine(layout.message);
  // The PC drive stays as selected and identified.
  DiskConfig config = layout.Config();
  config.drive = disk_config.drive;
  config.drive_type = disk_config.drive_type;
  disk_config = config;
  layout_in_force = &layout;
  SetFormatBytes(layout);
  ResetDrive();
  format_order = layout.orders.format_order;
  transfer_order = layout.orders.transfer_order;
  PrepareController(layout.preparation);
}

}  // namespace

bool ConfigureDrive(AtariDriveType type) {
  if (type >= AtariDriveTypeCount()) {
    ReportUnsupportedType();
    return false;
  }
  Prepare(LayoutOf(type));
  return true;
}

void Prepare180k() { Prepare(LayoutOf(0)); }

}  // namespace floppy
