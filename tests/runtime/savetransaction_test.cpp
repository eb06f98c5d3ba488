#include "runtime/savetransaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/commitrecord.h"
#include "runtime/openfiles.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::OutputOf;
using State = SaveTransaction::State;

class SaveTransactionTest : public testing::GameDirectoryTest {
 protected:
  SaveTransactionTest() : GameDirectoryTest(OnFatal::kThrow) {}
  // Replaces name with text through save.
  static int Write(SaveTransaction& save, const char* name, const std::string& text) {
    HostStream stream = save.OpenReplaced(name);
    stream.Write(text.data(), text.size());
    return stream.Close();
  }
  std::string Read(const char* name) const { return testing::ReadTextFile(File(name)); }
  std::size_t FileCount() const { return testing::SnapshotDirectory(dir_.path()).size(); }
};

// What the steps saw, in order.
std::vector<std::string> seen;
int afterCommitResult = 1;
bool stepWritten = false;
SaveTransaction* running = nullptr;
std::string watched;  // a file whose contents each step notes

void Describe(MessagePairUndo& undo) {
  undo = MessagePairUndo{};
  undo.present = true;
  seen.push_back("describe:" + testing::ReadTextFile(watched));
}
int BeforeCommit(SaveTransaction& save) {
  EXPECT_EQ(&save, running);
  EXPECT_EQ(save.state(), State::Staged);
  stepWritten = true;
  seen.push_back("before:" + testing::ReadTextFile(watched));
  return 1;
}
int AfterCommit() {
  EXPECT_EQ(running->state(), State::Committing);
  seen.push_back("after:" + testing::ReadTextFile(watched));
  if (afterCommitResult == 1) stepWritten = false;
  return afterCommitResult;
}
bool Written() { return stepWritten; }
void TakeBackStep() {
  stepWritten = false;
  seen.push_back("take back");
}
void LastSafePoint() { seen.push_back("last safe point:" + testing::ReadTextFile(watched)); }
constexpr SaveSteps kSteps = {
    .describe = Describe,
    .beforeCommit = BeforeCommit,
    .lastSafePoint = LastSafePoint,
    .afterCommit = AfterCommit,
    .written = Written,
    .takeBack = TakeBackStep,
};

TEST_F(SaveTransactionTest, AFileLandsOnlyWithTheCommit) {
  testing::WriteTextFile(File("a.hst"), "old a");
  SaveTransaction save;
  EXPECT_EQ(save.state(), State::Staged);
  ASSERT_EQ(Write(save, "a.hst", "new a"), 1);
  ASSERT_EQ(Write(save, "b.hst", "new b"), 1);
  EXPECT_EQ(Read("a.hst"), "old a");
  EXPECT_FALSE(testing::FileExists(File("b.hst")));
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(save.Commit(), 1); }), "");
  EXPECT_EQ(save.state(), State::Committed);
  EXPECT_EQ(Read("a.hst"), "new a");
  EXPECT_EQ(Read("b.hst"), "new b");
  EXPECT_EQ(FileCount(), 2u) << "no temporary file, old copy or record is left";
  save.TakeBack();  // past the commit point: nothing to do
  EXPECT_EQ(save.state(), State::Committed);
  EXPECT_EQ(Read("a.hst"), "new a");
}

TEST_F(SaveTransactionTest, ATransactionThatEndsUncommittedIsTakenBack) {
  testing::WriteTextFile(File("a.hst"), "old a");
  {
    SaveTransaction save;
    ASSERT_EQ(Write(save, "a.hst", "new a"), 1);
    ASSERT_EQ(Write(save, "b.hst", "new b"), 1);
    EXPECT_EQ(FileCount(), 3u) << "two temporary files";
  }
  EXPECT_EQ(Read("a.hst"), "old a");
  EXPECT_EQ(FileCount(), 1u);
  SaveTransaction save;
  ASSERT_EQ(Write(save, "a.hst", "new a"), 1);
  save.TakeBack();
  EXPECT_EQ(save.state(), State::TakenBack);
  EXPECT_EQ(Read("a.hst"), "old a");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SaveTransactionTest, AFileStagedTwiceLandsWithItsLastContents) {
  SaveTransaction save;
  ASSERT_EQ(Write(save, "a.hst", "first"), 1);
  ASSERT_EQ(Write(save, "a.hst", "second"), 1);
  EXPECT_EQ(FileCount(), 1u) << "the first temporary file is removed";
  ASSERT_EQ(save.Commit(), 1);
  EXPECT_EQ(Read("a.hst"), "second");
  EXPECT_EQ(FileCount(), 1u);
}

// A stream opened without a transaction renames at once, beside one that
// belongs to a transaction.
TEST_F(SaveTransactionTest, AStreamWithoutATransactionRenamesOnClose) {
  SaveTransaction save;
  ASSERT_EQ(Write(save, "a.hst", "staged"), 1);
  HostStream stream = OpenOutputFile("c.hst", FilePlace::Game);
  stream.Write("now", 3);
  ASSERT_EQ(stream.Close(), 1);
  EXPECT_EQ(Read("c.hst"), "now");
  EXPECT_FALSE(testing::FileExists(File("a.hst")));
}

class SaveStepsTest : public SaveTransactionTest {
 protected:
  void SetUp() override {
    SaveTransactionTest::SetUp();
    seen.clear();
    afterCommitResult = 1;
    stepWritten = false;
    watched = File("a.hst");
    testing::WriteTextFile(watched, "old");
  }
};

// The part beside the files is written before the first rename and made
// visible after the last.
TEST_F(SaveStepsTest, TheStepsRunAroundTheRenames) {
  SaveTransaction save(kSteps);
  running = &save;
  ASSERT_EQ(Write(save, "a.hst", "new"), 1);
  ASSERT_EQ(save.Commit(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"describe:old", "before:old", "last safe point:old",
                                            "after:new"}));
  EXPECT_EQ(save.state(), State::Committed);
  EXPECT_EQ(FileCount(), 1u);
}

// A failure after the renames has one way back: the files and the step.
TEST_F(SaveStepsTest, AFailedAfterCommitStepTakesEverythingBack) {
  afterCommitResult = 0;
  SaveTransaction save(kSteps);
  running = &save;
  ASSERT_EQ(Write(save, "a.hst", "new"), 1);
  EXPECT_EQ(save.Commit(), 0);
  EXPECT_EQ(save.state(), State::Committing);
  EXPECT_TRUE(testing::FileExists(File(kCommitRecordName)));
  save.TakeBack();
  EXPECT_EQ(save.state(), State::TakenBack);
  EXPECT_EQ(seen.back(), "take back");
  EXPECT_EQ(Read("a.hst"), "old");
  EXPECT_EQ(FileCount(), 1u) << "the record and the old copy are gone";
}

// A stop inside the after-commit step, once it made its part visible (the
// exit handler then takes the save back), leaves the save standing.
int AfterCommitThenStop() {
  stepWritten = false;
  running->TakeBack();
  seen.push_back("stopped");
  return 1;
}

TEST_F(SaveStepsTest, AStopPastTheCommitPointLeavesTheSave) {
  SaveSteps steps = kSteps;
  steps.afterCommit = AfterCommitThenStop;
  SaveTransaction save(steps);
  running = &save;
  ASSERT_EQ(Write(save, "a.hst", "new"), 1);
  ASSERT_EQ(save.Commit(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"describe:old", "before:old", "last safe point:old",
                                            "stopped"}));
  EXPECT_EQ(Read("a.hst"), "new");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SaveStepsTest, AFailedWriterTakesTheStepBackToo) {
  SaveTransaction save(kSteps);
  running = &save;
  ASSERT_EQ(Write(save, "a.hst", "new"), 1);
  save.TakeBack();
  EXPECT_EQ(seen, (std::vector<std::string>{"take back"}));
  EXPECT_EQ(Read("a.hst"), "old");
  EXPECT_EQ(FileCount(), 1u);
}

}  // namespace
}  // namespace quillmore
