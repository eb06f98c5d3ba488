#include "addon/taxraise.h"

#include <cstdint>

#include "addon/taxes.h"
#include "gamedata/planets.h"

namespace quillmore {
namespace {

constexpr int kHighestRate = 100;

// The forecast at the rate plus the happiness keeps the minimum.
bool NativesKeep(int p, int rate, int32_t minimum) {
  return static_cast<int64_t>(NativeHappinessChangeAt(p, rate)) + PlanetGetNativeHappiness(p) >=
         minimum;
}
bool ColonistsKeep(int p, int rate, int32_t minimum) {
  return static_cast<int64_t>(ColonistHappinessChangeAt(p, rate)) + PlanetGetColonistHappiness(p) >=
         minimum;
}

}  // namespace

int NativeRaisedRate(int p, int32_t minimum, bool checkCollection) {
  const int current = PlanetGetNativeTax(p);
  if (!NativesKeep(p, current, minimum)) return -1;
  const double clans = static_cast<double>(PlanetGetCargo(p, CargoColonists) / 100);
  auto candidate = [&](int rate) {
    return NativesKeep(p, rate, minimum) && (!checkCollection || NativeTaxYield(p, rate) <= clans);
  };
  int highest = -1;
  for (int rate = current + 1; rate <= kHighestRate; ++rate) {
    if (candidate(rate)) highest = rate;
  }
  if (highest == -1) return -1;
  const double most = NativeTaxYield(p, highest);
  if (!(most > NativeTaxYield(p, current))) return -1;
  for (int rate = current + 1; rate < highest; ++rate) {
    if (candidate(rate) && NativeTaxYield(p, rate) == most) return rate;
  }
  return highest;
}

int ColonistRaisedRate(int p, int32_t minimum) {
  const int current = PlanetGetColonistTax(p);
  if (!ColonistsKeep(p, current, minimum)) return -1;
  for (int rate = kHighestRate; rate > current; --rate) {
    if (ColonistsKeep(p, rate, minimum)) return rate;
  }
  return -1;
}

}  // namespace quillmore
