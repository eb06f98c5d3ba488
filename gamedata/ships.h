// Ships: the ship table of one turn, read from and written back to the
// host's ship data file "ship.hst" in the game directory.
//
// "ship.hst" is a 2-byte leading word (not interpreted, carried through byte
// for byte) followed by 500 to 999 records of 107 bytes, one per ship number
// from 1. A ship exists when its owner is non-zero; a record with owner 0 is
// no ship and is written back as its position number followed by zeros. The
// table holds ships 1 to 999 and lives from its first use until runtime
// shutdown; the file is only written after a complete read. The load checks
// the file and keeps it open; the records are read back from it and decoded
// when first needed (which ships exist is as the load found them until
// then). A file that cannot be read back then is told ("Can't read file
// '%s'" and the reason): the table is lost until runtime shutdown, its save
// fails and an accessor of a ship's data ends the process ("unable to read
// '%s'"). When the
// configuration came from the binary host configuration, reading settles the
// host option NumShips (500 or 999).
#ifndef QUILLMORE_GAMEDATA_SHIPS_H_
#define QUILLMORE_GAMEDATA_SHIPS_H_

#include <array>
#include <cstdint>

#include "gamedata/codec.h"

namespace quillmore {

class SaveTransaction;

inline constexpr int kMaxShips = 999;
// Fewest records of a ships file (and of one that is written).
inline constexpr int kMinShipRecords = 500;

// One ship in memory; the on-disk layout is kShipDescriptor.
struct ShipRecord {
  uint16_t number;
  uint32_t owner;  // player 1 to 11; 0: no ship
  char code[3];
  uint16_t warp;
  int16_t waypointDx;  // destination minus position
  int16_t waypointDy;
  uint16_t x;
  uint16_t y;
  uint16_t engine;
  uint16_t hull;
  uint16_t beamType;
  uint16_t beamCount;
  uint16_t word25;
  uint16_t torpedoType;
  uint16_t munitions;
  uint16_t launchers;
  uint32_t mission;
  uint32_t enemy;
  uint16_t towTarget;
  uint16_t word39;
  uint16_t word41;
  uint16_t colonists;
  char name[20];
  uint16_t fuel;
  uint16_t mineral1;
  uint16_t mineral2;
  uint16_t mineral3;
  uint16_t supplies;
  uint16_t unload[6];  // cargo kinds 0 to 5 going to unloadPlanet
  uint16_t unloadPlanet;
  uint16_t transfer[6];  // cargo kinds 0 to 5 going to transferShip
  uint16_t transferShip;
  uint16_t interceptTarget;
  uint16_t money;

  friend bool operator==(const ShipRecord&, const ShipRecord&) = default;
};

// The 107-byte ship record (44 fields).
extern const RecordDescriptor kShipDescriptor;

// Reads "ship.hst" into the table and hands out its leading word. 1 on
// success; 0 when the file is missing (no message) or holds fewer than 500
// records ("Can't read file '%s'").
int LoadShipsFile(uint16_t& leadingWord);
// Writes the table to "ship.hst" after the leading word given: max(NumShips,
// 500) records, all 999 when a ship above that number exists. 1 on success;
// 0 before a complete read ("Cannot write ships file without first reading
// it.\n") or when a write fails ("Can't write to file '%s'", the old file is
// kept).
// A file the save would write back byte for byte is left as it is (see
// runtime/unchangedfile.h), unless opening it would refuse it.
int SaveShipsFile(SaveTransaction& save, uint16_t leadingWord);
// True when the save with this leading word may leave "ship.hst" as it is:
// the table was read completely and writing it would give the file's bytes.
bool ShipsFileMayStay(uint16_t leadingWord);

// 1 when s is 1 to 999 and ship s exists, else 0; never asserts.
int ShipExists(int s);
// The table as the reads left it (ship s at [s - 1]): each read stores the
// records of the existing ships its file holds whole, and a record without
// an owner leaves what an earlier read stored. nullptr before any read, or
// when the kept file could not be read back. The table is decoded from the
// kept file at the first use that needs more than which ships exist.
const ShipRecord* ShipRecords();
// Owner, hull number and mission code of ship s.
// REQUIRES: ShipExists(s).
int ShipGetOwner(int s);
int ShipGetHull(int s);
int ShipGetMission(int s);

// One mark per ship number 0 to 999 (number 0 is never a ship).
using ShipSet = std::array<bool, kMaxShips + 1>;
// The ships that exist, each marked as ShipExists tells, in one pass over
// the table; none before any read.
ShipSet ExistingShips();
// The marks as bytes of 0 and 1, for loops over many ships at a time
// (compilers take bytes several at a time, not bools).
inline const unsigned char* ShipBytes(const ShipSet& ships) {
  return reinterpret_cast<const unsigned char*>(ships.data());
}

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_SHIPS_H_
