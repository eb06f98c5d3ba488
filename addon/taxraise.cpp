#include "addon/taxraise.h"

#include <cstdint>

#include "gamedata/planets.h"

namespace quillmore {
namespace {

constexpr int kHighestRate = 100;

// The forecast at the rate plus the happiness keeps the minimum.
bool NativesKeep(const NativeForecast& natives, int rate, int32_t minimum) {
  return static_cast<int64_t>(NativeChangeAt(natives, rate)) + natives.happiness >= minimum;
}
bool ColonistsKeep(const ColonistForecast& colonists, int rate, int32_t minimum) {
  return static_cast<int64_t>(ColonistChangeAt(colonists, rate)) + colonists.happiness >= minimum;
}

}  // namespace

int NativeRaisedRate(const NativeForecast& natives, int current, int32_t minimum,
                     bool checkCollection) {
  if (!NativesKeep(natives, current, minimum)) return -1;
  const double clans = natives.colonistClans;
  // The yield is at most the clans when it does not exceed them: its
  // quotient is never NaN, as the tax base and the rates are finite.
  auto candidate = [&](int rate) {
    return NativesKeep(natives, rate, minimum) &&
           (!checkCollection || !NativeYieldAbove(natives, rate, clans));
  };
  int highest = -1;
  for (int rate = current + 1; rate <= kHighestRate; ++rate) {
    if (candidate(rate)) highest = rate;
  }
  if (highest == -1) return -1;
  const double most = NativeYieldAt(natives, highest);
  if (!(most > NativeYieldAt(natives, current))) return -1;
  for (int rate = current + 1; rate < highest; ++rate) {
    if (candidate(rate) && NativeYieldAt(natives, rate) == most) return rate;
  }
  return highest;
}

int ColonistRaisedRate(const ColonistForecast& colonists, int current, int32_t minimum) {
  if (!ColonistsKeep(colonists, current, minimum)) return -1;
  for (int rate = kHighestRate; rate > current; --rate) {
    if (ColonistsKeep(colonists, rate, minimum)) return rate;
  }
  return -1;
}

int NativeRaisedRate(int p, int32_t minimum, bool checkCollection) {
  return NativeRaisedRate(ForecastNatives(p), PlanetGetNativeTax(p), minimum, checkCollection);
}

int ColonistRaisedRate(int p, int32_t minimum) {
  return ColonistRaisedRate(ForecastColonists(p, CrystalsPreferDesertsFor(PlanetGetOwner(p))),
                            PlanetGetColonistTax(p), minimum);
}

}  // namespace quillmore
