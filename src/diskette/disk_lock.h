// One run at a time on a disk: the lock a run holds on its disk file or
// on the device node of its floppy drive.
#pragma once

#include <string>

namespace diskette {

// Locks the open `file` (named `name` in messages) for the run. When another
// run holds it, throws machine::RunEnded, which ends the run at once with
// exit status 2. False, with `problem` saying why, when it cannot be locked
// for another reason.
bool LockForTheRun(int file, const std::string& name, std::string& problem);

}  // namespace diskette
