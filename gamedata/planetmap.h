// Planet names and coordinates: the game-wide files "planet.nm" and
// "xyplan.dat", read once per run from the game or the root directory and
// never written.
//
// "planet.nm" is 500 names of 20 bytes, blank-padded and not terminated
// (10000 bytes). "xyplan.dat" is 500 records of 6 bytes: x, y and a third
// word that is carried but not interpreted (3000 bytes). Both are planets 1
// to 500 in order, without header or trailer; bytes after them are ignored.
// The tables live from their first use until runtime shutdown.
#ifndef QUILLMORE_GAMEDATA_PLANETMAP_H_
#define QUILLMORE_GAMEDATA_PLANETMAP_H_

#include <cstdint>
#include <string>

#include "gamedata/codec.h"
#include "gamedata/planets.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"

namespace quillmore {

inline constexpr int kPlanetNameLength = 20;

// The position of one planet in memory; the on-disk layout is
// kPlanetCoordinatesDescriptor.
struct PlanetCoordinates {
  int16_t x;
  int16_t y;
  uint32_t third;  // not interpreted
};

// The 6-byte coordinates record (3 fields).
extern const RecordDescriptor kPlanetCoordinatesDescriptor;

// Reads "planet.nm". 1 on success; 0 when the file is missing (no message) or
// holds fewer than 500 names ("Can't read file '%s'"; the complete names that
// arrived are stored).
int LoadPlanetNames();
// Reads "xyplan.dat". 1 on success; 0 when the file is missing (no message) or
// holds fewer than 500 records ("Can't read file '%s'"; the planets read
// before the short record keep their positions).
int LoadPlanetCoordinates();

namespace planetmap_internal {

// The tables behind the operations of this header; only this header and
// planetmap.cpp reach them. The position accessor is inline: the validity
// sweeps ask for every planet's position.
struct PlanetMapTables {
  char names[kMaxPlanets][kPlanetNameLength];  // as in the file (unless held as read)
  PlanetCoordinates positions[kMaxPlanets];    // planets 1 to 500 at 0 to 499
  bool positionsRead;                          // set by a complete read of "xyplan.dat"
  // Counts the reads of "xyplan.dat" in this run, complete or not.
  uint32_t positionsLoads;
};

// The names and positions; nullptr until first use.
using PlanetMapTable = RuntimeStorage<PlanetMapTables>;

}  // namespace planetmap_internal

// The positions of planets 1 to 500 at 0 to 499.
// REQUIRES: the coordinates were read completely.
inline const PlanetCoordinates* PlanetPositions() {
  const planetmap_internal::PlanetMapTables* tables = planetmap_internal::PlanetMapTable::Get();
  Require(tables != nullptr && tables->positionsRead);
  return tables->positions;
}
// How many reads of "xyplan.dat" this run made (0 before the first): what
// PlanetPositions() gives changes only when this changes.
inline uint32_t PlanetPositionsLoads() {
  const planetmap_internal::PlanetMapTables* tables = planetmap_internal::PlanetMapTable::Get();
  return tables != nullptr ? tables->positionsLoads : 0;
}
// x and y of planet p, signed.
// REQUIRES: p is 1 to 500; the coordinates were read completely.
inline void PlanetGetPosition(int p, int16_t& x, int16_t& y) {
  Require(p >= 1 && p <= kMaxPlanets);
  const PlanetCoordinates& position = PlanetPositions()[p - 1];
  x = position.x;
  y = position.y;
}
// The name of planet p without its trailing blanks ("" before the names are
// read). REQUIRES: p is 1 to 500.
std::string PlanetGetName(int p);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_PLANETMAP_H_
