#include "runtime/turnstamp.h"

#include <cstddef>
#include <cstring>

#include "config/hostconfig.h"
#include "hostfiles/auxversion.h"
#include "runtime/files.h"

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
};

TurnStampState& State() {
  static TurnStampState state;
  return state;
}

}  // namespace

constexpr RecordDescriptor kTurnStampDescriptor = DescriptorOf(kTurnStampFields);

int ReadTurnStamps() {
  TurnStampState& state = State();
  // Without a version (a fresh start) the format counts as no newer than 3.
  uint16_t major = 0;
  uint16_t minor = 0;
  GetAuxDataVersion(major, minor);

  state.missing = false;
  state.next = TurnStamp{};
  HostStream next = OpenInputFile("nextturn.hst", InGameDir + MayFail);
  if (!next || !ReadRecord(kTurnStampDescriptor, &state.next, next)) state.missing = true;
  next.Close();

  state.current = state.next;
  if (state.missing) {
    state.next = TurnStamp{};
    state.current = TurnStamp{};
    return 1;
  }
  if (!BinaryConfigUsed() && major <= 3) return 1;

  HostStream last = OpenInputFile("lastturn.hst", InGameDir + MayFail);
  if (!last) return 1;
  // Bytes the file lacks count as equal to the next-turn text.
  char text[kStampTextLength];
  std::memcpy(text, state.next.text, kStampTextLength);
  last.Read(text, kStampTextLength);
  last.Close();
  if (std::memcmp(text, state.next.text, kStampTextLength) == 0) return 1;

  std::memcpy(state.current.text, text, kStampTextLength);
  state.current.turn = static_cast<uint16_t>(state.next.turn - 1);
  return 1;
}

uint16_t NextTurnNumber() { return State().next.turn; }

const TurnStamp& CurrentTurnStamp() { return State().current; }

bool TurnStampMissing() { return State().missing; }

}  // namespace quillmore
