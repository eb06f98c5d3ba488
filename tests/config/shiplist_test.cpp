// "shiplist.txt" is read once in a run: the host configuration load keeps
// what it found in the game directory for the hull functions, which look
// in the root directory only when the game directory had none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/hostconfig.h"
#include "config/hullfunc.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

constexpr int kCloak = 16;

// Hull h gets Cloak for player 1 from the "hullfunc" section.
std::string ShipList(int hull, int numShips) {
  return "% sarvo\nNumShips = " + std::to_string(numShips) +
         "\n% hullfunc\nHull = " + std::to_string(hull) +
         "\nFunction = Cloak\nPlayersAllowed = 1\n";
}

class ShipListTest : public testing::GameAndRootDirectoryTest {
 protected:
  template <class F>
  void LoadConfigAndFunctions(F&& between) {
    testing::WriteTextFile(File("sconfig.src"), "ConfigLevel = 1\n");
    ASSERT_EQ(LoadHostConfigText(), 1);
    between();
    EXPECT_EQ(testing::OutputOf([] { LoadHullFunctions(); }), "");
  }
};

TEST_F(ShipListTest, TheGameDirectoryListIsReadOnceForBothSections) {
  testing::WriteTextFile(File("shiplist.txt"), ShipList(7, 600));
  testing::WriteTextFile(root_.File("shiplist.txt"), ShipList(8, 700));
  LoadConfigAndFunctions([&] {
    // What the hull functions read is the file the configuration read.
    testing::WriteTextFile(File("shiplist.txt"), ShipList(9, 800));
  });
  EXPECT_EQ(HostOptionU16("NumShips"), 600);
  EXPECT_EQ(HullFunctionPlayers(7, kCloak), 2);
  EXPECT_EQ(HullFunctionPlayers(8, kCloak), 0);
  EXPECT_EQ(HullFunctionPlayers(9, kCloak), 0);
}

TEST_F(ShipListTest, WithoutOneInTheGameDirectoryTheRootListServes) {
  testing::WriteTextFile(root_.File("shiplist.txt"), ShipList(8, 700));
  LoadConfigAndFunctions([] {});
  // The host section is read from the game directory only.
  EXPECT_EQ(HostOptionU16("NumShips"), 500);
  EXPECT_EQ(HullFunctionPlayers(8, kCloak), 2);
}

TEST_F(ShipListTest, WithoutAnyTheHullFunctionFileServes) {
  testing::WriteTextFile(root_.File("hullfunc.txt"), "Hull = 6\nFunction = Cloak\nP = 1\n");
  LoadConfigAndFunctions([] {});
  EXPECT_EQ(HullFunctionPlayers(6, kCloak), 2);
  // A second run of the hull functions looks for the files itself again.
  testing::WriteTextFile(File("shiplist.txt"), ShipList(5, 600));
  EXPECT_EQ(testing::OutputOf([] { LoadHullFunctions(); }), "");
  EXPECT_EQ(HullFunctionPlayers(5, kCloak), 2);
}

}  // namespace
}  // namespace quillmore
