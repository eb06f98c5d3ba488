// Wormhole file: the table of at most 100 wormholes kept in "wormhole.txt".
//
// Only used when the host option AllowWormholes is on. Each line of the file
// holds one wormhole as six to ten numbers: both ends' coordinates, the
// mass, the stability and optionally the ends' second positions; lines
// starting with "#" or ";" and blank lines are comments. The file is written
// back in a fixed column layout with all ten fields, replacing the old file
// only when every line was written; a file read that is already that text,
// every line taken and no byte more, is left as it is.
#ifndef QUILLMORE_HOSTFILES_WORMHOLES_H_
#define QUILLMORE_HOSTFILES_WORMHOLES_H_

#include <cstdint>

namespace quillmore {

class SaveTransaction;

inline constexpr int kMaxWormholes = 100;

struct WormholeRecord {
  int16_t endAX, endAY;  // 0 to 10000
  int16_t endBX, endBY;
  int16_t mass;     // never 0 in a used entry
  float stability;  // 0.0 to 100.0
  int16_t endASecondX, endASecondY;
  int16_t endBSecondX, endBSecondY;
};

// Reads "wormhole.txt" when wormholes are allowed and the file exists;
// 0 when at least one line was rejected (every bad line is reported).
int LoadWormholes();
// Rewrites "wormhole.txt" when wormholes are allowed and the table holds
// any; 0 when the file could not be written (the old file stays).
int SaveWormholes(SaveTransaction& save);

// True when the table holds only what the last load read and the save
// would write that file's bytes back exactly (the save then leaves it in
// place, meeting the replacement's refusals as before).
bool WormholeFileMayStay();

// Number of wormholes in the table, and wormhole i (0-based).
// REQUIRES: i is below WormholeCount().
int WormholeCount();
const WormholeRecord& WormholeAt(int i);

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_WORMHOLES_H_
