/*
 * Tests the load and save of "cloakc.hst", which holds a cloak flag and a shield value per ship. A
 * test loads ships and auxiliary data, writes a cloak file or leaves it out, then runs
 * LoadCloakState, LoadHullFunctions and SaveCloakState and compares the bytes written. The cloak
 * flags end up in the top bit of the auxiliary ship words, so both files and the ships themselves
 * can decide the result. Tests that go through several setups restart the runtime between them.
 * The last test runs the whole program on a game directory instead.
 */
#include "hostfiles/cloak.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "config/hullfunc.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/auxversion.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/turnstamp.h"
#include "tests/hostfiles/auxgame.h"
#include "tests/programs/game_fixture.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using auxgame::Blocks;
using auxgame::TestShip;
using testing::Bytes;
using testing::OutputOf;

constexpr const char* kMissingWarning = "Warning: CLOAKC.HST file does not exist!\n";
constexpr const char* kWriteError = "Error: Can't write file 'cloakc.hst'\n";

// All flags come first, then all shields, 16 bits each. The reader takes the number of entries N
// as the file size divided by 4, so both lists must have the same length.
Bytes CloakFile(const std::vector<uint16_t>& flags, const std::vector<uint16_t>& shields) {
  Bytes file;
  for (uint16_t flag : flags) testing::AppendLE16(file, flag);
  for (uint16_t shield : shields) testing::AppendLE16(file, shield);
  return file;
}

// Every third ship exists, up to ship 999.
std::vector<TestShip> EveryThirdShip() {
  // The owner 1 + s % 11 stays within 1 to 11, for example 4 for ship 3. Records left out keep
  // owner 0, which marks a ship that does not exist.
  std::vector<TestShip> ships;
  for (int s = 3; s <= 999; s += 3) ships.push_back({s, 1 + s % 11, 1});
  return ships;
}

class CloakStateTest : public auxgame::AuxGameTest {
 protected:
  std::string CloakPath() const { return dir_.File("cloakc.hst"); }
  // Ships, then auxiliary data of the version (3 or 4) or fresh (0).
  void LoadTurn(const std::vector<TestShip>& ships, int auxVersion, const Blocks& blocks = {}) {
    if (auxVersion == 4) {
      // The pointer is not null even for an empty list, so the data count as read from a file and
      // not as fresh.
      LoadGame(ships, &blocks);
      return;
    }
    // Version 3 starts from fresh data too, because LoadGame itself can only write a version 4
    // file. The file made below then replaces the fresh data.
    LoadGame(ships, nullptr);
    if (auxVersion == 3) {
      Bytes file = auxgame::AuxFile({});
      file[0] = 3;
      file.resize(16935);
      WriteAuxFile(file);
      ASSERT_EQ(LoadAuxData(), 1);
    }
  }
  // The cloak file's load, the hull functions and the save; returns the file written.
  Bytes LoadAndSave(std::string* output = nullptr) {
    // The output of all three steps is captured together, so a warning from the load reaches the
    // caller along with any message of the save.
    std::string text = OutputOf([] {
      LoadCloakState();
      LoadHullFunctions();
      EXPECT_EQ(testing::SaveAlone(SaveCloakState), 1);
    });
    if (output != nullptr) *output = text;
    return testing::ReadFile(CloakPath());
  }
};

TEST_F(CloakStateTest, FullVersion4FileSurvivesForExistingShips) {
  std::mt19937 random(1);
  std::vector<uint16_t> flags(999), shields(999);
  // Any value but 0 means cloaked, and the save writes it back as 1.
  const uint16_t flagValues[] = {0, 1, 5, 0xFFFF};
  for (int i = 0; i < 999; ++i) {
    flags[i] = flagValues[random() % 4];
    shields[i] = static_cast<uint16_t>(random());
  }
  // The other bits of the ship words stay as the auxiliary data hold them.
  Bytes shipWords(2000);
  // Word s belongs to ship s and holds its number, with the cloak bit 0x8000 set for odd ships.
  // Numbers up to 999 never touch that bit, so a change to the other bits would show.
  for (int s = 0; s < 1000; ++s)
    testing::PutLE16(shipWords, 2 * s, static_cast<uint16_t>(s | 0x8000 * (s % 2)));
  Blocks blocks = {{3, shipWords}};
  LoadTurn(EveryThirdShip(), 4, blocks);
  testing::WriteFile(CloakPath(), CloakFile(flags, shields));
  std::string output;
  Bytes written = LoadAndSave(&output);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(AuxCloakFileLoaded());
  std::vector<uint16_t> expectedFlags(999), expectedShields(999);
  // Ship 6 exists: with flag 5 its word becomes 0x8006 and the flag written is 1. Ship 7 does not
  // exist: its word stays 0x8007, yet its flag and shield are written as 0.
  for (int s = 1; s <= 999; ++s) {
    bool exists = s % 3 == 0;
    expectedFlags[s - 1] = exists && flags[s - 1] != 0 ? 1 : 0;
    expectedShields[s - 1] = exists ? shields[s - 1] : 0;
    EXPECT_EQ(GetShieldValue(static_cast<uint16_t>(s)), expectedShields[s - 1]);
    uint16_t cloakBit = exists ? (flags[s - 1] != 0 ? 0x8000 : 0) : 0x8000 * (s % 2);
    ASSERT_EQ(AuxShipWord(s), s | cloakBit) << s;
  }
  EXPECT_EQ(written, CloakFile(expectedFlags, expectedShields));
  EXPECT_EQ(written.size(), 3996u);
  // Numbers outside 1 to 999 give 0.
  EXPECT_EQ(GetShieldValue(0), 0);
  EXPECT_EQ(GetShieldValue(1000), 0);
  EXPECT_EQ(GetShieldValue(65535), 0);
}

TEST_F(CloakStateTest, EntriesBeyondShip999AreIgnored) {
  std::vector<uint16_t> flags(1000, 1), shields(1000, 77);
  LoadTurn({{999, 4, 1}, {1, 4, 1}}, 4);
  Bytes file = CloakFile(flags, shields);
  file.insert(file.end(), {9, 9, 9});  // 4,003 bytes: N = 1000
  testing::WriteFile(CloakPath(), file);
  // The size read sets the size written, without the three odd bytes: 4003 / 4 = 1000 entries, so
  // 4000 bytes. Entry 1000 belongs to no ship and comes out as 0, although 1 and 77 were read for
  // it.
  Bytes written = LoadAndSave();
  ASSERT_EQ(written.size(), 4000u);
  std::vector<uint16_t> expectedFlags(1000, 0), expectedShields(1000, 0);
  expectedFlags[0] = expectedFlags[998] = 1;
  expectedShields[0] = expectedShields[998] = 77;
  EXPECT_EQ(written, CloakFile(expectedFlags, expectedShields));

  // 2,000 entries: the shield half starts at entry 2,000.
  std::vector<uint16_t> manyFlags(2000, 0), manyShields(2000, 5);
  manyFlags[0] = 1;
  manyShields[0] = 1234;
  testing::WriteFile(CloakPath(), CloakFile(manyFlags, manyShields));
  written = LoadAndSave();
  ASSERT_EQ(written.size(), 8000u);
  // Shields begin at byte 2 * 2000 = 4000. Ship 999 keeps its 5, while the entry after it is
  // written as 0.
  EXPECT_EQ(GetLE16(written.data()), 1);
  EXPECT_EQ(GetLE16(written.data() + 4000), 1234);
  EXPECT_EQ(GetLE16(written.data() + 4000 + 2 * 998), 5);
  EXPECT_EQ(GetLE16(written.data() + 4000 + 2 * 999), 0);
}

TEST_F(CloakStateTest, EntriesWrittenByVersionAndFile) {
  struct Case {
    int auxVersion;  // 3 or 4 read from a file; 0 fresh, then 3 or 4 as starting version
    int startVersion;
    long cloakSize;  // -1: no file
    std::size_t written;
    const char* output;
  };
  // With version 4 the entries read decide the size: 7 bytes hold one entry and give 4 bytes, 2
  // bytes hold none and give an empty file. Without a file it is 999 entries, 3996 bytes. The
  // version 3 cases give 500 entries, 2000 bytes, whatever was read.
  const Case cases[] = {
      {4, 4, 3996, 3996, ""},
      {4, 4, 4003, 4000, ""},
      {4, 4, 2, 0, ""},
      {4, 4, 0, 0, ""},
      {4, 4, 7, 4, ""},
      {4, 4, 400, 400, ""},
      {4, 4, -1, 3996, kMissingWarning},
      {3, 3, 3996, 2000, ""},
      {3, 3, 2, 2000, ""},
      {3, 3, -1, 2000, kMissingWarning},
      {0, 4, -1, 3996, kMissingWarning},
      {0, 3, -1, 2000, kMissingWarning},
      {0, 4, 400, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.auxVersion) + "/" + std::to_string(c.startVersion) + "/" +
                 std::to_string(c.cloakSize));
    RuntimeStop();
    RuntimeStart();
    // The previous case saved a cloak file into the same directory, which the cases without a file
    // must not find.
    std::remove(CloakPath().c_str());
    LoadTurn({{1, 3, 1}}, c.auxVersion);
    // Fresh data bring no version from a file, so the case sets it directly.
    if (c.auxVersion == 0) SetAuxVersion(static_cast<uint8_t>(c.startVersion), 0);
    if (c.cloakSize >= 0) {
      testing::WriteFile(CloakPath(), Bytes(static_cast<std::size_t>(c.cloakSize), 1));
    }
    std::string output;
    Bytes written = LoadAndSave(&output);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(written.size(), c.written);
    // Even an empty file counts as loaded; only a missing one does not.
    EXPECT_EQ(AuxCloakFileLoaded(), c.cloakSize >= 0);
  }
}

TEST_F(CloakStateTest, FlagsComeFromTheShipsWhenNeitherFileWasRead) {
  struct Case {
    TestShip ship;
    uint16_t flag;
  };
  // Default hull functions: hull 21 Cloak, hull 29 AdvancedCloak, hull 1 neither;
  // player 3 has race 3, player 5 too by configuration.
  const Case cases[] = {
      {{1, 2, 21, 10}, 1}, {{2, 3, 21, 9}, 1},  {{3, 2, 21, 9}, 0},
      {{4, 2, 1, 10}, 0},  {{5, 6, 29, 10}, 1}, {{6, 2, 21, 0}, 0},
      {{7, 5, 29, 9}, 1},  {{8, 3, 1, 9}, 0},   {{9, 4, 21, 11}, 0},
  };
  // The fifth entry gives player 5 race 3, which is why mission 9 cloaks ship 7.
  Configure("PlayerRace = 1,2,3,4,3,6,7,8,9,10,11\n");
  std::vector<TestShip> ships;
  for (const Case& c : cases) ships.push_back(c.ship);
  LoadTurn(ships, 0);
  std::string output;
  Bytes written = LoadAndSave(&output);
  EXPECT_EQ(output, kMissingWarning);
  ASSERT_EQ(written.size(), 3996u);
  for (const Case& c : cases) {
    EXPECT_EQ(GetLE16(written.data() + 2 * (c.ship.number - 1)), c.flag) << c.ship.number;
  }

  // With the auxiliary data read, their flags count, whatever the ships do.
  RuntimeStop();
  RuntimeStart();
  std::remove(CloakPath().c_str());
  Bytes shipWords(2000);
  // Only ship 4 gets the cloak bit, on a hull that cannot cloak. Ships 1, 2, 5 and 7, cloaked by
  // their missions above, must now come out as 0.
  testing::PutLE16(shipWords, 2 * 4, 0x8000);
  Blocks blocks = {{3, shipWords}};
  LoadTurn(ships, 4, blocks);
  written = LoadAndSave();
  ASSERT_EQ(written.size(), 3996u);
  for (const Case& c : cases) {
    EXPECT_EQ(GetLE16(written.data() + 2 * (c.ship.number - 1)), c.ship.number == 4 ? 1 : 0);
  }

  // Fresh data but a cloak file read: its flags count.
  RuntimeStop();
  RuntimeStart();
  LoadTurn(ships, 0);
  std::vector<uint16_t> flags(9, 0), shields(9, 0);
  // This is ship 6, which has no cloaking mission, so its flag can only come from the file.
  flags[5] = 1;
  testing::WriteFile(CloakPath(), CloakFile(flags, shields));
  written = LoadAndSave();
  EXPECT_EQ(written, CloakFile(flags, shields));
}

TEST_F(CloakStateTest, MissingFileAfterALoadedOneClearsTheLoadedMark) {
  LoadTurn({{1, 3, 1}}, 4);
  testing::WriteFile(CloakPath(), CloakFile({1}, {300}));
  LoadAndSave();
  EXPECT_TRUE(AuxCloakFileLoaded());
  EXPECT_EQ(GetShieldValue(1), 300);
  std::remove(CloakPath().c_str());
  // Only the load runs here, since a save would create the file again.
  std::string output = OutputOf([] { LoadCloakState(); });
  EXPECT_EQ(output, kMissingWarning);
  EXPECT_FALSE(AuxCloakFileLoaded());
  // The values read before stay.
  EXPECT_EQ(GetShieldValue(1), 300);
  EXPECT_TRUE(AuxShipCloaked(1));
}

TEST_F(CloakStateTest, FailedWriteReportsAndKeepsTheOldFile) {
  struct Case {
    IoOperation failing;
    std::size_t size;  // of the old file; 2 gives an empty new file
  };
  // An old file of 2 bytes holds no entry, so the new file is empty and the rename is the step
  // made to fail.
  const Case cases[] = {
      {IoOperation::Write, 3996}, {IoOperation::Rename, 3996}, {IoOperation::Rename, 2}};
  for (const Case& c : cases) {
    RuntimeStop();
    RuntimeStart();
    LoadTurn({{1, 3, 1}}, 4);
    Bytes old(c.size, 1);
    testing::WriteFile(CloakPath(), old);
    LoadCloakState();
    LoadHullFunctions();
    // The fault is set after the loads, so that it meets only the save, and is removed before the
    // old file is read back for the comparison.
    testing::FailOperationOn(c.failing, "cloakc.hst");
    int result = 1;
    std::string output = OutputOf([&] { result = testing::SaveAlone(SaveCloakState); });
    SetIoFaultHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, testing::SaveFailureLines(c.failing, CloakPath(), kWriteError));
    EXPECT_EQ(testing::ReadFile(CloakPath()), old);
  }
}

}  // namespace
}  // namespace quillmore

namespace quillmore::testing {
namespace {

// Without "auxdata.hst" and "cloakc.hst" the run writes the cloak state
// from the ships: each ship on a cloaking hull with the cloak mission is cloaked.
TEST(CloakStateProgramTest, WithoutEitherFileTheShipsDecide) {
  TempDir game;
  WriteGame(game);
  // Both files are read before the run, because the cloak file is deleted next and serves as the
  // reference later.
  Bytes original = ReadFile(game.File("cloakc.hst"));
  Bytes ships = ReadFile(game.File("ship.hst"));
  ASSERT_EQ(original.size(), 3996u);
  std::remove(game.File("cloakc.hst").c_str());
  std::remove(game.File("auxdata.hst").c_str());
  ProgramResult result = RunAddon(game.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Warning: CLOAKC.HST file does not exist!\n"), std::string::npos);
  EXPECT_FALSE(FileExists(game.File("auxdata.hst")));
  Bytes written = ReadFile(game.File("cloakc.hst"));
  ASSERT_EQ(written.size(), 3996u);
  int cloaked = 0;
  for (std::size_t s = 1; s <= 999; ++s) {
    uint16_t flag = GetLE16(written.data() + 2 * (s - 1));
    // Records of 107 bytes follow a leading word, and the owner is the second word of a record:
    // for ship 2 the record starts at byte 109 and the owner at 111. The size check covers ship
    // files with fewer than 999 records.
    std::size_t record = 2 + 107 * (s - 1);
    bool exists = record + 4 <= ships.size() && GetLE16(ships.data() + record + 2) != 0;
    if (!exists) {
      EXPECT_EQ(flag, 0) << s;
    }
    // The comparison goes one way: a ship cloaked in the original file must be cloaked again, but
    // further ships may be cloaked by their mission.
    if (GetLE16(original.data() + 2 * (s - 1)) != 0) {
      EXPECT_EQ(flag, 1) << s;
    }
    cloaked += flag;
    // Shields start after 999 flags, at byte 1998, and are 0 because no file supplied them.
    EXPECT_EQ(GetLE16(written.data() + 1998 + 2 * (s - 1)), 0) << s;
  }
  // Without this, a run that cloaked no ship could pass if the original file had no flag set
  // either.
  EXPECT_GT(cloaked, 0);
}

}  // namespace
}  // namespace quillmore::testing
