// The saves that leave a file in place: a module says its file may stay
// exactly when its encoder, run on the table it loaded, gives the file's
// bytes. The encoder is run by loading the same bytes from memory (a file
// that is no file on disk is never left in place) and saving over the file.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gamedata/gamestate.h"
#include "gamedata/minefields.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "runtime/memoryinputs.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

// One module's file: how it is loaded, saved and asked whether it may stay.
struct Module {
  const char* file;
  int (*load)();
  int (*save)(SaveTransaction& save);
  bool (*mayStay)();
};

// The words the ships and starbases files lead (and end) with, as loaded.
uint16_t leadingWord = 0;
uint16_t trailingWord = 0;

const Module kModules[] = {
    {"ship.hst", [] { return LoadShipsFile(leadingWord); },
     [](SaveTransaction& save) { return SaveShipsFile(save, leadingWord); },
     [] { return ShipsFileMayStay(leadingWord); }},
    {"bdata.hst", [] { return LoadStarbasesFile(leadingWord, trailingWord); },
     [](SaveTransaction& save) { return SaveStarbasesFile(save, leadingWord, trailingWord); },
     [] { return StarbasesFileMayStay(leadingWord, trailingWord); }},
    {"mines.hst", LoadMinefieldsFiles, SaveMinefieldsFiles,
     [] { return MinefieldsFileMayStay(false); }},
    {"extmines.hst", LoadMinefieldsFiles, SaveMinefieldsFiles,
     [] { return MinefieldsFileMayStay(true); }},
    {"gen.hst", LoadGameStateFile, SaveGameStateFile, GameStateFileMayStay},
};

// Changes of a file that still loads, each a case of its own.
struct Mutation {
  const char* what;
  std::function<void(Bytes&, std::mt19937&)> apply;
};

const Mutation kMutations[] = {
    {"as generated", [](Bytes&, std::mt19937&) {}},
    {"a byte more", [](Bytes& b, std::mt19937&) { b.push_back(0); }},
    {"two bytes more",
     [](Bytes& b, std::mt19937&) {
       b.insert(b.end(), {1, 2});
     }},
    {"a byte less", [](Bytes& b, std::mt19937&) { b.pop_back(); }},
    {"a random byte changed",
     [](Bytes& b, std::mt19937& random) { b[random() % b.size()] ^= 1 + random() % 255; }},
    {"a byte of an absent object's record set",
     [](Bytes& b, std::mt19937& random) {
       // Ship 998 (or starbase 199) is absent in the samples but the largest.
       std::size_t at = b.size() - 60 - random() % 40;
       b[at] |= 0x10;
     }},
    {"the first record's owner cleared",
     [](Bytes& b, std::mt19937&) {
       if (b.size() > 6) b[4] = b[5] = 0;
     }},
    {"a record of blanks (number and zeros) cut from the end",
     [](Bytes& b, std::mt19937&) {
       if (b.size() > 2 + 600 * 107) b.resize(b.size() - 107);
     }},
};

class UnchangedSaveTest : public testing::GameDirectoryTest {
 protected:
  UnchangedSaveTest() : GameDirectoryTest(OnFatal::kThrow) {}
  void TearDown() override {
    InstallMemoryInputs(nullptr);
    GameDirectoryTest::TearDown();
  }

  // Loads every file the module needs from the disk.
  void Load(const Module& module) { ASSERT_EQ(module.load(), 1) << module.file; }

  // The bytes the module's encoder gives for bytes at its file: the file is
  // loaded from memory and saved over the disk's copy.
  Bytes Encoded(const Module& module, const Bytes& bytes) {
    MemoryInputs inputs;
    for (const char* name : {"ship.hst", "bdata.hst", "mines.hst", "extmines.hst", "gen.hst"}) {
      Bytes held = name == std::string(module.file) ? bytes : testing::ReadFile(File(name));
      inputs[File(name)] = std::string(held.begin(), held.end());
    }
    InstallMemoryInputs(&inputs);
    EXPECT_EQ(module.load(), 1);
    InstallMemoryInputs(nullptr);
    // Whatever the disk held, the file is now what the encoder writes.
    testing::WriteFile(File(module.file), Bytes{});
    EXPECT_EQ(testing::SaveAlone(module.save), 1);
    return testing::ReadFile(File(module.file));
  }
};

TEST_F(UnchangedSaveTest, AFileMayStayExactlyWhenItsEncoderGivesItsBytes) {
  std::vector<SampleOptions> games(3);
  games[1].seed = 7;
  games[1].ships = 999;
  games[1].minefields = 10000;
  games[2].seed = 3;
  games[2].ships = 0;
  games[2].minefields = 0;
  unsigned seed = 1;
  for (const SampleOptions& game : games) {
    for (const Module& module : kModules) {
      for (const Mutation& mutation : kMutations) {
        SCOPED_TRACE(std::string(module.file) + ", " + mutation.what + ", game seed " +
                     std::to_string(game.seed));
        ASSERT_EQ(WriteSampleGame(dir_.path(), game), 1);
        std::mt19937 random(seed++);
        Bytes bytes = testing::ReadFile(File(module.file));
        mutation.apply(bytes, random);
        testing::WriteFile(File(module.file), bytes);
        if (module.load() != 1) continue;  // not a file that loads
        bool mayStay = module.mayStay();
        std::string out = testing::OutputOf([&] { EXPECT_EQ(testing::SaveAlone(module.save), 1); });
        EXPECT_EQ(out, "");
        Bytes saved = testing::ReadFile(File(module.file));
        testing::WriteFile(File(module.file), bytes);
        Bytes encoded = Encoded(module, bytes);
        EXPECT_EQ(mayStay, encoded == bytes);
        // Left in place or written, the file holds what the encoder gives.
        EXPECT_TRUE(saved == encoded);
      }
    }
  }
}

// (Its stale temporary files go as before: tests/programs/transaction_test.cpp.)
TEST_F(UnchangedSaveTest, AnUnchangedFileStaysUntouched) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.file);
    testing::SetOldModificationTime(File(module.file));
    int64_t before = testing::ModificationTime(File(module.file));
    Load(module);
    ASSERT_TRUE(module.mayStay());
    EXPECT_EQ(testing::SaveAlone(module.save), 1);
    EXPECT_EQ(testing::ModificationTime(File(module.file)), before);
  }
}

TEST_F(UnchangedSaveTest, AFileWithASecondLinkIsRefusedAtItsSaveAsBefore) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  testing::TempDir elsewhere;
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.file);
    std::string second = elsewhere.File(module.file);
    ASSERT_EQ(::link(File(module.file).c_str(), second.c_str()), 0);
    Load(module);
    ASSERT_TRUE(module.mayStay());
    std::string out = testing::OutputOf(
        [&] { EXPECT_THROW(testing::SaveAlone(module.save), testing::FatalStop); });
    EXPECT_NE(out.find("unable to open '" + File(module.file) +
                       "' for writing: it has 2 hard links, which replacing it would split"),
              std::string::npos)
        << out;
    ASSERT_EQ(::unlink(second.c_str()), 0);
  }
}

// The words the caller hands the save are part of the file: other words
// than the load's are written.
TEST_F(UnchangedSaveTest, OtherWordsThanTheLoadedOnesAreWritten) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  ASSERT_EQ(LoadShipsFile(leadingWord), 1);
  ASSERT_TRUE(ShipsFileMayStay(leadingWord));
  EXPECT_FALSE(ShipsFileMayStay(static_cast<uint16_t>(leadingWord + 1)));
  Bytes ships = testing::ReadFile(File("ship.hst"));
  EXPECT_EQ(testing::SaveAlone(SaveShipsFile, static_cast<uint16_t>(leadingWord + 1)), 1);
  testing::PutLE16(ships, 0, static_cast<uint16_t>(leadingWord + 1));
  EXPECT_TRUE(testing::ReadFile(File("ship.hst")) == ships);

  ASSERT_EQ(LoadStarbasesFile(leadingWord, trailingWord), 1);
  ASSERT_TRUE(StarbasesFileMayStay(leadingWord, trailingWord));
  EXPECT_FALSE(StarbasesFileMayStay(leadingWord, static_cast<uint16_t>(trailingWord + 1)));
  Bytes bases = testing::ReadFile(File("bdata.hst"));
  EXPECT_EQ(
      testing::SaveAlone(SaveStarbasesFile, leadingWord, static_cast<uint16_t>(trailingWord + 1)),
      1);
  testing::PutLE16(bases, bases.size() - 2, static_cast<uint16_t>(trailingWord + 1));
  EXPECT_TRUE(testing::ReadFile(File("bdata.hst")) == bases);
}

}  // namespace
}  // namespace quillmore
