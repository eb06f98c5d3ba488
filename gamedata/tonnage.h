// Tonnage scores: the host's per-player tonnage counters in "tons.hst" in the
// game directory, 44 unsigned 32-bit little-endian values (four groups of
// eleven, players 1 to 11 within a group; 176 bytes).
//
// A missing or short file is not a failure: counters it does not hold are 0.
// The file is rewritten only when a counter changed since it was loaded, so
// an unchanged "tons.hst" keeps its contents and date and a missing one is
// not created. The counters live from their first use until runtime
// shutdown.
#ifndef QUILLMORE_GAMEDATA_TONNAGE_H_
#define QUILLMORE_GAMEDATA_TONNAGE_H_

#include <cstdint>

namespace quillmore {

class SaveTransaction;

// Reads the counters from "tons.hst" and clears the changed mark.
void LoadTonnageScores();
// Replaces "tons.hst" by the counters when one changed ("Can't write '%s'"
// when that fails; the old file is kept), and clears the changed mark.
void SaveTonnageScores(SaveTransaction& save);

// A counter. REQUIRES: group is 1 to 4, player is 1 to 11.
uint32_t TonnageScore(int group, int player);
// Stores a counter and sets the changed mark.
// REQUIRES: group is 1 to 4, player is 1 to 11.
void SetTonnageScore(int group, int player, uint32_t value);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_TONNAGE_H_
