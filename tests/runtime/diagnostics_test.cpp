/*
 * Checks what messages look like on the console and in the log, when held lines are written out,
 * and how a fatal error or a failed allocation ends the process. Most tests hand a body to
 * RunWithLog, which runs it in a forked child with its own log file, so that log stream, allocator
 * and exit status do not affect later tests. The parent then compares the captured console text
 * with the file. Where two ways of reporting must agree, the same texts go through each in a
 * separate directory and the outputs are compared byte for byte.
 */
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/memory.h"
#include "runtime/openfiles.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

// Runs body in a child process with a log in dir; returns the console output.
template <class Body>
std::string RunWithLog(const TempDir& dir, Body body, int* status = nullptr) {
  ::testing::internal::CaptureStdout();
  // The capture is set up before the fork, so the child inherits the redirected output and the
  // parent can read it once the child has ended.
  pid_t pid = fork();
  if (pid == 0) {
    // Comes before the log is opened, since FilePlace::Game resolves against this directory and
    // the tests read the log from there.
    SetGameDirectory(dir.path());
    // SetLogStream gets the address of this object, so it must outlive every message, including
    // any written during std::exit.
    static HostStream log;
    log = OpenOutputFile("quillmore.log", FilePlace::Game, OpenOption::InPlace);
    SetLogStream(&log);
    body();
    // Ends the child here, so that it never returns into the parent's test; std::exit also flushes
    // stdio, which _exit would not do.
    std::exit(0);
  }
  int childStatus = 0;
  waitpid(pid, &childStatus, 0);
  if (status) *status = WEXITSTATUS(childStatus);
  return ::testing::internal::GetCapturedStdout();
}

TEST(Diagnostics, LinesGoToTheLogAndTheConsoleWithTheirPrefixes) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    ReportError("%s: parameter error at line %u", "quillmore.src", 7u);
    ReportWarning("first\rsecond\rthird");
    ReportInfo("ends with a return\r");
    ReportInfo("");
    ReportInfo("line feed inside\nand at the end\n");
  });
  // Each carriage return becomes a line feed and one more line feed closes the message, so "ends
  // with a return\r" gives an empty line after it. Line feeds in the text stay as they are, and
  // the prefix stands only before the first line.
  const std::string expected =
      "Error: quillmore.src: parameter error at line 7\n"
      "Warning: first\nsecond\nthird\n"
      "ends with a return\n\n"
      "\n"
      "line feed inside\nand at the end\n\n";
  EXPECT_EQ(console, expected);
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), expected);
}

TEST(Diagnostics, FatalErrorEndsWithStatus255AndACompleteLog) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir,
      [] {
        ReportInfo("before");
        // Does not return, so the std::exit(0) in RunWithLog is not reached and the status is that
        // of the fatal stop.
        ReportFatal("Cannot read host data.");
      },
      &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "before\nError: Cannot read host data.\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), console);
}

TEST(Diagnostics, AssertionNamesModuleAndLine) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir, [] { AssertionFailed("planets", 42); }, &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "Error: Assertion failed! File: planets  Line: 42\n\n");
}

TEST(Diagnostics, LongMessagesAreCutToTheBuffer) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    std::string huge(5000, 'x');
    ReportInfo("%s", huge.c_str());
  });
  // The 5000 characters are cut to one less than the buffer size; the closing line feed is added
  // after the cut and is not lost to it.
  EXPECT_EQ(console, std::string(kMessageBufferSize - 1, 'x') + "\n");
}

// Texts whose lines show the rules: carriage returns, line feeds, the
// buffer's cut and a zero byte.
std::vector<std::string> PlainTexts() {
  // The long texts lie on both sides of the limit of kMessageBufferSize - 1 characters. The last
  // one is exactly kMessageBufferSize long: the cut drops its "f" and keeps the carriage return,
  // so the output ends in two line feeds. The text with a zero byte needs an explicit length,
  // because a string built from the literal alone would end at the zero.
  return {"",
          "Planet ID   1 natives new tax : 4 %",
          "100% sure, %d and %s stay as they are",
          "first\rsecond\r\rthird",
          "\r",
          "ends with a return\r",
          "line feed inside\nand at the end\n",
          std::string("before a zero\0after it", 23),
          std::string(kMessageBufferSize - 2, 'a'),
          std::string(kMessageBufferSize - 1, 'b'),
          std::string(kMessageBufferSize, 'c'),
          std::string(5000, 'd') + "\r",
          std::string(kMessageBufferSize - 2, 'e') + "\rf"};
}

TEST(Diagnostics, PlainTextIsWrittenAsTheFormattedPathWritesIt) {
  const std::vector<std::string> texts = PlainTexts();
  TempDir formattedDir;
  std::string formatted = RunWithLog(formattedDir, [&texts] {
    for (const std::string& text : texts) {
      // The text is an argument and not the format, so "%d" in it stays as it is. The precision
      // bounds the length, and a zero byte ends the text earlier.
      ReportInfo("%.*s", static_cast<int>(text.size()), text.data());
      ReportWarning("between");
    }
  });
  TempDir plainDir;
  std::string plain = RunWithLog(plainDir, [&texts] {
    for (const std::string& text : texts) {
      ReportInfoText(text);
      ReportWarning("between");
    }
  });
  EXPECT_EQ(plain, formatted);
  EXPECT_EQ(testing::ReadTextFile(plainDir.File("quillmore.log")),
            testing::ReadTextFile(formattedDir.File("quillmore.log")));
  // Two outputs could agree and both be wrong, so the beginning is also compared with fixed text;
  // the empty first text gives the lone line feed.
  EXPECT_TRUE(plain.starts_with(
      "\nWarning: between\nPlanet ID   1 natives new tax : 4 %\nWarning: between\n"))
      << plain.substr(0, 80);
}

TEST(Diagnostics, PlainTextBeforeTheLogGoesToTheConsoleOnly) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    // RunWithLog has already opened the log, so the file exists but must stay empty.
    SetLogStream(nullptr);
    ReportInfoText("early\rtwo lines");
    // A default string_view has a null data pointer and length 0; it still gives one empty line.
    ReportInfoText(std::string_view());
  });
  EXPECT_EQ(console, "early\ntwo lines\n\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), "");
}

// The plain texts many times over (more than one block of held lines), each
// reported by report, with a warning and an info line among them.
template <class Report>
void ReportMany(Report report) {
  const std::vector<std::string> texts = PlainTexts();
  for (int round = 0; round < 6; ++round) {
    for (const std::string& text : texts) report(text);
    // Reported by another function while lines may still be held; the held ones must come out
    // first to keep the order.
    if (round == 2) ReportWarning("among the lines");
    if (round == 4) ReportInfo("info %d", round);
  }
}

TEST(Diagnostics, HeldLinesAreWrittenAsEachLineAloneInTheSameOrder) {
  TempDir aloneDir;
  std::string alone = RunWithLog(aloneDir, [] {
    ReportMany([](const std::string& text) { ReportInfoText(text); });
    ReportInfo("after");
  });
  TempDir heldDir;
  std::string held = RunWithLog(heldDir, [] {
    {
      // The inner block destroys lines before "after" is reported, so whatever is still held has
      // to be written by then.
      HeldInfoLines lines;
      ReportMany([&lines](const std::string& text) { lines.Add(text); });
    }
    ReportInfo("after");
  });
  EXPECT_EQ(held, alone);
  EXPECT_EQ(testing::ReadTextFile(heldDir.File("quillmore.log")),
            testing::ReadTextFile(aloneDir.File("quillmore.log")));
}

// Plain texts: an empty one, a tax line, the longest message and one of
// every length up to 80 (which cross the blocks of held lines at every
// place).
std::vector<std::string> HeldPlainTexts() {
  std::vector<std::string> texts = {"", "Planet ID   1 natives new tax : 4 %",
                                    std::string(kMessageBufferSize - 1, 'p')};
  for (std::size_t length = 1; length <= 80; ++length) texts.push_back(std::string(length, 'q'));
  return texts;
}

// Gives every text to add eight times over, a warning among them, then
// reports a line after them.
template <class Add>
void ReportHeldPlainTexts(const std::vector<std::string>& texts, Add add) {
  for (int round = 0; round < 8; ++round) {
    for (const std::string& text : texts) add(text);
    if (round == 3) ReportWarning("among the lines");
  }
  // The callers that hold lines still have their HeldInfoLines alive here, so this message has to
  // bring the held lines out before itself.
  ReportInfo("after");
}

// The console and the log of the plain texts reported each alone.
std::string HeldPlainTextsAlone(const TempDir& dir) {
  return RunWithLog(dir, [] {
    ReportHeldPlainTexts(HeldPlainTexts(), [](const std::string& text) { ReportInfoText(text); });
  });
}

// Plain lines held without being looked at come out as each line alone,
// over more than one block of held lines.
TEST(Diagnostics, PlainHeldLinesAreWrittenAsEachLineAlone) {
  const std::vector<std::string> texts = HeldPlainTexts();
  // AddPlain does not look at its text, so the precondition is checked here.
  for (const std::string& text : texts) ASSERT_TRUE(IsPlainMessageText(text));
  TempDir aloneDir;
  const std::string alone = HeldPlainTextsAlone(aloneDir);
  TempDir heldDir;
  std::string held = RunWithLog(heldDir, [&] {
    HeldInfoLines lines;
    ReportHeldPlainTexts(texts, [&lines](const std::string& text) { lines.AddPlain(text); });
  });
  EXPECT_EQ(held, alone);
  EXPECT_EQ(testing::ReadTextFile(heldDir.File("quillmore.log")),
            testing::ReadTextFile(aloneDir.File("quillmore.log")));
  // Guards against the texts becoming too few to test anything. The lengths 1 to 80 alone make
  // 3,240 characters and 80 line feeds, 3,320 bytes a round; eight rounds give 26,560, well above
  // the 12,288 asked for.
  EXPECT_GT(alone.size(), 3 * 4096u);
}

// Plain lines composed where the held lines keep them (room asked for as
// much as a line may take, or for the line itself), and held through
// AddPlain when there is no room, come out as each line alone.
TEST(Diagnostics, LinesComposedInTheHeldRoomAreWrittenAsEachLineAlone) {
  TempDir aloneDir;
  const std::string alone = HeldPlainTextsAlone(aloneDir);
  TempDir heldDir;
  int status = -1;
  std::string held = RunWithLog(
      heldDir,
      [] {
        int composed = 0;
        int refused = 0;
        {
          // std::exit does not destroy automatic objects, so this inner block ends the life of
          // lines before the call below.
          HeldInfoLines lines;
          ReportHeldPlainTexts(HeldPlainTexts(), [&](const std::string& text) {
            // Asks for at least 64 characters, as a caller does who knows only an upper bound: a
            // text of 10 asks for 64 and then holds 10, while one of 70 asks for exactly 70.
            const std::size_t size = std::max<std::size_t>(text.size(), 64);
            // Null means there is no room of that size, and the line then goes through AddPlain.
            if (char* room = lines.Room(size)) {
              std::memcpy(room, text.data(), text.size());
              // Tells how much of the room was really used. The line feed is not part of the
              // composed text; it is added when the line is kept or written.
              lines.Hold(text.size());
              ++composed;
            } else {
              lines.AddPlain(text);
              ++refused;
            }
          });
        }
        // The child tells whether both ways were taken.
        std::exit(composed > 0 && refused > 0 ? 0 : 3);
      },
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(held, alone);
  EXPECT_EQ(testing::ReadTextFile(heldDir.File("quillmore.log")),
            testing::ReadTextFile(aloneDir.File("quillmore.log")));
}

TEST(Diagnostics, PlainTextsAreTheOnesWithoutAZeroOrACarriageReturn) {
  EXPECT_TRUE(IsPlainMessageText(""));
  EXPECT_TRUE(IsPlainMessageText("line feed\ninside"));
  // The longest text that passes uncut. One character more would lose its end, so it does not
  // count as plain.
  EXPECT_TRUE(IsPlainMessageText(std::string(kMessageBufferSize - 1, 'a')));
  EXPECT_FALSE(IsPlainMessageText(std::string(kMessageBufferSize, 'a')));
  EXPECT_FALSE(IsPlainMessageText("two\rlines"));
  EXPECT_FALSE(IsPlainMessageText(std::string("zero\0inside", 11)));
}

TEST(Diagnostics, HeldLinesReachTheLogBeforeAFatalErrorAndAFlush) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir,
      [] {
        HeldInfoLines lines;
        lines.Add("held one");
        FlushLog();
        // Unlike AddPlain, Add handles carriage returns, so this becomes two lines.
        lines.Add("held two\rand three");
        // The process ends while lines is still alive and its destructor does not run, so the
        // fatal path itself must write the held text ahead of its own message.
        ReportFatal("stopped");
      },
      &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "held one\nheld two\nand three\nError: stopped\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), console);
}

TEST(Diagnostics, HeldLinesGoToTheLogThatWasOpenWhenTheyWereAdded) {
  TempDir dir;
  std::string console = RunWithLog(dir, [] {
    HeldInfoLines lines;
    lines.Add("to the log");
    // The first line may still be held at this point; it belongs to the log that was open when it
    // was added, and the switch must not take it away from there.
    SetLogStream(nullptr);
    lines.Add("console only");
  });
  EXPECT_EQ(console, "to the log\nconsole only\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), "to the log\n");
}

TEST(Diagnostics, BeforeTheLogMessagesGoToTheConsoleOnly) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  pid_t pid = fork();
  if (pid == 0) {
    // Set explicitly, since the child starts with a copy of the parent's state.
    SetLogStream(nullptr);
    ReportFatal("early");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: early\n");
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

void* FailingAlloc(std::size_t) { return nullptr; }
void* FailingCalloc(std::size_t, std::size_t) { return nullptr; }
// Every request fails, and the object lives as long as the program, so a pointer to it stays valid
// once it is installed.
const Allocator kFailing{FailingAlloc, FailingCalloc};

TEST(Memory, FailedAllocationEndsWithOutOfMemory) {
  TempDir dir;
  int status = 0;
  std::string console = RunWithLog(
      dir,
      [] {
        // Creates the message buffer while allocation still works. The later "out of memory" can
        // then take the normal path to console and log and end with 255; without the buffer, the
        // next test gets the bare banner and status 1.
        ReportInfo("first message creates the buffer");
        SetAllocatorForTesting(&kFailing);
        MemAlloc(10);
      },
      &status);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, "first message creates the buffer\nError: out of memory\n");
  EXPECT_EQ(testing::ReadTextFile(dir.File("quillmore.log")), console);
}

TEST(Memory, WithoutAMessageBufferTheBannerEndsWithStatus1) {
  // A fresh process: earlier tests of this one have created the message buffer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetAllocatorForTesting(&kFailing);
        MemCalloc(4, 4);
      },
      ::testing::ExitedWithCode(1), "\\*\\*\\*\n\\*\\*\\* Out of memory\n\\*\\*\\*\n");
  // The flag is global to the test program, so it is set back for the tests that follow.
  GTEST_FLAG_SET(death_test_style, "fast");
}

TEST(Memory, AfterAFailureEveryAllocationEndsWithTheBanner) {
  EXPECT_EXIT(
      {
        SetAllocatorForTesting(&kFailing);
        SetFatalHandler([](int) {
          // With a working allocator again and no handler, the second MemAlloc could succeed. That
          // the process still ends with the banner shows that the first failure is remembered;
          // status 99 would mean the call had returned.
          SetAllocatorForTesting(nullptr);
          SetFatalHandler(nullptr);
          MemAlloc(1);  // a second allocation after the failure
          std::exit(99);
        });
        ReportInfo("buffer");
        MemAlloc(1);
      },
      ::testing::ExitedWithCode(1), "Out of memory");
}

TEST(Memory, BlocksAreZeroFilledAndFreeingNothingIsHarmless) {
  unsigned char* block = static_cast<unsigned char*>(MemCalloc(16, 4));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  MemFree(block);
  MemFree(nullptr);
  // The C library may answer a request for 0 bytes with null; MemAlloc must not, and the pointer
  // it gives can be freed like any other.
  void* raw = MemAlloc(0);
  EXPECT_NE(raw, nullptr);
  MemFree(raw);
}

}  // namespace
}  // namespace quillmore
