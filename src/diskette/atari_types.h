// What the disks moved whole (a Greaseweazle drive) know of the Atari drive
// types, handed down from main through the run time: every type's layout,
// in type order, for gw's formats; the one the run configured, once the
// driver names it; and whether gw's own lines are shown as they come (-d).
#pragma once

#include <optional>
#include <vector>

#include "machine/drives_and_disks.h"

namespace diskette {

struct AtariTypes {
  std::vector<machine::AtariLayout> all;
  std::optional<machine::AtariLayout> in_force;
  bool verbose = false;
};

}  // namespace diskette
