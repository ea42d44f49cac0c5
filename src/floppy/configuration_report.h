// The configuration report of the highest debug level.
#pragma once

namespace floppy {

void PrintConfiguration();

}  // namespace floppy
