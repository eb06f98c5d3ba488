#include "addon/taxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "addon/settings.h"
#include "addon/taxforecast.h"
#include "addon/taxraise.h"
#include "gamedata/planets.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/players.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {

constexpr int kHighestRate = 100;

// The passes walk the planets of the planet table.
static_assert(kTaxAdjustmentPlanets == kMaxPlanets);

constexpr TaxAdjustment kUnset{-1, 0, -1, 0, 0, 0};

// The adjustment records, index 1 to 500 (0 unused), built cleared.
struct TaxRecords {
  TaxRecords() { std::fill(std::begin(records), std::end(records), kUnset); }
  TaxAdjustment records[kTaxAdjustmentPlanets + 1];
};

using TaxStorage = RuntimeStorage<TaxRecords>;

TaxAdjustment* Records() { return TaxStorage::Ensure().records; }

TaxAdjustment& RecordOf(int p) {
  Require(p >= 1 && p <= kTaxAdjustmentPlanets);
  return Records()[p];
}

// Logs the rate a pass set for planet p.
void ReportNewTax(HeldInfoLines& lines, int p, std::string_view people, int32_t rate) {
  char line[kNewTaxLineSize];
  lines.Add(std::string_view(line, ComposeNewTaxLine(line, p, people, rate)));
}

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// floor(value) as a rate: the smaller of value and 100, never below 0.
int FloorToRate(double value) {
  if (!(value < kHighestRate)) return std::isnan(value) ? 0 : kHighestRate;
  double whole = std::floor(value);
  return whole < 0 ? 0 : static_cast<int>(whole);
}

// The forecast at the planet's current rate plus its happiness.
int64_t NativesAt(const NativeForecast& natives, int p) {
  return static_cast<int64_t>(NativeChangeAt(natives, PlanetGetNativeTax(p))) + natives.happiness;
}
int64_t ColonistsAt(const ColonistForecast& colonists, int p) {
  return static_cast<int64_t>(ColonistChangeAt(colonists, PlanetGetColonistTax(p))) +
         colonists.happiness;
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
void NativeHappinessStep(int p, const NativeForecast& natives, int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(natives.happiness) - minimum);
  y = NativeBaseFrom(natives, y);
  if (natives.avian) y = y + 10;
  y = y * 1.1764705882352942;
  if (y < 0) y = 0;
  int t = FloorToRate(y + 2);
  SetNativeRate(p, t);
  if (NativesAt(natives, p) != minimum) {
    t = OneLower(t);
    SetNativeRate(p, t);
    if (NativesAt(natives, p) != minimum) {
      t = OneLower(t);
      SetNativeRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonNativeHappiness;
  RecordOf(p).causes |= kCauseNativesTooLowHappy;
}

// Lowers the native rate until the yield fits the colonist clans, at most
// two points below the estimate.
void NativeCollectionStep(int p, const NativeForecast& natives) {
  const double clans = natives.colonistClans;
  // The yield exceeds the clans only when the natives' tax base is positive.
  const double base = natives.taxBase;
  if (!(base > 0)) return;
  double z = (clans * 5000 - 2500) / base;
  int t = FloorToRate(z + 2);
  SetNativeRate(p, t);
  if (NativeYieldAt(natives, t) > clans) {
    t = OneLower(t);
    SetNativeRate(p, t);
    if (NativeYieldAt(natives, t) > clans) {
      t = OneLower(t);
      SetNativeRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonNativeCollection;
  RecordOf(p).causes |= kCauseNativesCannotCollect;
}

// The estimate, one point below, then one point above it (two above the
// last rate tried), stopping at the first that lands exactly.
void ColonistHappinessStep(int p, const ColonistForecast& colonists, int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(colonists.happiness) - minimum);
  y = ColonistBaseFrom(colonists, y) * 1.25;
  if (y < 0) y = 0;
  int t = FloorToRate(y);
  SetColonistRate(p, t);
  if (ColonistsAt(colonists, p) != minimum) {
    t = OneLower(t);
    SetColonistRate(p, t);
    if (ColonistsAt(colonists, p) != minimum) {
      t = t + 2 > kHighestRate ? kHighestRate : t + 2;
      SetColonistRate(p, t);
    }
  }
  RecordOf(p).reason += kReasonColonistHappiness;
  RecordOf(p).causes |= kCauseColonistTooLowHappy;
}

// A raise adds no cause code to the reason, which keeps the lowering steps'
// sum; it is told by its flag.
void NativeRaiseStep(int p, const NativeForecast& natives, const AddonSettings& settings) {
  int rate = NativeRaisedRate(natives, PlanetGetNativeTax(p), settings.nativesHappyMinimalLevel,
                              settings.checkIfColonistCollectAll);
  if (rate == -1) return;
  SetNativeRate(p, rate);
  RecordOf(p).causes |= kCauseNativesRaised;
}

void ColonistRaiseStep(int p, const ColonistForecast& colonists, int32_t minimum) {
  int rate = ColonistRaisedRate(colonists, PlanetGetColonistTax(p), minimum);
  if (rate == -1) return;
  SetColonistRate(p, rate);
  RecordOf(p).causes |= kCauseColonistRaised;
}

}  // namespace

void StartTaxAdjustments() {
  TaxAdjustment* records = Records();
  for (int p = 0; p <= kTaxAdjustmentPlanets; ++p) records[p] = kUnset;
  for (int p : ValidPlanets()) {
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

int NativeHappinessChangeAt(int p, int rate) { return NativeChangeAt(ForecastNatives(p), rate); }

int ColonistHappinessChangeAt(int p, int rate) {
  return ColonistChangeAt(ForecastColonists(p, CrystalsPreferDesertsFor(PlanetGetOwner(p))), rate);
}

double NativeTaxYield(int p, int rate) { return NativeYieldAt(ForecastNatives(p), rate); }

void AdjustNativeTaxes() {
  ReportInfoText("Checking Natives taxes.");
  bool anyCollection = false;
  for (int player = 1; player <= kPlayers; ++player) {
    const AddonSettings& settings = SettingsOf(player);
    if (settings.adjustNativesTax && settings.checkIfColonistCollectAll) anyCollection = true;
  }
  if (anyCollection) ReportInfoText("Checking if colonist can gather all taxes.");
  HeldInfoLines lines;
  for (int p : ValidPlanets()) {
    const int owner = PlanetGetOwner(p);
    const AddonSettings& settings = SettingsOf(owner);
    if (PlanetGetNatives(p) != 0 && owner != 0 && settings.adjustNativesTax) {
      const NativeForecast natives = ForecastNatives(p);
      const int32_t minimum = settings.nativesHappyMinimalLevel;
      if (PlanetGetNativeTax(p) != 0 && NativesAt(natives, p) < minimum)
        NativeHappinessStep(p, natives, minimum);
      if (settings.checkIfColonistCollectAll &&
          NativeYieldAt(natives, PlanetGetNativeTax(p)) > natives.colonistClans)
        NativeCollectionStep(p, natives);
      if (settings.raiseNativesTax) NativeRaiseStep(p, natives, settings);
    }
    const int32_t rate = RecordOf(p).newNativeTax;
    if (rate != -1) ReportNewTax(lines, p, "natives", rate);
  }
}

void AdjustColonistTaxes() {
  ReportInfoText("Checking Colonist taxes.");
  // Asked planet by planet: the owners' climates are looked up once a pass.
  const OwnerClimates climates;
  HeldInfoLines lines;
  for (int p : ValidPlanets()) {
    const int owner = PlanetGetOwner(p);
    const AddonSettings& settings = SettingsOf(owner);
    if (owner != 0 && settings.adjustColonistTax) {
      const ColonistForecast colonists = ForecastColonists(p, climates.Crystals(owner));
      const int32_t minimum = settings.colonistHappyMinimalLevel;
      if (PlanetGetColonistTax(p) != 0 && ColonistsAt(colonists, p) < minimum)
        ColonistHappinessStep(p, colonists, minimum);
      if (settings.raiseColonistTax && PlanetGetCargo(p, CargoColonists) != 0)
        ColonistRaiseStep(p, colonists, minimum);
    }
    const int32_t rate = RecordOf(p).newColonistTax;
    if (rate != -1) ReportNewTax(lines, p, "colonist", rate);
  }
}

std::size_t ComposeNewTaxLine(char* line, int planet, std::string_view people, int32_t rate) {
  Require(people.size() <= 8);
  char* end = PutText(line, "Planet ID ");
  end = PutDecimal(end, planet, 3);
  *end++ = ' ';
  end = PutText(end, people);
  end = PutText(end, " new tax : ");
  end = PutDecimal(end, rate, 0);
  end = PutText(end, " %");
  return static_cast<std::size_t>(end - line);
}

}  // namespace quillmore
