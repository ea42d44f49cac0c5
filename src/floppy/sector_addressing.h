// Where the Atari sectors of a linear track lie on the disk, for the type
// configured: the three accessors of the geometry and the mapping to
// cylinder, head and sector.
#pragma once

#include <cstdint>

namespace floppy {

uint16_t GetTracksPerSide();
uint16_t GetSides();
uint16_t GetSectorsPerTrack();
void TrackToCylinderHead(uint16_t track, uint8_t& cylinder, uint8_t& head);
uint8_t BiosSectorOf(uint8_t sector, uint8_t head);
uint16_t AtariSectorOf(uint8_t bios_sector, uint8_t cylinder, uint8_t head);
// The linear track on a cylinder and head, kMostTracks before a
// configuration.
uint16_t TrackOf(uint8_t cylinder, uint8_t head);

}  // namespace floppy
