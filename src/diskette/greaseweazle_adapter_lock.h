// One run at a time on a Greaseweazle adapter, whatever name leads to it:
// the run locks the adapter's device node itself, or, for a port without a
// node (a simulated adapter's, or one unplugged meanwhile), a lock file
// named after the port in the system's folder for device locks.
#pragma once

#include <string>

namespace diskette {

// The lock of the adapter at `device`, held for the run: its descriptor, to
// be kept open while any gw of the run lives. -1, with `problem` naming the
// adapter and why, when it cannot be opened or locked; another run holding
// it ends the run (machine::RunEnded, exit status 2).
int LockAdapter(const std::string& device, std::string& problem);

}  // namespace diskette
