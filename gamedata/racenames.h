// Race names: the game-wide file "race.nm", three groups of names for the
// eleven player races, read once per run from the game or the root
// directory and never written.
//
// "race.nm" is 682 bytes: 11 names of 30 characters, 11 of 20 and 11 of 12,
// players 1 to 11 within each group, blank-padded and not terminated. In
// memory each name is held without its trailing blanks and terminated; an
// all-blank field holds "NoName". The table lives from its first use until
// runtime shutdown.
#ifndef QUILLMORE_GAMEDATA_RACENAMES_H_
#define QUILLMORE_GAMEDATA_RACENAMES_H_

namespace quillmore {

// Reads "race.nm" into the table. 1 on success; 0 when the file is missing
// (no message) or shorter than 682 bytes ("Can't read file '%s'"; the table
// stays as it was).
int LoadRaceNames();
// The name of the player's race in group 1 (30 characters), 2 (20) or 3
// (12); "" before the file was read.
// REQUIRES: group is 1 to 3, player is 1 to 11.
const char* RaceName(int group, int player);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_RACENAMES_H_
