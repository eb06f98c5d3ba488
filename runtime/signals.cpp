#include "runtime/signals.h"

#include <signal.h>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

struct StopSignal {
  int number;
  const char* name;
};

constexpr StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

struct SignalState {
  bool commitBegun = false;
};

SignalState& State() {
  static SignalState state;
  return state;
}

// The first stop signal waiting to be delivered, or nullptr.
const char* PendingStopSignal() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return nullptr;
  for (const StopSignal& signal : kStopSignals) {
    if (::sigismember(&pending, signal.number) == 1) return signal.name;
  }
  return nullptr;
}

}  // namespace

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void HoldStopSignals() {
  IgnoreBrokenPipe();
  sigset_t stops;
  ::sigemptyset(&stops);
  for (const StopSignal& signal : kStopSignals) ::sigaddset(&stops, signal.number);
  ::sigprocmask(SIG_BLOCK, &stops, nullptr);
}

void StopIfSignalled() {
  if (State().commitBegun) return;
  if (const char* name = PendingStopSignal())
    ReportFatal("stopped by %s before the save changed any file", name);
}

void BeginCommit() {
  StopIfSignalled();
  State().commitBegun = true;
}

void ExitIfSignalledDuringSave() {
  if (const char* name = PendingStopSignal())
    ReportFatal("%s arrived during the save; the save was completed first", name);
  State().commitBegun = false;
}

}  // namespace quillmore
