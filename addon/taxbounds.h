// Bounds of the happiness forecasts: whether a planet's forecast at a rate
// certainly keeps an owner's minimum, told from whole numbers of the
// planet's record without working the forecast out (addon/taxforecast.h).
//
// Each part the forecast takes off (the root of the persons, the climate
// and building costs, the rate's share) is counted as a whole number at
// least as large, and what it adds (its start and the government's half)
// as one at most as large; one point more is taken off for the rounding of
// the doubles, which moves a forecast by far less (its parts lie below
// 2^31 and it rounds a few times, each by at most 2^-53 of them). When that
// bound reaches the minimum less the happiness, so does the forecast and
// its truncation toward zero: the forecast plus the happiness keeps the
// minimum. A pass that would only compare the planet's forecast with the
// minimum may then leave the planet without one. False says nothing: the
// forecast decides.
#ifndef QUILLMORE_ADDON_TAXBOUNDS_H_
#define QUILLMORE_ADDON_TAXBOUNDS_H_

#include <cstdint>

#include "addon/taxforecast.h"
#include "gamedata/planets.h"

namespace quillmore {

// (Each quotient is bounded through a smaller power of two: a shift, where
// a division would cost several operations.)
namespace taxbounds_internal {
// At least sqrt(clans × 100 / 1,000,000), the root of the persons, which is
// sqrt(clans / 10,000): the root of a number below n + 1 is at most n + 1,
// and clans / 8,192 is at least clans / 10,000.
inline int64_t RootAtMost(uint32_t clans) { return 1 + static_cast<int64_t>(clans >> 13); }
inline int64_t BuildingsOf(const PlanetRecord& planet) {
  return static_cast<int64_t>(planet.mines) + planet.factories;
}
}  // namespace taxbounds_internal

// The colonist forecast at rate plus the colonist happiness keeps minimum
// (ColonistChangeAt of ForecastColonists(planet, crystals) at rate, plus the
// happiness, is at least minimum).
inline bool ColonistsSurelyKeep(const PlanetRecord& planet, bool crystals, int rate,
                                int32_t minimum) {
  using namespace taxbounds_internal;
  if (rate < 0) return false;
  const int64_t ideal = crystals ? 100 : 50;
  const int64_t temperature = taxforecast_internal::Temperature(planet);
  const int64_t off = temperature > ideal ? temperature - ideal : ideal - temperature;
  // off / 33 (off / 66) through off / 32 (off / 64); buildings / 300
  // through buildings / 256; the rate's share, rate × 0.8, through rate.
  const int64_t climate = (off >> (crystals ? 6 : 5)) + 1;
  const int64_t buildings = (BuildingsOf(planet) >> 8) + 1;
  const int64_t least =
      10 - RootAtMost(planet.cargo[CargoColonists]) - climate - buildings - rate - 1;
  return least >= static_cast<int64_t>(minimum) - planet.colonistHappiness;
}

// The natives forecast at rate plus the native happiness keeps minimum
// (NativeChangeAt of ForecastNatives(planet) at rate, plus the happiness, is
// at least minimum). The avians' 10 points are left out of the bound.
inline bool NativesSurelyKeep(const PlanetRecord& planet, int rate, int32_t minimum) {
  using namespace taxbounds_internal;
  const int64_t government = static_cast<int>(planet.nativeGovernment);
  if (rate < 0 || government < 0) return false;
  // government × 0.5 through government / 2 rounded down; buildings / 200
  // through buildings / 128; the rate's share, rate × 0.85, through rate.
  const int64_t buildings = (BuildingsOf(planet) >> 7) + 1;
  const int64_t least = 5 + (government >> 1) - RootAtMost(planet.natives) - buildings - rate - 1;
  return least >= static_cast<int64_t>(minimum) - planet.nativeHappiness;
}

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_TAXBOUNDS_H_
