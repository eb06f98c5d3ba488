// Components: the game-wide hull, engine, torpedo system and beam weapon
// tables and the hull slots of each player, read once per run from
// "hullspec.dat", "engspec.dat", "torpspec.dat", "beamspec.dat" and
// "truehull.dat", looked for in the game directory and then in the root
// directory. They are never written.
//
// Each file is a plain sequence of records (20 hull slots per player for
// "truehull.dat") from number 1; bytes after the last record a table holds
// are ignored. Names are blank-padded and not terminated, in the file and in
// memory. A file too short for its table fails its reader, and the records
// read before the short one stay in the table. The tables live from their
// first use until runtime shutdown.
#ifndef QUILLMORE_GAMEDATA_COMPONENTS_H_
#define QUILLMORE_GAMEDATA_COMPONENTS_H_

#include <cstdint>

#include "gamedata/codec.h"
#include "runtime/players.h"

namespace quillmore {

inline constexpr int kMaxHulls = 105;
inline constexpr int kMaxEngines = 9;
inline constexpr int kMaxTorpedoSystems = 10;
inline constexpr int kMaxBeamWeapons = 10;
inline constexpr int kTrueHullPlayers = kPlayers;  // one row of slots per player
inline constexpr int kTrueHullSlots = 20;
// Bytes of a hull name; HullGetName buffers hold one more.
inline constexpr int kHullNameLength = 30;

// One hull in memory; the on-disk layout is kHullSpecDescriptor.
struct HullSpecRecord {
  char name[30];
  uint16_t words30[7];
  uint16_t engines;
  uint16_t mass;
  uint16_t words48[6];
};

// One engine in memory; the on-disk layout is kEngineSpecDescriptor.
struct EngineSpecRecord {
  char name[20];
  uint16_t words20[5];
  uint32_t warpValues[9];  // warp factors 1 to 9
};

// One torpedo system in memory; the on-disk layout is kTorpedoSpecDescriptor.
struct TorpedoSpecRecord {
  char name[20];
  uint16_t words20[5];
  uint16_t launcherMass;
  uint16_t words32[3];
};

// One beam weapon in memory; the on-disk layout is kBeamSpecDescriptor.
struct BeamSpecRecord {
  char name[20];
  uint16_t words20[4];
  uint16_t mass;
  uint16_t words30[3];
};

// On-disk layouts: hull 60 bytes (16 fields), engine 66 (15), torpedo
// system 38 (10), beam weapon 36 (9).
extern const RecordDescriptor kHullSpecDescriptor;
extern const RecordDescriptor kEngineSpecDescriptor;
extern const RecordDescriptor kTorpedoSpecDescriptor;
extern const RecordDescriptor kBeamSpecDescriptor;

// Readers: 1 on success; 0 without a message when the file is in neither
// directory; 0 after "Can't read HULLSPEC.DAT file" (hulls) or
// "Can't read file '%s'" (the others) when it is too short.
int LoadHullSpecs();     // "hullspec.dat", hulls 1 to 105
int LoadTrueHulls();     // "truehull.dat", 20 slots for each of players 1 to 11
int LoadEngineSpecs();   // "engspec.dat", engines 1 to 9
int LoadTorpedoSpecs();  // "torpspec.dat", torpedo systems 1 to 10
int LoadBeamSpecs();     // "beamspec.dat", beam weapons 1 to 10

// The number of engines of hull h.
// REQUIRES: h is 1 to 105.
int HullGetEngineCount(int h);
// The 30 bytes of hull h's name, trailing blanks kept, and a terminating
// zero, in buffer or, when none is given, in one shared buffer that the next
// call overwrites.
// REQUIRES: h is 1 to 105; buffer, when given, holds at least 31 bytes.
const char* HullGetName(int h, char* buffer = nullptr);

// The records as read. REQUIRES: the number is within its table.
const HullSpecRecord& HullSpecOf(int h);
const EngineSpecRecord& EngineSpecOf(int e);
const TorpedoSpecRecord& TorpedoSpecOf(int t);
const BeamSpecRecord& BeamSpecOf(int b);
// The hull number (0 for an empty slot) in slot 1 to 20 of player 1 to 11.
// REQUIRES: player and slot in range.
int TrueHullSlot(int player, int slot);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_COMPONENTS_H_
