/*
 * Writes race name files of 682 bytes, loads them with LoadRaceNames and checks what RaceName then
 * returns. The builders fill blank-padded fields whose text names their own group and player, so a
 * field read from the wrong place shows up as the wrong string. The fixture supplies a game and a
 * root directory and turns fatal stops into exceptions. Loaded names outlive a single load: a
 * failed load must leave them alone, and stopping the runtime must clear them.
 */
#include "gamedata/racenames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::FatalStop;
using testing::OutputOf;

// 11 players times 30 + 20 + 12 bytes is 11 * 62 = 682.
constexpr std::size_t kFileSize = 682;
constexpr std::size_t kFieldLength[3] = {30, 20, 12};
constexpr const char* kReadError = "Error: Can't read file 'race.nm'\n";

// Groups lie one after another, each with 11 fields of its own width, and both numbers count from
// 1. Group 3, player 5 starts at 11 * 30 + 11 * 20 + 4 * 12 = 598.
std::size_t FieldOffset(int group, int player) {
  std::size_t offset = 0;
  for (int g = 1; g < group; ++g) offset += 11 * kFieldLength[g - 1];
  return offset + static_cast<std::size_t>(player - 1) * kFieldLength[group - 1];
}

// Puts text, blank-padded, into the field of group and player.
void PutField(Bytes& file, int group, int player, const std::string& text) {
  // The resize pads short text and would cut text longer than the field, so the copy can't run
  // into the next player's field.
  std::string field = text;
  field.resize(kFieldLength[group - 1], ' ');
  std::memcpy(&file[FieldOffset(group, player)], field.data(), field.size());
}

// Every field holds "<prefix>G<group>P<player>".
Bytes MakeRaceNamesFile(const std::string& prefix = "") {
  Bytes file(kFileSize, ' ');
  for (int group = 1; group <= 3; ++group) {
    for (int player = 1; player <= 11; ++player) {
      PutField(file, group, player,
               prefix + "G" + std::to_string(group) + "P" + std::to_string(player));
    }
  }
  return file;
}

class RaceNamesTest : public testing::GameAndRootDirectoryTest {
 protected:
  // With kThrow a failed assertion arrives as FatalStop, which the range test catches.
  RaceNamesTest() : GameAndRootDirectoryTest(OnFatal::kThrow) {}
  std::string RacePath() const { return dir_.File("race.nm"); }
};

TEST_F(RaceNamesTest, EveryFieldLandsInItsGroupAndPlayer) {
  testing::WriteFile(RacePath(), MakeRaceNamesFile());
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadRaceNames(), 1); }), "");
  for (int group = 1; group <= 3; ++group) {
    for (int player = 1; player <= 11; ++player) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "G%dP%d", group, player);
      EXPECT_STREQ(RaceName(group, player), expected);
    }
  }
}

TEST_F(RaceNamesTest, OnlyTrailingBlanksAreDropped) {
  Bytes file = MakeRaceNamesFile();
  PutField(file, 1, 1, "Twenty character nam");  // then ten blanks
  PutField(file, 1, 2, std::string(30, 'x'));    // fills the field
  PutField(file, 2, 11, std::string(20, 'y'));
  PutField(file, 3, 5, std::string(12, 'z'));
  PutField(file, 1, 3, "  two  words");
  PutField(file, 2, 3, "\tTab\t");  // only blanks count as blanks
  PutField(file, 1, 4, "");
  PutField(file, 2, 4, "");
  PutField(file, 3, 4, "");
  PutField(file, 3, 11, " ");
  // Makes the file 687 bytes long; the load must still succeed.
  file.insert(file.end(), {'e', 'x', 't', 'r', 'a'});  // ignored
  testing::WriteFile(RacePath(), file);
  ASSERT_EQ(LoadRaceNames(), 1);
  EXPECT_STREQ(RaceName(1, 1), "Twenty character nam");
  EXPECT_STREQ(RaceName(1, 2), std::string(30, 'x').c_str());
  EXPECT_STREQ(RaceName(2, 11), std::string(20, 'y').c_str());
  EXPECT_STREQ(RaceName(3, 5), std::string(12, 'z').c_str());
  EXPECT_STREQ(RaceName(1, 3), "  two  words");
  EXPECT_STREQ(RaceName(2, 3), "\tTab\t");
  EXPECT_STREQ(RaceName(1, 4), "NoName");
  EXPECT_STREQ(RaceName(2, 4), "NoName");
  EXPECT_STREQ(RaceName(3, 4), "NoName");
  EXPECT_STREQ(RaceName(3, 11), "NoName");
  EXPECT_STREQ(RaceName(3, 10), "G3P10");
}

TEST_F(RaceNamesTest, EveryShorterFileFailsAndLeavesTheTable) {
  testing::WriteFile(RacePath(), MakeRaceNamesFile());
  ASSERT_EQ(LoadRaceNames(), 1);
  // The prefix sets this file apart from the loaded one: a load that stored fields before noticing
  // the short file would turn G1P1 into newG1P1.
  testing::WriteFile(RacePath(), MakeRaceNamesFile("new"));
  // The decrement happens in the test, so the body sees 681 down to 0. Each truncation only
  // shortens the file left by the previous pass, so it needs no rewriting in between.
  for (std::size_t length = kFileSize; length-- > 0;) {
    SCOPED_TRACE(length);
    ASSERT_EQ(::truncate(RacePath().c_str(), static_cast<off_t>(length)), 0);
    EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadRaceNames(), 0); }),
              kReadError + testing::ShortFileLine(RacePath(), length, kFileSize,
                                                  "the race names of 11 players: 30, 20 and 12 "
                                                  "bytes each"));
    ASSERT_STREQ(RaceName(1, 1), "G1P1");
    ASSERT_STREQ(RaceName(3, 11), "G3P11");
  }
  // The loop left the file empty, so it is written again to show that a full load still replaces
  // the names after the failures.
  testing::WriteFile(RacePath(), MakeRaceNamesFile("new"));
  ASSERT_EQ(LoadRaceNames(), 1);
  EXPECT_STREQ(RaceName(3, 11), "newG3P11");
}

TEST_F(RaceNamesTest, FileIsFoundInTheRootDirectory) {
  // The game directory holds no such file, and the name is in upper case, so the load has to fall
  // back to the root directory and match the name whatever its case.
  testing::WriteFile(root_.File("RACE.NM"), MakeRaceNamesFile("root"));
  EXPECT_EQ(LoadRaceNames(), 1);
  EXPECT_STREQ(RaceName(2, 2), "rootG2P2");
}

TEST_F(RaceNamesTest, MissingFileIsNamed) {
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadRaceNames(), 0); }),
            testing::NotFoundLine("race.nm", dir_.path(), RootDirectory()));
  // Without a load the name is empty; NoName stands only for a blank field that was read.
  EXPECT_STREQ(RaceName(1, 1), "");
}

TEST_F(RaceNamesTest, TableIsReleasedAtShutdown) {
  testing::WriteFile(RacePath(), MakeRaceNamesFile());
  ASSERT_EQ(LoadRaceNames(), 1);
  // The restart gives the test a running runtime again, with the names back to their state before
  // any load.
  RuntimeStop();
  RuntimeStart();
  EXPECT_STREQ(RaceName(1, 1), "");
}

TEST_F(RaceNamesTest, GroupsAndPlayersOutOfRangeAreAssertions) {
  // Each pair lies just outside groups 1 to 3 or players 1 to 11, the last one outside both. No
  // file is loaded, so the assertion must not depend on one.
  const std::pair<int, int> calls[] = {{0, 1}, {4, 1}, {1, 0}, {1, 12}, {-1, -1}};
  for (const auto& call : calls) {
    // Plain names: older compilers refuse a structured binding captured by a lambda.
    int group = call.first;
    int player = call.second;
    // Folds both numbers into one for the failure message: group 1, player 12 shows as 112.
    SCOPED_TRACE(group * 100 + player);
    std::string out = OutputOf([&] { EXPECT_THROW(RaceName(group, player), FatalStop); });
    EXPECT_NE(out.find("Assertion failed!"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmore
