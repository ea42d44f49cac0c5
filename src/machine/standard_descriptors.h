// Descriptors 0, 1 and 2 as every file the program opens expects them: open.
// A program started with one of them closed would otherwise hand out that
// number to the next file it opens, and take what it writes to standard
// output or standard error, or reads as keys, for that file's.
#pragma once

namespace machine {

// Opens /dev/null in place of each of descriptors 0, 1 and 2 that is closed:
// a closed standard input then ends at once, as at the end of a pipe, and
// what goes to a closed output is dropped. The first thing the program does,
// before anything else is opened. FALSE when /dev/null cannot be opened as
// the system's null device.
bool OpenStandardDescriptors();

}  // namespace machine
