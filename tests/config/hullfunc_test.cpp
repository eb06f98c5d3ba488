/*
 * Checks how hull functions are assigned and queried: built-in defaults, then the text of
 * hullfunc.txt or shiplist.txt, then per-ship auxiliary blocks. Cases typically restart the
 * runtime, set options, load a game, write a function file, load the functions, and compare
 * captured messages and queried masks. The order matters, because defaults and level masks depend
 * on the options, and tables last as long as the runtime. In player masks bit p is player p; in
 * level masks bit n is level n. Assignments for all levels go to a basic mask per hull and
 * function, those for some levels to a table of variants.
 */
#include "config/hullfunc.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "hostfiles/auxdata.h"
#include "runtime/cleanup.h"
#include "tests/hostfiles/auxgame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using auxgame::Blocks;
using auxgame::TestShip;
using testing::Bytes;
using testing::OutputOf;

// The trailing newline belongs to the message, so comparing with this string also proves that
// nothing else was printed. Lines count from 1.
std::string ParameterError(const char* label, int line) {
  return std::string("Error: ") + label + ": parameter error at line " + std::to_string(line) +
         "\n";
}

// Hulls 5 and 9 share their first word, hull 50 starts with digits and hull 60 has mixed case, so
// that name prefixes can be ambiguous or look like numbers. The expectations in the hull list
// cases depend on these entries.
const std::vector<std::pair<int, std::string>> kHullNames = {
    {5, "SMALL DEEP SPACE FREIGHTER"},
    {9, "SMALL TRANSPORT"},
    {50, "12 GAUGE CRUISER"},
    {60, "Mixed Case Hull"},
};

// Restart comes before LoadFunctions whenever a case must not see earlier assignments: loads
// within one runtime build on each other.
class HullFunctionTest : public auxgame::AuxGameTest {
 protected:
  // A new run: fresh tables, the hull names, no ships, fresh auxiliary data.
  void Restart(const std::string& config = "") {
    // Stopping first drops the tables of the previous case; without it, its assignments and
    // variants would count in the next one.
    RuntimeStop();
    RuntimeStart();
    if (!config.empty()) Configure(config);
    LoadGame({}, nullptr, kHullNames);
  }
  // Writes the text as the hull function file and loads the functions.
  std::string LoadFunctions(const std::string& text, const char* file = "hullfunc.txt") {
    testing::WriteTextFile(dir_.File(file), text);
    return OutputOf([] { LoadHullFunctions(); });
  }
};

// The assignments that the defaults give under the options in force.
struct DefaultRules {
  bool klingonsAttacked = false;  // PlanetsAttackKlingons
  bool rebelsAttacked = false;    // PlanetsAttackRebels
  bool privateerCapture = true;   // AllowPrivateerTowCapture
  bool crystalCapture = true;     // AllowCrystalTowCapture
  bool fedBonus = true;           // AllowFedCombatBonus
  bool oneEngineTowing = false;   // AllowOneEngineTowing
  // Indexed by player number, the value being that player's race. Slot 0 only pads the array,
  // since the loops start at player 1.
  std::array<int, 12> race = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::array<int, 12> mission = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
};

// Works out the expected mask separately from the loader: table entries first, then the players
// that the options add. With default rules, function 29 on a hull without a table entry gets race
// 4 (bit 4) and race 10 (bit 10), which is 0x410.
uint16_t ExpectedDefault(const DefaultRules& rules, int hull, int function) {
  uint16_t mask = 0;
  for (const DefaultHullFunction& entry : DefaultHullFunctions) {
    // A table entry grants all 16 bits, not just players 1 to 11, so the later additions cannot
    // change such a mask.
    if (entry.hull == hull && entry.function == function) mask = 0xFFFF;
  }
  // Several players may share a value. With the moved races, players 1 and 4 both have race 4,
  // which gives 0x12.
  auto playersWith = [](const std::array<int, 12>& of, int value) {
    uint16_t players = 0;
    for (int p = 1; p <= 11; ++p) {
      if (of[p] == value) players |= static_cast<uint16_t>(1 << p);
    }
    return players;
  };
  if (function == 29 && !rules.klingonsAttacked) mask |= playersWith(rules.race, 4);
  if (function == 29 && !rules.rebelsAttacked) mask |= playersWith(rules.race, 10);
  if (function == 31 && rules.privateerCapture) mask |= playersWith(rules.mission, 5);
  if (function == 31 && rules.crystalCapture) mask |= playersWith(rules.mission, 7);
  if (function == 35 && rules.fedBonus) mask |= playersWith(rules.race, 1);
  // This replaces the mask instead of adding to it. With the option off only even hulls get
  // function 25: hull 8 has 0xFFFF, hull 7 has 0.
  if (function == 25 && (rules.oneEngineTowing || hull % 2 == 0)) mask = 0xFFFF;
  return mask;
}

TEST_F(HullFunctionTest, DefaultsFollowTheTableAndTheOptions) {
  struct Case {
    const char* config;
    DefaultRules rules;
  };
  // The opposite of every switch default. It must agree with the second config text below, as
  // nothing derives one from the other.
  DefaultRules flipped;
  flipped.klingonsAttacked = flipped.rebelsAttacked = true;
  flipped.privateerCapture = flipped.crystalCapture = flipped.fedBonus = false;
  flipped.oneEngineTowing = true;
  DefaultRules moved;
  // Must match the lists in the third config text, shifted by the unused slot 0. Player 11 now has
  // race 1, so function 35 moves from bit 1 to bit 11.
  moved.race = {0, 4, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1};
  moved.mission = {0, 5, 7, 3, 4, 5, 6, 1, 8, 9, 10, 11};
  const Case cases[] = {
      {"", DefaultRules{}},
      {"PlanetsAttackKlingons = Yes\nPlanetsAttackRebels = Yes\nAllowPrivateerTowCapture = No\n"
       "AllowCrystalTowCapture = No\nAllowFedCombatBonus = No\nAllowOneEngineTowing = Yes\n",
       flipped},
      {"PlayerRace = 4,2,3,4,5,6,7,8,9,10,1\nPlayerSpecialMission = 5,7,3,4,5,6,1,8,9,10,11\n",
       moved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Restart(c.config);
    // With no function file present the load falls back to the built-in defaults, and does so
    // silently.
    EXPECT_EQ(OutputOf([] { LoadHullFunctions(); }), "");
    for (int h = 1; h <= 105; ++h) {
      for (int f = 0; f < kHullFunctionCount; ++f) {
        ASSERT_EQ(HullFunctionPlayers(h, f), ExpectedDefault(c.rules, h, f)) << h << " " << f;
      }
    }
    // The defaults cover all levels, so they live in the basic masks and use up no variants.
    EXPECT_EQ(FunctionVariantCount(), 0);
  }
}

// The built-in tables, pinned independently of the code that uses them.
TEST(HullFunctionTablesTest, NamesAndDefaultPairs) {
  // Joining the names checks spelling and order in one comparison. Order matters because a name's
  // position is its function number: Alchemy is 0, Cloak 16 and HardenedEngines 36.
  std::string names;
  for (const char* name : HullFunctionNames) names += std::string(name) + " ";
  EXPECT_EQ(names,
            "Alchemy Refinery AdvancedRefinery HeatsTo50 CoolsTo50 HeatsTo100 Hyperdrive "
            "Gravitonic ScansAllWormholes Gambling AntiCloak ImperialAssault Chunneling Ramscoop "
            "FullBioscan AdvancedCloak Cloak Bioscan GloryDeviceLowDamage GloryDeviceHighDamage "
            "Unclonable CloneOnce Ungiveable GiveOnce Level2Tow Tow ChunnelSelf ChunnelOthers "
            "ChunnelTarget PlanetImmunity OreCondenser Boarding AntiCloakImmunity Academy Repairs "
            "FullWeaponry HardenedEngines ");
  // Pairs of hull and function, compared in table order, which is why {69, 29} must stay last and
  // not move next to {69, 11}.
  const std::vector<std::pair<int, int>> pairs = {
      {3, 3},   {3, 8},   {7, 10},  {8, 4},   {9, 17},  {21, 16}, {22, 16}, {25, 16}, {26, 16},
      {27, 16}, {28, 16}, {29, 15}, {31, 15}, {32, 16}, {33, 16}, {36, 16}, {38, 16}, {39, 19},
      {41, 18}, {42, 9},  {43, 16}, {44, 7},  {44, 16}, {45, 7},  {45, 16}, {46, 7},  {46, 16},
      {47, 16}, {51, 6},  {56, 12}, {64, 5},  {69, 11}, {77, 6},  {84, 14}, {87, 6},  {96, 13},
      {96, 17}, {97, 2},  {104, 1}, {105, 0}, {69, 29}};
  std::vector<std::pair<int, int>> table;
  for (const DefaultHullFunction& entry : DefaultHullFunctions) {
    table.emplace_back(entry.hull, entry.function);
  }
  EXPECT_EQ(table, pairs);
}

// Each ship has a slot of 8 bytes in blocks 7 and 106, with function f at byte f / 8, bit f % 8.
// Cloak, 16, is therefore bit 0 of byte 2. Ships are given as number, owner and hull.
TEST_F(HullFunctionTest, CloakingByHullAndByShipBlocks) {
  // Block 106 removes: ship 1 AdvancedCloak, ship 3 Cloak. Block 7 adds
  // Cloak to ships 2 and 3, and would to ship 4, whose slot it does not cover.
  Bytes removed = auxgame::ShipBits(3, 1, {15});
  removed[8 * 2 + 2] |= 1;
  Bytes added = auxgame::ShipBits(4, 2, {16});
  added[8 * 2 + 2] |= 1;
  added[8 * 3 + 2] |= 1;
  // Leaves ship 4 with 7 of its 8 bytes. The byte holding its Cloak bit is still there, yet an
  // incomplete slot counts as none.
  added.pop_back();
  Blocks blocks = {{106, removed}, {7, added}};
  LoadGame({{1, 2, 29}, {2, 3, 1}, {3, 4, 21}, {4, 5, 1}, {5, 6, 29}, {6, 40, 300}, {7, 3, 0}},
           &blocks);
  LoadHullFunctions();
  // Hull 29 gives AdvancedCloak by default, but block 106 takes it from this ship.
  EXPECT_FALSE(ShipCanCloak(1));
  EXPECT_TRUE(ShipCanCloak(2));
  // Ship 3 has Cloak twice, from hull 21 and from block 7; a removal in block 106 outweighs both.
  EXPECT_EQ(ShipHasHullFunction(3, 16), 0);
  EXPECT_FALSE(ShipCanCloak(3));
  EXPECT_FALSE(ShipCanCloak(4));
  // Ship 5 lies beyond both blocks and so keeps what its hull gives. AdvancedCloak alone is enough
  // to cloak, although the query for Cloak itself answers 0.
  EXPECT_TRUE(ShipCanCloak(5));
  EXPECT_EQ(ShipHasHullFunction(5, 15), 1);
  EXPECT_EQ(ShipHasHullFunction(5, 16), 0);
  // Hull and owner numbers outside the tables give nothing.
  EXPECT_FALSE(ShipCanCloak(6));
  EXPECT_FALSE(ShipCanCloak(7));
  EXPECT_EQ(ShipHasFunctionVariant(6, 0), 0);
}

// An existing ship list is the only file consulted, and reading it suppresses the defaults even
// when it has no hullfunc section.
TEST_F(HullFunctionTest, ShiplistWithoutSectionGivesNoFunctions) {
  Blocks blocks = {{7, auxgame::ShipBits(2, 2, {16})}};
  LoadGame({{1, 2, 29}, {2, 2, 1}}, &blocks);
  // This file would assign the defaults if it were read, so any mask other than 0 below would show
  // that it was.
  testing::WriteTextFile(dir_.File("hullfunc.txt"), "Initialize = Defaults\n");
  EXPECT_EQ(LoadFunctions("% sarvo\nNumShips = 500\n", "shiplist.txt"), "");
  for (int h = 1; h <= 105; ++h) {
    for (int f = 0; f < kHullFunctionCount; ++f) ASSERT_EQ(HullFunctionPlayers(h, f), 0);
  }
  EXPECT_FALSE(ShipCanCloak(1));
  // Bits from block 7 belong to the ship and do not depend on any file assigning the function.
  EXPECT_TRUE(ShipCanCloak(2));
}

TEST_F(HullFunctionTest, FilesAndSections) {
  struct Case {
    const char* what;
    const char* file;
    bool inRoot;
    const char* text;
    std::set<int> cloakHulls;  // hulls where player 1 has Cloak
  };
  // A "% hullfunc" line switches reading on and another section name switches it off. Lines before
  // the first section thus count only in a file that starts active, and hull 3 is never assigned.
  const char* text =
      "Hull = 1\nFunction = Cloak\nPlayersAllowed = 1\n"
      "% hullfunc\nHull = 2\nFunction = Cloak\nPlayersAllowed = 1\n"
      "% other\nHull = 3\nFunction = Cloak\nPlayersAllowed = 1\n";
  const Case cases[] = {
      {"ship list starts inactive", "shiplist.txt", false, text, {2}},
      // "1" also names hull 50, "12 GAUGE CRUISER".
      {"hull function file starts active", "hullfunc.txt", false, text, {1, 2, 50}},
      {"ship list in the root directory", "shiplist.txt", true, text, {2}},
      {"hull function file in the root directory", "hullfunc.txt", true, text, {1, 2, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Restart();
    testing::WriteTextFile((c.inRoot ? root_ : dir_).File(c.file), c.text);
    EXPECT_EQ(OutputOf([] { LoadHullFunctions(); }), "");
    for (int h = 1; h <= 105; ++h) {
      EXPECT_EQ(HullFunctionPlayers(h, 16), c.cloakHulls.count(h) ? 2 : 0) << h;
    }
    // Both places are cleared, because a ship list left behind would take precedence in the cases
    // that follow. Removing a missing file merely fails.
    std::remove(root_.File(c.file).c_str());
    std::remove(dir_.File(c.file).c_str());
  }
  // The ship list wins over the hull function file.
  Restart();
  testing::WriteTextFile(dir_.File("hullfunc.txt"), "Hull = 4\nFunction = Cloak\nP = 1\n");
  // Section names ignore case, and keys may be shortened to a leading part, here H, F and P.
  EXPECT_EQ(LoadFunctions("% HULLFUNC\nH = 5\nF = Cloak\nP = 1\n", "shiplist.txt"), "");
  EXPECT_EQ(HullFunctionPlayers(4, 16), 0);
  EXPECT_EQ(HullFunctionPlayers(5, 16), 2);
}

TEST_F(HullFunctionTest, InitializeDefaultsThenTakeOnePlayerAway) {
  Restart();
  EXPECT_EQ(LoadFunctions("Initialize = Defaults\nHull = 29\nFunction = AdvancedCloak\n"
                          "PlayersAllowed = -3\n"),
            "");
  // Player 3 is bit 3, so 0xFFFF loses 0x0008. Hull 31 has the same function and must stay
  // untouched.
  EXPECT_EQ(HullFunctionPlayers(29, 15), 0xFFF7);
  EXPECT_EQ(HullFunctionPlayers(31, 15), 0xFFFF);
  EXPECT_EQ(HullFunctionPlayers(21, 16), 0xFFFF);
}

// Clear empties the player masks of basic functions and variants alike, but the variant made by
// "Level = 2" stays in the table and still counts as 1. The value "c" is accepted as a short form
// of Clear.
TEST_F(HullFunctionTest, InitializeClearRemovesAssignmentsButKeepsVariants) {
  Restart("NumExperienceLevels = 4\n");
  EXPECT_EQ(LoadFunctions("Initialize = Defaults\nHull = 7\nFunction = Tow\nLevel = 2\n"
                          "PlayersAllowed = 2\nInitialize = c\nHull = 8\nFunction = 1\n"
                          "PlayersAllowed = 3\n"),
            "");
  EXPECT_EQ(FunctionVariantCount(), 1);
  EXPECT_EQ(HullVariantPlayers(7, 0), 0);
  for (int h = 1; h <= 105; ++h) {
    for (int f = 0; f < kHullFunctionCount; ++f) {
      ASSERT_EQ(HullFunctionPlayers(h, f), h == 8 && f == 1 ? 8 : 0) << h << " " << f;
    }
  }
}

// An item is a number, a range, a star or the start of a hull name in any case. A name selects the
// first match only, so "small" gives 5 and not 9, while "12" gives both hull 12 and the hull whose
// name starts with it.
TEST_F(HullFunctionTest, HullListsSelectByNumberRangeAndName) {
  struct Case {
    const char* value;
    std::set<int> hulls;
    bool refused;
  };
  std::set<int> all;
  for (int h = 1; h <= 105; ++h) all.insert(h);
  const std::vector<Case> cases = {
      {"1-3, 7", {1, 2, 3, 7}, false},
      {"*", all, false},
      {"1 - 105", all, false},
      {"105", {105}, false},
      {"5 - 2", {}, true},
      {"0", {}, true},
      {"106", {}, true},
      {"1-106", {}, true},
      {"3, 200, 4", {3}, true},
      {",,4,,", {4}, false},
      {"  , 4", {4}, false},
      {"1-", {1}, false},
      {"2-4x", {2, 3, 4}, false},
      {"small", {5}, false},
      {"Small T", {9}, false},
      {"12", {12, 50}, false},
      {"mixed", {60}, false},
      {"zzz", {}, false},
      {"HULL 10", {10}, false},
      {" 7 ,  8 ", {7, 8}, false},
      {"99999999999999999999", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Restart();
    std::string output = LoadFunctions(std::string("Hull = ") + c.value +
                                       "\nFunction = Cloak\nPlayersAllowed = 1\n");
    EXPECT_EQ(output, c.refused ? ParameterError("hullfunc.txt", 1) : "");
    for (int h = 1; h <= 105; ++h) {
      ASSERT_EQ(HullFunctionPlayers(h, 16), c.hulls.count(h) ? 2 : 0) << h;
    }
  }
}

// Leading digits are taken as a number; otherwise the lowest-numbered function whose name starts
// with the text is chosen. "Chunnel" gives Chunneling, 12, ahead of ChunnelSelf, 26, and
// "HardenedEnginesX" matches nothing because it is longer than the name.
TEST_F(HullFunctionTest, FunctionsByNumberOrLeadingName) {
  struct Case {
    const char* value;
    int function;  // -1: ignored
  };
  const Case cases[] = {
      {"Cloak", 16},
      {"cloak", 16},
      {"Chunnel", 12},
      {"HeatsTo100", 5},
      {"Bio", 17},
      {"16", 16},
      {"0", 0},
      {"36", 36},
      {"7abc", 7},
      {"a", 0},
      {"GloryDevice", 18},
      {"Tow", 25},
      {"ChunnelT", 28},
      {"37", -1},
      {"99x", -1},
      {"Foo", -1},
      {"HardenedEnginesX", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Restart();
    EXPECT_EQ(LoadFunctions(std::string("Hull = 1\nFunction = ") + c.value +
                            "\nPlayersAllowed = 2\nRacesAllowed = x\n"),
              c.function == -1 ? "" : ParameterError("hullfunc.txt", 4));
    for (int f = 0; f < kHullFunctionCount; ++f) {
      ASSERT_EQ(HullFunctionPlayers(1, f), f == c.function ? 4 : 0) << f;
    }
  }
}

// Items apply from left to right to the existing mask 0x000E. "1 -1" sets bit 1 and clears it
// again, leaving 0x000C, and "- +3" empties the mask before adding 0x0008.
TEST_F(HullFunctionTest, PlayerListsAddAndRemove) {
  struct Case {
    const char* line;
    uint16_t mask;  // of hull 1, Cloak, starting from players 1 to 3
    // A refused player list changes nothing at all, unlike a hull list: "4, x" leaves 0x000E
    // although 4 is valid. Races up to 255 are accepted even when no player has them.
    bool refused;
  };
  const Case cases[] = {
      {"PlayersAllowed = *", 0xFFFF, false},
      {"PlayersAllowed = +", 0xFFFF, false},
      {"PlayersAllowed = +x", 0xFFFF, false},
      {"PlayersAllowed = -", 0x0000, false},
      {"PlayersAllowed = -x", 0x0000, false},
      {"PlayersAllowed = -2", 0x000A, false},
      {"PlayersAllowed = +4,5", 0x003E, false},
      {"PlayersAllowed = 4\t5", 0x003E, false},
      {"PlayersAllowed = 4abc", 0x001E, false},
      {"PlayersAllowed = 1 -1", 0x000C, false},
      {"PlayersAllowed = * -3", 0xFFF7, false},
      {"PlayersAllowed = - +3", 0x0008, false},
      {"PlayersAllowed = 12", 0x100E, false},
      {"PlayersAllowed = 13", 0x000E, true},
      {"PlayersAllowed = 0", 0x000E, true},
      {"PlayersAllowed = x", 0x000E, true},
      {"PlayersAllowed = *x", 0x000E, true},
      {"PlayersAllowed = 4, x", 0x000E, true},
      {"PlayersAllowed = 99999999999999999999", 0x000E, true},
      {"RacesAllowed = 4", 0x001E, false},
      {"RacesAllowed = -1", 0x000C, false},
      {"RacesAllowed = 12", 0x000E, false},
      {"RacesAllowed = 255", 0x000E, false},
      {"RacesAllowed = 256", 0x000E, true},
      {"RacesAllowed = 0", 0x000E, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    std::string output = LoadFunctions(std::string("Hull = 1\nFunction = Cloak\n") +
                                       "PlayersAllowed = 1 2 3\n" + c.line + "\n");
    EXPECT_EQ(output, c.refused ? ParameterError("hullfunc.txt", 4) : "");
    EXPECT_EQ(HullFunctionPlayers(1, 16), c.mask);
  }
  // Races name every player of the race.
  Restart("PlayerRace = 1,2,3,4,5,6,7,8,9,4,11\n");
  EXPECT_EQ(LoadFunctions("Hull = 1\nFunction = Cloak\nRacesAllowed = 4\n"), "");
  // The tenth entry of PlayerRace is 4 as well, so players 4 and 10 both gain the function.
  EXPECT_EQ(HullFunctionPlayers(1, 16), (1 << 4) | (1 << 10));
}

// A player line without its preconditions prints the reason and then the parameter error. Hull is
// checked before Function, so with both missing only the Hull message appears. Levels above 10 are
// refused, whereas text after a single level is ignored.
TEST_F(HullFunctionTest, RefusedLinesAndTheirMessages) {
  struct Case {
    const char* text;
    std::string output;
  };
  const std::string noHull = "Error: No 'Hull' assignment seen yet\n";
  const std::string noFunction = "Error: No 'Function' assignment seen yet\n";
  const Case cases[] = {
      {"PlayersAllowed = 3\n", noHull + ParameterError("hullfunc.txt", 1)},
      {"RacesAllowed = 3\n", noHull + ParameterError("hullfunc.txt", 1)},
      {"Function = Cloak\nPlayersAllowed = 3\n", noHull + ParameterError("hullfunc.txt", 2)},
      {"Hull = 1\nPlayersAllowed = 3\n", noFunction + ParameterError("hullfunc.txt", 2)},
      {"Bogus = 1\n", ParameterError("hullfunc.txt", 1)},
      {"Initialize = Nothing\n", ParameterError("hullfunc.txt", 1)},
      {"Level = x\n", ParameterError("hullfunc.txt", 1)},
      {"Level = 3 - 2\n", ParameterError("hullfunc.txt", 1)},
      {"Level = 11\n", ParameterError("hullfunc.txt", 1)},
      {"Level = 0 - 11\n", ParameterError("hullfunc.txt", 1)},
      {"Level = 2 - 5 x\n", ParameterError("hullfunc.txt", 1)},
      {"Level = -1\n", ParameterError("hullfunc.txt", 1)},
      {"Level = 3 x\n", ""},
      {"Level = 3 -\n", ""},
      {"AssignTo = Bogus\n", ""},
      {"Hull = 1\nFunction = 99\nPlayersAllowed = x\n", ""},
      {"Hull = 1\nFunction = Cloak\nHull = 0\nPlayersAllowed = 3\n",
       ParameterError("hullfunc.txt", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Restart();
    EXPECT_EQ(LoadFunctions(c.text), c.output);
  }
}

// With four levels configured the existing ones are 0 to 4, mask 0x1F. A single "Level = 2" means
// 2 and up, 0x1C, and a range that covers every existing level goes to the basic function. An
// accepted player line uses the level up, so the next one is basic; a refused line keeps it. Lines
// under "AssignTo = Ship" leave the hull tables alone.
TEST_F(HullFunctionTest, LevelsMakeVariantsCutToTheExistingLevels) {
  struct Case {
    const char* text;
    int variants;
    uint16_t variantMask;  // level mask of variant 0
    uint16_t variantPlayers;
    uint16_t basicPlayers;
  };
  const Case cases[] = {
      {"Level = 2\nPlayersAllowed = 3\n", 1, 0x1C, 0x08, 0},
      {"Level = 0 - 10\nPlayersAllowed = 3\n", 0, 0, 0, 0x08},
      {"Level = 0 - 4\nPlayersAllowed = 3\n", 0, 0, 0, 0x08},
      {"Level = 2\nPlayersAllowed = 3\nPlayersAllowed = 4\n", 1, 0x1C, 0x08, 0x10},
      {"Level = 2\nPlayersAllowed = 13\nPlayersAllowed = 4\n", 1, 0x1C, 0x10, 0},
      {"Level = 1-2\nPlayersAllowed = 3\nLevel = 1 - 2\nPlayersAllowed = 4\n", 1, 0x06, 0x18, 0},
      {"AssignTo = Ship\nLevel = 2\nPlayersAllowed = 3\nAssignTo = Hull\nPlayersAllowed = 4\n", 0,
       0, 0, 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Restart("NumExperienceLevels = 4\n");
    LoadFunctions(std::string("Hull = 1\nFunction = Cloak\n") + c.text);
    EXPECT_EQ(AllLevelsMask(), 0x1F);
    // Must stop the test on a mismatch, because the lines below read variant 0, which may not
    // exist.
    ASSERT_EQ(FunctionVariantCount(), c.variants);
    if (c.variants > 0) {
      EXPECT_EQ(FunctionVariantOf(0).function, 16);
      // Host number -1 marks a variant that came from the file and not from block 13.
      EXPECT_EQ(FunctionVariantOf(0).hostNumber, -1);
      EXPECT_EQ(FunctionVariantOf(0).levelMask, c.variantMask);
    }
    EXPECT_EQ(HullVariantPlayers(1, 0), c.variantPlayers);
    EXPECT_EQ(HullFunctionPlayers(1, 16), c.basicPlayers);
  }
  // The mask is (1 << (levels + 1)) - 1, as level 0 always exists: no configured levels give 0x001
  // and ten give 0x7FF.
  for (auto [levels, mask] : {std::pair{0, 0x001}, {1, 0x003}, {10, 0x7FF}}) {
    Restart("NumExperienceLevels = " + std::to_string(levels) + "\n");
    LoadHullFunctions();
    EXPECT_EQ(AllLevelsMask(), mask);
  }
}

// The level is the number of thresholds reached, a threshold itself included: 749 points give
// level 0 and 750 give level 1. The largest value exceeds a signed 32-bit integer and must still
// reach the top level.
TEST_F(HullFunctionTest, ExperienceLevelsFromShipPoints) {
  struct Case {
    uint32_t points;
    int level;
  };
  const Case cases[] = {{0, 0},    {749, 0},  {750, 1},  {1499, 1}, {1500, 2},
                        {2999, 2}, {3000, 3}, {5999, 3}, {6000, 4}, {4000000000u, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    RuntimeStop();
    RuntimeStart();
    Configure("NumExperienceLevels = 4\n");
    Blocks blocks = {{9, auxgame::ExperiencePoints(2, 2, c.points)}};
    LoadGame({{2, 3, 1}}, &blocks);
    EXPECT_EQ(LoadFunctions("Hull = 1\nFunction = Cloak\nLevel = 3 - 4\nPlayersAllowed = 3\n"), "");
    EXPECT_EQ(ShipExperienceLevel(2), c.level);
    EXPECT_EQ(ShipCanCloak(2), c.level >= 3);
    // Having a variant is independent of the ship's level; only the function queries, such as
    // ShipCanCloak, compare the level with the variant's mask.
    EXPECT_EQ(ShipHasFunctionVariant(2, 0), 1);
  }
  // No levels configured, or a block that does not reach the ship: level 0.
  Restart();
  Blocks blocks = {{9, auxgame::ExperiencePoints(2, 2, 9000)}};
  LoadGame({{2, 3, 1}}, &blocks);
  EXPECT_EQ(ShipExperienceLevel(2), 0);
  Restart("NumExperienceLevels = 4\n");
  Bytes shortBlock = auxgame::ExperiencePoints(2, 2, 9000);
  // Ship 2's four-byte number loses its last byte, and a partial number must count as no points.
  shortBlock.pop_back();
  blocks = {{9, shortBlock}};
  LoadGame({{2, 3, 1}}, &blocks);
  EXPECT_EQ(ShipExperienceLevel(2), 0);
  EXPECT_EQ(ShipExperienceLevel(1), 0);
}

// Block 13 lists pairs of 16-bit function and level mask, and an entry's position is its host
// number. Block 12 gives each ship 64 bits, one for each host number. Unusable entries take up a
// host number but no variant index, so host number 63 becomes variant 1.
TEST_F(HullFunctionTest, HostVariantsAndShipVariantBits) {
  Configure("NumExperienceLevels = 4\n");
  Bytes variants;
  auto entry = [&](uint16_t function, uint16_t mask) {
    testing::AppendLE16(variants, function);
    testing::AppendLE16(variants, mask);
  };
  entry(16, 0x18);  // host number 0: Cloak at levels 3 and 4
  entry(99, 0x01);  // no such function
  entry(15, 0x00);  // no level
  // 0xFF is cut to the existing levels, 0x1F, which is all of them.
  entry(17, 0xFF);  // every level: the basic function, no variant
  // Fills host numbers 4 to 62, so that the next entry lands exactly on the last one, 63.
  for (int i = 4; i < 63; ++i) entry(99, 1);
  entry(25, 0x02);  // host number 63: Tow at level 1
  entry(0, 0x02);   // beyond the 64 host numbers
  entry(1, 0x04);
  variants.push_back(7);  // a partial entry
  Bytes variantBits = auxgame::ShipBits(3, 1, {0});
  // Host number 63 is byte 63 / 8 = 7, bit 63 % 8 = 7, in the slot of ship 3.
  variantBits[8 * 2 + 7] |= 0x80;  // ship 3: host number 63
  Bytes points(12);
  testing::PutLE32(points, 0, 3000);
  testing::PutLE32(points, 4, 3000);
  // 750 points put ship 3 at level 1, the only level in the Tow variant's mask 0x02. Ships 1 and 2
  // reach level 3.
  testing::PutLE32(points, 8, 750);
  Blocks blocks = {{13, variants}, {12, variantBits}, {9, points}};
  LoadGame({{1, 3, 1}, {2, 3, 1}, {3, 3, 1}, {4, 5, 2}}, &blocks);
  EXPECT_EQ(LoadFunctions("Hull = 2\nFunction = Cloak\nLevel = 3-4\nPlayersAllowed = 5\n"), "");
  // Two, not three: "Level = 3-4" is 0x18 for Cloak, which finds host variant 0 instead of adding
  // another.
  ASSERT_EQ(FunctionVariantCount(), 2);
  EXPECT_EQ(FunctionVariantOf(0).function, 16);
  EXPECT_EQ(FunctionVariantOf(0).hostNumber, 0);
  EXPECT_EQ(FunctionVariantOf(0).levelMask, 0x18);
  EXPECT_EQ(FunctionVariantOf(1).function, 25);
  EXPECT_EQ(FunctionVariantOf(1).hostNumber, 63);
  EXPECT_EQ(ShipHasFunctionVariant(1, 0), 1);
  EXPECT_EQ(ShipHasHullFunction(1, 16), 1);
  // Ship 2 matches ship 1 in hull, owner and level, and differs only in lacking the variant bit.
  EXPECT_EQ(ShipHasFunctionVariant(2, 0), 0);
  EXPECT_FALSE(ShipCanCloak(2));
  EXPECT_EQ(ShipHasFunctionVariant(3, 1), 1);
  EXPECT_EQ(ShipHasHullFunction(3, 25), 1);
  EXPECT_EQ(ShipHasHullFunction(1, 25), 0);
  // Index 2 is one past the last variant; like a negative index or an unknown ship, it answers 0.
  EXPECT_EQ(ShipHasFunctionVariant(1, 2), 0);
  EXPECT_EQ(ShipHasFunctionVariant(1, -1), 0);
  EXPECT_EQ(ShipHasFunctionVariant(999, 0), 0);
  // The file's variant of the same levels is the host's one: ship 4 gets it
  // through the hull table, at level 0 it does not count.
  EXPECT_EQ(HullVariantPlayers(2, 0), 1 << 5);
  EXPECT_EQ(ShipHasFunctionVariant(4, 0), 1);
  EXPECT_FALSE(ShipCanCloak(4));
}

// The ranges within 0 to 10 number 11 * 12 / 2 = 66. Leaving out the full one gives 65 variants,
// one more than the table holds.
TEST_F(HullFunctionTest, SixtyFifthVariantIsDroppedWithOneWarning) {
  Restart("NumExperienceLevels = 10\n");
  std::string text = "Hull = 1\nFunction = Cloak\n";
  int lines = 0;
  for (int a = 0; a <= 10; ++a) {
    for (int b = a; b <= 10; ++b) {
      // The full range goes to the basic function and would take no variant.
      if (a == 0 && b == 10) continue;
      text += "Level = " + std::to_string(a) + " - " + std::to_string(b) + "\nPlayersAllowed = 1\n";
      ++lines;
    }
  }
  ASSERT_EQ(lines, 65);
  // Two more variants that find no room; they must not repeat the warning.
  text += "Function = Tow\nLevel = 1\nPlayersAllowed = 2\nLevel = 0 - 4\nPlayersAllowed = 3\n";
  EXPECT_EQ(LoadFunctions(text), "Warning: Too many modified hull functions. Ignoring some.\n");
  EXPECT_EQ(FunctionVariantCount(), 64);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(HullVariantPlayers(1, k), 2) << k;
  // The dropped range, 10 - 10, must not turn into an assignment for every level.
  EXPECT_EQ(HullFunctionPlayers(1, 16), 0);
  EXPECT_EQ(HullFunctionPlayers(1, 25), 0);
  // Existing variants still take assignments.
  HullFunctionSlot slot = FindOrAddFunctionVariant(16, -1, 0x001);
  EXPECT_EQ(slot.kind, HullFunctionSlot::kVariant);
  // The first range written was 0 - 0, mask 0x001, hence index 0.
  EXPECT_EQ(slot.index, 0);
  // A mask of all levels needs no room in the table, so it works even when that is full.
  EXPECT_EQ(FindOrAddFunctionVariant(16, -1, 0x7FF).kind, HullFunctionSlot::kBasic);
  // The next run may warn again.
  Restart("NumExperienceLevels = 10\n");
  EXPECT_EQ(LoadFunctions(text), "Warning: Too many modified hull functions. Ignoring some.\n");
}

}  // namespace
}  // namespace quillmore
