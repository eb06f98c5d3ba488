#include "runtime/signals.h"

#include <signal.h>

#include <csignal>
#include <cstddef>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

struct StopSignal {
  int number;
  const char* name;
};

// In the order a message picks them when more than one has arrived.
constexpr StopSignal kStopSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};
constexpr std::size_t kStopSignalCount = std::size(kStopSignals);

struct SignalState {
  // Written by the handler only: a stop signal once noted stays noted.
  volatile std::sig_atomic_t arrived[kStopSignalCount] = {};
  bool commitBegun = false;
  bool blocked = false;  // the stop signals are blocked (from the commit on)
};

SignalState& State() {
  static SignalState state;
  return state;
}

// The handler: State() is built before it is installed, so all it does is
// one store.
void NoteStopSignal(int number) {
  SignalState& state = State();
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (kStopSignals[i].number == number) state.arrived[i] = 1;
  }
}

sigset_t StopSignalSet() {
  sigset_t stops;
  ::sigemptyset(&stops);
  for (const StopSignal& signal : kStopSignals) ::sigaddset(&stops, signal.number);
  return stops;
}

// The first stop signal that arrived (noted by the handler, or pending
// while the signals are blocked), or nullptr.
const char* ArrivedStopSignal() {
  const SignalState& state = State();
  sigset_t pending;
  bool asked = state.blocked && ::sigpending(&pending) == 0;
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (state.arrived[i] != 0 || (asked && ::sigismember(&pending, kStopSignals[i].number) == 1))
      return kStopSignals[i].name;
  }
  return nullptr;
}

}  // namespace

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void HoldStopSignals() {
  IgnoreBrokenPipe();
  State();  // built before the handler can run
  struct sigaction action = {};
  action.sa_handler = NoteStopSignal;
  action.sa_mask = StopSignalSet();
  action.sa_flags = SA_RESTART;
  for (const StopSignal& signal : kStopSignals) ::sigaction(signal.number, &action, nullptr);
}

void StopIfSignalled() {
  if (State().commitBegun) return;
  if (const char* name = ArrivedStopSignal())
    ReportFatal("stopped by %s before the save changed any file", name);
}

void BeginCommit() {
  StopIfSignalled();
  State().commitBegun = true;
  if (State().blocked) return;
  sigset_t stops = StopSignalSet();
  State().blocked = ::sigprocmask(SIG_BLOCK, &stops, nullptr) == 0;
}

void ExitIfSignalledDuringSave() {
  if (const char* name = ArrivedStopSignal())
    ReportFatal("%s arrived during the save; the save was completed first", name);
  State().commitBegun = false;
}

}  // namespace quillmore
