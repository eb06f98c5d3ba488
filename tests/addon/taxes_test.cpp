/*
 * Checks the tax forecasts, the two passes that change planet rates, and the records and log lines
 * those passes leave. Most tests build a TaxGame from PlanetSetup rows, apply settings, call
 * StartTaxAdjustments and then run the native or colonist pass, which writes to the planet, to its
 * TaxAdjustment and to the log. The start has to come before the passes, because it clears the
 * records and takes the current rates as the old ones. Both passes write to the same record, so
 * the reason and the cause flags build up across them until the next start.
 */
#include "addon/taxes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "gamedata/planets.h"
#include "tests/addon/tax_game.h"

namespace quillmore {
namespace {

using testing::PlanetSetup;
using testing::RunColonists;
using testing::RunNatives;
using testing::TaxGame;
using testing::TaxSettings;

// The largest value a 32-bit clan count can hold. Multiplied by 100 it no longer fits in 32 bits,
// so the rows that use it also exercise the width of the arithmetic behind the forecasts.
constexpr uint32_t kMaxClans = 4294967295u;

// Builds the line the native pass is expected to log for one planet, newline included. The width
// of 3 pads a short number on the left, so planet 7 is written with two extra spaces in front,
// while a longer number simply takes more room.
std::string NativesLine(int planet, int rate) {
  char line[64];
  std::snprintf(line, sizeof line, "Planet ID %3d natives new tax : %d %%\n", planet, rate);
  return line;
}

std::string ColonistLine(int planet, int rate) {
  // The longest result, with eleven characters for each number, is 55 characters including the
  // newline, so 64 bytes hold it and its terminator for every pair of ints.
  char line[64];
  std::snprintf(line, sizeof line, "Planet ID %3d colonist new tax : %d %%\n", planet, rate);
  return line;
}

// The worked example of the happiness step: government 5, 10,000 native
// clans, native happiness 28, native rate 20.
PlanetSetup UnhappyNatives(int number) {
  return PlanetSetup{.number = number,
                     .nativeTax = 20,
                     .nativeHappiness = 28,
                     .government = 5,
                     .nativeClans = 10000};
}

// Compares the hand-composed line with what snprintf writes for the same format. The composed text
// carries no newline here, unlike the lines that NativesLine and ColonistLine build for whole
// logs.
TEST(TaxLog, NewTaxLinesAreWhatTheFormatsWrite) {
  // The values sit on both sides of each change in length around the padding width of 3: 9 and 10,
  // 99 and 100, 999 and 1000, and the same for short negatives, where the minus sign takes one of
  // the three places. INT_MIN matters because its magnitude has no positive int.
  const int planets[] = {0,    1,     9,  10, 99,  100,  500,     999,
                         1000, 12345, -1, -9, -99, -100, INT_MIN, INT_MAX};
  const int32_t rates[] = {0, 1, 9, 10, 99, 100, 101, 1000000, -1, -5, -100, INT32_MIN, INT32_MAX};
  for (int planet : planets) {
    for (int32_t rate : rates) {
      char expected[kNewTaxLineSize];
      char line[kNewTaxLineSize];
      // snprintf returns the full length of the text even when the buffer is too small, so
      // kNewTaxLineSize has to hold the longest line plus a terminator for the string built from
      // this length to be valid.
      int length = std::snprintf(expected, sizeof expected, "Planet ID %3d natives new tax : %d %%",
                                 planet, rate);
      // The string is built from the returned length, so the test asks for no terminator after the
      // composed text.
      EXPECT_EQ(std::string(line, ComposeNewTaxLine(line, planet, "natives", rate)),
                std::string(expected, static_cast<std::size_t>(length)))
          << planet << " " << rate;
      length = std::snprintf(expected, sizeof expected, "Planet ID %3d colonist new tax : %d %%",
                             planet, rate);
      EXPECT_EQ(std::string(line, ComposeNewTaxLine(line, planet, "colonist", rate)),
                std::string(expected, static_cast<std::size_t>(length)))
          << planet << " " << rate;
    }
  }
}

// Each row gives a planet and the change in happiness forecast for its natives and its colonists
// at its present rates. For planet 1 the native sum is 5 + 2.5 - 1 = 6.5, less 20 * 0.85 = 17,
// which is -10.5 and is cut to -10.
TEST(TaxForecastTest, ForecastsFollowTheFormulasAndTruncateTowardZero) {
  struct Case {
    PlanetSetup planet;
    int natives;
    int colonists;
  };
  // For planet 16 the colonist sum is 10 - (65535 - 50) / 33 = -1974.39, cut to -1974. For planet
  // 17 the native sum is 5 + 4.5 - 655.36 - 8.5 = -654.36, where 655.36 is the square root of the
  // largest clan count in units of 10,000 clans.
  const Case cases[] = {
      // Natives at 20, 7, 6 and 5 per cent: -10.5, 0.55, 1.4, 2.25.
      {UnhappyNatives(1), -10, 10},
      {{.number = 2, .nativeTax = 7, .government = 5, .nativeClans = 10000}, 0, 10},
      {{.number = 3, .nativeTax = 6, .government = 5, .nativeClans = 10000}, 1, 10},
      {{.number = 4, .nativeTax = 5, .government = 5, .nativeClans = 10000}, 2, 10},
      // Race 4: -10.5 + 10 = -0.5 truncates to 0, not -1.
      {{.number = 5, .nativeTax = 20, .government = 5, .nativeClans = 10000, .nativeRace = 4},
       0,
       10},
      // Buildings cost (M + F) / 200 and (M + F) / 300.
      {{.number = 6,
        .colonistClans = 10000,
        .colonistTax = 10,
        .nativeClans = 100,
        .mines = 100,
        .factories = 100},
       3,
       0},
      // Colonists: 10,000 clans at 10 per cent give 1; 100 clans at 0
      // degrees and 20, 12, 11, 13 per cent give -7, -1, 0, -2.
      {{.number = 7, .colonistClans = 10000, .colonistTax = 10}, 5, 1},
      {{.number = 8, .colonistClans = 100, .colonistTax = 20, .temperature = 0}, 5, -7},
      {{.number = 9, .colonistClans = 100, .colonistTax = 12, .temperature = 0}, 5, -1},
      {{.number = 10, .colonistClans = 100, .colonistTax = 11, .temperature = 0}, 5, 0},
      {{.number = 11, .colonistClans = 100, .colonistTax = 13, .temperature = 0}, 5, -2},
      // Player 7 is of race 7 by default and CrystalsPreferDeserts is on:
      // ideal 100 and divisor 66 instead of 50 and 33.
      {{.number = 12, .owner = 7, .colonistClans = 10000, .temperature = 50}, 5, 8},
      {{.number = 13, .owner = 1, .colonistClans = 10000, .temperature = 50}, 5, 9},
      {{.number = 14, .owner = 7, .colonistClans = 10000, .temperature = 100}, 5, 9},
      {{.number = 15, .owner = 1, .colonistClans = 10000, .temperature = 100}, 5, 7},
      // A temperature code of 101 gives 65535 degrees.
      {{.number = 16, .temperature = -1}, 5, -1974},
      // Extreme file values stay finite and in range.
      {{.number = 17,
        .colonistClans = kMaxClans,
        .colonistTax = 10,
        .nativeTax = 10,
        .government = 9,
        .nativeClans = kMaxClans},
       -654,
       -653},
      {{.number = 18,
        .colonistClans = kMaxClans,
        .colonistTax = 65535,
        .nativeTax = 65535,
        .government = 65535,
        .nativeClans = kMaxClans,
        .nativeRace = 65535,
        .temperature = -1,
        .mines = 65535,
        .factories = 65535},
       -24242,
       -55494},
  };
  // All rows live in one game, since a forecast only reads its planet. This needs a different
  // planet number in each row, and the number also serves as the trace when a row fails.
  std::vector<PlanetSetup> planets;
  for (const Case& c : cases) planets.push_back(c.planet);
  TaxGame game(planets);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planet.number);
    EXPECT_EQ(NativeHappinessChange(c.planet.number), c.natives);
    EXPECT_EQ(ColonistHappinessChange(c.planet.number), c.colonists);
  }
}

// With the option off, a planet of race 7 must give the same numbers as the rows of player 1 in
// the table above: ideal 50 and divisor 33.
TEST(TaxForecastTest, CrystalsPreferDesertsOffTreatsRaceSevenLikeOthers) {
  TaxGame game({{.number = 1, .owner = 7, .colonistClans = 10000, .temperature = 100},
                {.number = 2, .owner = 7, .colonistClans = 10000, .temperature = 50}},
               {1}, "CrystalsPreferDeserts = No\n");
  // 10 - 1 for the clans - 50 / 33 for the climate = 7.48, cut to 7. Planet 2 sits at the ideal of
  // 50 degrees, pays nothing for the climate and keeps 9.
  EXPECT_EQ(ColonistHappinessChange(1), 7);
  EXPECT_EQ(ColonistHappinessChange(2), 9);
}

// The yield is floor(((rate - 1) * base + 2500) / 5000), where the base is the government times
// the native clans. A government of 0 makes the base 0, so the quotient is 0.5 at any rate and the
// yield is 0.
TEST(TaxForecastTest, NativeTaxYieldIsFlooredAndZeroWithoutGovernment) {
  struct Case {
    int planet;
    int rate;
    double yield;
  };
  TaxGame game({{.number = 1, .government = 5, .nativeClans = 50000},
                {.number = 2, .government = 0, .nativeClans = 50000},
                {.number = 3, .government = 9, .nativeClans = kMaxClans}});
  // For planet 1 the base is 5 * 50,000 = 250,000. Rate 10 gives 450.5, floored to 450, and rate 1
  // gives 0.5, floored to 0. Rate 0 gives -49.5, which has to become -50 and not -49: this is the
  // row that tells a floor from a truncation.
  const Case cases[] = {
      {1, 10, 450}, {1, 3, 100}, {1, 1, 0},           {1, 0, -50}, {2, 100, 0},
      {2, 0, 0},    {2, 1, 0},   {3, 100, 765363172}, {3, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "planet " << c.planet << " rate " << c.rate);
    EXPECT_EQ(NativeTaxYield(c.planet, c.rate), c.yield);
  }
}

TEST(TaxAdjustmentTest, StartRecordsOldRatesOfValidPlanetsOnly) {
  // The map wraps at 1000..3000; planet 3 lies on the right edge, outside.
  TaxGame game({{.number = 1, .colonistTax = 12, .nativeTax = 34},
                {.number = 2, .owner = 0, .colonistTax = 100, .nativeTax = 7},
                {.number = 3, .colonistTax = 55, .nativeTax = 66, .x = 3000}},
               {1}, "AllowWraparoundMap = Yes\nWraparoundRectangle = 1000,1000,3000,3000\n");
  struct Case {
    int planet;
    int32_t oldColonist, oldNative;
  };
  // The first start builds the records; a start after passes set some
  // clears them again and takes the rates the planets have now.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    StartTaxAdjustments();
    const int32_t colonist = start == 0 ? 12 : 11;
    // Planets 4 and 500 are not in the table and planet 3 is off the map, so their old rates read
    // 0 instead of a rate from the file. Planet 2 has no owner but is valid, so its rates are
    // recorded all the same.
    const Case cases[] = {{1, colonist, 34}, {2, 100, 7}, {3, 0, 0}, {4, 0, 0}, {500, 0, 0}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.planet);
      const TaxAdjustment& record = TaxAdjustmentOf(c.planet);
      EXPECT_EQ(record.newColonistTax, -1);
      EXPECT_EQ(record.oldColonistTax, c.oldColonist);
      EXPECT_EQ(record.newNativeTax, -1);
      EXPECT_EQ(record.oldNativeTax, c.oldNative);
      EXPECT_EQ(record.reason, 0);
      EXPECT_EQ(record.causes, 0);
    }
    // The pass below runs only in the first round. The second round exists to check that the new
    // start wiped what that pass left behind.
    if (start == 1) break;
    // Planet 1 (happiness 100 at 12 %, forecast 0) is lowered to 11 % for
    // a minimum of 101 (forecast +1): its record is set.
    game.Use({.colonistMinimum = 101});
    SetBooleanSetting(kAdjustColonistTax, true);
    RunColonists();
    // An ASSERT rather than an EXPECT, because the second round expects an old rate of 11 and a
    // cleared record, which mean nothing unless this pass really changed the planet.
    ASSERT_EQ(TaxAdjustmentOf(1).newColonistTax, 11);
  }
}

// One planet run through one pass. Both pass tests use the same shape, and each reads the rate and
// the reason as those of its own population.
struct PassCase {
  const char* name;
  PlanetSetup planet;
  TaxSettings settings;
  int rate;    // the planet's rate after the pass
  int reason;  // -1 with it: not adjusted, not logged
  // Host configuration text handed to the game. Empty for the rows that do not depend on a host
  // option.
  std::string hostConfig = "";
};

// The happiness step estimates a rate, starts from it and goes down at most twice, stopping early
// when the forecast equals the minimum. The collection step then works on the rate the first step
// left and lowers it while the yield is above the colonist clans. The reason is 3 for the first
// step, 1 for the second and 4 for both.
TEST(TaxNativesPassTest, HappinessAndCollectionSteps) {
  // The first row runs at a minimum of 30: (28 - 30 + 6.5) / 0.85 + 2 = 7.29, so the step starts
  // at 7. The forecasts at 7, 6 and 5 are 0, 1 and 2, and only 28 + 2 meets 30. In the row with
  // both steps, happiness leaves 3, which yields 100 from a base of 250,000. That is more than 50
  // clans can collect, and rate 2 yields exactly 50.
  const PassCase cases[] = {
      {"happiness example: 7, 6, then 5", UnhappyNatives(7), {}, 5, 3},
      {"race 4: 19, 18, then 17",
       {.number = 7,
        .nativeTax = 20,
        .nativeHappiness = 28,
        .government = 5,
        .nativeClans = 10000,
        .nativeRace = 4},
       {},
       17,
       3},
      {"collection example: yield 450 over 100 clans, 3 yields exactly 100",
       {.number = 7, .colonistClans = 100, .nativeTax = 10, .government = 5, .nativeClans = 50000},
       {.collectAll = true},
       3,
       1},
      {"collection without colonists ends at 1",
       {.number = 7, .nativeTax = 10, .government = 5, .nativeClans = 50000},
       {.collectAll = true},
       1,
       1},
      {"collection step off keeps an uncollectable rate",
       {.number = 7, .nativeTax = 10, .government = 5, .nativeClans = 50000},
       {},
       10,
       -1},
      {"no natives: untouched",
       {.number = 7, .nativeTax = 20, .nativeHappiness = -300, .government = 5},
       {.collectAll = true},
       20,
       -1},
      {"no owner: untouched",
       {.number = 7,
        .owner = 0,
        .nativeTax = 20,
        .nativeHappiness = 28,
        .government = 5,
        .nativeClans = 10000},
       {.collectAll = true},
       20,
       -1},
      {"rate 0 skips both steps",
       {.number = 7, .nativeTax = 0, .nativeHappiness = -50, .government = 5, .nativeClans = 50000},
       {.collectAll = true},
       0,
       -1},
      {"forecast lands exactly on the minimum: untouched",
       {.number = 7, .nativeTax = 20, .nativeHappiness = 40, .government = 5, .nativeClans = 10000},
       {},
       20,
       -1},
      {"even rate 0 cannot reach the minimum: 2, 1, then 0",
       {.number = 7, .nativeTax = 10, .nativeHappiness = 20, .nativeClans = 10000},
       {.collectAll = true},
       0,
       3},
      {"first estimate meets the minimum: rate 200 from the file becomes 100",
       {.number = 7,
        .nativeTax = 200,
        .nativeHappiness = 100,
        .government = 9,
        .nativeClans = 1,
        .nativeRace = 4},
       {.nativesMinimum = 35},
       100,
       3},
      {"both steps: happiness gives 3, collection 2",
       {.number = 7,
        .colonistClans = 50,
        .nativeTax = 20,
        .nativeHappiness = 28,
        .government = 5,
        .nativeClans = 50000},
       {.collectAll = true},
       2,
       4},
      {"the same without the collection step stays at 3",
       {.number = 7,
        .colonistClans = 50,
        .nativeTax = 20,
        .nativeHappiness = 28,
        .government = 5,
        .nativeClans = 50000},
       {},
       3,
       3},
      {"outside the wrapping map: untouched",
       {.number = 7,
        .nativeTax = 20,
        .nativeHappiness = 28,
        .government = 5,
        .nativeClans = 10000,
        .y = 999},
       {.collectAll = true},
       20,
       -1,
       "AllowWraparoundMap = Yes\n"},
      {"largest minimum: rate 0",
       {.number = 7, .nativeTax = 50, .government = 5, .nativeClans = 10000},
       {.nativesMinimum = INT_MAX},
       0,
       3},
      {"smallest minimum: untouched",
       {.number = 7,
        .nativeTax = 100,
        .nativeHappiness = -300,
        .government = 5,
        .nativeClans = 10000},
       {.nativesMinimum = INT_MIN},
       100,
       -1},
      {"most natives, 1000 colonist clans: 2 still too much, 1",
       {.number = 7,
        .colonistClans = 1000,
        .nativeTax = 10,
        .government = 9,
        .nativeClans = kMaxClans},
       {.nativesMinimum = -10000, .collectAll = true},
       1,
       1},
      {"every field at its extreme, largest minimum",
       {.number = 7,
        .colonistClans = kMaxClans,
        .nativeTax = 65535,
        .nativeHappiness = -32768,
        .government = 65535,
        .nativeClans = kMaxClans,
        .nativeRace = 65535,
        .mines = 65535,
        .factories = 65535},
       {.nativesMinimum = INT_MAX, .collectAll = true},
       0,
       3},
      {"every field at its extreme, smallest minimum",
       {.number = 7,
        .nativeTax = 65535,
        .nativeHappiness = 32767,
        .government = 65535,
        .nativeClans = kMaxClans,
        .nativeRace = 65535,
        .mines = 65535,
        .factories = 65535},
       {.nativesMinimum = INT_MIN, .collectAll = true},
       1,
       1},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new game for each row, so that neither the planet's rate nor its record carries over from
    // the row before.
    TaxGame game({c.planet}, {1}, c.hostConfig);
    game.Use(c.settings);
    StartTaxAdjustments();
    std::string log = RunNatives();
    std::string expectedLog = "Checking Natives taxes.\n";
    // This heading depends on the setting alone. It is expected even for rows whose planet is left
    // untouched or has no natives.
    if (c.settings.collectAll) expectedLog += "Checking if colonist can gather all taxes.\n";
    // One line per changed planet, with the final rate. The rates tried on the way, such as 7 and
    // 6 in the first row, must not show up in the log.
    if (c.reason != -1) expectedLog += NativesLine(7, c.rate);
    EXPECT_EQ(log, expectedLog);
    const TaxAdjustment& record = TaxAdjustmentOf(7);
    EXPECT_EQ(record.newNativeTax, c.reason == -1 ? -1 : c.rate);
    // The row outside the wrapping map has an invalid planet, for which the start records 0
    // instead of the rate in the file.
    EXPECT_EQ(record.oldNativeTax, PlanetIsValid(7) ? c.planet.nativeTax : 0);
    EXPECT_EQ(record.reason, c.reason == -1 ? 0 : c.reason);
    EXPECT_EQ(record.newColonistTax, -1);
    EXPECT_EQ(PlanetGetNativeTax(7), c.rate);
    // The native pass must leave the colonist rate alone, in the record and on the planet.
    EXPECT_EQ(PlanetGetColonistTax(7), c.planet.colonistTax);
  }
}

// The colonist step estimates a rate and keeps it if the forecast lands exactly on the minimum.
// Otherwise it tries one below, and if that does not land either, it settles on one above the
// estimate without testing it.
TEST(TaxColonistPassTest, EstimateOneBelowThenOneAbove) {
  // In the first row (68 - 70 + 9) * 1.25 = 8.75 gives 8, whose forecast is 9 - 6.4 = 2.6, cut to
  // 2, and 68 + 2 is the minimum. In the second the estimate is 12.98, so 12, with 51 against a
  // minimum of 50. Rate 11 gives 52, and 13 gives 50. An estimate of 0 cannot go lower, so adding
  // 2 to the clamped 0 ends at 2.
  const PassCase cases[] = {
      {"estimate 8 lands exactly",
       {.number = 7, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 68},
       {.colonistMinimum = 70},
       8,
       2},
      {"12, 11, then 13",
       {.number = 7,
        .colonistClans = 100,
        .colonistTax = 20,
        .colonistHappiness = 52,
        .temperature = 0},
       {.colonistMinimum = 50},
       13,
       2},
      {"even rate 0 gives 69: 0, 0, then 2",
       {.number = 7, .colonistClans = 10000, .colonistTax = 15, .colonistHappiness = 60},
       {.colonistMinimum = 70},
       2,
       2},
      {"race 7 on a hot planet pays nothing for the climate",
       {.number = 7,
        .owner = 7,
        .colonistClans = 10000,
        .colonistTax = 10,
        .colonistHappiness = 68,
        .temperature = 100},
       {.colonistMinimum = 70},
       8,
       2},
      {"race 7 with CrystalsPreferDeserts off: ideal 50",
       {.number = 7,
        .owner = 7,
        .colonistClans = 10000,
        .colonistTax = 10,
        .colonistHappiness = 68,
        .temperature = 100},
       {.colonistMinimum = 70},
       6,
       2,
       "CrystalsPreferDeserts = No\n"},
      {"estimate above 100 from a rate of 200: 100, 99, never above 100",
       {.number = 7, .colonistTax = 200, .colonistHappiness = 100},
       {.colonistMinimum = 15},
       100,
       2},
      {"no owner: untouched",
       {.number = 7, .owner = 0, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 0},
       {.colonistMinimum = 70},
       10,
       -1},
      {"rate 0: untouched",
       {.number = 7, .colonistClans = 10000, .colonistTax = 0, .colonistHappiness = 0},
       {.colonistMinimum = 70},
       0,
       -1},
      {"forecast lands on the minimum: untouched",
       {.number = 7, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 69},
       {.colonistMinimum = 70},
       10,
       -1},
      {"largest minimum: 0, 0, then 2",
       {.number = 7, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 68},
       {.colonistMinimum = INT_MAX},
       2,
       2},
      {"smallest minimum: untouched",
       {.number = 7, .colonistClans = 10000, .colonistTax = 100, .colonistHappiness = -300},
       {.colonistMinimum = INT_MIN},
       100,
       -1},
      {"most colonists",
       {.number = 7, .colonistClans = kMaxClans, .colonistTax = 50, .colonistHappiness = -300},
       {},
       2,
       2},
      {"every field at its extreme",
       {.number = 7,
        .colonistClans = kMaxClans,
        .colonistTax = 65535,
        .colonistHappiness = -32768,
        .temperature = -1,
        .mines = 65535,
        .factories = 65535},
       {.colonistMinimum = INT_MAX},
       2,
       2},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    TaxGame game({c.planet}, {1}, c.hostConfig);
    game.Use(c.settings);
    StartTaxAdjustments();
    std::string log = RunColonists();
    std::string expectedLog = "Checking Colonist taxes.\n";
    if (c.reason != -1) expectedLog += ColonistLine(7, c.rate);
    EXPECT_EQ(log, expectedLog);
    const TaxAdjustment& record = TaxAdjustmentOf(7);
    // A record that still holds -1 means the pass never set a rate. That is why an untouched
    // planet is expected to have no log line and a reason of 0.
    EXPECT_EQ(record.newColonistTax, c.reason == -1 ? -1 : c.rate);
    EXPECT_EQ(record.oldColonistTax, c.planet.colonistTax);
    EXPECT_EQ(record.reason, c.reason == -1 ? 0 : c.reason);
    EXPECT_EQ(record.newNativeTax, -1);
    EXPECT_EQ(PlanetGetColonistTax(7), c.rate);
  }
}

// Several planets in one run: each is logged in planet order with the rate
// its pass set last, and both passes add their codes on one planet.
TEST(TaxPassesTest, BothPassesOnOnePlanetAndLogInPlanetOrder) {
  // This planet triggers both passes: its natives go from 20 to 5 and its colonists from 10 to 8.
  // The table lists the planets by ascending number, and the expected logs follow that order.
  PlanetSetup both = UnhappyNatives(3);
  both.colonistClans = 10000;
  both.colonistTax = 10;
  both.colonistHappiness = 68;
  TaxGame game({{.number = 1, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 68},
                both,
                UnhappyNatives(250),
                {.number = 499, .nativeTax = 20, .nativeClans = 10000}});
  game.Use({.nativesMinimum = 30, .colonistMinimum = 70});
  // A single start serves both passes. A second one between them would clear the native half of
  // the record before the checks below.
  StartTaxAdjustments();
  EXPECT_EQ(RunNatives(), "Checking Natives taxes.\n" + NativesLine(3, 5) + NativesLine(250, 5));
  EXPECT_EQ(RunColonists(), "Checking Colonist taxes.\n" + ColonistLine(1, 8) + ColonistLine(3, 8));
  const TaxAdjustment& record = TaxAdjustmentOf(3);
  EXPECT_EQ(record.newColonistTax, 8);
  EXPECT_EQ(record.oldColonistTax, 10);
  EXPECT_EQ(record.newNativeTax, 5);
  EXPECT_EQ(record.oldNativeTax, 20);
  // 3 from the natives' happiness step plus 2 from the colonist step.
  EXPECT_EQ(record.reason, 5);
  // Planet 499 has natives taxed at 20 but stays above the minimum, so it keeps its rate and has
  // no line in the native log.
  EXPECT_EQ(TaxAdjustmentOf(499).newNativeTax, -1);
  EXPECT_EQ(PlanetGetNativeTax(499), 20);
}

// Every combination of lowering steps the passes can leave on one planet:
// the reason keeps the sum of the cause codes (3 is the natives' happiness
// step alone, or the collection step with the colonist pass), and the flags
// tell the steps apart whatever the sum.
TEST(TaxCausesTest, ReasonSumsAndFlagsOfEveryCombinationOfSteps) {
  // Native rate 20 lowered to 5 by happiness; with 50 colonist clans and
  // 50,000 native clans the collection step follows.
  auto natives = [](int number, bool happiness, bool collection) {
    // 1,000 colonist clans are enough to keep the collection step out of the rows that do not want
    // it: 10,000 native clans at the lowered rate of 5 yield floor(202,500 / 5000) = 40.
    PlanetSetup planet{.number = number, .colonistClans = 1000, .government = 5};
    planet.nativeClans = collection ? 50000 : 10000;
    planet.nativeTax = happiness ? 20 : 10;
    planet.nativeHappiness = happiness ? 28 : 100;
    // With 50,000 native clans the base is 250,000. After the happiness step the rate is 3 and
    // yields 100, so there must be fewer than 100 colonist clans for the collection step to act,
    // hence 50. Without that step rate 10 yields 450, and 100 clans are few enough.
    if (collection) planet.colonistClans = happiness ? 50 : 100;
    return planet;
  };
  // Adds a colonist side that sits just below the minimum of 70. For the clan counts used here,
  // from 50 to 10,000, the forecast at rate 10 is cut to 1, giving 69, so the colonist step always
  // fires.
  auto withColonists = [](PlanetSetup planet) {
    planet.colonistTax = 10;
    planet.colonistHappiness = 68;
    // Only a planet without colonists gets new clans. Overwriting the 50 or 100 chosen above would
    // let the colonists collect everything and switch the collection step off.
    planet.colonistClans = planet.colonistClans == 0 ? 10000 : planet.colonistClans;
    return planet;
  };
  struct Case {
    PlanetSetup planet;
    int32_t reason;
    TaxCauses expected;  // natives too low happy, cannot collect, raised; colonist, raised
  };
  // Planets 3 and 6 both end with a reason of 3 but through different steps, and only the flags
  // separate them. The two raised flags stay false in every row.
  const Case cases[] = {
      {{.number = 1, .colonistClans = 100}, 0, {false, false, false, false, false}},
      {natives(2, false, true), 1, {false, true, false, false, false}},
      {natives(3, true, false), 3, {true, false, false, false, false}},
      {natives(4, true, true), 4, {true, true, false, false, false}},
      {withColonists({.number = 5}), 2, {false, false, false, true, false}},
      {withColonists(natives(6, false, true)), 3, {false, true, false, true, false}},
      {withColonists(natives(7, true, false)), 5, {true, false, false, true, false}},
      {withColonists(natives(8, true, true)), 6, {true, true, false, true, false}},
  };
  std::vector<PlanetSetup> planets;
  for (const Case& c : cases) planets.push_back(c.planet);
  TaxGame game(planets);
  game.Use({.nativesMinimum = 30, .colonistMinimum = 70, .collectAll = true});
  // The start and both passes run once over the whole table, so every planet gets the same
  // settings and the rows differ only in their planet data.
  StartTaxAdjustments();
  RunNatives();
  RunColonists();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "planet " << c.planet.number);
    const TaxAdjustment& record = TaxAdjustmentOf(c.planet.number);
    EXPECT_EQ(record.reason, c.reason);
    // Read through TaxCausesOf instead of testing bits here, so that the mapping from bits to
    // named flags is checked along with the bits the passes set.
    TaxCauses causes = TaxCausesOf(record);
    EXPECT_EQ(causes.nativesTooLowHappy, c.expected.nativesTooLowHappy);
    EXPECT_EQ(causes.nativesCannotCollect, c.expected.nativesCannotCollect);
    EXPECT_EQ(causes.nativesRaised, c.expected.nativesRaised);
    EXPECT_EQ(causes.colonistTooLowHappy, c.expected.colonistTooLowHappy);
    EXPECT_EQ(causes.colonistRaised, c.expected.colonistRaised);
  }
}

// Sets one bit at a time in a hand-made record and expects just the matching field to be true. The
// fixed reason of 6 agrees with none of the single flags, so a reading based on the sum would
// fail.
TEST(TaxCausesTest, EachFlagReadsBackAlone) {
  const int32_t flags[] = {kCauseNativesTooLowHappy, kCauseNativesCannotCollect,
                           kCauseNativesRaised, kCauseColonistTooLowHappy, kCauseColonistRaised};
  for (int32_t flag : flags) {
    SCOPED_TRACE(flag);
    // The reason sum does not take part in the reading.
    TaxCauses causes = TaxCausesOf(TaxAdjustment{.newColonistTax = 12,
                                                 .newNativeTax = 7,
                                                 .reason = 6,
                                                 .causes = static_cast<uint8_t>(flag),
                                                 .oldColonistTax = 15,
                                                 .oldNativeTax = 9});
    // Comparing each field with the loop's flag checks both directions at once: the field is true
    // for its own flag and false for the other four.
    EXPECT_EQ(causes.nativesTooLowHappy, flag == kCauseNativesTooLowHappy);
    EXPECT_EQ(causes.nativesCannotCollect, flag == kCauseNativesCannotCollect);
    EXPECT_EQ(causes.nativesRaised, flag == kCauseNativesRaised);
    EXPECT_EQ(causes.colonistTooLowHappy, flag == kCauseColonistTooLowHappy);
    EXPECT_EQ(causes.colonistRaised, flag == kCauseColonistRaised);
  }
}

}  // namespace
}  // namespace quillmore
