// The floppy module's variables. Each starts at zero, as at program start.
#include "floppy/floppy.h"

namespace floppy {

DiskConfig disk_config;
uint8_t debug_level = 0;
bool ask_on_error = false;
machine::FarPointer saved_vector;
machine::TerminationProcedure previous_termination = nullptr;
const machine::FarPointer parameter_table = machine::ReserveMemory(kParameterTableSize);
std::array<uint8_t, kMaxSectorsPerTrack> format_order{};
std::array<uint8_t, kMaxSectorsPerTrack> transfer_order{};
bool operation_ok = false;
uint8_t last_status = 0;

}  // namespace floppy
