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

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "gamedata/planets.h"
#include "runtime/players.h"

namespace quillmore {

namespace taxforecast_internal {
// Truncation toward zero; values beyond the int range take the nearest
// limit and NaN gives 0, so no input can make the conversion undefined.
inline int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

inline constexpr int kAvianRace = 4;  // natives of this race are happier by 10

inline double RootOfPersons(int64_t persons) {
  return std::sqrt(static_cast<double>(persons) / 1000000.0);
}

// The planet's quantities as the planet operations give them, from its
// record read once.
inline double Buildings(const PlanetRecord& planet) {
  return static_cast<double>(static_cast<int32_t>(planet.mines) + planet.factories);
}
inline int64_t ColonistPersons(const PlanetRecord& planet) {
  return static_cast<int64_t>(planet.cargo[CargoColonists]) * 100;
}
inline int64_t NativePersons(const PlanetRecord& planet) {
  return static_cast<int64_t>(planet.natives) * 100;
}
inline int Temperature(const PlanetRecord& planet) {
  return static_cast<uint16_t>(100 - planet.temperatureCode);
}
}  // namespace taxforecast_internal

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
// start + 5.0, plus government × 0.5, less the root and the building cost.
// (This and the other formulas at a rate are inline: the passes ask for
// them several times a planet.)
inline double NativeBaseFrom(const NativeForecast& natives, double start) {
  double h = start + 5.0;
  h = natives.governmentHalf + h;
  h = h - natives.rootOfPersons;
  h = h - natives.buildingCost;
  return h;
}
// The forecast change of native happiness at the rate.
inline int NativeChangeAt(const NativeForecast& natives, int rate) {
  double h = natives.atZero;
  h = h - rate * 0.85;
  if (natives.avian) h = h + 10;
  return taxforecast_internal::TruncateToInt(h);
}
// ((rate - 1) × tax base + 2500) / 5000, the yield before its floor.
inline double NativeYieldQuotient(const NativeForecast& natives, int rate) {
  double step = static_cast<double>(static_cast<int64_t>(rate) - 1);
  return (step * natives.taxBase + 2500) / 5000;
}
// floor(((rate - 1) × tax base + 2500) / 5000).
inline double NativeYieldAt(const NativeForecast& natives, int rate) {
  return std::floor(NativeYieldQuotient(natives, rate));
}
// NativeYieldAt(natives, rate) > clans, for whole clans (as the colonist
// clans are): a floor exceeds a whole number exactly when what it is taken
// of reaches the next one, so no floor is taken. REQUIRES: clans is a whole
// number from 0 to 2^52.
inline bool NativeYieldAbove(const NativeForecast& natives, int rate, double clans) {
  return NativeYieldQuotient(natives, rate) >= clans + 1;
}

// The colonists of one planet.
struct ColonistForecast {
  int16_t happiness;
  double rootOfPersons;  // sqrt(colonists / 1,000,000)
  double climateCost;    // |temperature - ideal| / divisor
  double buildingCost;   // (mines + factories) / 300
  double atZero;         // the rate-independent sum begun at 0.0
};
// start + 10.0, less the root, the climate cost and the building cost.
inline double ColonistBaseFrom(const ColonistForecast& colonists, double start) {
  double h = start + 10.0;
  h = h - colonists.rootOfPersons;
  h = h - colonists.climateCost;
  h = h - colonists.buildingCost;
  return h;
}
// The forecast change of colonist happiness at the rate.
inline int ColonistChangeAt(const ColonistForecast& colonists, int rate) {
  double h = colonists.atZero;
  h = h - rate * 0.8;
  return taxforecast_internal::TruncateToInt(h);
}

// The forecasts are made inline in the passes from the planet's record
// (PlanetFields), which they read once with the planet's other fields.
// The yields' part of a natives forecast alone: the tax base and the
// colonist clans, the rest zero. For a pass that asks only for yields (the
// formulas at a rate other than NativeYieldQuotient, NativeYieldAt and
// NativeYieldAbove need the whole forecast).
inline NativeForecast ForecastNativeYields(const PlanetRecord& planet) {
  using namespace taxforecast_internal;
  NativeForecast natives{};
  natives.taxBase = static_cast<double>(static_cast<int>(planet.nativeGovernment)) *
                    static_cast<double>(NativePersons(planet)) / 100;
  natives.colonistClans = static_cast<double>(ColonistPersons(planet) / 100);
  return natives;
}

inline NativeForecast ForecastNatives(const PlanetRecord& planet) {
  using namespace taxforecast_internal;
  NativeForecast natives = ForecastNativeYields(planet);
  natives.happiness = planet.nativeHappiness;
  natives.avian = static_cast<int>(planet.nativeRace) == kAvianRace;
  const int government = static_cast<int>(planet.nativeGovernment);
  const int64_t persons = NativePersons(planet);
  natives.governmentHalf = government * 0.5;
  natives.rootOfPersons = RootOfPersons(persons);
  natives.buildingCost = Buildings(planet) / 200;
  natives.atZero = NativeBaseFrom(natives, 0.0);
  return natives;
}
// REQUIRES: p is 1 to 500 and planet p exists.
inline NativeForecast ForecastNatives(int p) { return ForecastNatives(PlanetFields(p)); }

// crystals: the owner's colonists prefer hot planets (ideal 100, divisor 66
// instead of 50 and 33).
inline ColonistForecast ForecastColonists(const PlanetRecord& planet, bool crystals) {
  using namespace taxforecast_internal;
  const int ideal = crystals ? 100 : 50;
  const int divisor = crystals ? 66 : 33;
  ColonistForecast colonists;
  colonists.happiness = planet.colonistHappiness;
  colonists.rootOfPersons = RootOfPersons(ColonistPersons(planet));
  colonists.climateCost = std::abs(Temperature(planet) - ideal) / static_cast<double>(divisor);
  colonists.buildingCost = Buildings(planet) / 300;
  colonists.atZero = ColonistBaseFrom(colonists, 0.0);
  return colonists;
}
// REQUIRES: p is 1 to 500 and planet p exists.
inline ColonistForecast ForecastColonists(int p, bool crystals) {
  return ForecastColonists(PlanetFields(p), crystals);
}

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
