// The run time's termination procedure and its ends: the main sequence
// returning (the caller halts with 0), a halt of the program's own and a user
// break (see CheckBreak). The installed procedure runs exactly once at every
// end.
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
// it wrote and exits with `status`. A halt from inside the procedure only
// exits: the procedure never runs twice.
[[noreturn]] void Halt(int status);

// Whether the termination procedure has begun.
bool Terminating();

}  // namespace machine
