// The forecasts read once per planet and the passes built on them, against a
// plain version that works every formula out from the planet's file values
// at each use and looks every host option up each time it needs one.
#include "addon/taxforecast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "addon/settings.h"
#include "addon/taxbounds.h"
#include "addon/taxes.h"
#include "addon/taxraise.h"
#include "config/hostconfig.h"
#include "gamedata/planets.h"
#include "runtime/playeroptions.h"
#include "tests/addon/tax_game.h"

namespace quillmore {
namespace {

using testing::PlanetSetup;
using testing::RunColonists;
using testing::RunNatives;
using testing::TaxGame;

// The plain version: one planet as the file gives it, its two rates as the
// passes leave them, and its record.
struct PlainPlanet {
  // The values as the file gives them. The passes read them but never write here, so the
  // happiness, clans and buildings stay the same while the rates below move.
  PlanetSetup setup;
  // The current rate, changed by each step. It starts as a copy of the file's rate and is wider
  // than 16 bits so that it can be compared and stepped as a plain int.
  int colonistTax;
  int nativeTax;
  TaxAdjustment record;
};

// Converts toward zero and saturates. Casting a double outside the range of int is undefined in
// C++, so the ends and NaN are handled before the cast. -10.5 becomes -10 and -0.5 becomes 0.
int Truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

int FloorOfAtMost100(double value) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, also ends
  // at 100. An estimate of 7.29 gives 7, 118.75 gives 100 and -3 gives 0.
  if (!(value < 100)) return 100;
  double whole = std::floor(value);
  return whole < 0 ? 0 : static_cast<int>(whole);
}

// Heads are clans times 100. The cast must come before the multiplication, since 4294967295 * 100
// does not fit in 32 bits.
int64_t Natives(const PlainPlanet& p) { return static_cast<int64_t>(p.setup.nativeClans) * 100; }
int64_t Colonists(const PlainPlanet& p) {
  return static_cast<int64_t>(p.setup.colonistClans) * 100;
}
double Buildings(const PlainPlanet& p) {
  // Widened before adding: two 16-bit counts of 65535 sum to 131070.
  return static_cast<double>(static_cast<int32_t>(p.setup.mines) + p.setup.factories);
}
int Temperature(const PlainPlanet& p) {
  // Goes through the 16-bit code and back to reproduce the wrap. 50 degrees survives the round
  // trip, while -1 becomes code 101 and comes back as 65535.
  const auto code = static_cast<uint16_t>(100 - p.setup.temperature);
  return static_cast<uint16_t>(100 - code);
}
int Owner(const PlainPlanet& p) { return static_cast<uint16_t>(p.setup.owner); }
int Government(const PlainPlanet& p) { return static_cast<int>(p.setup.government); }

// The part of the native forecast that depends on neither the rate nor the race. The start value
// goes in first and the terms follow in a fixed order, because floating-point addition is not
// associative and the results are later compared bit by bit. The forecast passes 0, and the
// estimate in the pass passes happiness minus minimum.
double NativeSum(const PlainPlanet& p, double start) {
  double h = start + 5.0;
  h = Government(p) * 0.5 + h;
  h = h - std::sqrt(static_cast<double>(Natives(p)) / 1000000.0);
  h = h - Buildings(p) / 200;
  return h;
}

int PlainNativeChange(const PlainPlanet& p, int rate) {
  double h = NativeSum(p, 0.0);
  h = h - rate * 0.85;
  // The bonus of 10 stays outside NativeSum, so the estimate in PlainNativesPass has to add it
  // again on its own.
  if (p.setup.nativeRace == 4) h = h + 10;
  return Truncated(h);
}

double PlainYield(const PlainPlanet& p, int rate) {
  double base = static_cast<double>(Government(p)) * static_cast<double>(Natives(p)) / 100;
  // Only the percentage above 1 counts, and 2500 is half of the divisor 5000. With a base of
  // 250,000, rate 3 gives (500,000 + 2500) / 5000 = 100.5, so 100. The rate is widened before the
  // subtraction.
  return std::floor((static_cast<double>(static_cast<int64_t>(rate) - 1) * base + 2500) / 5000);
}

double ColonistSum(const PlainPlanet& p, double start) {
  // Looked up at every use.
  bool crystals =
      PlayerRaceOf(Owner(p)) == 7 && HostOptionValue(FindHostOption("CrystalsPreferDeserts")) != 0;
  // The temperature is measured against the ideal and the distance divided by the divisor. At 100
  // degrees the crystal climate costs nothing and the ordinary one 50 / 33 = 1.52. With 10,000
  // clans and no buildings the sum is then 9 or 7.48.
  int ideal = crystals ? 100 : 50;
  int divisor = crystals ? 66 : 33;
  double h = start + 10.0;
  h = h - std::sqrt(static_cast<double>(Colonists(p)) / 1000000.0);
  h = h - std::abs(Temperature(p) - ideal) / static_cast<double>(divisor);
  h = h - Buildings(p) / 300;
  return h;
}

int PlainColonistChange(const PlainPlanet& p, int rate) {
  double h = ColonistSum(p, 0.0);
  h = h - rate * 0.8;
  return Truncated(h);
}

double Clans(const PlainPlanet& p) { return static_cast<double>(Colonists(p) / 100); }

// Finds the native rate to raise to, or -1 for none, by trying every rate up to 100. The highest
// allowed rate must yield strictly more than the current one, and the lowest rate with that same
// yield is returned, so the natives are not taxed harder for nothing. With a base of 500, rates 6
// to 15 all yield 1: if 12 is the highest allowed, the answer from rate 1 is 6, and from rate 7 it
// is -1.
int PlainNativeRaise(const PlainPlanet& p, int32_t minimum, bool check) {
  const int current = p.nativeTax;
  auto keeps = [&](int rate) {
    // Added in 64 bits, since a forecast that saturated at INT_MIN plus a negative happiness would
    // overflow an int.
    return static_cast<int64_t>(PlainNativeChange(p, rate)) + p.setup.nativeHappiness >= minimum;
  };
  auto candidate = [&](int rate) {
    return keeps(rate) && (!check || PlainYield(p, rate) <= Clans(p));
  };
  // A planet already below its minimum is never raised, whatever its yield.
  if (!keeps(current)) return -1;
  int highest = -1;
  // Scans to the end instead of stopping at the first rate that fails, so the result does not rest
  // on the forecasts falling steadily.
  for (int rate = current + 1; rate <= 100; ++rate)
    if (candidate(rate)) highest = rate;
  if (highest == -1 || !(PlainYield(p, highest) > PlainYield(p, current))) return -1;
  for (int rate = current + 1; rate <= highest; ++rate)
    if (candidate(rate) && PlainYield(p, rate) == PlainYield(p, highest)) return rate;
  return -1;
}

// The colonist raise looks at happiness alone and takes the highest rate that keeps the minimum.
// With 10,000 clans at the ideal temperature, no buildings, happiness 100 and minimum 70, rate 50
// forecasts -31 and fails, while 49 forecasts -30 and is returned.
int PlainColonistRaise(const PlainPlanet& p, int32_t minimum) {
  auto keeps = [&](int rate) {
    return static_cast<int64_t>(PlainColonistChange(p, rate)) + p.setup.colonistHappiness >=
           minimum;
  };
  if (!keeps(p.colonistTax)) return -1;
  for (int rate = 100; rate > p.colonistTax; --rate)
    if (keeps(rate)) return rate;
  return -1;
}

std::string NewTaxLine(const char* population, int planet, int rate) {
  char line[64];
  std::snprintf(line, sizeof line, "Planet ID %3d %s new tax : %d %%\n", planet, population, rate);
  return line;
}

// Sets a rate, and a raise with its flag when there is one.
void SetNative(PlainPlanet& p, int rate) { p.nativeTax = p.record.newNativeTax = rate; }
void SetColonist(PlainPlanet& p, int rate) { p.colonistTax = p.record.newColonistTax = rate; }
// A raise sets its flag but adds nothing to the reason, so a planet that was only raised has a new
// rate with a reason of 0.
void Raise(PlainPlanet& p, int rate, void (*set)(PlainPlanet&, int), int32_t flag) {
  if (rate == -1) return;
  set(p, rate);
  p.record.causes |= flag;
}

// The native pass worked out step by step for each planet: lower for happiness, lower for
// collection, then possibly raise. Each step starts from the rate the one before it left, so their
// order affects the result.
std::string PlainNativesPass(std::vector<PlainPlanet>& planets) {
  std::string log = "Checking Natives taxes.\n";
  bool any = false;
  // One player with both switches on is enough for the heading, even if that player owns no
  // planet.
  for (int player = 1; player <= kPlayers; ++player)
    any = any ||
          (SettingsOf(player).adjustNativesTax && SettingsOf(player).checkIfColonistCollectAll);
  if (any) log += "Checking if colonist can gather all taxes.\n";
  for (PlainPlanet& p : planets) {
    const AddonSettings& s = SettingsOf(Owner(p));
    const int32_t m = s.nativesHappyMinimalLevel;
    // Captures the planet by reference, so each call forecasts at the rate SetNative stored last.
    auto at = [&] {
      return static_cast<int64_t>(PlainNativeChange(p, p.nativeTax)) + p.setup.nativeHappiness;
    };
    if (Natives(p) != 0 && Owner(p) != 0 && s.adjustNativesTax) {
      if (p.nativeTax != 0 && at() < m) {
        // Subtracted in 64 bits, because the minimum can be any 32-bit value. The result is
        // negative when happiness is already below the minimum.
        double y = static_cast<double>(static_cast<int64_t>(p.setup.nativeHappiness) - m);
        y = NativeSum(p, y);
        if (p.setup.nativeRace == 4) y = y + 10;
        // The factor is 1 / 0.85: it turns the happiness left over into the number of per cent
        // that uses it up.
        y = y * 1.1764705882352942;
        if (y < 0) y = 0;
        // Starts up to two per cent above the solved rate and comes down at most twice. The loop
        // stops only when the forecast equals the minimum, so a minimum that cannot be reached
        // runs both steps: an estimate of 0 goes 2, 1, 0.
        SetNative(p, FloorOfAtMost100(y + 2));
        for (int step = 0; step < 2 && at() != m; ++step)
          SetNative(p, std::max(p.nativeTax - 1, 0));
        p.record.reason += 3;
        p.record.causes |= kCauseNativesTooLowHappy;
      }
      // Uses the rate as the happiness step left it. It also runs when that step did nothing, but
      // not with a yield of 0 or less, which can never exceed the clans.
      if (s.checkIfColonistCollectAll && PlainYield(p, p.nativeTax) > Clans(p)) {
        double base = static_cast<double>(Government(p)) * static_cast<double>(Natives(p)) / 100;
        // Solves the yield formula for the rate that brings in just the clans, then adds 2: one
        // for the rate - 1 in the formula and one as headroom. With 100 clans and a base of
        // 250,000 this is 1.99 + 2, so 3. The base cannot be 0 here, since the yield would then be
        // 0.
        SetNative(p, FloorOfAtMost100((Clans(p) * 5000 - 2500) / base + 2));
        for (int step = 0; step < 2 && PlainYield(p, p.nativeTax) > Clans(p); ++step)
          SetNative(p, std::max(p.nativeTax - 1, 0));
        p.record.reason += 1;
        p.record.causes |= kCauseNativesCannotCollect;
      }
      // Comes after both lowering steps and applies the collection limit only if the owner has
      // that check on.
      if (s.raiseNativesTax)
        Raise(p, PlainNativeRaise(p, m, s.checkIfColonistCollectAll), SetNative,
              kCauseNativesRaised);
    }
    // Logged once after all steps, so the line shows the last rate set. A planet that no step
    // touched still holds -1 and gets no line.
    if (p.record.newNativeTax != -1)
      log += NewTaxLine("natives", p.setup.number, p.record.newNativeTax);
  }
  return log;
}

std::string PlainColonistPass(std::vector<PlainPlanet>& planets) {
  std::string log = "Checking Colonist taxes.\n";
  for (PlainPlanet& p : planets) {
    const AddonSettings& s = SettingsOf(Owner(p));
    const int32_t m = s.colonistHappyMinimalLevel;
    auto at = [&] {
      return static_cast<int64_t>(PlainColonistChange(p, p.colonistTax)) +
             p.setup.colonistHappiness;
    };
    if (Owner(p) != 0 && s.adjustColonistTax) {
      if (p.colonistTax != 0 && at() < m) {
        double y = static_cast<double>(static_cast<int64_t>(p.setup.colonistHappiness) - m);
        // The factor is 1 / 0.8, the inverse of the colonist cost per cent. Unlike the native
        // step, nothing is added before rounding down.
        y = ColonistSum(p, y) * 1.25;
        if (y < 0) y = 0;
        SetColonist(p, FloorOfAtMost100(y));
        // The first write lets the forecast below see the estimate, because at() reads the stored
        // rate. The last write is one above the estimate and is not tested again. It is capped at
        // 100, and from an estimate of 0 it gives 2.
        if (at() != m) {
          SetColonist(p, std::max(p.colonistTax - 1, 0));
          if (at() != m) SetColonist(p, std::min(p.colonistTax + 2, 100));
        }
        p.record.reason += 2;
        p.record.causes |= kCauseColonistTooLowHappy;
      }
      // Only the raise asks for colonists. The lowering step above also runs on an owned planet
      // that has none.
      if (s.raiseColonistTax && Colonists(p) != 0)
        Raise(p, PlainColonistRaise(p, m), SetColonist, kCauseColonistRaised);
    }
    if (p.record.newColonistTax != -1)
      log += NewTaxLine("colonist", p.setup.number, p.record.newColonistTax);
  }
  return log;
}

// A fixed pseudo-random sequence, so every run tests the same table.
class Numbers {
 public:
  explicit Numbers(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    // Unsigned arithmetic wraps modulo 2 to the 32nd by definition, so the sequence is the same on
    // every platform.
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before anyone takes a remainder.
    return state_ >> 8;
  }
  // Gives 0 to n - 1. The argument must be positive, since it is used as a divisor.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  // One of the values given, or any number below the limit.
  template <class T>
  T Pick(std::initializer_list<T> values, uint32_t limit) {
    // One slot more than there are listed values, so each listed value is as likely as the free
    // draw. The free draw takes a second number from the sequence, which means that changing a
    // list also shifts everything drawn after it.
    int k = Below(static_cast<int>(values.size()) + 1);
    if (k == static_cast<int>(values.size())) return static_cast<T>(Next() % limit);
    return values.begin()[k];
  }

 private:
  uint32_t state_;
};

// Builds up to 500 planets that mix ordinary values with the extremes of each field. The order of
// the draws is part of the table: adding, removing or moving one changes all later planets for the
// same seed.
std::vector<PlanetSetup> PlanetTable(uint32_t seed) {
  Numbers n(seed);
  std::vector<PlanetSetup> planets;
  for (int number = 1; number <= 500; ++number) {
    if (n.Below(10) == 0) continue;  // no such planet
    PlanetSetup p;
    p.number = number;
    // The free draw covers 0 to 11, so owner 12 appears only as a listed value. Owner 0 gives
    // planets that both passes must skip.
    p.owner = n.Pick<int>({0, 1, 2, 7, 11, 12}, 12);
    p.colonistClans = n.Pick<uint32_t>({0, 1, 100, 1000, 10000, 4294967295u}, 200000);
    // 101 and 65535 are above the highest rate a pass sets, so the clamps to 100 get exercised.
    p.colonistTax = n.Pick<uint16_t>({0, 1, 10, 50, 100, 101, 65535}, 101);
    p.colonistHappiness = n.Pick<int16_t>({-32768, -100, 0, 30, 70, 100, 32767}, 150);
    p.nativeTax = n.Pick<uint16_t>({0, 1, 10, 50, 100, 101, 65535}, 101);
    p.nativeHappiness = n.Pick<int16_t>({-32768, -100, 0, 30, 70, 100, 32767}, 150);
    p.government = n.Pick<uint32_t>({0, 1, 5, 9, 65535}, 10);
    p.nativeClans = n.Pick<uint32_t>({0, 100, 10000, 50000, 4294967295u}, 100000);
    p.nativeRace = n.Pick<uint32_t>({0, 4, 7, 65535}, 10);
    p.temperature = n.Pick<int>({-1, 0, 50, 100}, 101);
    p.mines = n.Pick<uint16_t>({0, 100, 65535}, 500);
    p.factories = n.Pick<uint16_t>({0, 100, 65535}, 500);
    planets.push_back(p);
  }
  return planets;
}

// Every player's switches and minimums, drawn from the same sequence.
void UseMixedSettings(uint32_t seed) {
  Numbers n(seed);
  // The general values go in first and the loop below then sets every player's own, so the passes
  // meet owners with different switches and minimums in one run.
  SetBooleanSetting(kAdjustNativesTax, true);
  SetBooleanSetting(kAdjustColonistTax, true);
  SetBooleanSetting(kCheckIfColonistCollectAll, true);
  SetBooleanSetting(kRaiseNativesTax, true);
  SetBooleanSetting(kRaiseColonistTax, true);
  SetNumberSetting(kNativesHappyMinimalLevel, 40);
  SetNumberSetting(kColonistHappyMinimalLevel, 60);
  for (int player = 1; player <= kPlayers; ++player) {
    for (int position : {kAdjustNativesTax, kAdjustColonistTax, kCheckIfColonistCollectAll,
                         kRaiseNativesTax, kRaiseColonistTax})
      SetPlayerBooleanSetting(position, player, n.Below(4) != 0);
    SetPlayerNumberSetting(kNativesHappyMinimalLevel, player, n.Pick<int>({-10, 0, 30, 100}, 120));
    SetPlayerNumberSetting(kColonistHappyMinimalLevel, player, n.Pick<int>({-10, 0, 70, 100}, 120));
  }
}

std::vector<PlainPlanet> PlainTable(const std::vector<PlanetSetup>& setups) {
  std::vector<PlainPlanet> planets;
  for (const PlanetSetup& setup : setups) {
    // The current rates and the recorded old rates both begin at the file's values, and -1 marks a
    // rate that no pass has set. This is the state StartTaxAdjustments is expected to leave for
    // valid planets.
    planets.push_back({setup, setup.colonistTax, setup.nativeTax,
                       TaxAdjustment{.newColonistTax = -1,
                                     .newNativeTax = -1,
                                     .reason = 0,
                                     .causes = 0,
                                     .oldColonistTax = setup.colonistTax,
                                     .oldNativeTax = setup.nativeTax}});
  }
  return planets;
}

// Compares the planets and their records with the plain version after both passes have run on each
// side. The rates are checked on the planet as well as in the record, since a pass has to write
// both.
void ExpectSameOutcome(const std::vector<PlainPlanet>& plain) {
  for (const PlainPlanet& p : plain) {
    SCOPED_TRACE(p.setup.number);
    const TaxAdjustment& record = TaxAdjustmentOf(p.setup.number);
    EXPECT_EQ(PlanetGetColonistTax(p.setup.number), p.colonistTax);
    EXPECT_EQ(PlanetGetNativeTax(p.setup.number), p.nativeTax);
    EXPECT_EQ(record.newColonistTax, p.record.newColonistTax);
    EXPECT_EQ(record.oldColonistTax, p.record.oldColonistTax);
    EXPECT_EQ(record.newNativeTax, p.record.newNativeTax);
    EXPECT_EQ(record.oldNativeTax, p.record.oldNativeTax);
    EXPECT_EQ(record.reason, p.record.reason);
    EXPECT_EQ(record.causes, p.record.causes);
  }
}

// Host configurations the climates depend on.
const char* const kClimates[] = {
    "",  // the defaults: player 7 is of race 7 and CrystalsPreferDeserts is on
    "CrystalsPreferDeserts = No\n",
    "PlayerRace = 7, 7, 3, 7, 5, 6, 1, 8, 9, 10, 7\n",
    "PlayerRace = 7, 7, 3, 7, 5, 6, 1, 8, 9, 10, 7\nCrystalsPreferDeserts = No\n",
};

TEST(ForecastReadOnceTest, ForecastsAtEveryRateAreThePlainFormulas) {
  const std::vector<PlanetSetup> setups = PlanetTable(11);
  // The third and fourth configurations give race 7 to players 1, 2, 4 and 11 and take it from
  // player 7, so code that tests the owner's number instead of the race fails.
  for (const char* climate : kClimates) {
    SCOPED_TRACE(climate);
    TaxGame game(setups, {1}, climate);
    // Built after the game, because it takes its answers from the configuration that the game has
    // loaded.
    const OwnerClimates climates;
    for (const PlainPlanet& p : PlainTable(setups)) {
      const int q = p.setup.number;
      SCOPED_TRACE(q);
      // Taken once and used for all the rates below, which is the point of the test: no rate may
      // need a fresh look at the planet.
      const NativeForecast natives = ForecastNatives(q);
      const ColonistForecast colonists = ForecastColonists(q, climates.Crystals(PlanetGetOwner(q)));
      EXPECT_EQ(climates.Crystals(PlanetGetOwner(q)), CrystalsPreferDesertsFor(PlanetGetOwner(q)));
      // Includes rates no pass would set. -1 makes the yield negative, and 101 and 65535 can come
      // from the file.
      for (int rate : {-1, 0, 1, 7, 33, 50, 99, 100, 101, 65535}) {
        EXPECT_EQ(NativeChangeAt(natives, rate), PlainNativeChange(p, rate)) << rate;
        EXPECT_EQ(NativeHappinessChangeAt(q, rate), PlainNativeChange(p, rate)) << rate;
        EXPECT_EQ(ColonistChangeAt(colonists, rate), PlainColonistChange(p, rate)) << rate;
        EXPECT_EQ(ColonistHappinessChangeAt(q, rate), PlainColonistChange(p, rate)) << rate;
        // Compared as bits: the same double arithmetic, not just a close one.
        const double yield = NativeYieldAt(natives, rate);
        const double plain = PlainYield(p, rate);
        // A comparison of bits also tells 0.0 from -0.0, which == treats as equal.
        EXPECT_EQ(std::memcmp(&yield, &plain, sizeof yield), 0) << rate;
        EXPECT_EQ(NativeTaxYield(q, rate), plain) << rate;
      }
      // Different start values show whether the terms are added in the same order, since a sum
      // built in another order can differ in its last bits.
      for (double start : {-100.0, -0.5, 0.0, 3.25, 1000.0}) {
        const double native = NativeBaseFrom(natives, start);
        const double nativePlain = NativeSum(p, start);
        const double colonist = ColonistBaseFrom(colonists, start);
        const double colonistPlain = ColonistSum(p, start);
        EXPECT_EQ(std::memcmp(&native, &nativePlain, sizeof native), 0) << start;
        EXPECT_EQ(std::memcmp(&colonist, &colonistPlain, sizeof colonist), 0) << start;
      }
    }
  }
}

// The comparison of a yield with the colonist clans, made without a floor,
// against the floored yield, around every whole number a yield lands on.
TEST(ForecastReadOnceTest, YieldAboveTheClansIsTheFlooredYieldComparedWithThem) {
  // Some bases land on or just beside a whole yield. At rate 2, 2500 gives exactly 1, while 7499.5
  // gives 1.9999, which must still count as 1 and not as above 1.
  for (double base : {0.0, 1.0, 2500.0, 4999.0, 5000.0, 7499.5, 10000.0, 123456.0, 2.5e9,
                      429496729500.0, 1.8e21}) {
    NativeForecast natives{};
    natives.taxBase = base;
    for (int rate : {-1, 0, 1, 2, 3, 7, 50, 99, 100, 101, 65535}) {
      const double yield = NativeYieldAt(natives, rate);
      for (double clans : {0.0, 1.0, 2.0, 100.0, 4294967295.0, yield - 1, yield, yield + 1}) {
        // Skips negative clans, such as yield - 1 when the yield is 0, and anything above 2 to the
        // 52nd, where doubles are too coarse to hold halves.
        if (!(clans >= 0 && clans <= 4503599627370496.0)) continue;
        EXPECT_EQ(NativeYieldAbove(natives, rate, clans), yield > clans)
            << base << " " << rate << " " << clans;
      }
    }
  }
}

// A planet the bounds find surely keeping its minimum keeps it by the
// forecast too, over the table's planets (every extreme a field can hold)
// at rates and minimums around the forecasts; and the bounds find many.
TEST(ForecastReadOnceTest, PlanetsSurelyKeepingTheMinimumKeepItByTheirForecasts) {
  const std::vector<PlanetSetup> setups = PlanetTable(17);
  TaxGame game(setups);
  int sure = 0;
  int checked = 0;
  for (const PlanetSetup& setup : setups) {
    const PlanetRecord& planet = PlanetFields(setup.number);
    const NativeForecast natives = ForecastNatives(planet);
    // Both climates are tried on every planet whoever owns it, since the bound takes the climate
    // as an argument.
    for (bool crystals : {false, true}) {
      const ColonistForecast colonists = ForecastColonists(planet, crystals);
      for (int rate : {0, 1, 2, 5, 10, 33, 50, 99, 100, 101, 1000, 65535}) {
        const int64_t colonistsAt =
            static_cast<int64_t>(ColonistChangeAt(colonists, rate)) + colonists.happiness;
        const int64_t nativesAt =
            static_cast<int64_t>(NativeChangeAt(natives, rate)) + natives.happiness;
        // Every minimum from some way below each forecast (where the whole
        // points of a bound may first tell) to above it, and some far ones.
        std::vector<int64_t> minimums = {-40000, 0, 30, 100, INT32_MIN, INT32_MAX};
        for (int64_t below = -80; below <= 1; ++below) {
          minimums.push_back(colonistsAt + below);
          minimums.push_back(nativesAt + below);
        }
        for (int64_t minimum : minimums) {
          // The sums are made in 64 bits and may leave the range of the 32-bit minimum, so those
          // are dropped before the cast.
          if (minimum < INT32_MIN || minimum > INT32_MAX) continue;
          const auto m = static_cast<int32_t>(minimum);
          ++checked;
          // Checked in one direction only. A yes from the bound must agree with the forecast,
          // while a no merely means that the forecast has to be worked out.
          if (ColonistsSurelyKeep(planet, crystals, rate, m)) {
            ++sure;
            EXPECT_GE(colonistsAt, m) << setup.number << " " << rate << " " << m;
          }
          if (NativesSurelyKeep(planet, rate, m)) {
            ++sure;
            EXPECT_GE(nativesAt, m) << setup.number << " " << rate << " " << m;
          }
        }
      }
    }
  }
  // Keeps a bound that never says yes from passing. Each minimum counts once in checked but can
  // count twice in sure, once for each population.
  EXPECT_GT(sure, checked / 4);
}

// The records the passes walk are the planets' own.
TEST(ForecastReadOnceTest, RecordsReadOnceAreThoseOfThePlanetOperations) {
  const std::vector<PlanetSetup> setups = PlanetTable(5);
  TaxGame game(setups);
  for (const PlanetSetup& setup : setups) {
    const int q = setup.number;
    // Compares addresses, not contents, so a copy with equal fields would fail. Planet numbers
    // start at 1 and the array at 0, hence the q - 1.
    EXPECT_EQ(&PlanetRecords()[q - 1], &PlanetFields(q));
    EXPECT_EQ(static_cast<int>(PlanetRecords()[q - 1].owner), PlanetGetOwner(q));
    EXPECT_EQ(PlanetRecords()[q - 1].colonistTax, PlanetGetColonistTax(q));
  }
}

TEST(ForecastReadOnceTest, PassesOverATableOfPlanetsAreThePlainPasses) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (const char* climate : kClimates) {
      SCOPED_TRACE(std::to_string(seed) + " " + climate);
      const std::vector<PlanetSetup> setups = PlanetTable(seed);
      TaxGame game(setups, {1}, climate);
      // The settings get a seed of their own, so they do not repeat the draws that built the
      // planets.
      UseMixedSettings(seed * 7919u);
      std::vector<PlainPlanet> plain = PlainTable(setups);
      // The plain passes read the live settings and host options, so they need the game and its
      // settings in place. They change only their own table, which leaves the planets untouched
      // for the real passes below.
      const std::string nativesLog = PlainNativesPass(plain);
      const std::string colonistLog = PlainColonistPass(plain);
      StartTaxAdjustments();
      EXPECT_EQ(RunNatives(), nativesLog);
      EXPECT_EQ(RunColonists(), colonistLog);
      ExpectSameOutcome(plain);
      // The table reaches every step of both passes.
      for (int32_t cause : {kCauseNativesTooLowHappy, kCauseNativesCannotCollect,
                            kCauseNativesRaised, kCauseColonistTooLowHappy, kCauseColonistRaised}) {
        // Without this, a change to the table or the settings could leave a step unused, and both
        // versions would agree without having tested it.
        EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [cause](const PlainPlanet& p) {
          return (p.record.causes & cause) != 0;
        })) << cause;
      }
      // The raises at the rates the passes left, asked one by one.
      for (const PlainPlanet& p : plain) {
        const AddonSettings& s = SettingsOf(Owner(p));
        // Asked directly, without the owner, population and switch tests of the pass, so planets
        // the passes skip are compared too, with the collection limit both on and off.
        EXPECT_EQ(NativeRaisedRate(p.setup.number, s.nativesHappyMinimalLevel, true),
                  PlainNativeRaise(p, s.nativesHappyMinimalLevel, true));
        EXPECT_EQ(NativeRaisedRate(p.setup.number, s.nativesHappyMinimalLevel, false),
                  PlainNativeRaise(p, s.nativesHappyMinimalLevel, false));
        EXPECT_EQ(ColonistRaisedRate(p.setup.number, s.colonistHappyMinimalLevel),
                  PlainColonistRaise(p, s.colonistHappyMinimalLevel));
      }
    }
  }
}

// The climates a pass looks up once come from the configuration of that
// start of the runtime, not from an earlier one in the same process.
TEST(ForecastReadOnceTest, EachStartOfTheRuntimeLooksTheClimatesUpAgain) {
  // Player 1, 10,000 clans at 100 degrees, happiness 68, rate 10, minimum
  // 70: the crystal climate costs nothing and the step lands on 8 (9 - 6.4);
  // the ordinary one costs 50/33 and it lands on 6 (7.48 - 4.8).
  const std::vector<PlanetSetup> setups = {{.number = 1,
                                            .colonistClans = 10000,
                                            .colonistTax = 10,
                                            .colonistHappiness = 68,
                                            .temperature = 100}};
  struct Case {
    const char* config;
    bool crystals;
    int rate;
  };
  // The crystal climate comes first and again last, with two ordinary ones between them. An answer
  // kept from an earlier start would therefore fail whether it was stale in one direction or the
  // other.
  const Case cases[] = {
      {"PlayerRace = 7, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\n", true, 8},
      {"PlayerRace = 7, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\nCrystalsPreferDeserts = No\n", false, 6},
      {"PlayerRace = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\n", false, 6},
      {"PlayerRace = 7, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11\n", true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TaxGame game(setups, {1}, c.config);
    SetBooleanSetting(kAdjustColonistTax, true);
    // With raising off, the final rate is the work of the lowering step alone.
    SetBooleanSetting(kRaiseColonistTax, false);
    SetNumberSetting(kColonistHappyMinimalLevel, 70);
    EXPECT_EQ(OwnerClimates().Crystals(1), c.crystals);
    EXPECT_EQ(CrystalsPreferDesertsFor(1), c.crystals);
    std::vector<PlainPlanet> plain = PlainTable(setups);
    const std::string log = PlainColonistPass(plain);
    StartTaxAdjustments();
    EXPECT_EQ(RunColonists(), log);
    ExpectSameOutcome(plain);
    // A fixed number next to the comparison with the plain version, so that an error shared by
    // both would still show.
    EXPECT_EQ(PlanetGetColonistTax(1), c.rate);
  }
}

}  // namespace
}  // namespace quillmore
