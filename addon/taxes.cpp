#include "addon/taxes.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "addon/settings.h"
#include "addon/taxraise.h"
#include "config/hostconfig.h"
#include "gamedata/planets.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/players.h"

namespace quillmore {
namespace {

constexpr int kColonistCargo = 4;
constexpr int kAvianRace = 4;    // natives of this race are happier by 10
constexpr int kCrystalRace = 7;  // prefers hot planets when CrystalsPreferDeserts is on
constexpr int kHighestRate = 100;

void ClearRecords(TaxAdjustment* records) {
  for (int p = 0; p <= kTaxAdjustmentPlanets; ++p) records[p] = TaxAdjustment{-1, 0, -1, 0, 0, 0};
}

// The adjustment records, index 1 to 500 (0 unused), built cleared.
struct TaxRecords {
  TaxRecords() { ClearRecords(records); }
  TaxAdjustment records[kTaxAdjustmentPlanets + 1];
};

using TaxStorage = RuntimeStorage<TaxRecords>;

TaxAdjustment* Records() { return TaxStorage::Ensure().records; }

TaxAdjustment& RecordOf(int p) {
  Require(p >= 1 && p <= kTaxAdjustmentPlanets);
  return Records()[p];
}

// Truncation toward zero; values beyond the int range take the nearest
// limit and NaN gives 0, so no input can make the conversion undefined.
int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// floor(value) as a rate: the smaller of value and 100, never below 0.
int FloorToRate(double value) {
  if (!(value < kHighestRate)) return std::isnan(value) ? 0 : kHighestRate;
  double whole = std::floor(value);
  return whole < 0 ? 0 : static_cast<int>(whole);
}

double Persons(int64_t persons) { return static_cast<double>(persons) / 1000000.0; }

double Buildings(int p) {
  return static_cast<double>(static_cast<int32_t>(PlanetGetMines(p)) + PlanetGetFactories(p));
}

// Natives' part of the happiness change that does not depend on the rate.
double NativeBase(int p, double start) {
  double h = start + 5.0;
  h = PlanetGetNativeGovernment(p) * 0.5 + h;
  h = h - std::sqrt(Persons(PlanetGetNatives(p)));
  h = h - Buildings(p) / 200;
  return h;
}

// Ideal temperature and its divisor for the owner's colonists.
void ClimateOf(int p, int& ideal, int& divisor) {
  // Asked planet by planet: the option is looked up by name once.
  static const int kCrystalsPreferDeserts = FindHostOption("CrystalsPreferDeserts");
  bool crystals = PlayerRaceOf(PlanetGetOwner(p)) == kCrystalRace &&
                  HostOptionValue(kCrystalsPreferDeserts) != 0;
  ideal = crystals ? 100 : 50;
  divisor = crystals ? 66 : 33;
}

// Colonists' part of the happiness change that does not depend on the rate.
double ColonistBase(int p, double start) {
  int ideal = 0;
  int divisor = 1;
  ClimateOf(p, ideal, divisor);
  double h = start + 10.0;
  h = h - std::sqrt(Persons(PlanetGetCargo(p, kColonistCargo)));
  h = h -
      std::abs(static_cast<int>(PlanetGetTemperature(p)) - ideal) / static_cast<double>(divisor);
  h = h - Buildings(p) / 300;
  return h;
}

double NativeTaxBase(int p) {
  return static_cast<double>(PlanetGetNativeGovernment(p)) *
         static_cast<double>(PlanetGetNatives(p)) / 100;
}

double ColonistClans(int p) { return static_cast<double>(PlanetGetCargo(p, kColonistCargo) / 100); }

// Forecast plus current happiness lands exactly on (stays below) the minimum.
bool NativesMeet(int p, int32_t minimum) {
  return static_cast<int64_t>(NativeHappinessChange(p)) + PlanetGetNativeHappiness(p) == minimum;
}
bool NativesBelow(int p, int32_t minimum) {
  return static_cast<int64_t>(NativeHappinessChange(p)) + PlanetGetNativeHappiness(p) < minimum;
}
bool ColonistsMeet(int p, int32_t minimum) {
  return static_cast<int64_t>(ColonistHappinessChange(p)) + PlanetGetColonistHappiness(p) ==
         minimum;
}
bool ColonistsBelow(int p, int32_t minimum) {
  return static_cast<int64_t>(ColonistHappinessChange(p)) + PlanetGetColonistHappiness(p) < minimum;
}

void SetNativeRate(int p, int rate) {
  PlanetSetNativeTax(p, static_cast<uint16_t>(rate));
  RecordOf(p).newNativeTax = rate;
}

void SetColonistRate(int p, int rate) {
  PlanetSetColonistTax(p, static_cast<uint16_t>(rate));
  RecordOf(p).newColonistTax = rate;
}

int OneLower(int rate) { return rate > 0 ? rate - 1 : 0; }

// The estimate lies two points above the rate whose forecast meets the
// minimum; step down at most twice, stopping where it lands exactly.
void NativeHappinessStep(int p, int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(PlanetGetNativeHappiness(p)) - minimum);
  y = NativeBase(p, y);
  if (PlanetGetNativeRace(p) == kAvianRace) y = y + 10;
  y = y * 1.1764705882352942;
  if (y < 0) y = 0;
  int t = FloorToRate(y + 2);
  SetNativeRate(p, t);
  if (!NativesMeet(p, minimum)) {
    t = OneLower(t);
    SetNativeRate(p, t);
    if (!NativesMeet(p, minimum)) {
      t = OneLower(t);
      SetNativeRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonNativeHappiness;
  RecordOf(p).causes |= kCauseNativesTooLowHappy;
}

// Lowers the native rate until the yield fits the colonist clans, at most
// two points below the estimate.
void NativeCollectionStep(int p) {
  double clans = ColonistClans(p);
  // The yield exceeds the clans only when the natives' tax base is positive.
  double base = NativeTaxBase(p);
  if (!(base > 0)) return;
  double z = (clans * 5000 - 2500) / base;
  int t = FloorToRate(z + 2);
  SetNativeRate(p, t);
  if (NativeTaxYield(p, t) > clans) {
    t = OneLower(t);
    SetNativeRate(p, t);
    if (NativeTaxYield(p, t) > clans) {
      t = OneLower(t);
      SetNativeRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonNativeCollection;
  RecordOf(p).causes |= kCauseNativesCannotCollect;
}

// The estimate, one point below, then one point above it (two above the
// last rate tried), stopping at the first that lands exactly.
void ColonistHappinessStep(int p, int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(PlanetGetColonistHappiness(p)) - minimum);
  y = ColonistBase(p, y) * 1.25;
  if (y < 0) y = 0;
  int t = FloorToRate(y);
  SetColonistRate(p, t);
  if (!ColonistsMeet(p, minimum)) {
    t = OneLower(t);
    SetColonistRate(p, t);
    if (!ColonistsMeet(p, minimum)) {
      t = t + 2 > kHighestRate ? kHighestRate : t + 2;
      SetColonistRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonColonistHappiness;
  RecordOf(p).causes |= kCauseColonistTooLowHappy;
}

// A raise adds no cause code to the reason, which keeps the lowering steps'
// sum; it is told by its flag.
void NativeRaiseStep(int p, const AddonSettings& settings) {
  int rate =
      NativeRaisedRate(p, settings.nativesHappyMinimalLevel, settings.checkIfColonistCollectAll);
  if (rate == -1) return;
  SetNativeRate(p, rate);
  RecordOf(p).causes |= kCauseNativesRaised;
}

void ColonistRaiseStep(int p, int32_t minimum) {
  int rate = ColonistRaisedRate(p, minimum);
  if (rate == -1) return;
  SetColonistRate(p, rate);
  RecordOf(p).causes |= kCauseColonistRaised;
}

}  // namespace

void StartTaxAdjustments() {
  TaxAdjustment* records = Records();
  ClearRecords(records);
  for (int p = 1; p <= kTaxAdjustmentPlanets; ++p) {
    if (!PlanetIsValid(p)) continue;
    records[p].oldColonistTax = PlanetGetColonistTax(p);
    records[p].oldNativeTax = PlanetGetNativeTax(p);
  }
}

const TaxAdjustment& TaxAdjustmentOf(int p) { return RecordOf(p); }

TaxCauses TaxCausesOf(const TaxAdjustment& record) {
  auto has = [&record](int32_t flag) { return (record.causes & flag) != 0; };
  TaxCauses causes;
  causes.nativesTooLowHappy = has(kCauseNativesTooLowHappy);
  causes.nativesCannotCollect = has(kCauseNativesCannotCollect);
  causes.nativesRaised = has(kCauseNativesRaised);
  causes.colonistTooLowHappy = has(kCauseColonistTooLowHappy);
  causes.colonistRaised = has(kCauseColonistRaised);
  return causes;
}

int NativeHappinessChange(int p) { return NativeHappinessChangeAt(p, PlanetGetNativeTax(p)); }

int ColonistHappinessChange(int p) { return ColonistHappinessChangeAt(p, PlanetGetColonistTax(p)); }

int NativeHappinessChangeAt(int p, int rate) {
  double h = NativeBase(p, 0.0);
  h = h - rate * 0.85;
  if (PlanetGetNativeRace(p) == kAvianRace) h = h + 10;
  return TruncateToInt(h);
}

int ColonistHappinessChangeAt(int p, int rate) {
  double h = ColonistBase(p, 0.0);
  h = h - rate * 0.8;
  return TruncateToInt(h);
}

double NativeTaxYield(int p, int rate) {
  double step = static_cast<double>(static_cast<int64_t>(rate) - 1);
  return std::floor((step * NativeTaxBase(p) + 2500) / 5000);
}

void AdjustNativeTaxes() {
  ReportInfo("Checking Natives taxes.");
  bool anyCollection = false;
  for (int player = 1; player <= kPlayers; ++player) {
    const AddonSettings& settings = SettingsOf(player);
    if (settings.adjustNativesTax && settings.checkIfColonistCollectAll) anyCollection = true;
  }
  if (anyCollection) ReportInfo("Checking if colonist can gather all taxes.");
  for (int p = 1; p <= kTaxAdjustmentPlanets; ++p) {
    if (!PlanetIsValid(p)) continue;
    const AddonSettings& settings = SettingsOf(PlanetGetOwner(p));
    if (PlanetGetNatives(p) != 0 && PlanetGetOwner(p) != 0 && settings.adjustNativesTax) {
      if (PlanetGetNativeTax(p) != 0 && NativesBelow(p, settings.nativesHappyMinimalLevel))
        NativeHappinessStep(p, settings.nativesHappyMinimalLevel);
      if (settings.checkIfColonistCollectAll &&
          NativeTaxYield(p, PlanetGetNativeTax(p)) > ColonistClans(p))
        NativeCollectionStep(p);
      if (settings.raiseNativesTax) NativeRaiseStep(p, settings);
    }
    if (RecordOf(p).newNativeTax != -1)
      ReportInfo("Planet ID %3d natives new tax : %d %%", p, RecordOf(p).newNativeTax);
  }
}

void AdjustColonistTaxes() {
  ReportInfo("Checking Colonist taxes.");
  for (int p = 1; p <= kTaxAdjustmentPlanets; ++p) {
    if (!PlanetIsValid(p)) continue;
    const AddonSettings& settings = SettingsOf(PlanetGetOwner(p));
    if (PlanetGetOwner(p) != 0 && settings.adjustColonistTax) {
      if (PlanetGetColonistTax(p) != 0 && ColonistsBelow(p, settings.colonistHappyMinimalLevel))
        ColonistHappinessStep(p, settings.colonistHappyMinimalLevel);
      if (settings.raiseColonistTax && PlanetGetCargo(p, kColonistCargo) != 0)
        ColonistRaiseStep(p, settings.colonistHappyMinimalLevel);
    }
    if (RecordOf(p).newColonistTax != -1)
      ReportInfo("Planet ID %3d colonist new tax : %d %%", p, RecordOf(p).newColonistTax);
  }
}

}  // namespace quillmore
