// What this user may replace, asked before anything is made, so that a
// refusal comes at once and not only when the kernel refuses the last step
// of a run.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "machine/file_place.h"

namespace machine {

// Whether this user can replace the file at `place`: it is not a folder; when
// it exists it may be written, is neither append-only nor immutable, and in a
// sticky folder belongs to this user or the folder's owner (unless this user
// may override owners, as root); its folder may be written and is neither
// append-only nor immutable. A missing folder must be possible to make: the
// nearest folder above it that exists may be written and is not immutable.
// `problem` says why not.
bool CheckReplaceable(const FilePlace& place, std::string& problem);

// Why the kernel would refuse the shell's `>` onto the existing file of
// status `file` in the folder `folder` (held open), named `path`; nothing
// when it would not. It protects regular files (fs.protected_regular) and
// FIFOs (fs.protected_fifos) in shared sticky folders such as /tmp: an open
// that may create a file is refused onto one that belongs neither to this
// user nor to the folder's owner, in a sticky folder that everyone may write
// (setting 1 or 2) or its group may write (setting 2). It holds for root as
// well, who may otherwise replace any file there.
std::optional<std::string> ProtectedInStickyFolder(int folder, const struct stat& file,
                                                   const std::string& path);

}  // namespace machine
