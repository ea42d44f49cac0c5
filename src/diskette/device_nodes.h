// Whether a folder lies among the device nodes, where no disk file is made.
#pragma once

namespace diskette {

// True when the open `folder` is /dev or lies within it, outside /dev/shm:
// among the device nodes, which are the system's, no disk file is made.
// Decided on the folder itself, whatever names lead to it now.
bool AmongDeviceNodes(int folder);

}  // namespace diskette
