// The module's own diskette parameter table behind vector 1Eh, and putting
// the BIOS's table back at the program's end.
#pragma once

#include "floppy/drive_types.h"

namespace floppy {

void SaveParameterVector();
void InstallParameterTable();
void RestoreParameterVector();
// Bytes 3, 4, 5 and 7 of the parameter table, as the type needs them.
void SetFormatBytes(const DriveTypeLayout& layout);
void FloppyTermination();

}  // namespace floppy
