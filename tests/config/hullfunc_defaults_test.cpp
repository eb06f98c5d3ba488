// The built-in hull function assignments that a load holds until the first
// query: every query answers as when they are added at once, and the load
// prints the same messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/hullfunc.h"
#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "runtime/cleanup.h"
#include "tests/hostfiles/auxgame.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

constexpr int kShipCount = 420;

using auxgame::Blocks;
using testing::Bytes;
using testing::OutputOf;

// Ships of every hull (and beyond) and every owner (and beyond).
std::vector<auxgame::TestShip> AllShips() {
  std::vector<auxgame::TestShip> ships;
  for (int s = 1; s <= kShipCount; ++s) ships.push_back({s, s % 13, 1 + (s * 7) % 107});
  return ships;
}

// Per-ship blocks with a pattern of bits, experience points and host variants.
Blocks ShipBlocks() {
  Bytes added(8 * 300), removed(8 * 300), variantBits(8 * 300), points(4 * 300);
  for (std::size_t i = 0; i < added.size(); ++i) {
    added[i] = static_cast<unsigned char>((i * 37) % 7 == 0 ? 0x41 : 0);
    removed[i] = static_cast<unsigned char>((i * 11) % 5 == 0 ? 0x12 : 0);
    variantBits[i] = static_cast<unsigned char>(i % 3 == 0 ? 0x03 : 0);
  }
  for (int s = 0; s < 300; ++s) testing::PutLE32(points, 4 * s, static_cast<uint32_t>(s * 97));
  Bytes variants;
  const uint16_t entries[][2] = {{16, 0x18}, {25, 0x06}, {15, 0x1F}, {29, 0x01}, {99, 0x01}};
  for (const auto& entry : entries) {
    testing::AppendLE16(variants, entry[0]);
    testing::AppendLE16(variants, entry[1]);
  }
  return {{7, added}, {106, removed}, {12, variantBits}, {9, points}, {13, variants}};
}

// Every answer of the queries, ship queries first (the first one is what
// adds held assignments), then the tables.
std::vector<int> AllAnswers() {
  std::vector<int> answers;
  for (int s = 1; s <= kShipCount; ++s) {
    if (ShipExists(s) == 0) continue;
    answers.push_back(ShipCanCloak(s) ? 1 : 0);
    answers.push_back(ShipExperienceLevel(s));
    for (int f = 0; f < kHullFunctionCount; ++f) answers.push_back(ShipHasHullFunction(s, f));
    for (int k = -1; k <= kMaxFunctionVariants; ++k) {
      answers.push_back(ShipHasFunctionVariant(s, k));
    }
  }
  for (int h = 1; h <= kHullFunctionHulls; ++h) {
    for (int f = 0; f < kHullFunctionCount; ++f) answers.push_back(HullFunctionPlayers(h, f));
    for (int k = 0; k < kMaxFunctionVariants; ++k) answers.push_back(HullVariantPlayers(h, k));
  }
  answers.push_back(FunctionVariantCount());
  for (int k = 0; k < FunctionVariantCount(); ++k) {
    const FunctionVariant& variant = FunctionVariantOf(k);
    answers.insert(answers.end(), {variant.function, variant.hostNumber, variant.levelMask});
  }
  answers.push_back(AllLevelsMask());
  return answers;
}

// What a run that loads the hull functions prints and then answers.
struct Outcome {
  std::string output;
  std::vector<int> answers;
};

class HullFunctionDefaultsTest : public auxgame::AuxGameTest {
 protected:
  void TearDown() override {
    DeferHullFunctionDefaults(true);
    AuxGameTest::TearDown();
  }

  // Writes the file a load text names first ("hullfunc.txt", "shiplist.txt"
  // or "none") with the rest of the text, and removes the other.
  void PlaceFile(const std::string& load) {
    std::remove(dir_.File("hullfunc.txt").c_str());
    std::remove(dir_.File("shiplist.txt").c_str());
    std::size_t split = load.find('\n');
    std::string file = load.substr(0, split);
    if (file != "none") testing::WriteTextFile(dir_.File(file), load.substr(split + 1));
  }

  // A new start over the files: the options, the ships with the blocks, then
  // the hull functions loaded once per text; between loads, `between` runs.
  Outcome Run(bool defer, const std::string& config, const std::vector<std::string>& loads,
              const std::function<void()>& between = {}) {
    RuntimeStop();
    RuntimeStart();
    DeferHullFunctionDefaults(defer);
    Outcome outcome;
    PlaceFile(loads.front());
    Configure(config);
    Blocks blocks = ShipBlocks();
    LoadGame(AllShips(), &blocks);
    for (std::size_t i = 0; i < loads.size(); ++i) {
      if (i > 0) PlaceFile(loads[i]);
      outcome.output += OutputOf([] { LoadHullFunctions(); });
      if (between) between();
    }
    outcome.answers = AllAnswers();
    return outcome;
  }

  // Held and added at once give the same messages and answers.
  void ExpectSame(const std::string& config, const std::vector<std::string>& loads,
                  const std::function<void()>& between = {}) {
    Outcome eager = Run(false, config, loads, between);
    Outcome held = Run(true, config, loads, between);
    EXPECT_EQ(held.output, eager.output);
    ASSERT_EQ(held.answers.size(), eager.answers.size());
    for (std::size_t i = 0; i < eager.answers.size(); ++i) {
      ASSERT_EQ(held.answers[i], eager.answers[i]) << "answer " << i;
    }
  }
};

const char* const kConfigs[] = {
    "NumExperienceLevels = 4\nExperienceLevels = 500,1000,3000,9000\n",
    "PlanetsAttackKlingons = Yes\nPlanetsAttackRebels = Yes\nAllowPrivateerTowCapture = No\n"
    "AllowCrystalTowCapture = No\nAllowFedCombatBonus = No\nAllowOneEngineTowing = Yes\n"
    "NumExperienceLevels = 10\n",
    "PlayerRace = 4,2,3,4,5,6,7,8,9,10,1\nPlayerSpecialMission = 5,7,3,4,5,6,1,8,9,10,11\n",
};

// Files that add, remove and clear around the built-in assignments, with
// damaged lines among them.
const char* const kFiles[] = {
    "none\n",
    "hullfunc.txt\n",
    "hullfunc.txt\nInitialize = Defaults\n",
    "hullfunc.txt\nInitialize = Defaults\nHull = *\nFunction = Tow\nPlayersAllowed = -2 -4 +7\n"
    "Function = PlanetImmunity\nRacesAllowed = -\nHull = 29,31\nFunction = AdvancedCloak\n"
    "PlayersAllowed = -3\nHull = 21-23\nFunction = 16\nLevel = 2 - 3\nPlayersAllowed = 5\n",
    "hullfunc.txt\nPlayersAllowed = 3\nHull = 200\nFunction = Nope\nLevel = 9 - 3\n"
    "Initialize = Bogus\nno equals sign\nInitialize = Defaults\nHull = 1-30\n"
    "Function = Boarding\nPlayersAllowed = x\nRacesAllowed = -5 -7 3\nFunction = FullWeaponry\n"
    "PlayersAllowed = -\nInitialize = Clear\nHull = HULL 4\nFunction = Cloak\nPlayersAllowed = 2\n"
    "Initialize = Defaults\nHull = HULL 6\nFunction = Tow\nPlayersAllowed = -1\nAssignTo = Ship\n"
    "PlayersAllowed = -\nAssignTo = Hull\nHull = 2\nFunction = Tow\nPlayersAllowed = +\n",
    "shiplist.txt\n% hullfunc\nInitialize = Clear\nInitialize = Defaults\nHull = *\n"
    "Function = Cloak\nLevel = 1\nPlayersAllowed = 1 2 3\nFunction = AdvancedCloak\n"
    "PlayersAllowed = -1 -2\nLevel = 0\nPlayersAllowed = 6\n% other\nHull = 1\n",
};

TEST_F(HullFunctionDefaultsTest, HeldDefaultsAnswerAsDefaultsAddedAtOnce) {
  for (const char* config : kConfigs) {
    for (const char* file : kFiles) {
      SCOPED_TRACE(std::string(config) + "--\n" + file);
      ExpectSame(config, {file});
    }
  }
}

TEST_F(HullFunctionDefaultsTest, TooManyVariantsWarnOnceEitherWay) {
  std::string text = "hullfunc.txt\nInitialize = Defaults\nHull = *\nFunction = Tow\n";
  for (int a = 0; a <= 10; ++a) {
    for (int b = a; b <= 10; ++b) {
      text +=
          "Level = " + std::to_string(a) + " - " + std::to_string(b) + "\nPlayersAllowed = -3\n";
    }
  }
  Outcome eager = Run(false, "NumExperienceLevels = 10\n", {text});
  EXPECT_EQ(eager.output, "Warning: Too many modified hull functions. Ignoring some.\n");
  ExpectSame("NumExperienceLevels = 10\n", {text});
}

// Loads of one start build on each other; the options may change between
// them, and changes made after a load count the same.
TEST_F(HullFunctionDefaultsTest, LoadsAndChangesBetweenQueries) {
  const std::string removing =
      "hullfunc.txt\nHull = *\nFunction = Tow\nPlayersAllowed = -5\nFunction = PlanetImmunity\n"
      "PlayersAllowed = -\n";
  ExpectSame(kConfigs[0], {"none\n", "none\n"});
  ExpectSame(kConfigs[0], {"none\n", removing});
  ExpectSame(kConfigs[0], {removing, "none\n", "hullfunc.txt\nInitialize = Defaults\n"});
  int loads = 0;
  ExpectSame(kConfigs[0], {"none\n", "none\n", removing}, [&] {
    ChangeHullFunctionPlayers(2, kFunctionTow, -1, AllLevelsMask(), 0x0100, 0x00F0);
    ChangeHullFunctionPlayers(69, kFunctionPlanetImmunity, -1, AllLevelsMask(), 0, 0xFFFF);
    ChangeHullFunctionPlayers(3, kFunctionCloak, -1, 0x3, 0x2, 0);
    Configure(kConfigs[++loads % 3]);
  });
}

// Held assignments end with the runtime: the next start begins from nothing.
TEST_F(HullFunctionDefaultsTest, HeldDefaultsEndWithTheRuntime) {
  Outcome held = Run(true, kConfigs[0], {"none\n"});
  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(HullFunctionPlayers(3, 3), 0);
  Outcome empty = Run(true, kConfigs[0], {"hullfunc.txt\n"});
  RuntimeStop();
  RuntimeStart();
  Configure(kConfigs[0]);
  Blocks blocks = ShipBlocks();
  LoadGame(AllShips(), &blocks);
  std::remove(dir_.File("hullfunc.txt").c_str());
  testing::WriteTextFile(dir_.File("hullfunc.txt"), "");
  EXPECT_EQ(OutputOf([] { LoadHullFunctions(); }), "");
  EXPECT_TRUE(AllAnswers() == empty.answers);
  EXPECT_FALSE(held.answers == empty.answers);
  EXPECT_EQ(HullFunctionPlayers(3, 3), 0);
}

// A damaged block that the hull functions read fails the auxiliary data
// load with the same message either way; the functions then answer alike.
TEST_F(HullFunctionDefaultsTest, DamagedHeldBlockFailsTheLoadEitherWay) {
  Outcome outcomes[2];
  for (bool defer : {false, true}) {
    RuntimeStop();
    RuntimeStart();
    DeferHullFunctionDefaults(defer);
    Configure(kConfigs[0]);
    Blocks blocks = ShipBlocks();
    LoadGame(AllShips(), &blocks);
    Bytes file = auxgame::AuxFile(blocks);
    file.resize(file.size() - 3);  // the last block, type 13, ends early
    WriteAuxFile(file);
    Outcome& outcome = outcomes[defer ? 1 : 0];
    outcome.output = OutputOf([] { EXPECT_EQ(LoadAuxData(), 0); });
    testing::WriteTextFile(dir_.File("hullfunc.txt"), std::string(kFiles[3]).substr(13));
    outcome.output += OutputOf([] { LoadHullFunctions(); });
    outcome.answers = AllAnswers();
  }
  EXPECT_NE(outcomes[0].output, "");
  EXPECT_EQ(outcomes[1].output, outcomes[0].output);
  EXPECT_TRUE(outcomes[1].answers == outcomes[0].answers);
}

}  // namespace
}  // namespace quillmore
