// Sample game: writes a complete, consistent game directory of a game in
// progress from a seed, for demonstrations, whole-program tests and
// benchmarks.
//
// The same options always give the same bytes. Every per-turn file is
// written exactly as the system's own writers write it back after reading
// it, so a run with every pass switched off leaves each of them
// byte-identical. The game has nine active players (1 to 9) and two who do
// not take part (10, who still owns a few planets and ships, and 11). With the
// add-on's standard settings (both minimums 30, every switch on), which the
// game's "quillmore.src" holds, the planets give every kind of adjustment:
// native rates lowered for happiness, for collection and for both, colonist
// rates set, and planets left alone. Player 1 has more colonist adjustments
// than one report page holds; player 9 has none at all.
#ifndef QUILLMORE_SAMPLE_SAMPLEGAME_H_
#define QUILLMORE_SAMPLE_SAMPLEGAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmore {

inline constexpr int kSampleMaxPlanets = 500;
inline constexpr int kSampleMaxShips = 999;
inline constexpr int kSampleMaxMinefields = 10000;
inline constexpr int kSampleMaxWormholes = 100;
// Extra auxiliary data of the largest sample game (the benchmark size).
inline constexpr std::size_t kSampleMaxAuxExtraBytes = 4u << 20;
inline constexpr std::size_t kSampleAuxExtraLimit = 64u << 20;

// Players 1 to kSampleActivePlayers take part; the others do not.
inline constexpr int kSampleActivePlayers = 9;
// The player whose report needs a second page (given at least 15 of the
// planets are owned by it), and the one who receives the all-clear.
inline constexpr int kSampleLongReportPlayer = 1;
inline constexpr int kSampleAllClearPlayer = 9;
// Colonist adjustments the long-report player receives at least.
inline constexpr int kSampleLongReportRows = 15;

struct SampleOptions {
  uint32_t seed = 1;
  int planets = 500;     // planets that exist (have a record), 0 to 500
  int ships = 300;       // existing ships, 0 to 999
  int minefields = 200;  // existing minefields, 0 to 10000
  int wormholes = 5;     // 0 to 100
  // Extra auxiliary data beyond the usual extra blocks (for benchmarks),
  // held in blocks of at most 65535 bytes; 0 to kSampleAuxExtraLimit.
  std::size_t auxExtraBytes = 0;
  bool allPlanetsOwned = false;  // every existing planet has an owner
  uint16_t turn = 25;            // turn number of the stamps, 1 to 65535
};

// The largest game: 500 planets all owned, 999 ships, 10000 minefields,
// 100 wormholes and kSampleMaxAuxExtraBytes of extra auxiliary data.
SampleOptions MaximalSampleOptions();

// 1 when every option lies in its range; else 0 with error naming the first
// that does not.
int CheckSampleOptions(const SampleOptions& options, std::string& error);

// The names of the files WriteSampleGame writes, in writing order.
std::vector<std::string> SampleFileNames();

// Writes the game into directory, creating it (and missing parents) when
// needed and replacing files of the same names. 1 on success; 0 when an
// option is out of range or a file cannot be written, with the reason in
// *error when given.
int WriteSampleGame(const std::string& directory, const SampleOptions& options,
                    std::string* error = nullptr);

}  // namespace quillmore

#endif  // QUILLMORE_SAMPLE_SAMPLEGAME_H_
