#include "gamedata/gamestate.h"

#include <cstddef>

#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/players.h"
#include "runtime/readfailures.h"
#include "runtime/savetransaction.h"
#include "runtime/unchangedfile.h"

namespace quillmore {
namespace {

constexpr const char* kGameStateFileName = "gen.hst";

constexpr auto kGameStateFields = ExpandFields<16>({
    {offsetof(GameStateRecord, field1), FieldBytes, 24},
    {offsetof(GameStateRecord, field2), FieldBytes, 11},
    {offsetof(GameStateRecord, field3), FieldBytes, 11},
    {offsetof(GameStateRecord, playerStatus), FieldInt16Wide, 1, kPlayers},
    {offsetof(GameStateRecord, passwords1), FieldBytes, 110},
    {offsetof(GameStateRecord, passwords2), FieldBytes, 110},
});

struct GameState {
  GameStateRecord record;
  // Set by a complete read; a record that does not hold what the file held
  // (passwords included) is never written over it.
  bool fileRead;
  // No setter changes the record, so it holds what the load read. Set
  // when the file is that record and no byte more: every field is written
  // back as it was read, so the save leaves it as it is.
  bool canonical;
  LoadedFile file;
};

// nullptr until first use; releasing it forgets the read as well.
using GameStateTable = RuntimeStorage<GameState>;

GameState& State() { return GameStateTable::Ensure(); }

}  // namespace

constexpr RecordDescriptor kGameStateDescriptor = DescriptorOf(kGameStateFields);

int LoadGameStateFile() {
  GameState& state = State();
  state.fileRead = false;
  HostStream stream = OpenInputFile(kGameStateFileName, FilePlace::Game,
                                    OpenOption::MayFail | OpenOption::ReportMissing);
  if (!stream) return 0;
  int ok = 0;
  {
    // As ReadRecord reads it, through the layout's own code.
    RunReader<HostStream> run(stream, FixedLayout<kGameStateFields>::kSize);
    ok = run.Read<kGameStateFields>(&state.record);
  }
  if (!ok) {
    ReportError("Can't read file '%s'", kGameStateFileName);
    const int64_t size = RecordDiskSize(kGameStateDescriptor);
    ReportShortFile(stream.path(), stream.Length(), size,
                    "a game state record of " + std::to_string(size) + " bytes");
  }
  state.canonical =
      ok == 1 && stream.Length() == static_cast<int64_t>(RecordDiskSize(kGameStateDescriptor));
  state.file = LoadedFileOf(stream, kGameStateFileName);
  stream.Close();
  state.fileRead = ok == 1;
  return ok ? 1 : 0;
}

int SaveGameStateFile(SaveTransaction& save) {
  const GameState* state = GameStateTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write gen file without first reading it.\n");
    return 0;
  }
  if (state->canonical && LeaveInPlace(kGameStateFileName, state->file)) return 1;
  HostStream stream = save.OpenReplaced(kGameStateFileName);
  bool ok = WriteRecord(kGameStateDescriptor, &state->record, stream) == 1;
  if (stream.Close() != 1) ok = false;
  if (!ok) {
    ReportError("Can't write to file '%s'", kGameStateFileName);
    return 0;
  }
  return 1;
}

bool GameStateFileMayStay() {
  const GameState* state = GameStateTable::Get();
  return state != nullptr && state->fileRead && state->canonical;
}

uint32_t PlayerIsActive(int player) {
  Require(player >= 1 && player <= kPlayers);
  return State().record.playerStatus[player - 1];
}

}  // namespace quillmore
