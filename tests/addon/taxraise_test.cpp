// Raising rates for the owners who ask for it: the rate chosen from the
// forecasts, and the passes that set it after their lowering steps.
#include "addon/taxraise.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "addon/settings.h"
#include "addon/taxes.h"
#include "gamedata/planets.h"
#include "tests/addon/tax_game.h"

namespace quillmore {
namespace {

using testing::PlanetSetup;
using testing::RunColonists;
using testing::RunNatives;
using testing::TaxGame;
using testing::TaxSettings;

// Checks how tax rates are raised: first the choice of rate against hand-worked forecasts, then
// the natives pass and the colonist pass that apply it after lowering. Small builders supply
// planets whose forecasts and yields follow simple formulas. Each table row gets a fresh game, and
// StartTaxAdjustments runs before the pass; the printed log, the planet's adjustment record and
// its stored rate are then compared. The last test puts three owners in one game and runs both
// passes after a single start.
std::string Line(const char* population, int planet, int rate) {
  char line[64];
  // The width of 3 pads planet 7 to two spaces and a digit, and the doubled percent sign prints
  // one. The text must match the log exactly, because the tests compare whole strings.
  std::snprintf(line, sizeof line, "Planet ID %3d %s new tax : %d %%\n", planet, population, rate);
  return line;
}

// Government 5, 10,000 native clans, happiness 80, rate 5, 1,000 colonist
// clans: forecast 6.5 - 0.85 × rate, yield (rate - 1) × 10.
PlanetSetup RisingYield(int number = 7) {
  // The default number 7 is the planet the table loops look up, so a setup written out by hand for
  // those tables must use 7 as well.
  return PlanetSetup{.number = number,
                     .colonistClans = 1000,
                     .nativeTax = 5,
                     .nativeHappiness = 80,
                     .government = 5,
                     .nativeClans = 10000};
}

// Government 1, 100 native clans, happiness 100, rate 10, 50 colonist
// clans: happiness allows 66; the yield is 0 up to 25, 1 from 26 to 75.
PlanetSetup StepYield(int number = 7) {
  // Separates the highest allowed rate from the best one: 66 is allowed, but it yields 1 just as
  // 26 does.
  return PlanetSetup{.number = number,
                     .colonistClans = 50,
                     .nativeTax = 10,
                     .nativeHappiness = 100,
                     .government = 1,
                     .nativeClans = 100};
}

// 10,000 colonist clans at 50 degrees, happiness 90, rate 5: forecast
// 9 - 0.8 × rate.
PlanetSetup HappyColonists(int number = 7) {
  // Sets no native fields and no temperature, so the 50 degrees behind the forecast formula come
  // from the defaults of PlanetSetup.
  return PlanetSetup{
      .number = number, .colonistClans = 10000, .colonistTax = 5, .colonistHappiness = 90};
}

TEST(TaxRaiseTest, TheExamplesForecastsAndYields) {
  TaxGame game({RisingYield(1), StepYield(2), HappyColonists(3)});
  // Forecasts drop the fraction toward zero: 6.5 - 0.85 × 5 = 2.25 gives 2, and at rate 20 the
  // result -10.5 gives -10, not -11. The highest permitted rates below depend on this.
  EXPECT_EQ(NativeHappinessChangeAt(1, 5), 2);
  EXPECT_EQ(NativeHappinessChangeAt(1, 20), -10);
  EXPECT_EQ(NativeHappinessChangeAt(1, 21), -11);
  for (int rate = 1; rate <= 100; ++rate) EXPECT_EQ(NativeTaxYield(1, rate), (rate - 1) * 10);
  EXPECT_EQ(NativeHappinessChangeAt(2, 66), -50);
  EXPECT_EQ(NativeHappinessChangeAt(2, 67), -51);
  // The yield moves in whole steps, so many rates tie. The streamed rate names the one that
  // failed.
  for (int rate = 1; rate <= 100; ++rate)
    EXPECT_EQ(NativeTaxYield(2, rate), rate <= 25 ? 0 : rate <= 75 ? 1 : 2) << rate;
  EXPECT_EQ(ColonistHappinessChangeAt(3, 37), -20);
  EXPECT_EQ(ColonistHappinessChangeAt(3, 38), -21);
  // At the current rate the forecasts are the passes' own.
  EXPECT_EQ(NativeHappinessChangeAt(1, 5), NativeHappinessChange(1));
  EXPECT_EQ(ColonistHappinessChangeAt(3, 5), ColonistHappinessChange(3));

  // Happiness 80 - 10 is exactly 70 at rate 20 and 69 at 21, so a forecast equal to the minimum
  // still counts as keeping it.
  EXPECT_EQ(NativeRaisedRate(1, 70, true), 20);
  // Happiness allows up to 66, where the yield is 1; the lowest rate that already yields 1 is 26,
  // so the natives pay no more than that yield needs.
  EXPECT_EQ(NativeRaisedRate(2, 50, true), 26);
  EXPECT_EQ(ColonistRaisedRate(3, 70), 37);
  // The minimum already broken at the current rate: nothing.
  EXPECT_EQ(NativeRaisedRate(1, 83, true), -1);
  // Rate 5 forecasts +5, so 90 becomes 95, one short of 96.
  EXPECT_EQ(ColonistRaisedRate(3, 96), -1);
  // Exactly kept at the current rate and at no rate above it.
  EXPECT_EQ(NativeRaisedRate(1, 82, true), -1);
  // Rate 6 forecasts 4.2, cut to 4, which gives 94; with no higher rate that keeps 95 the answer
  // is -1 rather than the current rate.
  EXPECT_EQ(ColonistRaisedRate(3, 95), -1);
}

// One row for either pass. The initialisers are positional, so a new field belongs at the end with
// a default, as adjust has, or the existing rows shift.
struct RaiseCase {
  const char* name;
  PlanetSetup planet;
  TaxSettings settings;
  int rate;            // the planet's rate after the pass
  // A raise with no lowering step before it has the sum 0, so 0 still means adjusted and logged;
  // -1 exists in this table alone and is translated before the record is checked.
  int reason;          // the record's reason sum; -1: not adjusted, not logged
  int32_t causes;      // the record's flags
  bool adjust = true;  // AdjustNativesTax (AdjustColonistTax) of the owner
};

TEST(TaxRaiseTest, NativesPassRaisesAfterItsSteps) {
  // With 10 colonist clans the yield is 40 at rate 5, 20 at 3 and 10 at 2, so the collection step
  // stops at 2 and a raise would go past what the clans can collect.
  PlanetSetup capped = RisingYield();
  capped.colonistClans = 10;
  PlanetSetup unhappy = RisingYield();
  unhappy.nativeHappiness = 60;  // forecast at 5 is +2: 62, below 70
  // At rate 20 the forecast is -10, giving 18 against a minimum of 30. Rate 5 gives 28 + 2 = 30,
  // and rate 6 (1.4, cut to 1) gives 29, so the raise finds nothing.
  PlanetSetup lowered = {.number = 7,
                         .colonistClans = 1000,
                         .nativeTax = 20,
                         .nativeHappiness = 28,
                         .government = 5,
                         .nativeClans = 10000};
  PlanetSetup race4 = RisingYield();
  race4.nativeRace = 4;  // forecast 16.5 - 0.85 × rate: -10 at 32 (-10.7), -11 at 33
  PlanetSetup noGovernment = RisingYield();
  noGovernment.government = 0;
  PlanetSetup fileRate = RisingYield();
  // The row using this planet sets the minimum to INT_MIN, so happiness cannot be what blocks the
  // raise and the ceiling of 100 decides.
  fileRate.nativeTax = 100;
  fileRate.nativeHappiness = 32767;
  PlanetSetup unowned = RisingYield();
  unowned.owner = 0;
  PlanetSetup rateZero = RisingYield();
  rateZero.nativeTax = 0;
  // Fields at their largest values, together with a minimum of INT_MIN, exercise the arithmetic at
  // its limits. Rate 65535 is above 100 and must stay as it is, not be pulled down.
  PlanetSetup extreme = {.number = 7,
                         .colonistClans = 4294967295u,
                         .nativeTax = 65535,
                         .nativeHappiness = 32767,
                         .government = 65535,
                         .nativeClans = 4294967295u,
                         .nativeRace = 65535,
                         .mines = 65535,
                         .factories = 65535};
  PlanetSetup extremeLow = extreme;
  extremeLow.nativeTax = 0;
  const TaxSettings raise{.nativesMinimum = 70, .collectAll = true, .raiseNatives = true};
  const TaxSettings raiseUnchecked{.nativesMinimum = 70, .raiseNatives = true};
  const RaiseCase cases[] = {
      {"rising yield: the highest rate that keeps 70", RisingYield(), raise, 20, 0,
       kCauseNativesRaised},
      {"equal yields: the lowest rate with the yield of 66",
       StepYield(),
       {.nativesMinimum = 50, .collectAll = true, .raiseNatives = true},
       26,
       0,
       kCauseNativesRaised},
      {"equal yields without the collection check: the same",
       StepYield(),
       {.nativesMinimum = 50, .raiseNatives = true},
       26,
       0,
       kCauseNativesRaised},
      {"collection cap: 10 clans keep the collection step's 2", capped, raise, 2, 1,
       kCauseNativesCannotCollect},
      {"the same planet without the check: no cap, no collection step", capped, raiseUnchecked, 20,
       0, kCauseNativesRaised},
      {"raise off: untouched", RisingYield(), {.nativesMinimum = 70, .collectAll = true}, 5, -1, 0},
      {"natives pass off for the owner: untouched", RisingYield(), raise, 5, -1, 0, false},
      {"below the minimum at the current rate: the happiness step alone", unhappy, raise, 0, 3,
       kCauseNativesTooLowHappy},
      {"lowered onto the minimum, nothing above keeps it: 5",
       lowered,
       {.nativesMinimum = 30, .collectAll = true, .raiseNatives = true},
       5,
       3,
       kCauseNativesTooLowHappy},
      {"native race 4: the highest rate that keeps 70 is 32", race4, raise, 32, 0,
       kCauseNativesRaised},
      {"government 0 yields nothing at any rate: never raised", noGovernment, raise, 5, -1, 0},
      {"no rate above 100",
       fileRate,
       {.nativesMinimum = INT_MIN, .raiseNatives = true},
       100,
       -1,
       0},
      {"no owner: untouched", unowned, raise, 5, -1, 0},
      {"rate 0 is raised like any other", rateZero, raise, 20, 0, kCauseNativesRaised},
      {"every field at its extreme, rate 65535: nothing above it",
       extreme,
       {.nativesMinimum = INT_MIN, .raiseNatives = true},
       65535,
       -1,
       0},
      {"every field at its extreme, rate 0, smallest minimum: the top yield at 100",
       extremeLow,
       {.nativesMinimum = INT_MIN, .raiseNatives = true},
       100,
       0,
       kCauseNativesRaised},
  };
  for (const RaiseCase& c : cases) {
    // Failures inside the loop then name the row, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    TaxGame game({c.planet});
    game.Use(c.settings);
    SetBooleanSetting(kAdjustNativesTax, c.adjust);
    StartTaxAdjustments();
    std::string log = RunNatives();
    std::string expectedLog = "Checking Natives taxes.\n";
    // The collection heading depends on the owner's switches, not on the planet: it is expected
    // even when no rate is lowered, and also for the planet without an owner.
    if (c.adjust && c.settings.collectAll)
      expectedLog += "Checking if colonist can gather all taxes.\n";
    if (c.reason != -1) expectedLog += Line("natives", 7, c.rate);
    EXPECT_EQ(log, expectedLog);
    const TaxAdjustment& record = TaxAdjustmentOf(7);
    // The new rate is what tells a raise from an untouched planet: both can have reason 0 in the
    // record, but an untouched one keeps -1 here.
    EXPECT_EQ(record.newNativeTax, c.reason == -1 ? -1 : c.rate);
    EXPECT_EQ(record.oldNativeTax, c.planet.nativeTax);
    EXPECT_EQ(record.reason, c.reason == -1 ? 0 : c.reason);
    EXPECT_EQ(record.causes, c.causes);
    EXPECT_EQ(PlanetGetNativeTax(7), c.rate);
    EXPECT_EQ(PlanetGetColonistTax(7), c.planet.colonistTax);
  }
}

TEST(TaxRaiseTest, ColonistPassRaisesAfterItsStep) {
  // Happiness 50 at minimum 50, 10,000 clans, rate 20: forecast -7, so the
  // step lowers to 11 (forecast 0.2: 0); 12 still gives 0 (-0.6), 13 gives -1.
  PlanetSetup plateau = HappyColonists();
  // Rate 20 forecasts 9 - 16 = -7, giving 43 against the minimum of 50, so the lowering step has
  // to act before the raise can.
  plateau.colonistTax = 20;
  plateau.colonistHappiness = 50;
  // Happiness 100, minimum 30, 40,000 clans: forecast 8 - 0.8 × rate, -70 at
  // 98 (-70.4), -71 at 99.
  PlanetSetup far = HappyColonists();
  far.colonistClans = 40000;
  far.colonistHappiness = 100;
  PlanetSetup noColonists = HappyColonists();
  noColonists.colonistClans = 0;
  PlanetSetup unowned = HappyColonists();
  unowned.owner = 0;
  PlanetSetup rateZero = HappyColonists();
  rateZero.colonistTax = 0;
  PlanetSetup fileRate = HappyColonists();
  fileRate.colonistTax = 200;
  PlanetSetup unhappy = HappyColonists();
  // After the step stops at 2 the forecast is 7, giving 67. The minimum of 70 is still broken
  // there, so no raise follows and only the step's cause is recorded.
  unhappy.colonistHappiness = 60;  // even rate 0 gives 69
  PlanetSetup extreme = {.number = 7,
                         .colonistClans = 4294967295u,
                         .colonistTax = 0,
                         .colonistHappiness = 32767,
                         .temperature = -1,
                         .mines = 65535,
                         .factories = 65535};
  const TaxSettings raise{.colonistMinimum = 70, .raiseColonists = true};
  const RaiseCase cases[] = {
      {"the highest rate that keeps 70", HappyColonists(), raise, 37, 0, kCauseColonistRaised},
      {"lowered onto the minimum, then raised: one line with the final rate",
       plateau,
       {.colonistMinimum = 50, .raiseColonists = true},
       12,
       2,
       kCauseColonistTooLowHappy | kCauseColonistRaised},
      {"the same without the raise: 11",
       plateau,
       {.colonistMinimum = 50},
       11,
       2,
       kCauseColonistTooLowHappy},
      {"a low minimum raises far",
       far,
       {.colonistMinimum = 30, .raiseColonists = true},
       98,
       0,
       kCauseColonistRaised},
      {"even rate 0 cannot keep the minimum: the step's 2 stays", unhappy, raise, 2, 2,
       kCauseColonistTooLowHappy},
      {"raise off: untouched", HappyColonists(), {.colonistMinimum = 70}, 5, -1, 0},
      {"colonist pass off for the owner: untouched", HappyColonists(), raise, 5, -1, 0, false},
      {"no colonists: untouched", noColonists, raise, 5, -1, 0},
      {"no owner: untouched", unowned, raise, 5, -1, 0},
      {"rate 0 is raised like any other", rateZero, raise, 37, 0, kCauseColonistRaised},
      {"no rate above 100",
       fileRate,
       {.colonistMinimum = INT_MIN, .raiseColonists = true},
       200,
       -1,
       0},
      {"smallest minimum: 100",
       HappyColonists(),
       {.colonistMinimum = INT_MIN, .raiseColonists = true},
       100,
       0,
       kCauseColonistRaised},
      {"every field at its extreme, rate 0, smallest minimum: 100",
       extreme,
       {.colonistMinimum = INT_MIN, .raiseColonists = true},
       100,
       0,
       kCauseColonistRaised},
  };
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TaxGame game({c.planet});
    game.Use(c.settings);
    SetBooleanSetting(kAdjustColonistTax, c.adjust);
    StartTaxAdjustments();
    std::string expectedLog = "Checking Colonist taxes.\n";
    // A planet both lowered and raised still gets one line, with the final rate; the plateau row
    // expects 12 and no mention of 11.
    if (c.reason != -1) expectedLog += Line("colonist", 7, c.rate);
    EXPECT_EQ(RunColonists(), expectedLog);
    const TaxAdjustment& record = TaxAdjustmentOf(7);
    EXPECT_EQ(record.newColonistTax, c.reason == -1 ? -1 : c.rate);
    EXPECT_EQ(record.oldColonistTax, c.planet.colonistTax);
    EXPECT_EQ(record.reason, c.reason == -1 ? 0 : c.reason);
    // Causes are flags and add up: the plateau row expects the lowering flag and the raising flag
    // together.
    EXPECT_EQ(record.causes, c.causes);
    EXPECT_EQ(PlanetGetColonistTax(7), c.rate);
    // Both passes write to the same record, so the colonist pass must leave the native half at -1.
    EXPECT_EQ(record.newNativeTax, -1);
  }
}

// Each planet is raised by its owner's switches and minimum: players 1 and
// 2 own the same planets, only player 2 asks for raises, player 3 asks with
// higher minimums. The natives planets' 1,000 colonist clans at rate 0 are
// raised too (forecast 9.68 - 0.8 × rate: -30 at 50, -20 at 38).
TEST(TaxRaiseTest, EachOwnersSwitchesAndMinimumDecide) {
  std::vector<PlanetSetup> planets;
  for (int owner = 1; owner <= 3; ++owner) {
    // Planet numbers encode the owner: natives planets are 1 to 3 and colonist planets 11 to 13,
    // so the expected log lines show whose settings applied.
    PlanetSetup natives = RisingYield(owner);
    natives.owner = owner;
    PlanetSetup colonists = HappyColonists(10 + owner);
    colonists.owner = owner;
    planets.push_back(natives);
    planets.push_back(colonists);
  }
  TaxGame game(planets, {1, 2, 3});
  game.Use({.nativesMinimum = 70, .colonistMinimum = 70, .collectAll = true});
  // These per-player values come after Use, which gives the common settings; player 1 keeps
  // raising off and serves as the control.
  for (int player : {2, 3}) {
    SetPlayerBooleanSetting(kRaiseNativesTax, player, true);
    SetPlayerBooleanSetting(kRaiseColonistTax, player, true);
  }
  // Player 2 stays at the common minimum of 70, so identical planets end at 20 and 15 for natives,
  // and at 37 and 24 for colonists.
  SetPlayerNumberSetting(kNativesHappyMinimalLevel, 3, 74);   // 74 at 15 (-6.25), 73 at 16
  SetPlayerNumberSetting(kColonistHappyMinimalLevel, 3, 80);  // 80 at 24 (-10.2), 79 at 25
  StartTaxAdjustments();
  EXPECT_EQ(RunNatives(), "Checking Natives taxes.\nChecking if colonist can gather all taxes.\n" +
                              Line("natives", 2, 20) + Line("natives", 3, 15));
  // Planets 2 and 3 appear in both logs, because their colonists are taxed separately from their
  // natives. Lines follow planet order, not owner order.
  EXPECT_EQ(RunColonists(), "Checking Colonist taxes.\n" + Line("colonist", 2, 50) +
                                Line("colonist", 3, 38) + Line("colonist", 12, 37) +
                                Line("colonist", 13, 24));
  // Player 1's planets keep their starting rate of 5, although both passes ran and raised the same
  // setups for the others.
  EXPECT_EQ(PlanetGetNativeTax(1), 5);
  EXPECT_EQ(PlanetGetColonistTax(11), 5);
}

}  // namespace
}  // namespace quillmore
