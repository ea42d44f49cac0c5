// What a new version of a file keeps of the file it replaces, so that a
// replacement changes the content alone: the owner and group (where this
// user may give them; standard error says when not), the permission bits
// (never set-user-ID, set-group-ID or sticky) and the extended attributes
// and ACLs the file system takes, but no file capabilities. A new file gets
// the mode of the umask, readable and writable by its owner in any case.
#pragma once

#include "machine/file_place.h"

namespace machine {

// Gives the new version `file` of the file at `place` what it keeps of it,
// or the mode of a new file when no regular file is there.
void KeepMetadata(int file, const FilePlace& place);

}  // namespace machine
