// The count of what the user let pass at the disk error prompt.
#pragma once

namespace driver {

// After a run in which disk errors were answered with Ignore: how many, on
// which tracks, on standard error.
void NoteIgnoredErrors();

}  // namespace driver
