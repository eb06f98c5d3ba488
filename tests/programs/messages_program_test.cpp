// The built message viewer, run as an operator runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostfiles/messages.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore::testing {
namespace {

// Takes the whole argument list, not just a directory, so the usage test can pass none, two or an
// option.
ProgramResult RunViewer(const std::vector<std::string>& arguments) {
  return RunProgram(ProgramPath("quillmore-messages"), arguments);
}

// Writes messages into directory with the host's message writer.
void QueueMessages(const std::string& directory,
                   const std::vector<std::pair<int, std::string>>& messages) {
  // The directory is set before the runtime starts, so the messages queued below go there, and is
  // put back to "." only once the runtime has stopped.
  SetGameDirectory(directory);
  RuntimeStart();
  for (const auto& [receiver, text] : messages)
    ASSERT_EQ(QueuePlayerMessage(receiver, text.c_str()), 1);
  RuntimeStop();
  SetGameDirectory(".");
}

TEST(MessagesProgramTest, ListsARealPairAsThePlayersReceiveIt) {
  TempDir game;
  QueueMessages(game.path(), {{3, "(-a000) Report\r\rNo taxes adjusted. Good.\r"},
                              {1, "Two\rlines"},
                              {11, "Ask your host\nof this add-on.\n"}});
  ProgramResult result = RunViewer({game.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Messages are numbered in the order queued, not by receiver, and each "\r" comes out as a
  // newline. The endings differ: a text ending in "\r" gets one further newline, while one with no
  // line end, or one ending in "\n", gets two.
  EXPECT_EQ(result.out,
            "Message 1 to player 3:\n(-a000) Report\n\nNo taxes adjusted. Good.\n\n"
            "Message 2 to player 1:\nTwo\nlines\n\n"
            "Message 3 to player 11:\nAsk your host\nof this add-on.\n\n\n");
}

TEST(MessagesProgramTest, DirectoryWithoutMessages) {
  TempDir game;
  // The directory exists but holds no pair, which counts as an empty listing and not as a failure.
  ProgramResult result = RunViewer({game.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "No messages.\n");
}

TEST(MessagesProgramTest, BadFilesEndWithStatus1AndTheReason) {
  struct Case {
    const char* name;
    Bytes pointers;
    Bytes texts;
    const char* error;
  };
  // One record after the 2-byte count: receiver 2, position 1, length 30. It claims bytes 1 to 30,
  // so the 10-byte text file below is too short for it.
  Bytes oneRecord;
  AppendLE16(oneRecord, 1);
  AppendLE16(oneRecord, 2);
  AppendLE32(oneRecord, 1);
  AppendLE16(oneRecord, 30);
  // One byte cannot hold the 2-byte count. In the second case the count reads 5, which needs 2 + 5
  // * 8 = 42 bytes, but only 4 are there.
  const Case cases[] = {
      {"truncated count", Bytes{1}, Bytes{}, "is truncated: 1 bytes"},
      {"count too big", Bytes{5, 0, 1, 0}, Bytes{}, "counts 5 messages"},
      {"text outside mess.ext", oneRecord, Bytes(10, 45), "lies outside"},
  };
  for (const Case& c : cases) {
    TempDir game;
    WriteFile(game.File("messpnt.ext"), c.pointers);
    // Written even when empty, so a missing partner can't be the reason reported.
    WriteFile(game.File("mess.ext"), c.texts);
    ProgramResult result = RunViewer({game.path()});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(result.err.rfind("quillmore-messages: ", 0), 0u) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << c.name << ": " << result.err;
  }
  TempDir game;
  // A well-formed argument naming nothing on disk gives status 1, not the usage status 2.
  ProgramResult missing = RunViewer({game.File("missing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("is not a directory"), std::string::npos) << missing.err;
}

TEST(MessagesProgramTest, UsageErrorsEndWithStatus2) {
  const std::vector<std::vector<std::string>> bad = {{}, {"a", "b"}, {"-x"}, {""}};
  for (const auto& arguments : bad) {
    ProgramResult result = RunViewer(arguments);
    EXPECT_EQ(result.status, 2) << arguments.size();
    EXPECT_NE(result.err.find("usage: quillmore-messages GAMEDIR"), std::string::npos);
    EXPECT_EQ(result.out, "");
  }
  // Help that was asked for goes to standard output with status 0, whereas the errors above print
  // their usage on standard error.
  ProgramResult help = RunViewer({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quillmore-messages GAMEDIR\n", 0), 0u) << help.out;
}

}  // namespace
}  // namespace quillmore::testing
