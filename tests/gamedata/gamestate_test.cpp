/*
 * Checks how the game state record of gen.hst is loaded, queried through PlayerIsActive and saved.
 * Most tests write a file of seeded random bytes, load it, then compare the status words or the
 * bytes a save leaves on disk. A save is accepted only after a complete load in the same runtime;
 * after a short load, or none, it must refuse and leave the file alone. The last test runs the
 * built program on a sample game instead of calling the functions.
 */
#include "gamedata/gamestate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::FatalStop;
using testing::OutputOf;

constexpr std::size_t kFileSize = 288;
constexpr const char* kReadError = "Error: Can't read file 'gen.hst'\n";
constexpr const char* kWriteError = "Error: Can't write to file 'gen.hst'\n";
// Printed by a save that has no completely read record to write, whether the load failed or was
// not made.
constexpr const char* kNotReadError = "Error: Cannot write gen file without first reading it.\n\n";

// 288 random bytes; player p's status word is at offset 44 + 2p.
Bytes MakeGameStateFile(unsigned seed = 1) {
  // The standard fixes the output of mt19937, so a seed gives the same file on every platform.
  std::mt19937 random(seed);
  Bytes file(kFileSize);
  for (unsigned char& byte : file) byte = static_cast<unsigned char>(random());
  return file;
}

// Fatal stops throw here, so the out-of-range test can catch them.
class GameStateTest : public testing::GameDirectoryTest {
 protected:
  GameStateTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string GenPath() const { return dir_.File("gen.hst"); }
};

TEST(GameStateDescriptorTest, RecordIs288BytesIn16Fields) {
  EXPECT_EQ(kGameStateDescriptor.count, 16);
  EXPECT_EQ(RecordDiskSize(kGameStateDescriptor), kFileSize);
}

TEST_F(GameStateTest, StatusWordsTellWhoTakesPart) {
  Bytes file = MakeGameStateFile();
  // The values include 0x0100, whose low byte is zero, and 0xFFFF: PlayerIsActive must return the
  // full 16-bit word, not just 0 or 1 or its low byte.
  const uint16_t status[11] = {0, 1, 0xFFFF, 0, 2, 0x0100, 0, 0, 7, 0, 1};
  for (int player = 1; player <= 11; ++player) {
    // Player 1 is at offset 46 and player 11 at 66; the rest of the record stays random.
    testing::PutLE16(file, 44 + 2 * player, status[player - 1]);
  }
  testing::WriteFile(GenPath(), file);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadGameStateFile(), 1); }), "");
  for (int player = 1; player <= 11; ++player) {
    SCOPED_TRACE(player);
    EXPECT_EQ(PlayerIsActive(player), status[player - 1]);
  }
}

TEST_F(GameStateTest, LoadAndSaveKeepEveryByte) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Bytes file = MakeGameStateFile(seed);
    testing::WriteFile(GenPath(), file);
    // Nothing is printed: the password areas never reach the output.
    EXPECT_EQ(OutputOf([] {
                EXPECT_EQ(LoadGameStateFile(), 1);
                EXPECT_EQ(testing::SaveAlone(SaveGameStateFile), 1);
              }),
              "");
    EXPECT_EQ(testing::ReadFile(GenPath()), file);
  }
}

TEST_F(GameStateTest, LongerFileIsSavedAsItsFirst288Bytes) {
  Bytes file = MakeGameStateFile(4);
  Bytes longer = file;
  // The 712 surplus bytes must neither fail the load nor come back in the saved file.
  longer.resize(1000, 0x77);
  testing::WriteFile(GenPath(), longer);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadGameStateFile(), 1); }), "");
  ASSERT_EQ(testing::SaveAlone(SaveGameStateFile), 1);
  EXPECT_EQ(testing::ReadFile(GenPath()), file);
}

TEST_F(GameStateTest, EveryShorterFileFails) {
  Bytes file = MakeGameStateFile();
  testing::WriteFile(GenPath(), file);
  // The test comes before the decrement, so the body sees 287 down to 0. Going down lets truncate
  // shorten the one file in place; going up it would pad with zeros instead.
  for (std::size_t length = kFileSize; length-- > 0;) {
    SCOPED_TRACE(length);
    ASSERT_EQ(::truncate(GenPath().c_str(), static_cast<off_t>(length)), 0);
    EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadGameStateFile(), 0); }),
              kReadError + testing::ShortFileLine(GenPath(), length, kFileSize,
                                                  "a game state record of 288 bytes"));
    // Nothing that was only partly read is written back.
    EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveGameStateFile), 0); }), kNotReadError);
    // The refused save must leave the file at its cut length, not restore it to 288 bytes.
    EXPECT_EQ(testing::ReadFile(GenPath()).size(), length);
  }
}

// A short file leaves the status words the plain decode of what arrived
// gives: each word that arrived whole is taken, the rest keep the last
// read's.
TEST_F(GameStateTest, ShortFilesStoreTheWordsThatArrived) {
  // Lives through all the lengths, as the module's record does, so words a short file does not
  // reach keep the earlier values on both sides.
  GameStateRecord expected{};
  // The status words take up bytes 46 to 67. Length 47 cuts player 1's word in half, 50 holds
  // those of players 1 and 2, 70 holds all eleven, and 45 ends just before the first.
  for (std::size_t length : {std::size_t{288}, std::size_t{50}, std::size_t{47}, std::size_t{70},
                             std::size_t{0}, std::size_t{287}, std::size_t{45}}) {
    SCOPED_TRACE(length);
    // The seed differs with each length, so a word left from the read before can be told from a
    // new one.
    Bytes file = MakeGameStateFile(static_cast<unsigned>(length) + 3);
    file.resize(length);
    testing::WriteFile(GenPath(), file);
    // The result is not checked, because only the first length, 288, is a complete file.
    OutputOf([] { LoadGameStateFile(); });
    DecodeRecord(kGameStateDescriptor, &expected, file);
    for (int player = 1; player <= 11; ++player) {
      EXPECT_EQ(PlayerIsActive(player), expected.playerStatus[player - 1]) << player;
    }
  }
}

TEST_F(GameStateTest, MissingFileIsNamed) {
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadGameStateFile(), 0); }),
            testing::NotFoundLine("gen.hst", dir_.path()));
  // A failed load must not create the file.
  EXPECT_FALSE(testing::FileExists(GenPath()));
}

TEST_F(GameStateTest, NobodyTakesPartBeforeTheFileIsRead) {
  for (int player = 1; player <= 11; ++player) EXPECT_EQ(PlayerIsActive(player), 0u);
  // Asking created the record, but an empty record is never written over the
  // host's file.
  testing::WriteFile(GenPath(), Bytes{1, 2, 3});
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveGameStateFile), 0); }), kNotReadError);
  EXPECT_EQ(testing::ReadFile(GenPath()), (Bytes{1, 2, 3}));
}

TEST_F(GameStateTest, PlayerNumbersOutOfRangeAreAssertions) {
  // Players are numbered from 1 to 11, so 0 and 12 are the nearest numbers outside.
  for (int player : {-1, 0, 12, 100}) {
    SCOPED_TRACE(player);
    std::string out = OutputOf([player] { EXPECT_THROW(PlayerIsActive(player), FatalStop); });
    EXPECT_NE(out.find("Assertion failed!"), std::string::npos);
  }
}

TEST_F(GameStateTest, FailedWriteReportsAndKeepsTheOldFile) {
  Bytes file = MakeGameStateFile(8);
  // A byte after the record, which the save drops: it has something to
  // replace (a file it would write back unchanged is left in place).
  file.push_back(0);
  testing::WriteFile(GenPath(), file);
  ASSERT_EQ(LoadGameStateFile(), 1);
  // Makes sure the save really has to write; if the file could stay as it is, none of the faults
  // below would be reached.
  ASSERT_FALSE(GameStateFileMayStay());
  // Fails one stage of the save at a time, up to the final rename. The record stays loaded after a
  // failed save, so each round can try again without another load.
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    testing::FailOperationOn(operation, "gen.hst");
    std::string out = OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveGameStateFile), 0); });
    // Cleared before the checks, so the fault does not last beyond the save it is meant for.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(out, testing::SaveFailureLines(operation, GenPath(), kWriteError));
    EXPECT_EQ(testing::ReadFile(GenPath()), file);
  }
}

TEST_F(GameStateTest, RecordIsReleasedAtShutdown) {
  Bytes file = MakeGameStateFile();
  // Offset 46 is the status word of player 1, set to 1 so that the zero after the restart is a
  // real change.
  testing::PutLE16(file, 46, 1);
  testing::WriteFile(GenPath(), file);
  ASSERT_EQ(LoadGameStateFile(), 1);
  EXPECT_EQ(PlayerIsActive(1), 1u);
  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(PlayerIsActive(1), 0u);
  // The restart also drops the knowledge that the file was read: it is still on disk, but a save
  // is refused until it is loaded again.
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveGameStateFile), 0); }), kNotReadError);
}

// The built add-on reads "gen.hst" and writes back the same 288 bytes.
TEST(GameStateProgramTest, RunWritesTheGameStateBackUnchanged) {
  testing::TempDir game;
  // The program starts in a directory other than the game's, so it must find gen.hst through the
  // path it is given.
  testing::TempDir cwd;
  ASSERT_EQ(WriteSampleGame(game.path(), SampleOptions{}), 1);
  Bytes before = testing::ReadFile(game.File("gen.hst"));
  // Checked before the run, so that two empty or missing files cannot pass as equal.
  ASSERT_EQ(before.size(), kFileSize);
  testing::ProgramResult result =
      testing::RunProgram(testing::ProgramPath("quillmore"), {game.path()}, cwd.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(testing::ReadFile(game.File("gen.hst")), before);
}

}  // namespace
}  // namespace quillmore
