#include "runtime/sequence.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>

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
#include "runtime/signals.h"
#include "runtime/staging.h"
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
};

SequenceState& State() {
  static SequenceState state;
  return state;
}

// A fatal stop (out of memory included) before the save's commit point:
// the reports and every file renamed so far get their old contents back.
// Registered after the message module's own handler, so it runs first.
void UndoUnfinishedSave() {
  if (!StagedSaveUnfinished()) return;
  // Reports counted are the commit point: the save stands, and the record
  // it leaves tells the next run to finish the clean-up.
  if (StagedSaveAwaitsCount() && !QueuedMessagesWritten()) return;
  TakeBackQueuedMessages();
  AbortStagedSave();
}

// What a step's result must be for the sequence to go on.
enum class Needed { One, NotZero, None };

struct Step {
  int (*run)();
  Needed needed;
};

// Runs the steps in order; the first whose result does not meet its rule
// stops the sequence with the sequence's message.
int RunSequence(const Step* steps, std::size_t count, const char* failureMessage) {
  for (std::size_t i = 0; i < count; ++i) {
    StopIfSignalled();
    int result = steps[i].run();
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

int SavePlanets() { return SavePlanetsFile(Kept().planetsLeading); }
int SaveShips() { return SaveShipsFile(Kept().shipsLeading); }
int SaveStarbases() {
  const KeptWords& kept = Kept();
  return SaveStarbasesFile(kept.starbasesLeading, kept.starbasesTrailing);
}
int SaveTonnage() {
  SaveTonnageScores();
  return 1;
}

constexpr Step kGlobalSteps[] = {
    {LoadBeamSpecs, Needed::One},         {LoadTorpedoSpecs, Needed::One},
    {LoadRaceNames, Needed::One},         {LoadHullSpecs, Needed::One},
    {LoadEngineSpecs, Needed::One},       {LoadTrueHulls, Needed::One},
    {LoadPlanetCoordinates, Needed::One}, {LoadPlanetNames, Needed::One},
};

constexpr Step kLoadSteps[] = {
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

constexpr Step kSaveSteps[] = {
    {SavePlanets, Needed::One},       {SaveShips, Needed::One},
    {SaveStarbases, Needed::One},     {SaveMinefieldsFiles, Needed::One},
    {SaveAuxData, Needed::One},       {SaveGameStateFile, Needed::One},
    {SaveCloakState, Needed::One},    {SaveTonnage, Needed::None},
    {SaveWormholes, Needed::NotZero},
};

}  // namespace

int LoadGlobalGameData() {
  return RunSequence(kGlobalSteps, std::size(kGlobalSteps), "Unable to read global game data");
}

int LoadGameData() {
  return RunSequence(kLoadSteps, std::size(kLoadSteps), "Unable to read game data files");
}

// Every replaced file is written and synced to its temporary file first;
// the commit record is made durable; the queued reports are written behind
// what the host sees; only then are the files renamed into place, and only
// after that do the reports count. Any failure before the count (and, for
// a save without reports, before the record is removed) gives every file
// and the message pair back their old contents; a run stopped in between
// leaves the record, and the next run undoes the save.
int SaveGameData() {
  static const char kFailure[] = "Unable to successfully write game data files";
  if (!State().exitHandler) {
    State().exitHandler = true;
    // The states the handler uses are made first, so that they outlive it
    // (the message queue is heap storage that no exit releases).
    StagedSaveUnfinished();
    std::atexit(UndoUnfinishedSave);
  }
  BeginStagedSave();
  int saved = RunSequence(kSaveSteps, std::size(kSaveSteps), kFailure);
  if (saved) {
    MessagePairUndo pair;
    DescribeQueuedMessages(pair);
    saved = RecordStagedSave(pair) && WriteQueuedMessages();
    if (!saved) ReportError("%s", kFailure);
  }
  // The commit: from the first rename of CommitStagedSave to the end of
  // FinishStagedSave (the record and the old copies removed).
  if (saved) {
    // A stop signal waiting now still stops the run with nothing changed; one
    // arriving from here on waits until the save has finished.
    BeginCommit();
    saved = CommitStagedSave() && CountQueuedMessages() && FinishStagedSave();
    if (!saved) ReportError("%s", kFailure);
  }
  if (!saved) {
    TakeBackQueuedMessages();
    AbortStagedSave();
    return 0;
  }
  return 1;
}

}  // namespace quillmore
