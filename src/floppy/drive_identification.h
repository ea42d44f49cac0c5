// The module's start, its two switches, and the PC drive: selection,
// identification and whether an Atari drive type can be written in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "floppy/module_state.h"

namespace floppy {

void InitFloppy();
void SetDebugLevel(uint8_t level);
void SetErrorPrompt(bool ask);
void InitDriveA();
void InitDriveB();
void IdentifyDrive();
bool IsCompatible(AtariDriveType type);
// The name of a PC drive kind ("1.2M"), empty for a code without one.
std::string_view DriveKindName(uint8_t drive_type);

}  // namespace floppy
