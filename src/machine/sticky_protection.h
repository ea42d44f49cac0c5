// The kernel's protection of regular files in shared sticky folders such as
// /tmp (fs.protected_regular): an open that may create a file, as the
// shell's `>` makes, is refused onto an existing regular file that belongs
// neither to this user nor to the folder's owner, in a sticky folder that
// everyone may write (setting 1 or 2) or its group may write (setting 2).
// It holds for root as well, who may otherwise replace any file there.
#pragma once

#include <optional>
#include <string>

namespace machine {

// Why the kernel would refuse the shell's `>` onto the file that `name`
// finally stands for under that protection; nothing when it would not.
std::optional<std::string> ProtectedInStickyFolder(const std::string& name);

}  // namespace machine
