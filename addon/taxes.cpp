#include "addon/taxes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "addon/settings.h"
#include "addon/taxbounds.h"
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

constexpr TaxAdjustment kUnset{.newColonistTax = -1,
                               .newNativeTax = -1,
                               .reason = 0,
                               .causes = 0,
                               .oldColonistTax = 0,
                               .oldNativeTax = 0};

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

// The people the passes name in their lines.
constexpr std::string_view kNatives = "natives";
constexpr std::string_view kColonists = "colonist";
static_assert(IsPlainMessageText(kNatives) && IsPlainMessageText(kColonists));

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// ComposeNewTaxLine's work, inline where a pass composes its lines, whose
// people are constants.
inline char* PutNewTaxLine(char* line, int planet, std::string_view people, int32_t rate) {
  char* end = PutText(line, "Planet ID ");
  end = PutShortDecimal(end, planet, 3);
  *end++ = ' ';
  end = PutText(end, people);
  end = PutText(end, " new tax : ");
  end = PutShortDecimal(end, rate, 0);
  return PutText(end, " %");
}

// Logs the rate a pass set for planet p; people is kNatives or kColonists.
// The line is plain: digits, the people's name and ComposeNewTaxLine's fixed
// pieces, none with a zero or a carriage return, well within a message. It
// is composed where the held lines keep it when they have room.
inline void ReportNewTax(HeldInfoLines& lines, int p, std::string_view people, int32_t rate) {
  if (char* room = lines.Room(kNewTaxLineSize)) {
    lines.Hold(static_cast<std::size_t>(PutNewTaxLine(room, p, people, rate) - room));
    return;
  }
  char line[kNewTaxLineSize];
  lines.AddPlain(std::string_view(line, ComposeNewTaxLine(line, p, people, rate)));
}

// floor(value) as a rate: the smaller of value and 100, never below 0.
// Below 100 and above 0 the floor is the truncation; anything else below
// 100 (a negative value, either zero, minus infinity) gives 0.
int FloorToRate(double value) {
  if (!(value < kHighestRate)) return std::isnan(value) ? 0 : kHighestRate;
  return value > 0 ? static_cast<int>(value) : 0;
}

// The forecast at a rate plus the happiness.
int64_t NativesAt(const NativeForecast& natives, int rate) {
  return static_cast<int64_t>(NativeChangeAt(natives, rate)) + natives.happiness;
}
int64_t ColonistsAt(const ColonistForecast& colonists, int rate) {
  return static_cast<int64_t>(ColonistChangeAt(colonists, rate)) + colonists.happiness;
}

int OneLower(int rate) { return rate > 0 ? rate - 1 : 0; }

// The steps below give the rate they set; a pass keeps it as the planet's
// rate while it works on the planet and stores the last one it set.

// The estimate lies two points above the rate whose forecast meets the
// minimum; step down at most twice, stopping where it lands exactly.
int NativeHappinessStep(TaxAdjustment& record, const NativeForecast& natives, int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(natives.happiness) - minimum);
  y = NativeBaseFrom(natives, y);
  if (natives.avian) y = y + 10;
  y = y * 1.1764705882352942;
  if (y < 0) y = 0;
  int t = FloorToRate(y + 2);
  if (NativesAt(natives, t) != minimum) {
    t = OneLower(t);
    if (NativesAt(natives, t) != minimum) t = OneLower(t);
  }
  record.reason += kReasonNativeHappiness;
  record.causes |= kCauseNativesTooLowHappy;
  return t;
}

// Lowers the native rate until the yield fits the colonist clans, at most
// two points below the estimate; -1 (nothing set) when the natives' tax
// base is not positive, since the yield then never exceeds the clans.
int NativeCollectionStep(TaxAdjustment& record, const NativeForecast& natives) {
  const double clans = natives.colonistClans;
  const double base = natives.taxBase;
  if (!(base > 0)) return -1;
  double z = (clans * 5000 - 2500) / base;
  int t = FloorToRate(z + 2);
  if (NativeYieldAbove(natives, t, clans)) {
    t = OneLower(t);
    if (NativeYieldAbove(natives, t, clans)) t = OneLower(t);
  }
  record.reason += kReasonNativeCollection;
  record.causes |= kCauseNativesCannotCollect;
  return t;
}

// The estimate, one point below, then one point above it (two above the
// last rate tried), stopping at the first that lands exactly.
int ColonistHappinessStep(TaxAdjustment& record, const ColonistForecast& colonists,
                          int32_t minimum) {
  double y = static_cast<double>(static_cast<int64_t>(colonists.happiness) - minimum);
  y = ColonistBaseFrom(colonists, y) * 1.25;
  if (y < 0) y = 0;
  int t = FloorToRate(y);
  if (ColonistsAt(colonists, t) != minimum) {
    t = OneLower(t);
    if (ColonistsAt(colonists, t) != minimum) t = t + 2 > kHighestRate ? kHighestRate : t + 2;
  }
  record.reason += kReasonColonistHappiness;
  record.causes |= kCauseColonistTooLowHappy;
  return t;
}

// The passes' work on one planet: the rate each step leaves, from the
// planet's own; -1 when no step set one. A raise adds no cause code to the
// reason, which keeps the lowering steps' sum; it is told by its flag.
int NativeRateOf(TaxAdjustment& record, int current, const NativeForecast& natives,
                 const AddonSettings& settings) {
  const int32_t minimum = settings.nativesHappyMinimalLevel;
  int rate = current;
  int set = -1;
  if (rate != 0 && NativesAt(natives, rate) < minimum)
    rate = set = NativeHappinessStep(record, natives, minimum);
  if (settings.checkIfColonistCollectAll &&
      NativeYieldAbove(natives, rate, natives.colonistClans)) {
    const int collected = NativeCollectionStep(record, natives);
    if (collected != -1) rate = set = collected;
  }
  if (settings.raiseNativesTax) {
    const int raised = NativeRaisedRate(natives, rate, minimum, settings.checkIfColonistCollectAll);
    if (raised != -1) {
      set = raised;
      record.causes |= kCauseNativesRaised;
    }
  }
  return set;
}

// NativeRateOf for a planet that is not raised and whose happiness step
// cannot run (its rate is 0, or its forecast surely keeps the minimum):
// only the collection step may set its rate, and it asks for yields alone.
int NativeCollectedRateOf(TaxAdjustment& record, int current, const NativeForecast& yields,
                          bool checkCollection) {
  if (checkCollection && NativeYieldAbove(yields, current, yields.colonistClans))
    return NativeCollectionStep(record, yields);
  return -1;
}

int ColonistRateOf(TaxAdjustment& record, int current, const ColonistForecast& colonists,
                   int32_t minimum, bool raise) {
  int rate = current;
  int set = -1;
  if (rate != 0 && ColonistsAt(colonists, rate) < minimum)
    rate = set = ColonistHappinessStep(record, colonists, minimum);
  if (raise) {
    const int raised = ColonistRaisedRate(colonists, rate, minimum);
    if (raised != -1) {
      set = raised;
      record.causes |= kCauseColonistRaised;
    }
  }
  return set;
}

}  // namespace

void StartTaxAdjustments() {
  TaxAdjustment* records = Records();
  std::fill(records, records + kTaxAdjustmentPlanets + 1, kUnset);
  const PlanetRecord* const planets = PlanetRecords();
  for (int p : ValidPlanets()) {
    records[p].oldColonistTax = planets[p - 1].colonistTax;
    records[p].oldNativeTax = planets[p - 1].nativeTax;
  }
}

const TaxAdjustment& TaxAdjustmentOf(int p) { return RecordOf(p); }

const TaxAdjustment* TaxAdjustments() { return Records(); }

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
  // The settings and the records are looked up once a pass.
  const OwnerSettings owners;
  TaxAdjustment* const records = Records();
  const PlanetRecord* const planets = PlanetRecords();
  HeldInfoLines lines;
  for (int p : ValidPlanets()) {
    // Each planet's record is read once, for its tests and its forecast.
    const PlanetRecord& planet = planets[p - 1];
    const int owner = static_cast<int>(planet.owner);
    TaxAdjustment& record = records[p];
    const AddonSettings& settings = owners.Of(owner);
    if (planet.natives != 0 && owner != 0 && settings.adjustNativesTax) {
      // A planet that is not raised and whose forecast surely keeps the
      // minimum needs only its yields.
      const int current = planet.nativeTax;
      const bool forecast =
          settings.raiseNativesTax ||
          (current != 0 && !NativesSurelyKeep(planet, current, settings.nativesHappyMinimalLevel));
      const int rate = forecast
                           ? NativeRateOf(record, current, ForecastNatives(planet), settings)
                           : NativeCollectedRateOf(record, current, ForecastNativeYields(planet),
                                                   settings.checkIfColonistCollectAll);
      if (rate != -1) {
        PlanetSetNativeTax(p, static_cast<uint16_t>(rate));
        record.newNativeTax = rate;
      }
    }
    if (record.newNativeTax != -1) ReportNewTax(lines, p, kNatives, record.newNativeTax);
  }
}

void AdjustColonistTaxes() {
  ReportInfoText("Checking Colonist taxes.");
  // Asked planet by planet: the owners' climates, settings and the records
  // are looked up once a pass.
  const OwnerClimates climates;
  const OwnerSettings owners;
  TaxAdjustment* const records = Records();
  const PlanetRecord* const planets = PlanetRecords();
  HeldInfoLines lines;
  for (int p : ValidPlanets()) {
    const PlanetRecord& planet = planets[p - 1];
    const int owner = static_cast<int>(planet.owner);
    TaxAdjustment& record = records[p];
    const AddonSettings& settings = owners.Of(owner);
    // A planet that is not to be raised keeps its rate at 0, or when its
    // forecast surely keeps the minimum: it is left without a forecast.
    const bool raise = settings.raiseColonistTax && planet.cargo[CargoColonists] != 0;
    const int current = planet.colonistTax;
    const int32_t minimum = settings.colonistHappyMinimalLevel;
    const bool crystals = climates.Crystals(owner);
    if (owner != 0 && settings.adjustColonistTax &&
        (raise || (current != 0 && !ColonistsSurelyKeep(planet, crystals, current, minimum)))) {
      const int rate =
          ColonistRateOf(record, current, ForecastColonists(planet, crystals), minimum, raise);
      if (rate != -1) {
        PlanetSetColonistTax(p, static_cast<uint16_t>(rate));
        record.newColonistTax = rate;
      }
    }
    if (record.newColonistTax != -1) ReportNewTax(lines, p, kColonists, record.newColonistTax);
  }
}

std::size_t ComposeNewTaxLine(char* line, int planet, std::string_view people, int32_t rate) {
  Require(people.size() <= 8);
  return static_cast<std::size_t>(PutNewTaxLine(line, planet, people, rate) - line);
}

}  // namespace quillmore
