/*
 * Combines race and a host option to tell whose colonists prefer hot planets, for one owner or for
 * all at once.
 */
#include "addon/taxforecast.h"

#include "config/hostconfig.h"
#include "runtime/playeroptions.h"

namespace quillmore {
namespace {

constexpr int kCrystalRace = 7;  // prefers hot planets when CrystalsPreferDeserts is on

int CrystalsOption() {
  // Found on the first call and kept; callers still ask for its value each time.
  static const int option = FindHostOption("CrystalsPreferDeserts");
  return option;
}

}  // namespace

bool CrystalsPreferDesertsFor(int owner) {
  return PlayerRaceOf(owner) == kCrystalRace && HostOptionValue(CrystalsOption()) != 0;
}

OwnerClimates::OwnerClimates() {
  bool any = false;
  for (int owner = 1; owner <= kPlayers; ++owner) {
    crystals_[owner] = PlayerRaceOf(owner) == kCrystalRace;
    any = any || crystals_[owner];
  }
  // Without a race 7 owner the option is not consulted; when it is 0, the flags set above are
  // cleared.
  if (any && HostOptionValue(CrystalsOption()) == 0) {
    for (bool& crystals : crystals_) crystals = false;
  }
}

}  // namespace quillmore
