// The run time's termination procedure and its ends: the main sequence
// returning (the caller halts with 0), a halt of the program's own and a user
// break. The installed procedure runs exactly once at every end.
#pragma once

namespace machine {

// The program's exit statuses: the run did its job; it ended without doing
// it, also by a break; it was refused at once, for a wrong command line or
// setting or a disk in use by another run.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRefused = 2;

using TerminationProcedure = void (*)();

// Installs `procedure` and hands back the one installed before, which the new
// one calls when it has done its own work.
TerminationProcedure InstallTermination(TerminationProcedure procedure);

// Flushes the console, runs the termination procedure (once), flushes what
// it wrote and exits with `status`.
[[noreturn]] void Halt(int status);

// Catches Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT. The handlers only note
// the break; CheckBreak acts on it. SIGPIPE and SIGXFSZ are ignored, so that a
// closed output or a full file size limit fails a write instead of killing
// the program past its termination procedure.
void StartBreakHandling();

// When a break has arrived: a one-line report on standard error, the
// termination procedure, exit status 1. Called between disk calls and by the
// keyboard while it waits.
void CheckBreak();

// A descriptor that becomes readable when a break arrives, for waits.
int BreakDescriptor();

// For the open of a FIFO for writing, which waits for a reader and which the
// kernel restarts after a break: while `fifo` is set, the first break opens
// it for reading as well, so that the wait ends and CheckBreak can act.
// nullptr ends that and closes what the break opened.
void OpenFifoOnBreak(const char* fifo);

}  // namespace machine
