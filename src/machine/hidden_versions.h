// The hidden names of new versions of a file: where the file system makes
// no file without a name, a new version is written beside the file as
// ".NAME.XXXXXX" until it takes the file's name. A run holds its version
// locked meanwhile, so that a later run can tell the versions that killed
// runs left behind from one still being written, and clear them away.
#pragma once

#include <string>

#include "machine/file_place.h"

namespace machine {

// A hidden name of `name`'s own, unique but for chance: ".NAME.XXXXXX", the
// name cut short so that the whole fits.
std::string HiddenName(const std::string& name);

// Locks the new file `hidden` in `folder` for as long as the run has it and
// checks that it still has its name: a run that clears away left versions
// may have taken it between its making and the lock. A file system without
// locks keeps it unlocked.
bool HoldHiddenVersion(int file, int folder, const std::string& hidden);

// The hidden file `hidden` beside the file at `place`, as the user named it.
std::string HiddenPath(const FilePlace& place, const std::string& hidden);

// Removes the hidden versions of the file at `place` that runs killed before
// they could give them its name left behind: names as HiddenName makes them,
// each a regular file of this user with no other name that no run holds
// locked. Standard error names each one removed, and each such file that
// cannot be removed or told from one a run still writes.
void RemoveLeftVersions(const FilePlace& place);

}  // namespace machine
