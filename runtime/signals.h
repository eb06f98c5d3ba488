// The run's stop signals: Ctrl-C (SIGINT), SIGTERM and SIGHUP never cut a
// save in half, and a closed standard output is an ordinary write error.
//
// HoldStopSignals blocks the three stop signals for the rest of the run, so
// one that arrives waits, pending, until the run looks at it; no handler
// runs at all. The run looks at safe points only: StopIfSignalled between
// the steps of the load and of the save stops a run that has changed no
// game file yet through the fatal path (every temporary file removed, the
// message pair as found, status 255). BeginCommit is the last such point,
// right before the first rename: from there on a stop signal is held until
// the save has completely finished, and ExitIfSignalledDuringSave, called
// when it has, ends the run with status 255 and says so. SIGPIPE is
// ignored, so writing into a pipe nobody reads fails with EPIPE instead of
// killing the process.
#ifndef QUILLMORE_RUNTIME_SIGNALS_H_
#define QUILLMORE_RUNTIME_SIGNALS_H_

namespace quillmore {

// Ignores SIGPIPE for the rest of the process.
void IgnoreBrokenPipe();
// Blocks SIGINT, SIGTERM and SIGHUP for the rest of the run, and ignores
// SIGPIPE. Call first thing, before the run locks or writes anything.
void HoldStopSignals();
// A safe point before the commit: a pending stop signal ends the process
// through ReportFatal ("stopped by SIGTERM before the save changed any
// file"). Once BeginCommit ran, nothing.
void StopIfSignalled();
// The last safe point (StopIfSignalled); from now on stop signals are held
// until the save has finished.
void BeginCommit();
// After the save has completely finished: a stop signal that arrived ends
// the process through ReportFatal ("SIGTERM arrived during the save; the
// save was completed first"); otherwise the safe points stop a run again.
void ExitIfSignalledDuringSave();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_SIGNALS_H_
