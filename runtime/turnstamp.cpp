#include "runtime/turnstamp.h"

#include <cstddef>
#include <cstring>

#include "config/hostconfig.h"
#include "gamedata/recordrun.h"
#include "hostfiles/auxversion.h"
#include "runtime/openfiles.h"

namespace quillmore {
namespace {

constexpr std::size_t kStampTextLength = sizeof(TurnStamp::text);

constexpr auto kTurnStampFields = ExpandFields<2>({
    {offsetof(TurnStamp, text), FieldBytes, kStampTextLength},
    {offsetof(TurnStamp, turn), FieldInt16},
});

// Lives for the whole process; replaced by each ReadTurnStamps.
struct TurnStampState {
  TurnStamp next{};
  TurnStamp current{};
  bool missing = false;
  // What the last ReadTurnStamps found of the files: whether it ran, and
  // "lastturn.hst" once it was needed (its text over the next-turn text, so
  // bytes the file lacks count as equal).
  bool filesRead = false;
  bool lastLookedFor = false;
  bool lastFound = false;
  char lastText[kStampTextLength] = {};
};

TurnStampState& State() {
  static TurnStampState state;
  return state;
}

}  // namespace

constexpr RecordDescriptor kTurnStampDescriptor = DescriptorOf(kTurnStampFields);

int ReadTurnStamps() {
  TurnStampState& state = State();
  state.filesRead = true;
  state.lastLookedFor = false;
  state.missing = false;
  state.next = TurnStamp{};
  HostStream next =
      OpenInputFile("nextturn.hst", FilePlace::Game, OpenOption::MayFail | OpenOption::NoStatus);
  if (next) {
    // As ReadRecord reads it, through the layout's own code.
    RunReader<HostStream> run(next, FixedLayout<kTurnStampFields>::kSize);
    if (!run.Read<kTurnStampFields>(&state.next)) state.missing = true;
  } else {
    state.missing = true;
  }
  next.Close();
  if (state.missing) state.next = TurnStamp{};
  return EstablishTurnStamp();
}

int EstablishTurnStamp() {
  TurnStampState& state = State();
  if (!state.filesRead) return ReadTurnStamps();
  // Without a version (a fresh start) the format counts as no newer than 3.
  uint16_t major = 0;
  uint16_t minor = 0;
  GetAuxDataVersion(major, minor);

  state.current = state.next;
  if (state.missing) return 1;
  if (!BinaryConfigUsed() && major <= 3) return 1;

  if (!state.lastLookedFor) {
    state.lastLookedFor = true;
    HostStream last =
        OpenInputFile("lastturn.hst", FilePlace::Game, OpenOption::MayFail | OpenOption::NoStatus);
    state.lastFound = static_cast<bool>(last);
    std::memcpy(state.lastText, state.next.text, kStampTextLength);
    if (last) last.Read(state.lastText, kStampTextLength);
  }
  if (!state.lastFound || std::memcmp(state.lastText, state.next.text, kStampTextLength) == 0) {
    return 1;
  }
  std::memcpy(state.current.text, state.lastText, kStampTextLength);
  state.current.turn = static_cast<uint16_t>(state.next.turn - 1);
  return 1;
}

uint16_t NextTurnNumber() { return State().next.turn; }

const TurnStamp& CurrentTurnStamp() { return State().current; }

bool TurnStampMissing() { return State().missing; }

}  // namespace quillmore
