// The happiness forecasts and the natives' tax yield of one planet, read
// once. A forecast is made from the planet's quantities (population,
// buildings, climate, happiness, government) through the planet operations
// when it is created; the parts of each formula that do not depend on the
// rate are worked out then, each in the double arithmetic and the order the
// formulas give, so the forecast at any rate is bit for bit what the whole
// formula gives from the table. The rates are not held: the passes change
// them while they work on a planet, and every forecast takes its rate as an
// argument. A forecast holds until the planet's other quantities or the
// host configuration change; the passes make theirs planet by planet.
#ifndef QUILLMORE_ADDON_TAXFORECAST_H_
#define QUILLMORE_ADDON_TAXFORECAST_H_

#include <cstdint>

#include "runtime/players.h"

namespace quillmore {

// The natives of one planet.
struct NativeForecast {
  int16_t happiness;
  bool avian;             // native race 4, happier by 10
  double governmentHalf;  // government × 0.5
  double rootOfPersons;   // sqrt(natives / 1,000,000)
  double buildingCost;    // (mines + factories) / 200
  double atZero;          // the rate-independent sum begun at 0.0
  double taxBase;         // government × natives / 100
  double colonistClans;   // what the colonists can collect
};
// REQUIRES: p is 1 to 500 and planet p exists.
NativeForecast ForecastNatives(int p);
// start + 5.0, plus government × 0.5, less the root and the building cost.
double NativeBaseFrom(const NativeForecast& natives, double start);
// The forecast change of native happiness at the rate.
int NativeChangeAt(const NativeForecast& natives, int rate);
// floor(((rate - 1) × tax base + 2500) / 5000).
double NativeYieldAt(const NativeForecast& natives, int rate);

// The colonists of one planet.
struct ColonistForecast {
  int16_t happiness;
  double rootOfPersons;  // sqrt(colonists / 1,000,000)
  double climateCost;    // |temperature - ideal| / divisor
  double buildingCost;   // (mines + factories) / 300
  double atZero;         // the rate-independent sum begun at 0.0
};
// crystals: the owner's colonists prefer hot planets (ideal 100, divisor 66
// instead of 50 and 33). REQUIRES: p is 1 to 500 and planet p exists.
ColonistForecast ForecastColonists(int p, bool crystals);
// start + 10.0, less the root, the climate cost and the building cost.
double ColonistBaseFrom(const ColonistForecast& colonists, double start);
// The forecast change of colonist happiness at the rate.
int ColonistChangeAt(const ColonistForecast& colonists, int rate);

// True when the owner's PlayerRace is 7 and CrystalsPreferDeserts is on,
// looked up now. REQUIRES: the host configuration exists.
bool CrystalsPreferDesertsFor(int owner);

// CrystalsPreferDesertsFor of every owner, looked up once when made (a pass
// makes one: the host configuration does not change during a pass).
class OwnerClimates {
 public:
  OwnerClimates();
  bool Crystals(int owner) const { return owner >= 1 && owner <= kPlayers && crystals_[owner]; }

 private:
  bool crystals_[kPlayers + 1] = {};
};

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_TAXFORECAST_H_
