#include "runtime/savetransaction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/commitrecord.h"
#include "runtime/faultseam.h"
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

// The file operations of a save as the fault seam sees them ("sync
// a.hst", ...: the operation and the last part of the path, which for a
// replaced file is its target's), and a file whose sync fails (none when
// empty).
std::vector<std::string> operations;
std::string failingSync;
bool RecordOperations(IoOperation operation, const std::string& path) {
  const char* verb = operation == IoOperation::Write           ? "write"
                     : operation == IoOperation::Sync          ? "sync"
                     : operation == IoOperation::Rename        ? "rename"
                     : operation == IoOperation::Exchange      ? "exchange"
                     : operation == IoOperation::SyncDirectory ? "sync directory"
                                                               : nullptr;
  if (verb == nullptr) return false;
  operations.push_back(std::string(verb) + " " + path.substr(path.find_last_of('/') + 1));
  return operation == IoOperation::Sync && !failingSync.empty() && path.ends_with(failingSync);
}

// Where the operation first appears in operations (its size when never).
std::size_t FirstOf(const std::string& operation) {
  std::size_t i = 0;
  while (i < operations.size() && operations[i] != operation) ++i;
  return i;
}
std::size_t LastOf(const std::string& prefix) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i].starts_with(prefix)) last = i;
  }
  return last;
}

// The staged files are synced together: none before the last is written,
// each before the commit record is, and that before the first rename. A
// stream without a transaction still syncs its file before its rename.
TEST_F(SaveTransactionTest, TheStagedFilesAreSyncedTogetherBeforeTheRecord) {
  testing::WriteTextFile(File("a.hst"), "old a");
  operations.clear();
  failingSync.clear();
  SetIoFaultHook(RecordOperations);
  SaveTransaction save;
  ASSERT_EQ(Write(save, "a.hst", "new a"), 1);
  ASSERT_EQ(Write(save, "b.hst", "new b"), 1);
  HostStream alone = OpenOutputFile("c.hst", FilePlace::Game);
  alone.Write("now", 3);
  ASSERT_EQ(alone.Close(), 1);
  EXPECT_LT(FirstOf("sync c.hst"), FirstOf("rename c.hst"));
  EXPECT_EQ(FirstOf("sync a.hst"), operations.size()) << "nothing synced before the commit";
  ASSERT_EQ(OutputOf([&] { EXPECT_EQ(save.Commit(), 1); }), "");
  SetIoFaultHook(nullptr);
  const std::string record = std::string("sync ") + kCommitRecordName + kNewCommitRecordSuffix;
  for (const std::string& operation :
       {std::string("sync a.hst"), std::string("sync b.hst"), std::string("write b.hst"), record,
        std::string("exchange a.hst"), std::string("rename b.hst"), std::string("rename c.hst")}) {
    ASSERT_LT(FirstOf(operation), operations.size())
        << operation << " is not among the operations:\n"
        << ::testing::PrintToString(operations);
  }
  for (const char* name : {"a.hst", "b.hst"}) {
    SCOPED_TRACE(name);
    const std::size_t synced = FirstOf(std::string("sync ") + name);
    EXPECT_GT(synced, LastOf("write b.hst")) << "synced only once all files are written";
    EXPECT_LT(synced, FirstOf(record));
  }
  EXPECT_LT(FirstOf(record), FirstOf("exchange a.hst"));
  EXPECT_LT(FirstOf(record), FirstOf("rename b.hst"));
  EXPECT_EQ(Read("a.hst"), "new a");
  EXPECT_EQ(Read("b.hst"), "new b");
}

// A staged file whose sync fails at the commit fails the commit, after
// the other files were synced too; nothing has changed and nothing is left.
TEST_F(SaveTransactionTest, AFailedSyncOfAStagedFileFailsTheCommit) {
  testing::WriteTextFile(File("a.hst"), "old a");
  testing::WriteTextFile(File("b.hst"), "old b");
  operations.clear();
  failingSync = "/a.hst";
  SetIoFaultHook(RecordOperations);
  SaveTransaction save;
  ASSERT_EQ(Write(save, "a.hst", "new a"), 1);
  ASSERT_EQ(Write(save, "b.hst", "new b"), 1);
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(save.Commit(), 0); }),
            testing::InjectedFailureLine(IoOperation::Sync, File("a.hst")));
  SetIoFaultHook(nullptr);
  failingSync.clear();
  EXPECT_LT(FirstOf("sync b.hst"), operations.size());
  save.TakeBack();
  EXPECT_EQ(save.state(), State::TakenBack);
  EXPECT_EQ(Read("a.hst"), "old a");
  EXPECT_EQ(Read("b.hst"), "old b");
  EXPECT_EQ(FileCount(), 2u) << "no temporary file or record is left";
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

// One file as the commit record names it.
struct RecordedFile {
  std::string name;
  bool existed = false;
  int64_t oldSize = 0;
  uint64_t oldSum = 0;
  int64_t newSize = 0;
  uint64_t newSum = 0;
  std::string temporarySuffix;
};

uint64_t NumberAt(const testing::Bytes& bytes, std::size_t& at, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value |= uint64_t{bytes.at(at + i)} << (8 * i);
  at += static_cast<std::size_t>(size);
  return value;
}

// The files of a commit record, read as its format lays them out: the
// magic, the version, the count, then for each file its path (where it
// lies, the name's length, the name), whether it existed, the old and new
// lengths and checksums, and the temporary file's and backup's suffixes.
std::vector<RecordedFile> RecordedFiles(const testing::Bytes& record) {
  std::size_t at = 12;
  uint64_t count = NumberAt(record, at, 4);
  std::vector<RecordedFile> files;
  for (uint64_t i = 0; i < count; ++i) {
    RecordedFile& file = files.emplace_back();
    at += 1;
    std::size_t length = static_cast<std::size_t>(NumberAt(record, at, 4));
    file.name.assign(record.begin() + at, record.begin() + at + length);
    at += length;
    file.existed = NumberAt(record, at, 1) != 0;
    file.oldSize = static_cast<int64_t>(NumberAt(record, at, 8));
    file.oldSum = NumberAt(record, at, 8);
    file.newSize = static_cast<int64_t>(NumberAt(record, at, 8));
    file.newSum = NumberAt(record, at, 8);
    file.temporarySuffix.assign(record.begin() + at, record.begin() + at + 6);
    at += 12;
  }
  return files;
}

// The record's sums, checked while the files have landed and the record is
// still there: each target holds the new contents, each exchanged
// temporary file the old.
std::vector<RecordedFile> recorded;
int CheckRecordedSums() {
  recorded = RecordedFiles(testing::ReadFile(GameDirectory() + "/" + kCommitRecordName));
  for (const RecordedFile& file : recorded) {
    SCOPED_TRACE(file.name);
    std::string target = GameDirectory() + "/" + file.name;
    int64_t size = -1;
    uint64_t sum = 0;
    EXPECT_EQ(FingerprintFile(target, size, sum), 1);
    EXPECT_EQ(size, file.newSize);
    EXPECT_EQ(sum, file.newSum);
    if (!file.existed) continue;
    std::string copy = target + ".quillmore-" + file.temporarySuffix;
    EXPECT_EQ(FingerprintFile(copy, size, sum), 1);
    EXPECT_EQ(size, file.oldSize);
    EXPECT_EQ(sum, file.oldSum);
  }
  return 1;
}

// The record's lengths and checksums, taken from the bytes the save wrote
// and compared, are those of the files on disk, however the new contents
// differ from the old and however they were written: changed in one piece
// of the compare or in a later one, longer, shorter, new, empty, written
// out of order or copied from a file (where the files themselves are read).
TEST_F(SaveTransactionTest, TheRecordsSumsAreThoseOfTheFiles) {
  using testing::Bytes;
  const Bytes large = testing::RandomBytes(200003, 5);
  auto changedAt = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x55;
    return bytes;
  };
  auto part = [](const Bytes& bytes, std::size_t from, std::size_t n) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  using Writer = std::function<void(HostStream&, const Bytes&)>;
  // The bytes in small pieces of odd lengths.
  Writer inPieces = [](HostStream& stream, const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1013) {
      stream.Write(bytes.data() + at, std::min<std::size_t>(1013, bytes.size() - at));
    }
  };
  Writer atOnce = [](HostStream& stream, const Bytes& bytes) {
    stream.Write(bytes.data(), bytes.size());
  };
  Writer outOfOrder = [](HostStream& stream, const Bytes& bytes) {
    stream.Write(bytes.data(), bytes.size());
    stream.Seek(3);
    stream.Write(bytes.data() + 3, 2);
  };
  Writer copied = [this](HostStream& stream, const Bytes& bytes) {
    testing::WriteFile(File("source"), bytes);
    int fd = ::open(File("source").c_str(), O_RDONLY | O_CLOEXEC);
    stream.WriteFromFile(fd, 0, static_cast<int64_t>(bytes.size()));
    ::close(fd);
    ::unlink(File("source").c_str());
  };
  // The first 70,000 bytes in one write (straight to the compare), then the rest.
  Writer equalThenLonger = [](HostStream& stream, const Bytes& bytes) {
    stream.Write(bytes.data(), 70000);
    stream.Write(bytes.data() + 70000, bytes.size() - 70000);
  };
  struct Case {
    const char* name;
    bool existed;
    Bytes old;
    Bytes fresh;
    Writer write;
  };
  const Bytes small = part(large, 0, 1000);
  const Case cases[] = {
      {"one byte changed", true, small, changedAt(small, 500), inPieces},
      {"changed in the third piece of the compare", true, large, changedAt(large, 150001),
       inPieces},
      {"changed in the second piece of one write", true, large, changedAt(large, 100000), atOnce},
      {"changed at the first byte of a large file", true, large, changedAt(large, 0), atOnce},
      {"changed at the last byte", true, large, changedAt(large, large.size() - 1), inPieces},
      {"longer", true, part(large, 0, 100), part(large, 0, 300), inPieces},
      {"the old file and more", true, part(large, 0, 70000), large, equalThenLonger},
      {"shorter", true, large, part(large, 0, 130001), inPieces},
      {"emptied", true, small, Bytes{}, inPieces},
      {"from an empty file", true, Bytes{}, part(large, 0, 10), inPieces},
      {"new", false, Bytes{}, part(large, 0, 4321), inPieces},
      {"new and large", false, Bytes{}, large, atOnce},
      {"written out of order", true, small, changedAt(small, 4), outOfOrder},
      {"copied from a file", true, small, changedAt(small, 999), copied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(File("a.hst").c_str());
    if (c.existed) testing::WriteFile(File("a.hst"), c.old);
    SaveTransaction save(SaveSteps{.afterCommit = CheckRecordedSums});
    recorded.clear();
    {
      HostStream stream = save.OpenReplaced("a.hst");
      c.write(stream, c.fresh);
      ASSERT_EQ(stream.Close(), 1);
    }
    ASSERT_EQ(save.Commit(), 1);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].existed, c.existed);
    EXPECT_EQ(recorded[0].newSize, static_cast<int64_t>(c.fresh.size()));
    if (c.existed) {
      EXPECT_EQ(recorded[0].oldSize, static_cast<int64_t>(c.old.size()));
    }
    EXPECT_TRUE(testing::ReadFile(File("a.hst")) == c.fresh);
    EXPECT_EQ(FileCount(), 1u);
  }
}

}  // namespace
}  // namespace quillmore
