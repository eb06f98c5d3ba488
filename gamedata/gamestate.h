// Game state: the host's game state file "gen.hst" in the game directory, one
// 288-byte record for the whole game.
//
// Of the record only the status word of each player is interpreted (0: the
// player does not take part). Every other byte, the two areas of encoded
// passwords included, is carried through unchanged and never printed; the
// file is written back as exactly the 288 bytes that were read. The record
// lives from its first use until runtime shutdown; the file is only written
// after a complete read.
#ifndef QUILLMORE_GAMEDATA_GAMESTATE_H_
#define QUILLMORE_GAMEDATA_GAMESTATE_H_

#include <cstdint>

#include "gamedata/codec.h"
#include "runtime/players.h"

namespace quillmore {

class SaveTransaction;

// The game state in memory; the on-disk layout is kGameStateDescriptor.
struct GameStateRecord {
  char field1[24];  // not interpreted
  char field2[11];
  char field3[11];
  uint32_t playerStatus[kPlayers];  // players 1 to 11; 0: not taking part
  char passwords1[110];             // 10 bytes per player, encoded
  char passwords2[110];
};

// The 288-byte game state record (16 fields).
extern const RecordDescriptor kGameStateDescriptor;

// Reads "gen.hst". 1 on success; 0 when the file is missing (no message) or
// shorter than 288 bytes ("Can't read file '%s'").
int LoadGameStateFile();
// Replaces "gen.hst" by the record. 1 on success; 0 before a complete read
// ("Cannot write gen file without first reading it.\n") or when a write
// fails ("Can't write to file '%s'", the old file is kept).
// A file the save would write back byte for byte is left as it is (see
// runtime/unchangedfile.h), unless opening it would refuse it.
int SaveGameStateFile(SaveTransaction& save);
// True when the save may leave "gen.hst" as it is: the record was read
// completely and writing it would give the file's bytes.
bool GameStateFileMayStay();
// The status word of the player: 0 when the player does not take part,
// non-zero when it does (0 for everyone before the file is read).
// REQUIRES: player is 1 to 11.
uint32_t PlayerIsActive(int player);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_GAMESTATE_H_
