/*
 * Keeps a stack of clean-up functions that exists only between a start and a stop. The host
 * configuration is created after the stack and freed once it has been emptied, so clean-ups run
 * while the configuration still exists. One function-local state holds the stack's pointer, which
 * doubles as the started flag, and a banner flag that outlasts restarts.
 */
#include "runtime/cleanup.h"

#include <cstdio>

#include "config/hostconfig.h"
#include "runtime/diagnostics.h"
#include "runtime/keptinput.h"
#include "runtime/memory.h"
#include "runtime/zeropages.h"

namespace quillmore {
namespace {

struct CleanupTable {
  CleanupOperation slots[kCleanupSlots];
  int count;
};

struct RuntimeState {
  CleanupTable* table = nullptr;  // exists exactly while the runtime is started
  bool firstStart = true;
};

RuntimeState& State() {
  static RuntimeState state;
  return state;
}

}  // namespace

void RuntimeStart() {
  RuntimeState& state = State();
  if (state.table != nullptr) RuntimeStop();
  // The zero-filled block gives a count of 0, so the registry starts empty.
  state.table = MemCallocArray<CleanupTable>(1);
  if (state.firstStart) {
    state.firstStart = false;
    std::fputs("SARVO Development Kit Version 4.4\n", stdout);
    std::fputs("Host data access layer of the Quillmore add-on, free to use with any game.\n\n",
               stdout);
  }
  Require(!HostConfigExists());
  CreateHostConfig();
  ApplyHostConfigDefaults();
}

void RuntimeStop() {
  RuntimeState& state = State();
  if (state.table == nullptr) return;
  while (state.table->count > 0) {
    // The count drops before the call: with 3 registered, slot 2 runs first. The loop rereads the
    // count, so a clean-up registered by a running one still runs.
    --state.table->count;
    state.table->slots[state.table->count]();
  }
  MemFree(state.table);
  // Cleared only after the last clean-up, so RuntimeStarted() stays true while they run.
  state.table = nullptr;
  Require(HostConfigExists());
  FreeHostConfig();
}

void RuntimeStopAtExit() {
  LeaveZeroPagesToSystem(true);
  LeaveKeptInputsToSystem(true);
  RuntimeStop();
  LeaveKeptInputsToSystem(false);
  LeaveZeroPagesToSystem(false);
}

bool RuntimeStarted() { return State().table != nullptr; }

int RegisterCleanup(CleanupOperation operation) {
  RuntimeState& state = State();
  Require(state.table != nullptr && state.table->count < kCleanupSlots && operation != nullptr);
  state.table->slots[state.table->count++] = operation;
  return state.table->count;
}

}  // namespace quillmore
