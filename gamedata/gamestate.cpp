#include "gamedata/gamestate.h"

#include <cstddef>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/memory.h"

namespace quillmore {
namespace {

constexpr const char* kGameStateFileName = "gen.hst";
constexpr int kPlayers = 11;

constexpr auto kGameStateFields = ExpandFields<16>({
    {offsetof(GameStateRecord, field1), FieldBytes, 24},
    {offsetof(GameStateRecord, field2), FieldBytes, 11},
    {offsetof(GameStateRecord, field3), FieldBytes, 11},
    {offsetof(GameStateRecord, playerStatus), FieldInt16Wide, 1, kPlayers},
    {offsetof(GameStateRecord, passwords1), FieldBytes, 110},
    {offsetof(GameStateRecord, passwords2), FieldBytes, 110},
});

struct GameState {
  GameStateRecord* record = nullptr;
  // Set by a complete read; a record that does not hold what the file held
  // (passwords included) is never written over it.
  bool fileRead = false;
};

GameState& State() {
  static GameState state;
  return state;
}

void ReleaseGameState() {
  MemFree(State().record);
  State() = GameState();
}

GameStateRecord& Record() {
  GameState& state = State();
  if (state.record == nullptr) {
    state.record = MemCallocArray<GameStateRecord>(1);
    RegisterCleanup(ReleaseGameState);
  }
  return *state.record;
}

}  // namespace

constexpr RecordDescriptor kGameStateDescriptor = DescriptorOf(kGameStateFields);

int LoadGameStateFile() {
  GameStateRecord& record = Record();
  State().fileRead = false;
  HostStream stream = OpenInputFile(kGameStateFileName, InGameDir + MayFail);
  if (!stream) return 0;
  int ok = ReadRecord(kGameStateDescriptor, &record, stream);
  if (!ok) ReportError("Can't read file '%s'", kGameStateFileName);
  stream.Close();
  State().fileRead = ok == 1;
  return ok ? 1 : 0;
}

int SaveGameStateFile() {
  if (!State().fileRead) {
    ReportError("Cannot write gen file without first reading it.\n");
    return 0;
  }
  HostStream stream = OpenOutputFile(kGameStateFileName, InGameDir);
  bool ok = WriteRecord(kGameStateDescriptor, &Record(), stream) == 1;
  if (stream.Close() != 1) ok = false;
  if (!ok) {
    ReportError("Can't write to file '%s'", kGameStateFileName);
    return 0;
  }
  return 1;
}

uint32_t PlayerIsActive(int player) {
  Require(player >= 1 && player <= kPlayers);
  return Record().playerStatus[player - 1];
}

}  // namespace quillmore
