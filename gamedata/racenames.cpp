/*
 * Reads the whole race name file into a block on the stack, then cuts it into trimmed, terminated
 * strings in a table shared by load and lookup. Both reach that table through the same on-demand
 * accessor, so a lookup doesn't depend on an earlier load.
 */
#include "gamedata/racenames.h"

#include <cstddef>
#include <cstring>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/players.h"
#include "runtime/readfailures.h"

namespace quillmore {
namespace {

constexpr const char* kRaceNamesFileName = "race.nm";
constexpr int kGroups = 3;
// These must match the buffer sizes in RaceNameTable, less the terminator, and the sum in
// kFileSize.
constexpr std::size_t kFieldLength[kGroups] = {30, 20, 12};
constexpr std::size_t kFileSize = kPlayers * (30 + 20 + 12);  // 682

// Each name in a buffer of its field length plus one, terminated.
struct RaceNameTable {
  char group1[kPlayers][30 + 1];
  char group2[kPlayers][20 + 1];
  char group3[kPlayers][12 + 1];
};

// The race names; nullptr until first use.
using RaceNameTables = RuntimeStorage<RaceNameTable>;

RaceNameTable& Table() { return RaceNameTables::Ensure(); }

// Group and player count from 1. Any group other than 1 or 2 lands in group3, so callers check the
// range first.
char* Entry(RaceNameTable& table, int group, int player) {
  switch (group) {
    case 1:
      return table.group1[player - 1];
    case 2:
      return table.group2[player - 1];
    default:
      return table.group3[player - 1];
  }
}

}  // namespace

int LoadRaceNames() {
  RaceNameTable& table = Table();
  HostStream stream =
      OpenInputFile(kRaceNamesFileName, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  if (!stream) return 0;
  char block[kFileSize];
  std::size_t got = stream.Read(block, sizeof block);
  // Nothing has been stored yet, so a short file leaves earlier names intact. Bytes past kFileSize
  // are never looked at.
  if (got < sizeof block) {
    ReportError("Can't read file '%s'", kRaceNamesFileName);
    ReportShortFile(
        stream.path(), stream.Length(), sizeof block,
        "the race names of " + std::to_string(kPlayers) + " players: 30, 20 and 12 bytes each");
    stream.Close();
    return 0;
  }
  stream.Close();
  // Runs on across groups without a reset: with 11 players, group 2 starts at byte 330 and group 3
  // at 550.
  const char* field = block;
  for (int group = 1; group <= kGroups; ++group) {
    std::size_t fieldLength = kFieldLength[group - 1];
    for (int player = 1; player <= kPlayers; ++player, field += fieldLength) {
      // Only blanks are dropped, and only from the end.
      std::size_t length = fieldLength;
      while (length > 0 && field[length - 1] == ' ') --length;
      char* entry = Entry(table, group, player);
      if (length == 0) {
        std::strcpy(entry, "NoName");
      } else {
        std::memcpy(entry, field, length);
        // A name filling all 30 bytes puts its terminator at index 30, the extra byte.
        entry[length] = '\0';
      }
    }
  }
  return 1;
}

const char* RaceName(int group, int player) {
  Require(group >= 1 && group <= kGroups && player >= 1 && player <= kPlayers);
  return Entry(Table(), group, player);
}

}  // namespace quillmore
