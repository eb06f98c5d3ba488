#include "hostfiles/messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostfiles/messagereader.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "runtime/savetransaction.h"
#include "tests/support/messagefiles.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

// A started runtime over a temporary game directory; the stop at the end
// closes the message files.
class MessagesTest : public testing::GameDirectoryTest {
 protected:
  std::string Pointers() const { return dir_.File("messpnt.ext"); }
  std::string Texts() const { return dir_.File("mess.ext"); }
  Bytes PointerBytes() const { return testing::ReadFile(Pointers()); }
  Bytes TextBytes() const { return testing::ReadFile(Texts()); }
  // Queues one message and returns what it printed.
  std::string Queue(int32_t receiver, const char* text, int* result) {
    return testing::OutputOf([&] { *result = QueuePlayerMessage(receiver, text); });
  }
};

// A pointer file with the given count and records (receiver, position, length).
Bytes PointerFile(uint16_t count, const std::vector<std::array<uint32_t, 3>>& records) {
  Bytes bytes;
  testing::AppendLE16(bytes, count);
  for (const auto& r : records) {
    testing::AppendLE16(bytes, static_cast<uint16_t>(r[0]));
    testing::AppendLE32(bytes, r[1]);
    testing::AppendLE16(bytes, static_cast<uint16_t>(r[2]));
  }
  return bytes;
}

TEST(MessagePointerRecordTest, IsEightBytesOnDisk) {
  EXPECT_EQ(kMessagePointerDescriptor.count, 3);
  EXPECT_EQ(RecordDiskSize(kMessagePointerDescriptor), 8);
}

// Each text becomes its bytes plus 13 with one terminating carriage return;
// the receiver keeps its low 16 bits.
TEST_F(MessagesTest, TextsAreStoredShiftedWithOneCarriageReturn) {
  struct Case {
    std::string text;
    int32_t receiver;
    Bytes stored;
    uint16_t storedReceiver;
  };
  const Case cases[] = {
      {"abc", 3, {110, 111, 112, 26}, 3},
      {"ab\r", 11, {110, 111, 26}, 11},
      {"\r", 1, {26}, 1},
      {" x\ry", 2, {45, 133, 26, 134, 26}, 2},
      {"\xF3\xFF", 4, {0, 12, 26}, 4},
      {"z", 65536 + 7, {135, 26}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    SetGameDirectory(dir.path());
    EXPECT_EQ(QueuePlayerMessage(c.receiver, c.text.c_str()), 1);
    CloseMessageFiles();
    EXPECT_EQ(testing::ReadFile(dir.File("mess.ext")), c.stored);
    EXPECT_EQ(testing::ReadFile(dir.File("messpnt.ext")),
              PointerFile(1, {{c.storedReceiver, 1, static_cast<uint32_t>(c.stored.size())}}));
  }
}

TEST_F(MessagesTest, AppendsBehindAnExistingPairAndFinishesTheCount) {
  Bytes oldPointers = PointerFile(3, {{1, 1, 10}, {2, 11, 10}, {3, 21, 10}});
  Bytes oldTexts(30, 45);
  testing::WriteFile(Pointers(), oldPointers);
  testing::WriteFile(Texts(), oldTexts);

  int result = 0;
  EXPECT_EQ(Queue(5, "hi", &result), "");
  EXPECT_EQ(result, 1);
  // Until the messages are delivered the pair stays as it was found.
  EXPECT_EQ(PointerBytes(), oldPointers);
  EXPECT_EQ(TextBytes(), oldTexts);

  RuntimeStop();
  Bytes expected = PointerFile(4, {{1, 1, 10}, {2, 11, 10}, {3, 21, 10}, {5, 31, 3}});
  EXPECT_EQ(PointerBytes(), expected);
  Bytes texts = oldTexts;
  texts.insert(texts.end(), {117, 118, 26});
  EXPECT_EQ(TextBytes(), texts);
  RuntimeStart();
}

TEST_F(MessagesTest, ConsecutiveMessagesHaveConsecutiveRecordsAndTexts) {
  ASSERT_EQ(QueuePlayerMessage(1, "first page\r"), 1);
  ASSERT_EQ(QueuePlayerMessage(2, "second"), 1);
  ASSERT_EQ(QueuePlayerMessage(1, "third\rpage"), 1);
  CloseMessageFiles();
  testing::MessageFiles files = testing::ReadMessageFiles(dir_.path());
  ASSERT_TRUE(files.ok) << files.problem;
  ASSERT_EQ(files.count, 3);
  EXPECT_EQ(files.messages[0].position, 1u);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(files.messages[i].position,
              files.messages[i - 1].position + files.messages[i - 1].length);
  }
  EXPECT_EQ(files.messages[0].text, "first page\r");
  EXPECT_EQ(files.messages[1].text, "second\r");
  EXPECT_EQ(files.messages[2].lines, (std::vector<std::string>{"third", "page"}));
  EXPECT_EQ(testing::MessagesFor(files, 1).size(), 2u);
  EXPECT_EQ(TextBytes().size(), 11u + 7u + 11u);
}

// More records than one buffer of a run holds, behind a new pointer file
// and behind an existing one: every record as the plain encoding writes it.
TEST_F(MessagesTest, ManyMessagesGetEveryRecordInOrder) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    TempDir dir;
    SetGameDirectory(dir.path());
    std::vector<std::array<uint32_t, 3>> records;
    Bytes texts;
    if (existing) {
      records = {{1, 1, 4}, {2, 5, 4}};
      texts = Bytes(8, 60);
      testing::WriteFile(dir.File("messpnt.ext"), PointerFile(2, records));
      testing::WriteFile(dir.File("mess.ext"), texts);
    }
    for (int i = 0; i < 2500; ++i) {
      const std::string text(static_cast<std::size_t>(1 + i % 5), static_cast<char>('a' + i % 7));
      const int32_t receiver = 1 + i % 11;
      ASSERT_EQ(QueuePlayerMessage(receiver, text.c_str()), 1);
      records.push_back({static_cast<uint32_t>(receiver), static_cast<uint32_t>(texts.size() + 1),
                         static_cast<uint32_t>(text.size() + 1)});
      for (char c : text) texts.push_back(static_cast<unsigned char>(c + 13));
      texts.push_back(26);
    }
    CloseMessageFiles();
    EXPECT_EQ(testing::ReadFile(dir.File("messpnt.ext")),
              PointerFile(static_cast<uint16_t>(records.size()), records));
    EXPECT_EQ(testing::ReadFile(dir.File("mess.ext")), texts);
  }
}

// A missing or too short pointer file starts with count 0; the first position
// follows whatever "mess.ext" already holds.
TEST_F(MessagesTest, PointerFileIsStartedWhenMissingOrTooShort) {
  struct Case {
    const char* name;
    bool pointerFileExists;
    Bytes pointerFile;
    std::size_t textLength;
  };
  const Case cases[] = {
      {"missing beside 100 bytes", false, {}, 100},
      {"missing, no texts", false, {}, 0},
      {"empty", true, {}, 7},
      {"one byte", true, {9}, 7},
      {"count 0", true, {0, 0}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SetGameDirectory(dir.path());
    if (c.pointerFileExists) testing::WriteFile(dir.File("messpnt.ext"), c.pointerFile);
    if (c.textLength > 0) testing::WriteFile(dir.File("mess.ext"), Bytes(c.textLength, 50));
    ASSERT_EQ(QueuePlayerMessage(6, "ok"), 1);
    CloseMessageFiles();
    EXPECT_EQ(testing::ReadFile(dir.File("messpnt.ext")),
              PointerFile(1, {{6, static_cast<uint32_t>(c.textLength + 1), 3}}));
    EXPECT_EQ(testing::ReadFile(dir.File("mess.ext")).size(), c.textLength + 3);
  }
}

TEST_F(MessagesTest, EmptyTextStoresNothingAndOpensNothing) {
  int result = 0;
  EXPECT_EQ(Queue(1, "", &result), "");
  EXPECT_EQ(result, 1);
  RuntimeStop();
  EXPECT_FALSE(testing::FileExists(Pointers()));
  EXPECT_FALSE(testing::FileExists(Texts()));
  RuntimeStart();
}

TEST_F(MessagesTest, ClosingFinishesThePairAndALaterMessageReopensIt) {
  ASSERT_EQ(QueuePlayerMessage(1, "one"), 1);
  CloseMessageFiles();
  Bytes afterFirst = PointerBytes();
  EXPECT_EQ(afterFirst, PointerFile(1, {{1, 1, 4}}));
  CloseMessageFiles();  // a second run finds both files closed
  EXPECT_EQ(PointerBytes(), afterFirst);

  ASSERT_EQ(QueuePlayerMessage(2, "two"), 1);
  RuntimeStop();
  EXPECT_EQ(PointerBytes(), PointerFile(2, {{1, 1, 4}, {2, 5, 4}}));
  RuntimeStart();
}

// A pointer file that ends before its last record is refused for every
// message of the run and never touched; one of full length takes messages.
TEST_F(MessagesTest, PointerFileShorterThanItsCountIsCorrupt) {
  Bytes full = PointerFile(3, {{1, 1, 2}, {2, 3, 2}, {3, 5, 2}});
  Bytes texts(6, 46);
  for (std::size_t length = 2; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    TempDir dir;
    SetGameDirectory(dir.path());
    Bytes pointers(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    testing::WriteFile(dir.File("messpnt.ext"), pointers);
    testing::WriteFile(dir.File("mess.ext"), texts);
    int first = 0;
    int second = 0;
    std::string out = Queue(4, "report", &first) + Queue(4, "more", &second);
    CloseMessageFiles();
    if (length < full.size()) {
      // Said once, with what was found.
      EXPECT_EQ(out, "Error: External message file is corrupt: '" + dir.File("messpnt.ext") +
                         "' counts 3 messages, but its " + std::to_string(length) +
                         " bytes hold only " + std::to_string((length - 2) / 8) +
                         " pointer records (26 bytes needed)\n");
      EXPECT_EQ(first, 0);
      EXPECT_EQ(second, 0);
      EXPECT_EQ(testing::ReadFile(dir.File("messpnt.ext")), pointers);
      EXPECT_EQ(testing::ReadFile(dir.File("mess.ext")), texts);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(first, 1);
      EXPECT_EQ(second, 1);
      testing::MessageFiles files = testing::ReadMessageFiles(dir.path());
      ASSERT_TRUE(files.ok) << files.problem;
      EXPECT_EQ(files.count, 5);
      EXPECT_EQ(files.messages[3].position, 7u);
    }
  }
  // The check is made again when the pair is opened afresh.
  SetGameDirectory(dir_.path());
  testing::WriteFile(Pointers(), PointerFile(2, {{1, 1, 2}}));
  int result = 1;
  EXPECT_EQ(Queue(1, "x", &result), "Error: External message file is corrupt: '" + Pointers() +
                                        "' counts 2 messages, but its 10 bytes hold only 1 "
                                        "pointer records (18 bytes needed)\n");
  EXPECT_TRUE(MessagesRefused());
  CloseMessageFiles();
  EXPECT_FALSE(MessagesRefused());
  testing::WriteFile(Pointers(), PointerFile(1, {{1, 1, 2}}));
  testing::WriteFile(Texts(), Bytes(2, 46));
  EXPECT_EQ(Queue(1, "x", &result), "");
  EXPECT_EQ(result, 1);
}

// Stored lengths are 16-bit: a longer text is refused before anything opens.
TEST_F(MessagesTest, TextsLongerThanTheLengthFieldAreRefused) {
  struct Case {
    std::size_t letters;
    bool endsWithReturn;
    bool accepted;
  };
  const Case cases[] = {
      {65534, false, true}, {65534, true, true},    {65535, false, false},
      {65536, true, false}, {200000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letters);
    TempDir dir;
    SetGameDirectory(dir.path());
    std::string text(c.letters, 'm');
    if (c.endsWithReturn) text += '\r';
    int result = -1;
    std::string out = Queue(2, text.c_str(), &result);
    CloseMessageFiles();
    if (c.accepted) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(result, 1);
      testing::MessageFiles files = testing::ReadMessageFiles(dir.path());
      ASSERT_TRUE(files.ok) << files.problem;
      EXPECT_EQ(files.messages[0].length, c.letters + 1);
    } else {
      std::string stored = std::to_string(text.size() + (c.endsWithReturn ? 0 : 1));
      EXPECT_EQ(out, "Error: Message of " + stored +
                         " bytes is too long for 'mess.ext' (at most 65535)\n");
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(testing::FileExists(dir.File("messpnt.ext")));
      EXPECT_FALSE(testing::FileExists(dir.File("mess.ext")));
    }
  }
}

// The count and the 32-bit positions do not wrap: a full pair refuses.
TEST_F(MessagesTest, FullPairRefusesFurtherMessages) {
  {
    // 65535 empty texts at the start of an empty "mess.ext".
    Bytes pointers(2 + 8 * 65535, 0);
    pointers[0] = 0xFF;
    pointers[1] = 0xFF;
    for (std::size_t record = 0; record < 65535; ++record) pointers[2 + 8 * record + 2] = 1;
    testing::WriteFile(Pointers(), pointers);
    testing::WriteFile(Texts(), {});
    int result = 1;
    EXPECT_EQ(Queue(1, "one too many", &result),
              "Error: External message file is full: 'messpnt.ext' holds 65535 messages\n");
    EXPECT_EQ(result, 0);
    CloseMessageFiles();
    EXPECT_EQ(PointerBytes(), pointers);
    EXPECT_EQ(TextBytes(), Bytes{});
  }
  {
    testing::WriteFile(Pointers(), PointerFile(0, {}));
    testing::WriteFile(Texts(), {});
    ASSERT_EQ(::truncate(Texts().c_str(), 0xFFFFFFFEll), 0);
    int result = 0;
    EXPECT_EQ(Queue(9, "\r", &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Queue(9, "\r", &result),
              "Error: External message file is full: 'mess.ext' cannot grow beyond 4 GiB\n");
    EXPECT_EQ(result, 0);
    CloseMessageFiles();
    EXPECT_EQ(PointerBytes(), PointerFile(1, {{9, 0xFFFFFFFF, 1}}));
    struct stat info;
    ASSERT_EQ(::stat(Texts().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0xFFFFFFFFll);
    ::unlink(Texts().c_str());
  }
}

std::string faultyFile;
bool FailWritesTo(IoOperation operation, const std::string& path) {
  return operation == IoOperation::Write && path.size() >= faultyFile.size() &&
         path.compare(path.size() - faultyFile.size(), faultyFile.size(), faultyFile) == 0;
}

// A refused write at delivery is reported with the file's name and the
// system's reason, and the pair is left as it was found.
TEST_F(MessagesTest, FailedWritesAreReportedAndLeaveThePairAsFound) {
  for (const char* file : {"messpnt.ext", "mess.ext"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    SetGameDirectory(dir.path());
    Bytes pointers = PointerFile(1, {{2, 1, 3}});
    Bytes texts = {46, 46, 26};
    testing::WriteFile(dir.File("messpnt.ext"), pointers);
    testing::WriteFile(dir.File("mess.ext"), texts);
    int result = 0;
    EXPECT_EQ(Queue(3, "lost", &result), "");
    EXPECT_EQ(result, 1);
    faultyFile = std::string("/") + file;
    SetIoFaultHook(FailWritesTo);
    std::string out = testing::OutputOf([] { CloseMessageFiles(); });
    SetIoFaultHook(nullptr);
    // (Putting the old bytes back meets the same fault and says so too.)
    EXPECT_EQ(out.rfind("Error: cannot write '" + dir.File(file) + "': Input/output error\n" +
                            "Error: Can't write file '" + file + "'\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(testing::ReadFile(dir.File("messpnt.ext")), pointers);
    EXPECT_EQ(testing::ReadFile(dir.File("mess.ext")), texts);
  }
}

// A process that ends without delivering (a fatal stop) tells no player:
// the pair keeps its count and "mess.ext" its length, also when the
// messages were already written behind them.
TEST_F(MessagesTest, FatalStopLeavesThePairAsFound) {
  Bytes pointers = PointerFile(1, {{1, 1, 3}});
  pointers.insert(pointers.end(), {7, 7, 7});  // bytes behind the count are kept too
  Bytes texts = {46, 46, 26};
  for (bool written : {false, true}) {
    SCOPED_TRACE(written);
    testing::WriteFile(Pointers(), pointers);
    testing::WriteFile(Texts(), texts);
    ::testing::internal::CaptureStdout();
    pid_t pid = fork();
    if (pid == 0) {
      QueuePlayerMessage(2, "before the stop");
      SaveTransaction save;
      if (written && WriteQueuedMessages(save) != 1) std::_Exit(3);
      ReportFatal("Cannot save host data.");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(out, "Error: Cannot save host data.\n");
    EXPECT_EQ(PointerBytes(), pointers);
    EXPECT_EQ(TextBytes(), texts);
  }
}

// Written but not counted, the messages lie where the host does not look;
// counting them delivers them.
TEST_F(MessagesTest, WrittenMessagesCountOnlyWhenCounted) {
  Bytes pointers = PointerFile(1, {{1, 1, 3}});
  testing::WriteFile(Pointers(), pointers);
  testing::WriteFile(Texts(), {46, 46, 26});
  ASSERT_EQ(QueuePlayerMessage(2, "two"), 1);
  SaveTransaction save;
  ASSERT_EQ(WriteQueuedMessages(save), 1);
  Bytes behind = PointerBytes();
  EXPECT_EQ(Bytes(behind.begin(), behind.begin() + 2), Bytes({1, 0}));
  EXPECT_EQ(behind.size(), 18u);
  EXPECT_EQ(TextBytes().size(), 7u);
  ASSERT_EQ(CountQueuedMessages(), 1);
  EXPECT_EQ(PointerBytes(), PointerFile(2, {{1, 1, 3}, {2, 4, 4}}));
  CloseMessageFiles();  // nothing more to deliver
  EXPECT_EQ(PointerBytes(), PointerFile(2, {{1, 1, 3}, {2, 4, 4}}));
}

// A directory under the name of a file of the pair makes the pair corrupt:
// said once, the run's messages refused, nothing touched.
TEST_F(MessagesTest, DirectoryInPlaceOfAFileOfThePairIsCorrupt) {
  for (const char* name : {"mess.ext", "messpnt.ext", "MESS.EXT"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    SetGameDirectory(dir.path());
    Bytes pointers = PointerFile(1, {{1, 1, 3}});
    Bytes texts = {46, 46, 26};
    if (std::string(name) != "messpnt.ext") testing::WriteFile(dir.File("messpnt.ext"), pointers);
    if (std::string(name) != "mess.ext" && std::string(name) != "MESS.EXT")
      testing::WriteFile(dir.File("mess.ext"), texts);
    ASSERT_EQ(::mkdir(dir.File(name).c_str(), 0755), 0);
    int first = 1;
    int second = 1;
    std::string out = Queue(2, "text", &first) + Queue(3, "more", &second);
    EXPECT_EQ(out, "Error: External message file is corrupt: '" + dir.File(name) +
                       "' is a directory, not a file\n");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(MessagesRefused());
    CloseMessageFiles();
    const std::string kept = std::string(name) == "messpnt.ext" ? "mess.ext" : "messpnt.ext";
    EXPECT_EQ(testing::ReadFile(dir.File(kept)), kept == "mess.ext" ? texts : pointers);
    EXPECT_EQ(testing::SnapshotDirectory(dir.path()).size(), 1u);
  }
}

std::string failingOpen;
int opensSeen = 0;
bool FailOneOpen(IoOperation operation, const std::string& path) {
  return operation == IoOperation::Open && path.ends_with(failingOpen) && opensSeen++ == 0;
}

// A file of the pair that cannot be opened for a moment (too many open
// files) ends the process with the reason of that one open, and the file is
// never replaced: the open is not made a second time.
TEST_F(MessagesTest, AFailedOpenEndsTheProcessOnceAndReplacesNothing) {
  Bytes pointers = PointerFile(1, {{1, 1, 3}});
  Bytes texts = {46, 46, 26};
  for (const char* name : {"/messpnt.ext", "/mess.ext"}) {
    SCOPED_TRACE(name);
    testing::WriteFile(Pointers(), pointers);
    testing::WriteFile(Texts(), texts);
    ::testing::internal::CaptureStdout();
    pid_t pid = fork();
    if (pid == 0) {
      failingOpen = name;
      SetIoFaultError(EMFILE);
      SetIoFaultHook(FailOneOpen);
      // A process that went on would deliver the message.
      QueuePlayerMessage(2, "text");
      SaveTransaction save;
      WriteQueuedMessages(save);
      CountQueuedMessages();
      std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(out, "Error: unable to open '" + dir_.path() + name +
                       "' for update: Too many open files\n");
    EXPECT_EQ(PointerBytes(), pointers);
    EXPECT_EQ(TextBytes(), texts);
  }
}

bool FailEveryOpen(IoOperation operation, const std::string&) {
  return operation == IoOperation::Open;
}

// A pointer file the run makes is counted through the descriptor it was
// written with (the same file once renamed): no open of the file is made
// for the count, through the save as without one.
TEST_F(MessagesTest, ANewPointerFileIsCountedWithoutBeingOpenedAgain) {
  // The save's steps that write and count the pair.
  constexpr SaveSteps kSteps = {.beforeCommit = WriteQueuedMessages,
                                .afterCommit = CountQueuedMessages};
  for (bool throughSave : {true, false}) {
    SCOPED_TRACE(throughSave ? "through the save" : "delivered at once");
    ::unlink(Pointers().c_str());
    ::unlink(Texts().c_str());
    ASSERT_EQ(QueuePlayerMessage(2, "two"), 1);
    // From here any open for update fails.
    SetIoFaultError(EMFILE);
    SetIoFaultHook(FailEveryOpen);
    std::string out = testing::OutputOf([&] {
      if (throughSave) {
        SaveTransaction save(kSteps);
        EXPECT_EQ(save.Commit(), 1);
      } else {
        EXPECT_EQ(CountQueuedMessages(), 1);
      }
    });
    SetIoFaultHook(nullptr);
    SetIoFaultError(0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(PointerBytes(), PointerFile(1, {{2, 1, 4}}));
    EXPECT_EQ(TextBytes().size(), 4u);
    EXPECT_EQ(testing::SnapshotDirectory(dir_.path()).size(), 2u) << "nothing left beside the pair";
  }
}

// A new partner takes the letter case of the file the pair has.
TEST_F(MessagesTest, ANewPartnerTakesTheCaseOfTheFileThePairHas) {
  struct Case {
    const char* existing;
    Bytes contents;
    const char* created;
    uint32_t position;
  };
  const Case cases[] = {
      {"MESS.EXT", Bytes(5, 45), "MESSPNT.EXT", 6},
      {"MESSPNT.EXT", PointerFile(0, {}), "MESS.EXT", 1},
      {"mess.ext", Bytes(5, 45), "messpnt.ext", 6},
      {"messpnt.ext", PointerFile(0, {}), "mess.ext", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    SetGameDirectory(dir.path());
    testing::WriteFile(dir.File(c.existing), c.contents);
    ASSERT_EQ(QueuePlayerMessage(4, "hi"), 1);
    CloseMessageFiles();
    auto files = testing::SnapshotDirectory(dir.path());
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(files.count(c.existing));
    ASSERT_TRUE(files.count(c.created));
    std::vector<StoredMessage> messages;
    std::string error;
    ASSERT_EQ(ReadMessageFiles(dir.path(), messages, error), 1) << error;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].receiver, 4);
    EXPECT_EQ(messages[0].position, c.position);
    EXPECT_EQ(messages[0].text, "hi\r");
  }
}

}  // namespace
}  // namespace quillmore
