// The floppy module's variables. Each starts at zero, as at program start;
// the blocks in real-mode memory are placed when the memory is laid out.
#include "floppy/module_state.h"

#include "machine/bios_interrupt.h"

namespace floppy {

DiskConfig disk_config;
const DriveTypeLayout* layout_in_force = nullptr;
uint8_t debug_level = 0;
bool ask_on_error = false;
machine::FarPointer saved_vector;
machine::TerminationProcedure previous_termination = nullptr;
machine::FarPointer parameter_table;
machine::FarPointer address_fields;
machine::FarPointer track_copy;
SectorOrder format_order{};
SectorOrder transfer_order{};
bool operation_ok = false;
uint8_t last_status = 0;
uint32_t ignored_errors = 0;
std::bitset<kMostTracks> ignored_tracks;
std::vector<SectorNotReadAtOnce> sectors_not_read_at_once;

void ReserveFloppyMemory() {
  parameter_table = machine::ReserveMemory(kParameterTableSize);
  address_fields = machine::ReserveMemory(kMaxAtariSectorsPerTrack * machine::kAddressFieldSize);
  track_copy = machine::ReserveMemory(kLargestTrackBytes);
}

}  // namespace floppy
