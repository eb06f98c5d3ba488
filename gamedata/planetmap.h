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

// x and y of planet p, signed.
// REQUIRES: p is 1 to 500; the coordinates were read completely.
void PlanetGetPosition(int p, int16_t& x, int16_t& y);
// The name of planet p without its trailing blanks ("" before the names are
// read). REQUIRES: p is 1 to 500.
std::string PlanetGetName(int p);

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_PLANETMAP_H_
