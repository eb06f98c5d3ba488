/*
 * Builds pairs of message files byte by byte and checks that the reader and the writer judge each
 * pair alike. Each table case gets a fresh directory, which ReadMessageFiles examines first, so
 * that its verdict describes the pair before anything is queued. QueuePlayerMessage then adds
 * messages, and CloseMessageFiles has to run before the files are read again, because queued
 * messages reach the disk only at delivery. The last test works on names and sizes alone and needs
 * no directory.
 */
#include "hostfiles/messagepair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "hostfiles/messagereader.h"
#include "hostfiles/messages.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

// One pointer record in disk order, 2 + 4 + 2 = 8 bytes. Positions count from 1, so a text covers
// the bytes from position to position + length - 1.
struct Record {
  uint16_t receiver;
  uint32_t position;
  uint16_t length;
};

// The count is written as given and not taken from the records, so a case can claim 3 messages and
// supply one record: 2 + 8 = 10 bytes where 2 + 3 * 8 = 26 are needed.
Bytes PointerFile(uint16_t count, const std::vector<Record>& records) {
  Bytes bytes;
  testing::AppendLE16(bytes, count);
  for (const Record& r : records) {
    testing::AppendLE16(bytes, r.receiver);
    testing::AppendLE32(bytes, r.position);
    testing::AppendLE16(bytes, r.length);
  }
  return bytes;
}

class MessagePairTest : public testing::GameDirectoryTest {};

// The writer and the reader judge a pair by the one check: where the reader
// finds a fault, the writer reports that very fault, once, and touches
// nothing; where the reader finds the pair sound, the writer appends.
TEST_F(MessagePairTest, WriterAndReaderGiveTheSameVerdict) {
  struct Case {
    const char* name;
    std::optional<Bytes> pointers;  // "messpnt.ext"; none: absent
    std::optional<Bytes> texts;     // "mess.ext"; none: absent
    const char* problem;            // "" for a sound pair; "%" stands for the directory
  };
  const Bytes eleven(11, 45);
  // The limits are exact. Position 6 with length 6 ends at byte 11 and fits; length 7 ends at 12
  // and fails. An empty text may stand at 12, directly behind the last byte, but not at 13. The
  // largest position gives 4294967295 + 65535 - 1 = 4295032829, which a 32-bit sum would wrap to a
  // small number.
  const Case cases[] = {
      {"sound pair", PointerFile(2, {{1, 1, 5}, {2, 6, 6}}), eleven, ""},
      {"records behind the count", PointerFile(1, {{1, 1, 5}, {2, 90, 6}}), eleven, ""},
      {"count 0 without mess.ext", PointerFile(0, {}), std::nullopt, ""},
      {"text file longer than its texts", PointerFile(1, {{1, 1, 5}}), eleven, ""},
      {"empty text at the end", PointerFile(1, {{1, 12, 0}}), eleven, ""},
      {"count beyond the records", PointerFile(3, {{1, 1, 5}}), eleven,
       "'%/messpnt.ext' counts 3 messages, but its 10 bytes hold only 1 pointer records (26 bytes "
       "needed)"},
      {"counted text missing", PointerFile(1, {{4, 1, 5}}), std::nullopt,
       "'%/mess.ext' is missing, but '%/messpnt.ext' counts 1 messages"},
      {"position 0", PointerFile(2, {{1, 1, 5}, {7, 0, 3}}), eleven,
       "message 2 (to player 7): position 0 in '%/messpnt.ext'; positions start at 1"},
      {"text past the end", PointerFile(2, {{1, 1, 5}, {3, 6, 7}}), eleven,
       "message 2 (to player 3) lies outside '%/mess.ext': bytes 6 to 12, but the file has 11 "
       "bytes"},
      {"text after the end", PointerFile(1, {{9, 13, 0}}), eleven,
       "message 1 (to player 9) lies outside '%/mess.ext': bytes 13 to 12, but the file has 11 "
       "bytes"},
      {"largest position", PointerFile(1, {{1, 0xFFFFFFFF, 65535}}), eleven,
       "message 1 (to player 1) lies outside '%/mess.ext': bytes 4294967295 to 4295032829, but "
       "the file has 11 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The writer takes its directory from this setting, while the reader is handed the path
    // directly; both must name the same place.
    SetGameDirectory(dir.path());
    if (c.pointers) testing::WriteFile(dir.File("messpnt.ext"), *c.pointers);
    if (c.texts) testing::WriteFile(dir.File("mess.ext"), *c.texts);
    std::string problem = c.problem;
    // The search starts again at the front after each replacement, so the directory path itself
    // must not contain a "%".
    for (std::size_t at; (at = problem.find('%')) != std::string::npos;)
      problem.replace(at, 1, dir.path());

    std::vector<StoredMessage> messages;
    std::string error;
    int read = ReadMessageFiles(dir.path(), messages, error);
    EXPECT_EQ(read, problem.empty() ? 1 : 0);
    EXPECT_EQ(error, problem);

    auto before = testing::SnapshotDirectory(dir.path());
    // Neither outcome yields -1, so a call that did not run cannot pass for one that accepted or
    // refused.
    int first = -1;
    int second = -1;
    std::string out = testing::OutputOf([&] {
      first = QueuePlayerMessage(5, "new");
      second = QueuePlayerMessage(6, "newer");
    });
    // Ask before closing: CloseMessageFiles ends the refusal, and the next message has the pair
    // checked afresh.
    EXPECT_EQ(MessagesRefused(), !problem.empty());
    CloseMessageFiles();
    if (problem.empty()) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(first, 1);
      EXPECT_EQ(second, 1);
      std::vector<StoredMessage> after;
      ASSERT_EQ(ReadMessageFiles(dir.path(), after, error), 1) << error;
      ASSERT_EQ(after.size(), messages.size() + 2);
      // New text goes behind the whole file, not behind the last counted text: with 11 bytes and
      // one text ending at 5, the position is 12. Without a text file it is 1.
      EXPECT_EQ(after[messages.size()].position, (c.texts ? c.texts->size() : 0) + 1);
      EXPECT_EQ(after.back().text, "newer\r");
    } else {
      EXPECT_EQ(out, "Error: External message file is corrupt: " + problem + "\n");
      EXPECT_EQ(first, 0);
      EXPECT_EQ(second, 0);
      EXPECT_TRUE(testing::SnapshotDirectory(dir.path()) == before) << "a file changed";
    }
  }
}

// The pairs the format accepts although a reader finds them incomplete: a
// pointer file too short for its count is started afresh; texts without a
// pointer file are kept in front of the new ones.
TEST_F(MessagePairTest, IncompletePairsAreAcceptedByTheWriter) {
  struct Case {
    const char* name;
    std::optional<Bytes> pointers;
    const char* readerError;  // "" when the reader finds no message
  };
  const Case cases[] = {
      {"empty pointer file", Bytes{}, "is truncated: 0 bytes, but the message count needs 2"},
      {"one byte", Bytes{3}, "is truncated: 1 bytes, but the message count needs 2"},
      {"no pointer file", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SetGameDirectory(dir.path());
    if (c.pointers) testing::WriteFile(dir.File("messpnt.ext"), *c.pointers);
    testing::WriteFile(dir.File("mess.ext"), Bytes(20, 50));
    std::vector<StoredMessage> messages;
    std::string error;
    EXPECT_EQ(ReadMessageFiles(dir.path(), messages, error), *c.readerError ? 0 : 1);
    // An empty readerError is found in any string, so for the missing pointer file the status and
    // the empty list carry the check.
    EXPECT_NE(error.find(c.readerError), std::string::npos) << error;
    EXPECT_TRUE(messages.empty());

    ASSERT_EQ(QueuePlayerMessage(2, "x"), 1);
    CloseMessageFiles();
    ASSERT_EQ(ReadMessageFiles(dir.path(), messages, error), 1) << error;
    ASSERT_EQ(messages.size(), 1u);
    // The 20 bytes already there put the new text at 21; position 1 would mean they had been
    // dropped.
    EXPECT_EQ(messages[0].position, 21u);
    EXPECT_EQ(messages[0].text, "x\r");
  }
}

// The letter case comes from the file name alone, so the "B" in the directory has no effect.
// Record offsets count from index 0 behind the 2-byte count: index 3 lies at 2 + 3 * 8 = 26.
TEST(MessagePairFormat, PartnersTakeTheCaseOfTheFileFound) {
  EXPECT_EQ(MessagePartnerName("g/MESS.EXT", kMessagePointerFileName), "MESSPNT.EXT");
  EXPECT_EQ(MessagePartnerName("g/MESSPNT.EXT", kMessageTextFileName), "MESS.EXT");
  EXPECT_EQ(MessagePartnerName("g/mess.ext", kMessagePointerFileName), "messpnt.ext");
  EXPECT_EQ(MessagePartnerName("/a/B/messpnt.ext", kMessageTextFileName), "mess.ext");
  EXPECT_EQ(MessageRecordOffset(0), 2);
  EXPECT_EQ(MessageRecordOffset(3), 26);
  EXPECT_EQ(RecordDiskSize(kMessagePointerDescriptor), kMessagePointerRecordSize);
}

}  // namespace
}  // namespace quillmore
