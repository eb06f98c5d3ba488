/*
 * Tests the table of 32-bit counters, 4 groups by 11 players, kept in "tons.hst". A load takes the
 * complete values the file holds, sets the rest to zero and clears the changed mark. Setting a
 * counter raises that mark, and a save writes the full 176 bytes only while it is raised. Old
 * modification dates are used to tell a file left alone from one rewritten with equal bytes. The
 * last test runs the built program on a sample game.
 */
#include "gamedata/tonnage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// 44 counters of four bytes each.
constexpr std::size_t kFileSize = 176;

// Counter i (0 to 43) holds a value whose four bytes all differ.
uint32_t CounterValue(int i) { return 0x80000000u + 0x01020304u * static_cast<uint32_t>(i + 1); }

// Counter i lies at byte 4 * i. The values run from 0x81020304 to 0xAC5884B0 and none is zero, so
// a counter that was not read stands out.
Bytes MakeTonnageFile() {
  Bytes file;
  for (int i = 0; i < 44; ++i) testing::AppendLE32(file, CounterValue(i));
  return file;
}

class TonnageTest : public testing::GameDirectoryTest {
 protected:
  // A fatal stop becomes a FatalStop exception here, which the range test catches.
  TonnageTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string TonsPath() const { return dir_.File("tons.hst"); }
};

TEST_F(TonnageTest, EveryLengthGivesItsCompleteValuesAndZeros) {
  Bytes file = MakeTonnageFile();
  ASSERT_EQ(file.size(), kFileSize);
  file.insert(file.end(), {1, 2, 3, 4, 5});  // ignored
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE(length);
    // Leftovers of the previous length would show as wrong counters.
    testing::WriteFile(TonsPath(), MakeTonnageFile());
    LoadTonnageScores();
    testing::WriteFile(TonsPath(), testing::Prefix(file, length));
    EXPECT_EQ(OutputOf(LoadTonnageScores), "");
    // Bytes of an incomplete value are ignored: length 7 gives one counter and 43 zeros. The cap
    // matters from length 180 on, where the division gives 45.
    std::size_t complete = std::min<std::size_t>(length / 4, 44);
    for (int group = 1; group <= 4; ++group) {
      for (int player = 1; player <= 11; ++player) {
        // Counters are stored group by group, so group 3, player 4 is counter 2 * 11 + 3 = 25.
        std::size_t i = static_cast<std::size_t>((group - 1) * 11 + player - 1);
        ASSERT_EQ(TonnageScore(group, player),
                  i < complete ? CounterValue(static_cast<int>(i)) : 0u)
            << "group " << group << " player " << player;
      }
    }
  }
}

TEST_F(TonnageTest, A100ByteFileGives25CountersAnd19Zeros) {
  Bytes file = MakeTonnageFile();
  file.resize(100);
  testing::WriteFile(TonsPath(), file);
  LoadTonnageScores();
  // 100 bytes hold counters 0 to 24, and group 3, player 3 is the last of them at 2 * 11 + 2 = 24.
  EXPECT_EQ(TonnageScore(3, 3), CounterValue(24));
  EXPECT_EQ(TonnageScore(3, 4), 0u);
  EXPECT_EQ(TonnageScore(4, 11), 0u);
}

TEST_F(TonnageTest, UnchangedFileIsNotRewritten) {
  Bytes file = MakeTonnageFile();
  testing::WriteFile(TonsPath(), file);
  // With a date well in the past, a rewrite shows even if it happens right after the file was
  // made.
  testing::SetOldModificationTime(TonsPath());
  int64_t before = testing::ModificationTime(TonsPath());
  LoadTonnageScores();
  EXPECT_EQ(OutputOf([] { testing::SaveAlone(SaveTonnageScores); }), "");
  EXPECT_EQ(testing::ModificationTime(TonsPath()), before);
  EXPECT_EQ(testing::ReadFile(TonsPath()), file);
}

TEST_F(TonnageTest, MissingFileGivesZerosAndIsNotCreated) {
  testing::WriteFile(TonsPath(), MakeTonnageFile());
  LoadTonnageScores();
  // Makes sure the table is filled first, so the zeros below must come from loading without a
  // file.
  ASSERT_NE(TonnageScore(1, 1), 0u);
  std::remove(TonsPath().c_str());
  EXPECT_EQ(OutputOf(LoadTonnageScores), "");
  for (int player = 1; player <= 11; ++player) EXPECT_EQ(TonnageScore(4, player), 0u);
  // Zeroing the table for a missing file does not count as a change, so the save has nothing to
  // write.
  testing::SaveAlone(SaveTonnageScores);
  EXPECT_FALSE(testing::FileExists(TonsPath()));
  // Saving before anything was loaded writes nothing either.
  RuntimeStop();
  RuntimeStart();
  testing::SaveAlone(SaveTonnageScores);
  EXPECT_FALSE(testing::FileExists(TonsPath()));
}

TEST_F(TonnageTest, ChangedCounterIsWrittenOnce) {
  Bytes file = MakeTonnageFile();
  file.resize(40);  // ten counters; the rest are zero
  testing::WriteFile(TonsPath(), file);
  LoadTonnageScores();
  // Counter 11 + 4 = 15 lies at bytes 60 to 63, past the end of the 40-byte file. The save must
  // therefore extend the file as well as store the value.
  SetTonnageScore(2, 5, 0xA1B2C3D4u);
  EXPECT_EQ(TonnageScore(2, 5), 0xA1B2C3D4u);
  EXPECT_EQ(OutputOf([] { testing::SaveAlone(SaveTonnageScores); }), "");
  Bytes expected = file;
  expected.resize(kFileSize, 0);
  testing::PutLE32(expected, 4 * (11 + 4), 0xA1B2C3D4u);
  EXPECT_EQ(testing::ReadFile(TonsPath()), expected);

  // Saving cleared the mark: a second save leaves the file alone.
  testing::SetOldModificationTime(TonsPath());
  int64_t before = testing::ModificationTime(TonsPath());
  testing::SaveAlone(SaveTonnageScores);
  EXPECT_EQ(testing::ModificationTime(TonsPath()), before);
}

TEST_F(TonnageTest, LoadingClearsTheChangedMark) {
  Bytes file = MakeTonnageFile();
  testing::WriteFile(TonsPath(), file);
  // Raises the mark and alters a value before the load, which must discard both.
  SetTonnageScore(1, 1, 5);
  LoadTonnageScores();
  EXPECT_EQ(TonnageScore(1, 1), CounterValue(0));
  // The bytes would be the same after a needless rewrite, so only the date can show that the mark
  // was cleared.
  testing::SetOldModificationTime(TonsPath());
  int64_t before = testing::ModificationTime(TonsPath());
  testing::SaveAlone(SaveTonnageScores);
  EXPECT_EQ(testing::ModificationTime(TonsPath()), before);
  EXPECT_EQ(testing::ReadFile(TonsPath()), file);
}

TEST_F(TonnageTest, FailedWriteReportsAndKeepsTheOldFile) {
  Bytes file = MakeTonnageFile();
  testing::WriteFile(TonsPath(), file);
  LoadTonnageScores();
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    // Set again in each round so that the save has a change to write, whatever the failed save
    // before it did to the mark.
    SetTonnageScore(4, 11, 1);
    testing::FailOperationOn(operation, "tons.hst");
    std::string out = OutputOf([] { testing::SaveAlone(SaveTonnageScores); });
    SetIoFaultHook(nullptr);
    EXPECT_EQ(out,
              testing::SaveFailureLines(operation, TonsPath(), "Error: Can't write 'tons.hst'\n"));
    EXPECT_EQ(testing::ReadFile(TonsPath()), file);
  }
}

TEST_F(TonnageTest, GroupsAndPlayersOutOfRangeAreAssertions) {
  // Each pair puts one index a single step outside its range, 1 to 4 or 1 to 11, and keeps the
  // other valid.
  const std::pair<int, int> calls[] = {{0, 1}, {5, 1}, {1, 0}, {1, 12}};
  for (const auto& [group, player] : calls) {
    SCOPED_TRACE(group * 100 + player);
    // Plain copies, because a lambda cannot capture structured bindings before C++20.
    int g = group, p = player;
    std::string out = OutputOf([&] {
      EXPECT_THROW(TonnageScore(g, p), FatalStop);
      EXPECT_THROW(SetTonnageScore(g, p, 1), FatalStop);
    });
    EXPECT_NE(out.find("Assertion failed!"), std::string::npos);
  }
}

// A run of the built add-on changes no counter: "tons.hst" keeps its bytes
// and date, and a game without one does not get one.
TEST(TonnageProgramTest, RunLeavesTheTonnageFileAlone) {
  testing::TempDir game;
  // The program runs in a directory apart from the game's, so it has to find the files through its
  // argument.
  testing::TempDir cwd;
  ASSERT_EQ(WriteSampleGame(game.path(), SampleOptions{}), 1);
  std::string tons = game.File("tons.hst");
  Bytes before = testing::ReadFile(tons);
  // The sample game must bring a complete file, or the comparison after the run would prove
  // little.
  ASSERT_EQ(before.size(), kFileSize);
  testing::SetOldModificationTime(tons);
  int64_t modified = testing::ModificationTime(tons);
  testing::ProgramResult result =
      testing::RunProgram(testing::ProgramPath("quillmore"), {game.path()}, cwd.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(testing::ReadFile(tons), before);
  EXPECT_EQ(testing::ModificationTime(tons), modified);

  // A result of 0 also shows that the first run left the file there. The second run uses the same
  // game without it.
  ASSERT_EQ(std::remove(tons.c_str()), 0);
  result = testing::RunProgram(testing::ProgramPath("quillmore"), {game.path()}, cwd.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_FALSE(testing::FileExists(tons));
}

}  // namespace
}  // namespace quillmore
