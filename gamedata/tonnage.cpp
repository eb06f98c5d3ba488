/*
 * Keeps a table of 32-bit counters in runtime storage, filled by the load and read and changed
 * through a group and player pair. The setter marks the table changed, and the save writes the
 * file only when it finds that mark. A load overwrites all counters and drops the mark, so values
 * set before it are lost.
 */
#include "gamedata/tonnage.h"

#include <cstddef>

#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/players.h"
#include "runtime/savetransaction.h"

namespace quillmore {
namespace {

constexpr const char* kTonnageFileName = "tons.hst";
constexpr int kGroups = 4;
constexpr std::size_t kCounters = kGroups * kPlayers;

struct TonnageScores {
  uint32_t counters[kCounters];  // group after group, players 1 to 11
  bool changed;
};

// The scores; nullptr until first use.
using TonnageTable = RuntimeStorage<TonnageScores>;

TonnageScores& Scores() { return TonnageTable::Ensure(); }

// Both numbers count from 1: group 2, player 3 gives 1 * 11 + 2 = 13.
std::size_t CounterIndex(int group, int player) {
  Require(group >= 1 && group <= kGroups && player >= 1 && player <= kPlayers);
  return static_cast<std::size_t>((group - 1) * kPlayers + (player - 1));
}

}  // namespace

void LoadTonnageScores() {
  TonnageScores& scores = Scores();
  std::size_t complete = 0;
  HostStream stream = OpenInputFile(kTonnageFileName, FilePlace::Game, OpenOption::MayFail);
  if (stream) {
    complete = RunReader<HostStream>(stream, sizeof scores.counters)
                   .ReadLE32Array(scores.counters, kCounters);
    stream.Close();
  }
  // Starts at 0 when the file did not open, so a repeated load keeps no earlier values.
  for (std::size_t i = complete; i < kCounters; ++i) scores.counters[i] = 0;
  scores.changed = false;
}

void SaveTonnageScores(SaveTransaction& save) {
  // Get, unlike Scores, does not create the table just to find nothing to save.
  if (TonnageTable::Get() == nullptr) return;
  TonnageScores& scores = Scores();
  if (!scores.changed) return;
  scores.changed = false;
  HostStream stream = save.OpenReplaced(kTonnageFileName);
  RunWriter<HostStream> writer(stream);
  bool ok = writer.WriteLE32Array(scores.counters, kCounters) && writer.Finish();
  // The stream is closed even after a failed write, and a failing close also counts as a failed
  // save.
  if (stream.Close() != 1) ok = false;
  if (!ok) ReportError("Can't write '%s'", kTonnageFileName);
}

uint32_t TonnageScore(int group, int player) {
  std::size_t index = CounterIndex(group, player);
  return Scores().counters[index];
}

void SetTonnageScore(int group, int player, uint32_t value) {
  std::size_t index = CounterIndex(group, player);
  TonnageScores& scores = Scores();
  scores.counters[index] = value;
  // Set even when the value equals the old one, so the next save still writes.
  scores.changed = true;
}

}  // namespace quillmore
