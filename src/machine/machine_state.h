// The simulated machine as at program start, for tests and fuzz inputs that
// run the program's parts again and again in one process.
#pragma once

namespace machine {

// All of it: memory fresh, with vector 1Eh and the BIOS's table and no block
// reserved; no file read ahead; nothing waiting for the console; no key half
// read; no BIOS service installed. Each room of the machine keeps its state
// in one record, which its own reset sets afresh.
void ResetMachine();

}  // namespace machine
