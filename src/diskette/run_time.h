// The start of the run time: the drives and disks from the environment, the
// diskette service behind BiosInterrupt, the termination procedure that lets the
// disks go at every end, and the handling of user breaks.
#pragma once

#include <string>
#include <vector>

#include "machine/drives_and_disks.h"

namespace diskette {

// The first thing main does; gives the drives of the run as the settings
// describe them, with their disks as they are now, answered by the
// diskette service, which learns every Atari drive type's layout (in type
// order) for the disks moved whole. A setting it does not accept starts
// nothing: nullptr, with `problem` saying why.
machine::PcDrives* StartRunTime(std::vector<machine::AtariLayout> atari_types,
                                std::string& problem);

}  // namespace diskette
