/*
 * Feeds ReadMessageFiles sound, cut, contradictory and missing message files and checks the
 * status, the decoded messages and the error text. Most tests build the two files from records and
 * encoded texts, write them to a temporary directory and read them through one helper that gathers
 * all results. Two tests call the decoder and the listing formatter directly, without files. The
 * last one lets QueuePlayerMessage produce the pair, which ties the hand-made layout to what the
 * writer really stores.
 */
#include "hostfiles/messagereader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostfiles/messages.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::TempDir;

// All fields are 32 bits wide here, but PointerFile stores only the low 16 bits of receiver and
// length, as the 8-byte disk record has no room for more.
struct PointerSpec {
  uint32_t receiver;
  uint32_t position;
  uint32_t length;
};

Bytes PointerFile(uint16_t count, const std::vector<PointerSpec>& records) {
  Bytes bytes;
  testing::AppendLE16(bytes, count);
  for (const PointerSpec& r : records) {
    testing::AppendLE16(bytes, static_cast<uint16_t>(r.receiver));
    testing::AppendLE32(bytes, r.position);
    testing::AppendLE16(bytes, static_cast<uint16_t>(r.length));
  }
  return bytes;
}

// Adds 13 to each byte, the reverse of DecodeMessageText: "a" (97) becomes 110 and a carriage
// return (13) becomes 26. The cast keeps the result within one byte, so high values wrap around.
Bytes Encode(const std::string& text) {
  Bytes bytes;
  for (char c : text) bytes.push_back(static_cast<unsigned char>(c + 13));
  return bytes;
}

// Three messages written the way the host's message writer stores them.
struct GoodPair {
  // The texts are 12, 1 and 18 bytes long, which puts them at positions 1, 13 and 14 and makes the
  // text file 31 bytes. The second is the shortest text the writer stores, a lone carriage return.
  std::vector<std::string> texts = {"Hello\rworld\r", "\r", "Line one\rLine two\r"};
  std::vector<int> receivers = {3, 11, 1};
  // Complete contents of "messpnt.ext" and "mess.ext", filled by the constructor.
  Bytes pointers, stored;
  GoodPair() {
    std::vector<PointerSpec> records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The position must be taken before the text is appended: the bytes stored so far plus 1 is
      // where this text will begin.
      records.push_back({static_cast<uint32_t>(receivers[i]),
                         static_cast<uint32_t>(stored.size() + 1),
                         static_cast<uint32_t>(texts[i].size())});
      Bytes encoded = Encode(texts[i]);
      stored.insert(stored.end(), encoded.begin(), encoded.end());
    }
    pointers = PointerFile(static_cast<uint16_t>(texts.size()), records);
  }
};

// Status is 1 for a readable pair, even one without messages, and 0 for a failure, which error
// then explains.
struct ReadResult {
  int status;
  std::vector<StoredMessage> messages;
  std::string error;
};

ReadResult Read(const std::string& directory) {
  ReadResult result;
  result.status = ReadMessageFiles(directory, result.messages, result.error);
  return result;
}

TEST(MessageReaderTest, GoodPairDecodesEveryMessageInRecordOrder) {
  TempDir game;
  GoodPair pair;
  testing::WriteFile(game.File("messpnt.ext"), pair.pointers);
  testing::WriteFile(game.File("mess.ext"), pair.stored);
  ReadResult result = Read(game.path());
  // Stop here on failure, since the loop below indexes the list.
  ASSERT_EQ(result.status, 1) << result.error;
  EXPECT_EQ(result.error, "");
  ASSERT_EQ(result.messages.size(), 3u);
  uint32_t position = 1;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.messages[i].receiver, pair.receivers[i]);
    EXPECT_EQ(result.messages[i].text, pair.texts[i]);
    EXPECT_EQ(result.messages[i].position, position);
    position += static_cast<uint32_t>(pair.texts[i].size());
  }
}

TEST(MessageReaderTest, EveryTruncationOfThePointerFileFailsWithItsMessage) {
  TempDir game;
  GoodPair pair;
  testing::WriteFile(game.File("mess.ext"), pair.stored);
  // The full pointer file has 2 + 3 * 8 = 26 bytes, so the lengths tried run from 0 to 25 and each
  // one must fail.
  for (std::size_t length = 0; length < pair.pointers.size(); ++length) {
    testing::WriteFile(game.File("messpnt.ext"),
                       Bytes(pair.pointers.begin(), pair.pointers.begin() + length));
    ReadResult result = Read(game.path());
    EXPECT_EQ(result.status, 0) << "length " << length;
    EXPECT_TRUE(result.messages.empty());
    // Below 2 bytes the count itself cannot be read. From 2 bytes on it reads as 3, and the error
    // is about the records that do not fit.
    std::string expected = length < 2 ? "is truncated" : "counts 3 messages, but its";
    EXPECT_NE(result.error.find(expected), std::string::npos) << length << ": " << result.error;
    EXPECT_NE(result.error.find("messpnt.ext"), std::string::npos) << result.error;
  }
  // With the last byte back the same directory reads well, so the failures above came from the
  // length alone.
  testing::WriteFile(game.File("messpnt.ext"), pair.pointers);
  EXPECT_EQ(Read(game.path()).status, 1);
}

TEST(MessageReaderTest, EveryTruncationOfTheTextFileFailsWithItsMessage) {
  TempDir game;
  GoodPair pair;
  testing::WriteFile(game.File("messpnt.ext"), pair.pointers);
  // Length 0 is included: an empty text file exists, so the error is about a text outside it and
  // not about a missing file.
  for (std::size_t length = 0; length < pair.stored.size(); ++length) {
    testing::WriteFile(game.File("mess.ext"),
                       Bytes(pair.stored.begin(), pair.stored.begin() + length));
    ReadResult result = Read(game.path());
    EXPECT_EQ(result.status, 0) << "length " << length;
    // One bad record rejects the whole pair. At 13 bytes the first two texts are complete, yet
    // neither is returned.
    EXPECT_TRUE(result.messages.empty());
    EXPECT_NE(result.error.find("lies outside"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("but the file has " + std::to_string(length) + " bytes"),
              std::string::npos)
        << result.error;
  }
}

TEST(MessageReaderTest, BadPairsGiveClearErrors) {
  struct Case {
    const char* name;
    Bytes pointers;
    Bytes stored;  // "mess.ext"; absent when missingText
    bool missingText;
    // Only a part of the expected error, since the full message also contains the path of the
    // temporary directory.
    const char* error;
  };
  const Bytes text = Encode("abcdefghij\r");  // 11 bytes
  // Each case breaks one rule against the 11 bytes of text. Position 12 is the first byte behind
  // the end, and length 12 from position 1 runs over by one. In the case with two messages the
  // first is sound and the second ends at 5 + 20 - 1 = 24, so the error must name message 2.
  const Case cases[] = {
      {"count larger than the records", PointerFile(2, {{1, 1, 11}}), text, false,
       "counts 2 messages, but its 10 bytes hold only 1 pointer records (18 bytes needed)"},
      {"count 65535", PointerFile(65535, {{1, 1, 11}}), text, false, "counts 65535 messages"},
      {"position 0", PointerFile(1, {{4, 0, 11}}), text, false,
       "message 1 (to player 4): position 0 in"},
      {"position after the end", PointerFile(1, {{2, 12, 1}}), text, false,
       "message 1 (to player 2) lies outside"},
      {"length past the end", PointerFile(1, {{2, 1, 12}}), text, false,
       "bytes 1 to 12, but the file has 11 bytes"},
      {"second message outside", PointerFile(2, {{1, 1, 11}, {5, 5, 20}}), text, false,
       "message 2 (to player 5) lies outside"},
      {"largest position and length", PointerFile(1, {{1, 0xFFFFFFFFu, 65535}}), text, false,
       "bytes 4294967295 to 4295032829"},
      {"text file missing", PointerFile(1, {{1, 1, 11}}), {}, true, "is missing, but"},
  };
  for (const Case& c : cases) {
    TempDir game;
    testing::WriteFile(game.File("messpnt.ext"), c.pointers);
    // An empty file and an absent one are different faults, so absence needs its own flag and
    // cannot be shown by empty bytes.
    if (!c.missingText) testing::WriteFile(game.File("mess.ext"), c.stored);
    ReadResult result = Read(game.path());
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_TRUE(result.messages.empty()) << c.name;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
  }
}

TEST(MessageReaderTest, PairsWithoutMessagesAndRecordsBehindTheCount) {
  TempDir empty;
  // A directory with neither file is a success without messages, not an error.
  ReadResult none = Read(empty.path());
  EXPECT_EQ(none.status, 1) << none.error;
  EXPECT_TRUE(none.messages.empty());

  // A count of 0 needs no text file; a record behind the count (left by a
  // failed text write) is not a message.
  TempDir zero;
  testing::WriteFile(zero.File("messpnt.ext"), PointerFile(0, {{1, 1, 50}}));
  ReadResult counted = Read(zero.path());
  EXPECT_EQ(counted.status, 1) << counted.error;
  EXPECT_TRUE(counted.messages.empty());

  TempDir behind;
  // The second record points to byte 900 of a 3-byte file. The read succeeds only if records
  // behind the count are left unchecked.
  testing::WriteFile(behind.File("messpnt.ext"), PointerFile(1, {{7, 1, 3}, {8, 900, 9}}));
  testing::WriteFile(behind.File("mess.ext"), Encode("ok\r"));
  ReadResult one = Read(behind.path());
  ASSERT_EQ(one.status, 1) << one.error;
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].receiver, 7);
  EXPECT_EQ(one.messages[0].text, "ok\r");

  // "mess.ext" without a pointer file holds no message anyone receives.
  TempDir orphan;
  testing::WriteFile(orphan.File("mess.ext"), Encode("lost\r"));
  ReadResult lost = Read(orphan.path());
  EXPECT_EQ(lost.status, 1) << lost.error;
  EXPECT_TRUE(lost.messages.empty());
}

// On a file system that distinguishes letter case, opening the lower-case names directly would
// miss these files, and the pair would seem to hold no messages.
TEST(MessageReaderTest, UpperCaseNamesAreFound) {
  TempDir game;
  GoodPair pair;
  testing::WriteFile(game.File("MESSPNT.EXT"), pair.pointers);
  testing::WriteFile(game.File("MESS.EXT"), pair.stored);
  ReadResult result = Read(game.path());
  ASSERT_EQ(result.status, 1) << result.error;
  EXPECT_EQ(result.messages.size(), 3u);
}

TEST(MessageReaderTest, MissingDirectoryAndUnreadableFilesAreErrors) {
  TempDir game;
  ReadResult missing = Read(game.File("nowhere"));
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.error.find("is not a directory"), std::string::npos) << missing.error;

  // A directory under the pointer file's name must be reported. Treated as an absent file, it
  // would give status 1 and an empty list, hiding the problem.
  ASSERT_EQ(::mkdir(game.File("messpnt.ext").c_str(), 0777), 0);
  ReadResult directory = Read(game.path());
  EXPECT_EQ(directory.status, 0);
  std::string expected = game.File("messpnt.ext");
  expected.insert(expected.begin(), '\'');
  expected += "' is a directory, not a file";
  EXPECT_EQ(directory.error, expected);
}

// The subtraction wraps within a byte: 0 becomes 243 (F3), 12 becomes 255 (FF) and 13 becomes 0.
// The length is passed along because a zero byte is valid data and does not end the text. The
// expected zero is added as a counted string, since a plain literal would end at it.
TEST(MessageReaderTest, DecodingTakes13FromEveryByte) {
  const unsigned char stored[] = {110, 111, 112, 26, 45, 0, 12, 13};
  EXPECT_EQ(DecodeMessageText(stored, sizeof stored),
            std::string("abc\r ") + std::string(1, '\xF3') + std::string(1, '\xFF') +
                std::string(1, '\0'));
}

TEST(MessageReaderTest, ListingShowsEachMessageLineByLine) {
  EXPECT_EQ(FormatMessageListing({}), "No messages.\n");
  // Carriage returns and line feeds both break lines, tabs stay, and other control characters
  // appear as upper-case hex escapes. The last text has no final return, yet its listing closes
  // like the others. The escape character stands in a literal of its own, as the "e" of "end"
  // would otherwise be read as a further hex digit.
  std::vector<StoredMessage> messages = {
      {2, 1, "Header\r\rNo taxes adjusted. Good.\r"},
      {5, 40, "Ask\nhim\r"},
      {7, 60, std::string("bell\x07 and tab\t") + "\x1b" + "end"},
  };
  // Messages are numbered by their place in the list, so positions 1, 40 and 60 do not show. A
  // blank line follows each message.
  EXPECT_EQ(FormatMessageListing(messages),
            "Message 1 to player 2:\nHeader\n\nNo taxes adjusted. Good.\n\n"
            "Message 2 to player 5:\nAsk\nhim\n\n"
            "Message 3 to player 7:\nbell\\x07 and tab\t\\x1Bend\n\n");
}

// The reader over a pair written by the host's message writer.
TEST(MessageReaderTest, ReadsWhatQueuePlayerMessageWrote) {
  TempDir game;
  // This test has no fixture, so it sets the directory and starts the runtime itself.
  SetGameDirectory(game.path());
  RuntimeStart();
  ASSERT_EQ(QueuePlayerMessage(4, "First\rmessage"), 1);
  ASSERT_EQ(QueuePlayerMessage(9, "Second\r"), 1);
  ASSERT_EQ(QueuePlayerMessage(11, "Third"), 1);
  // Stopping the runtime delivers the queued messages. A read before this would find no files and
  // report success with an empty list.
  RuntimeStop();
  // Put back the current directory, so that later tests do not work in this temporary one.
  SetGameDirectory(".");
  ReadResult result = Read(game.path());
  ASSERT_EQ(result.status, 1) << result.error;
  ASSERT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(result.messages[0].receiver, 4);
  EXPECT_EQ(result.messages[0].text, "First\rmessage\r");
  EXPECT_EQ(result.messages[1].receiver, 9);
  EXPECT_EQ(result.messages[1].text, "Second\r");
  EXPECT_EQ(result.messages[2].receiver, 11);
  EXPECT_EQ(result.messages[2].text, "Third\r");
  // "First", a return and "message" make 13 bytes, 14 with the return the writer adds. "Second"
  // already ends with one and stays at 7, so the third text begins at 22.
  EXPECT_EQ(result.messages[2].position, 1u + 14 + 7);
}

}  // namespace
}  // namespace quillmore
