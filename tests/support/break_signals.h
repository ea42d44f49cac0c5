// The break signals as a shell on a terminal hands them to a program it
// starts: caught by the program's own handlers, not ignored. A shell without
// job control starts its background jobs with SIGINT and SIGQUIT ignored,
// and the program keeps a signal that it starts with ignored so, so a test
// that sends a break starts its child with the defaults whatever the test
// program itself was started with.
#pragma once

namespace testing_support {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT back to their default actions; safe
// between fork and exec.
void DefaultBreakSignals();

}  // namespace testing_support
