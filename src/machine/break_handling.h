// A user break: the signals that ask the program to stop, noted when they
// arrive and acted on where the program can end cleanly, through the
// termination procedure.
#pragma once

namespace machine {

// Catches Ctrl-C (SIGINT), SIGTERM, SIGHUP and SIGQUIT, each unless it is
// ignored already (as under nohup). The handlers only note the break;
// CheckBreak acts on it. SIGPIPE and SIGXFSZ are ignored, so that a
// closed output or a full file size limit fails a write instead of killing
// the program past its termination procedure.
void StartBreakHandling();

// When a break has arrived: a one-line report on standard error, the
// termination procedure, exit status 1. Called between disk calls and by the
// keyboard while it waits. While the procedure runs a break is ignored, so
// that it can finish its work.
void CheckBreak();

// A descriptor that becomes readable when a break arrives, for waits.
int BreakDescriptor();

// For the open of a FIFO for writing, which waits for a reader and which the
// kernel restarts after a break: while `fifo` is set, the first break opens
// it for reading as well, so that the wait ends and CheckBreak can act.
// nullptr ends that and closes what the break opened.
void OpenFifoOnBreak(const char* fifo);

}  // namespace machine
