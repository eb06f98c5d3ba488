// The run's stop signals: Ctrl-C (SIGINT), SIGTERM and SIGHUP never cut a
// save in half, and a closed standard output is an ordinary write error.
//
// HoldStopSignals gives the three stop signals a handler that only notes
// which of them arrived (a sig_atomic_t per signal) and returns; it is
// installed with SA_RESTART and blocks all three while it runs, so a
// signal never ends the process, and no system call the run makes fails
// with EINTR because of one: reads and writes of files, pipes and
// terminals restart, the locks are taken without waiting (and their loops
// retry on EINTR anyway), and the run makes no sleep, poll or wait that
// SA_RESTART would leave interrupted. Looking at the notes costs no system
// call. The run looks at safe points only: StopIfSignalled between the
// steps of the load and of the save stops a run that has changed no game
// file yet through the fatal path (every temporary file removed, the
// message pair as found, status 255). BeginCommit is the last such point,
// right before the first rename: from there on the three signals are
// blocked, as the whole run used to block them, so a signal that arrives
// during the commit waits, pending, and cannot reach any call of the
// commit at all (not even one a network or user-space filesystem would
// end early); ExitIfSignalledDuringSave, called when the save has
// completely finished, ends the run with status 255 and says so, for a
// signal noted before the block or pending since. When more than one has
// arrived, the message names SIGINT before SIGTERM before SIGHUP. SIGPIPE
// is ignored, so writing into a pipe nobody reads fails with EPIPE
// instead of killing the process.
#ifndef QUILLMORE_RUNTIME_SIGNALS_H_
#define QUILLMORE_RUNTIME_SIGNALS_H_

namespace quillmore {

// Ignores SIGPIPE for the rest of the process.
void IgnoreBrokenPipe();
// Notes SIGINT, SIGTERM and SIGHUP for the rest of the run instead of
// ending on them, and ignores SIGPIPE. Call first thing, before the run
// locks or writes anything.
void HoldStopSignals();
// A safe point before the commit: a stop signal that arrived ends the
// process through ReportFatal ("stopped by SIGTERM before the save changed
// any file"). Once BeginCommit ran, nothing.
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
