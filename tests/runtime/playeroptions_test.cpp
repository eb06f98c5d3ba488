/*
 * Checks the per-player option lookups for players 1 to 11: before anything is set they return the
 * player's own number, and for numbers outside that range they return 0. Options are set and read
 * only between RuntimeStart and RuntimeStop.
 */
#include "runtime/playeroptions.h"

#include <gtest/gtest.h>

#include "config/hostconfig.h"
#include "runtime/cleanup.h"

namespace quillmore {
namespace {

TEST(PlayerOptions, DefaultsAreThePlayersOwnNumbers) {
  RuntimeStart();
  for (int p = 1; p <= 11; ++p) {
    EXPECT_EQ(PlayerRaceOf(p), p);
    EXPECT_EQ(PlayerSpecialMissionOf(p), p);
  }
  RuntimeStop();
}

TEST(PlayerOptions, NumbersOutsideOneToElevenGiveZero) {
  RuntimeStart();
  for (int p : {-1, 0, 12, 32767}) {
    EXPECT_EQ(PlayerRaceOf(p), 0) << p;
    EXPECT_EQ(PlayerSpecialMissionOf(p), 0) << p;
  }
  RuntimeStop();
}

// Player p reads element p - 1 of its own option, in every start of the runtime.
TEST(PlayerOptions, EachPlayerReadsItsOwnElementOfItsOwnOption) {
  for (int round = 0; round < 2; ++round) {
    RuntimeStart();
    for (int p = 1; p <= 11; ++p) {
      // The round is added so that a value left over from the first start would show: player 1
      // reads 101, then 102.
      SetHostOptionU16("PlayerRace", static_cast<uint16_t>(100 + p + round), p - 1);
      SetHostOptionU16("PlayerSpecialMission", static_cast<uint16_t>(200 + p), p - 1);
    }
    for (int p = 1; p <= 11; ++p) {
      EXPECT_EQ(PlayerRaceOf(p), 100 + p + round) << p;
      EXPECT_EQ(PlayerSpecialMissionOf(p), 200 + p) << p;
    }
    RuntimeStop();
  }
}

}  // namespace
}  // namespace quillmore
