// Per-player host options looked up by player number.
//
// The host options PlayerRace and PlayerSpecialMission hold one 16-bit
// element per player. These lookups give a player's element by the player's
// number, so that the passes, the hull functions and the cloak state need not
// know how an option stores its elements. They read the host configuration,
// so they sit above config/ although they live in runtime/: nothing in
// runtime/ or config/ below them includes this header.
#ifndef QUILLMORE_RUNTIME_PLAYEROPTIONS_H_
#define QUILLMORE_RUNTIME_PLAYEROPTIONS_H_

#include <cstdint>

namespace quillmore {

// The host option PlayerRace (PlayerSpecialMission) of player 1 to 11; 0 for
// any other number. REQUIRES: the runtime is started.
uint16_t PlayerRaceOf(int player);
uint16_t PlayerSpecialMissionOf(int player);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_PLAYEROPTIONS_H_
