#include "addon/taxforecast.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "config/hostconfig.h"
#include "gamedata/planets.h"
#include "runtime/playeroptions.h"

namespace quillmore {
namespace {

constexpr int kAvianRace = 4;    // natives of this race are happier by 10
constexpr int kCrystalRace = 7;  // prefers hot planets when CrystalsPreferDeserts is on

// Truncation toward zero; values beyond the int range take the nearest
// limit and NaN gives 0, so no input can make the conversion undefined.
int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

double RootOfPersons(int64_t persons) {
  return std::sqrt(static_cast<double>(persons) / 1000000.0);
}

double Buildings(int p) {
  return static_cast<double>(static_cast<int32_t>(PlanetGetMines(p)) + PlanetGetFactories(p));
}

int CrystalsOption() {
  static const int option = FindHostOption("CrystalsPreferDeserts");
  return option;
}

}  // namespace

NativeForecast ForecastNatives(int p) {
  NativeForecast natives;
  natives.happiness = PlanetGetNativeHappiness(p);
  natives.avian = PlanetGetNativeRace(p) == kAvianRace;
  const int government = PlanetGetNativeGovernment(p);
  const int64_t persons = PlanetGetNatives(p);
  natives.governmentHalf = government * 0.5;
  natives.rootOfPersons = RootOfPersons(persons);
  natives.buildingCost = Buildings(p) / 200;
  natives.atZero = NativeBaseFrom(natives, 0.0);
  natives.taxBase = static_cast<double>(government) * static_cast<double>(persons) / 100;
  natives.colonistClans = static_cast<double>(PlanetGetCargo(p, CargoColonists) / 100);
  return natives;
}

double NativeBaseFrom(const NativeForecast& natives, double start) {
  double h = start + 5.0;
  h = natives.governmentHalf + h;
  h = h - natives.rootOfPersons;
  h = h - natives.buildingCost;
  return h;
}

int NativeChangeAt(const NativeForecast& natives, int rate) {
  double h = natives.atZero;
  h = h - rate * 0.85;
  if (natives.avian) h = h + 10;
  return TruncateToInt(h);
}

double NativeYieldAt(const NativeForecast& natives, int rate) {
  double step = static_cast<double>(static_cast<int64_t>(rate) - 1);
  return std::floor((step * natives.taxBase + 2500) / 5000);
}

ColonistForecast ForecastColonists(int p, bool crystals) {
  const int ideal = crystals ? 100 : 50;
  const int divisor = crystals ? 66 : 33;
  ColonistForecast colonists;
  colonists.happiness = PlanetGetColonistHappiness(p);
  colonists.rootOfPersons = RootOfPersons(PlanetGetCargo(p, CargoColonists));
  colonists.climateCost =
      std::abs(static_cast<int>(PlanetGetTemperature(p)) - ideal) / static_cast<double>(divisor);
  colonists.buildingCost = Buildings(p) / 300;
  colonists.atZero = ColonistBaseFrom(colonists, 0.0);
  return colonists;
}

double ColonistBaseFrom(const ColonistForecast& colonists, double start) {
  double h = start + 10.0;
  h = h - colonists.rootOfPersons;
  h = h - colonists.climateCost;
  h = h - colonists.buildingCost;
  return h;
}

int ColonistChangeAt(const ColonistForecast& colonists, int rate) {
  double h = colonists.atZero;
  h = h - rate * 0.8;
  return TruncateToInt(h);
}

bool CrystalsPreferDesertsFor(int owner) {
  return PlayerRaceOf(owner) == kCrystalRace && HostOptionValue(CrystalsOption()) != 0;
}

OwnerClimates::OwnerClimates() {
  bool any = false;
  for (int owner = 1; owner <= kPlayers; ++owner) {
    crystals_[owner] = PlayerRaceOf(owner) == kCrystalRace;
    any = any || crystals_[owner];
  }
  if (any && HostOptionValue(CrystalsOption()) == 0) {
    for (bool& crystals : crystals_) crystals = false;
  }
}

}  // namespace quillmore
