#include "runtime/cleanup.h"

#include <cstdio>

#include "config/hostconfig.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/players.h"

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

// option is a 16-bit option with one element per player; it is looked up
// by name once by the caller, as the passes ask for it planet by planet.
uint16_t PlayerOption(int option, int player) {
  if (player < 1 || player > kPlayers) return 0;
  return static_cast<uint16_t>(HostOptionValue(option, player - 1));
}

}  // namespace

void RuntimeStart() {
  RuntimeState& state = State();
  if (state.table != nullptr) RuntimeStop();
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
    --state.table->count;
    state.table->slots[state.table->count]();
  }
  MemFree(state.table);
  state.table = nullptr;
  Require(HostConfigExists());
  FreeHostConfig();
}

bool RuntimeStarted() { return State().table != nullptr; }

int RegisterCleanup(CleanupOperation operation) {
  RuntimeState& state = State();
  Require(state.table != nullptr && state.table->count < kCleanupSlots && operation != nullptr);
  state.table->slots[state.table->count++] = operation;
  return state.table->count;
}

uint16_t PlayerRaceOf(int player) {
  static const int option = FindHostOption("PlayerRace");
  return PlayerOption(option, player);
}

uint16_t PlayerSpecialMissionOf(int player) {
  static const int option = FindHostOption("PlayerSpecialMission");
  return PlayerOption(option, player);
}

}  // namespace quillmore
