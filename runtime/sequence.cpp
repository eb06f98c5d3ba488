#include "runtime/sequence.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <type_traits>

#include "config/binaryconfig.h"
#include "config/hostconfig.h"
#include "config/hullfunc.h"
#include "gamedata/components.h"
#include "gamedata/gamestate.h"
#include "gamedata/minefields.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "gamedata/racenames.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "gamedata/tonnage.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/cloak.h"
#include "hostfiles/messages.h"
#include "hostfiles/wormholes.h"
#include "runtime/cleanup.h"
#include "runtime/commitrecord.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/savetransaction.h"
#include "runtime/signals.h"
#include "runtime/turnstamp.h"

namespace quillmore {
namespace {

// The four 16-bit words kept between loading and saving: the leading words
// of the planets, ships and starbases files and the trailing word of the
// starbases file.
struct KeptWords {
  uint16_t planetsLeading;
  uint16_t shipsLeading;
  uint16_t starbasesLeading;
  uint16_t starbasesTrailing;
};

// They exist while the runtime is started, from the first load.
using KeptWordsStorage = RuntimeStorage<KeptWords>;

KeptWords& Kept() { return KeptWordsStorage::Ensure(); }

// Kept for the process: the exit handler is registered once.
struct SequenceState {
  bool exitHandler = false;  // UndoUnfinishedSave is among the exit handlers
  // The save under way, for the exit handler (nullptr outside SaveGameData).
  SaveTransaction* save = nullptr;
};

SequenceState& State() {
  static SequenceState state;
  return state;
}

// A fatal stop (out of memory included) before the save's commit point:
// the reports and every file renamed so far get their old contents back.
// Registered after the message module's own handler, so it runs first.
void UndoUnfinishedSave() {
  if (State().save != nullptr) State().save->TakeBack();
}

// What a step's result must be for the sequence to go on.
enum class Needed { One, NotZero, None };

template <class... Args>
struct Step {
  int (*run)(Args...);
  Needed needed;
};

// Runs the steps in order; the first whose result does not meet its rule
// stops the sequence with the sequence's message.
template <class... Args>
int RunSequence(const Step<Args...>* steps, std::size_t count, const char* failureMessage,
                std::type_identity_t<Args>... args) {
  for (std::size_t i = 0; i < count; ++i) {
    StopIfSignalled();
    int result = steps[i].run(args...);
    bool ok = steps[i].needed == Needed::None ||
              (steps[i].needed == Needed::One ? result == 1 : result != 0);
    if (!ok) {
      ReportError("%s", failureMessage);
      return 0;
    }
  }
  return 1;
}

int LoadHostConfiguration() {
  if (LoadHostConfigText() == 1 || LoadHostConfigBinary() == 1) return 1;
  if (!OpenInputFile("hconfig.hst", FilePlace::Game, OpenOption::MayFail)) {
    ReportError(
        "host configuration: sconfig.src and hconfig.hst not found in '%s' (also tried "
        "SCONFIG.SRC and HCONFIG.HST)",
        GameDirectory().c_str());
  }
  return 0;
}
int LoadPlanets() { return LoadPlanetsFile(Kept().planetsLeading); }
int LoadShips() { return LoadShipsFile(Kept().shipsLeading); }
int LoadStarbases() {
  KeptWords& kept = Kept();
  return LoadStarbasesFile(kept.starbasesLeading, kept.starbasesTrailing);
}
int LoadTonnage() {
  LoadTonnageScores();
  return 1;
}
int LoadAuxiliary() {
  if (TurnStampMissing()) {
    StartFreshAuxData();
    return 1;
  }
  return LoadAuxData();
}
int LoadCloak() {
  LoadCloakState();
  return 1;
}
int LoadFunctions() {
  LoadHullFunctions();
  return 1;
}

int SavePlanets(SaveTransaction& save) { return SavePlanetsFile(save, Kept().planetsLeading); }
int SaveShips(SaveTransaction& save) { return SaveShipsFile(save, Kept().shipsLeading); }
int SaveStarbases(SaveTransaction& save) {
  const KeptWords& kept = Kept();
  return SaveStarbasesFile(save, kept.starbasesLeading, kept.starbasesTrailing);
}
int SaveTonnage(SaveTransaction& save) {
  SaveTonnageScores(save);
  return 1;
}

constexpr Step<> kGlobalSteps[] = {
    {LoadBeamSpecs, Needed::One},         {LoadTorpedoSpecs, Needed::One},
    {LoadRaceNames, Needed::One},         {LoadHullSpecs, Needed::One},
    {LoadEngineSpecs, Needed::One},       {LoadTrueHulls, Needed::One},
    {LoadPlanetCoordinates, Needed::One}, {LoadPlanetNames, Needed::One},
};

constexpr Step<> kLoadSteps[] = {
    {LoadHostConfiguration, Needed::One},
    {ReadTurnStamps, Needed::One},
    {LoadPlanets, Needed::One},
    {LoadShips, Needed::One},
    {LoadStarbases, Needed::One},
    {LoadMinefieldsFiles, Needed::One},
    {LoadGameStateFile, Needed::One},
    {LoadWormholes, Needed::NotZero},
    {LoadTonnage, Needed::None},
    {LoadAuxiliary, Needed::One},
    {LoadCloak, Needed::None},
    {LoadFunctions, Needed::None},
};

constexpr Step<SaveTransaction&> kSaveSteps[] = {
    {SavePlanets, Needed::One},       {SaveShips, Needed::One},
    {SaveStarbases, Needed::One},     {SaveMinefieldsFiles, Needed::One},
    {SaveAuxData, Needed::One},       {SaveGameStateFile, Needed::One},
    {SaveCloakState, Needed::One},    {SaveTonnage, Needed::None},
    {SaveWormholes, Needed::NotZero},
};

// Around the files' commit: the message pair written before the renames and
// counted after them, and the last stop-signal point (a stop signal waiting
// before the first rename still stops the run with nothing changed; one
// arriving from there on waits until the save has finished).
constexpr SaveSteps kCommitSteps = {
    .describe = DescribeQueuedMessages,
    .beforeCommit = WriteQueuedMessages,
    .lastSafePoint = BeginCommit,
    .afterCommit = CountQueuedMessages,
    .written = QueuedMessagesWritten,
    .takeBack = TakeBackQueuedMessages,
};

}  // namespace

int LoadGlobalGameData() {
  return RunSequence(kGlobalSteps, std::size(kGlobalSteps), "Unable to read global game data");
}

int LoadGameData() {
  return RunSequence(kLoadSteps, std::size(kLoadSteps), "Unable to read game data files");
}

// Every replaced file is written and synced to its temporary file first;
// the transaction's commit then makes the commit record durable, writes the
// queued reports behind what the host sees, renames the files into place,
// and only after that do the reports count. Any failure before the count
// (and, for a save without reports, before the record is removed) gives
// every file and the message pair back their old contents; a run stopped
// in between leaves the record, and the next run undoes the save.
int SaveGameData() {
  static const char kFailure[] = "Unable to successfully write game data files";
  if (!State().exitHandler) {
    State().exitHandler = true;
    // The state the handler uses is made first, so that it outlives it (the
    // message queue is heap storage that no exit releases).
    std::atexit(UndoUnfinishedSave);
  }
  SaveTransaction save(kCommitSteps);
  State().save = &save;
  int saved = RunSequence(kSaveSteps, std::size(kSaveSteps), kFailure, save);
  if (saved) {
    saved = save.Commit();
    if (!saved) ReportError("%s", kFailure);
  }
  if (!saved) save.TakeBack();
  State().save = nullptr;
  return saved;
}

}  // namespace quillmore
