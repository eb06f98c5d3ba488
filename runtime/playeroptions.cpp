#include "runtime/playeroptions.h"

#include "config/hostconfig.h"
#include "runtime/players.h"

namespace quillmore {
namespace {

// option is a 16-bit option with one element per player; it is looked up
// by name once by the caller, as the passes ask for it planet by planet.
uint16_t PlayerOption(int option, int player) {
  if (player < 1 || player > kPlayers) return 0;
  return static_cast<uint16_t>(HostOptionValue(option, player - 1));
}

}  // namespace

uint16_t PlayerRaceOf(int player) {
  static const int option = FindHostOption("PlayerRace");
  return PlayerOption(option, player);
}

uint16_t PlayerSpecialMissionOf(int player) {
  static const int option = FindHostOption("PlayerSpecialMission");
  return PlayerOption(option, player);
}

}  // namespace quillmore
