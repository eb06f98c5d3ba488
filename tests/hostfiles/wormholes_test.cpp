/*
 * Tests the path of a wormhole from text line to table and back: loading wormhole.txt, judging
 * each line, and rewriting the file from the table. A typical test writes a file into the
 * temporary game directory, loads it, inspects the entries through WormholeCount and WormholeAt,
 * then saves and compares the bytes. The table belongs to the runtime and not to the fixture, so
 * every loop over cases or pieces restarts the runtime first; otherwise entries of one round could
 * reach the next. Messages are compared whole, so their wording, line numbers and order are part
 * of what is pinned here.
 */
#include "hostfiles/wormholes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "tests/support/module_test.h"
#include "tests/support/number_texts.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

// Ends with the line feed, so several expected messages can be joined with + and compared with all
// the output of one load.
std::string FormatError(unsigned line) {
  return "Error: Format error in wormhole file at line " + std::to_string(line) +
         " -- wormhole ignored\n";
}

std::string ParameterError(unsigned line) {
  return "Error: Wormhole parameter error at line " + std::to_string(line) +
         " -- wormhole ignored\n";
}

// A started runtime (wormholes allowed by default) over a temporary game
// directory.
class WormholesTest : public testing::GameDirectoryTest {
 protected:
  std::string WormholePath() const { return dir_.File("wormhole.txt"); }
  // Writes the file, loads it and returns what was printed.
  std::string Load(const std::string& contents, int* result) {
    testing::WriteTextFile(WormholePath(), contents);
    // The printed text is the return value, so the load's own result, 1 for success and 0 when a
    // line was refused, goes out through the pointer.
    return testing::OutputOf([&] { *result = LoadWormholes(); });
  }
  std::string Save(int* result) {
    return testing::OutputOf([&] { *result = testing::SaveAlone(SaveWormholes); });
  }
  // Starts again with an empty table.
  void Restart() {
    // The stop is what empties the table; the start makes the runtime usable again for the next
    // load.
    RuntimeStop();
    RuntimeStart();
  }
};

// The rewritten lines are what the C library prints with the file's format
// for every stability a file can give: exact ties of tenths, minus zero, the
// ends of the range and random values, with masses of any sign and width.
TEST_F(WormholesTest, RewrittenLinesMatchTheCLibraryFormat) {
  // A fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 random(16);
  std::vector<float> stabilities = {0.0f, -0.0f, 100.0f, 99.95f, 0.05f, 0.15f, 12.35f, 0.04999f};
  // Quarters are exact in binary, so 0.25 lies precisely between 0.2 and 0.3 and shows how a tie
  // is rounded. The 401 steps run from 0 to 100, both ends included.
  for (int quarter = 0; quarter <= 400; ++quarter) stabilities.push_back(0.25f * quarter);
  while (stabilities.size() < 3000) {
    stabilities.push_back(std::uniform_real_distribution<float>(0.0f, 100.0f)(random));
  }
  // Zero is left out because a line with mass 0 is refused as a parameter error, which would spoil
  // the empty output expected below.
  const int16_t masses[] = {1, -1, 9, -9, 99, 12345, -32768, 32767, -999, 10000};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < stabilities.size(); ++i) {
    int16_t values[8];
    // The remainder runs from 0 to 10000, the full range of a position. 10000 has five digits and
    // so overflows its four-column field.
    for (int16_t& v : values) v = static_cast<int16_t>(random() % 10001);
    char line[200];
    // Nine significant digits are enough to bring any float back unchanged, so the loaded
    // stability is the very value chosen here, minus zero included.
    std::snprintf(line, sizeof line, "%d %d %d %d %d %.9g %d %d %d %d\n", values[0], values[1],
                  values[2], values[3], masses[i % std::size(masses)],
                  static_cast<double>(stabilities[i]), values[4], values[5], values[6], values[7]);
    lines.push_back(line);
  }
  // At most 100 wormholes a file: in pieces.
  for (std::size_t first = 0; first < lines.size(); first += kMaxWormholes) {
    Restart();
    std::string contents;
    for (std::size_t i = first; i < std::min(lines.size(), first + kMaxWormholes); ++i) {
      contents += lines[i];
    }
    int result = 0;
    ASSERT_EQ(Load(contents, &result), "");
    ASSERT_EQ(result, 1);
    std::string expected;
    for (int i = 0; i < WormholeCount(); ++i) {
      // The expected text is built from the loaded entries and not from the input lines, so this
      // comparison judges the writer alone; the conversion of stabilities has its own test.
      const WormholeRecord& w = WormholeAt(i);
      char line[200];
      // The widths are minimums: a mass of -32768 takes six characters in a five-column field and
      // pushes the rest of the line to the right.
      std::snprintf(line, sizeof line, "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd %4hd\n",
                    w.endAX, w.endAY, w.endBX, w.endBY, w.mass, static_cast<double>(w.stability),
                    w.endASecondX, w.endASecondY, w.endBSecondX, w.endBSecondY);
      expected += line;
    }
    ASSERT_EQ(Save(&result), "");
    ASSERT_EQ(result, 1);
    ASSERT_EQ(testing::ReadTextFile(WormholePath()), expected) << first;
  }
}

// Stabilities are read as the C library converts them, in every form it
// takes: plain decimals, exponents, hexadecimal, signs and long fractions.
TEST_F(WormholesTest, StabilitiesAreConvertedAsTheCLibraryDoes) {
  std::mt19937 random(17);
  std::vector<std::string> texts(std::begin(testing::kFloatTexts), std::end(testing::kFloatTexts));
  while (texts.size() < 2000) {
    // The longest text is 100 with eleven decimals, 15 characters, so the buffer has room to
    // spare.
    char text[32];
    int decimals = static_cast<int>(random() % 12);
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  std::uniform_real_distribution<double>(0.0, 100.0)(random));
    texts.push_back(text);
  }
  for (std::size_t first = 0; first < texts.size(); first += kMaxWormholes) {
    Restart();
    std::vector<float> expected;
    std::string contents;
    for (std::size_t i = first; i < std::min(texts.size(), first + kMaxWormholes); ++i) {
      // Texts that are one number, all of them, in the range.
      char* end = nullptr;
      float value = std::strtof(texts[i].c_str(), &end);
      // The range test is negated as a whole so that NaN, for which both comparisons are false, is
      // skipped too. Skipped texts make a piece shorter than kMaxWormholes, so the count is
      // compared with expected and not with a fixed number.
      if (end == texts[i].c_str() || *end != '\0' || !(value >= 0.0f && value <= 100.0f)) continue;
      expected.push_back(value);
      // The closing 6 is the seventh field, the second x of end A. It comes out wrong if the
      // reader stops too early or too late in the stability.
      contents += "1 2 3 4 5 " + texts[i] + " 6\n";
    }
    int result = 0;
    ASSERT_EQ(Load(contents, &result), "");
    ASSERT_EQ(WormholeCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < WormholeCount(); ++i) {
      float got = WormholeAt(i).stability;
      // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
      ASSERT_EQ(std::memcmp(&got, &expected[static_cast<std::size_t>(i)], sizeof got), 0)
          << contents.substr(0, 200) << " entry " << i;
      // The field after the stability is read from where the number ended.
      ASSERT_EQ(WormholeAt(i).endASecondX, 6);
    }
  }
}

// Accepted lines and the line each becomes in the rewritten file.
TEST_F(WormholesTest, AcceptedLinesAreWrittenBackWithAllTenFields) {
  struct Case {
    const char* line;
    const char* written;
  };
  // Six values are required, and each missing later one is taken from the matching end: with 7 as
  // the only extra value, the second positions become 7 2 3 4. Text after the tenth field is
  // ignored, even a number too big for 16 bits. A number ends at the first character that cannot
  // continue it, so ".5x" gives 0.5 and "6,9" gives 6.
  const Case cases[] = {
      {"1000 1000 2000 2000 50 10.5\n", "1000 1000 2000 2000    50  10.5 1000 1000 2000 2000\n"},
      {"1 2 3 4 5 0.25\n", "   1    2    3    4     5   0.2    1    2    3    4\n"},
      {"1 2 3 4 5 12.35\n", "   1    2    3    4     5  12.4    1    2    3    4\n"},
      {"1 2 3 4 -12 1\n", "   1    2    3    4   -12   1.0    1    2    3    4\n"},
      {"10000 0 0 10000 1 100.0\n", "10000    0    0 10000     1 100.0 10000    0    0 10000\n"},
      {"1 2 3 4 5 0\n", "   1    2    3    4     5   0.0    1    2    3    4\n"},
      {"1 2 3 4 5 6 7\n", "   1    2    3    4     5   6.0    7    2    3    4\n"},
      {"1 2 3 4 5 6 7 8\n", "   1    2    3    4     5   6.0    7    8    3    4\n"},
      {"1 2 3 4 5 6 7 8 9\n", "   1    2    3    4     5   6.0    7    8    9    4\n"},
      {"1 2 3 4 5 6 7 8 9 10 ; a comment\n",
       "   1    2    3    4     5   6.0    7    8    9   10\n"},
      {"1 2 3 4 5 6 7 8 9 10 40000\n", "   1    2    3    4     5   6.0    7    8    9   10\n"},
      {" \t 1\t2  3 4 +5 6e1\r\n", "   1    2    3    4     5  60.0    1    2    3    4\n"},
      {"1 2 3 4 32767 .5x\n", "   1    2    3    4 32767   0.5    1    2    3    4\n"},
      {"1 2 3 4 -32768 1", "   1    2    3    4 -32768   1.0    1    2    3    4\n"},
      {"0001 2 3 4 5 6,9\n", "   1    2    3    4     5   6.0    1    2    3    4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    int result = 0;
    EXPECT_EQ(Load(c.line, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(WormholeCount(), 1);
    EXPECT_EQ(Save(&result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testing::ReadTextFile(WormholePath()), c.written);
  }
}

// The two ends differ, so second positions taken from the wrong end would show.
TEST_F(WormholesTest, SixValuesTakeTheEndsAsSecondPositions) {
  int result = 0;
  Load("1000 1000 2000 2000 50 10.5\n", &result);
  ASSERT_EQ(WormholeCount(), 1);
  const WormholeRecord& w = WormholeAt(0);
  EXPECT_EQ(w.mass, 50);
  EXPECT_FLOAT_EQ(w.stability, 10.5f);
  EXPECT_EQ(w.endASecondX, 1000);
  EXPECT_EQ(w.endASecondY, 1000);
  EXPECT_EQ(w.endBSecondX, 2000);
  EXPECT_EQ(w.endBSecondY, 2000);
}

// Each bad line is reported with its number (comments and blank lines count)
// and skipped; the good lines stay and the load fails.
TEST_F(WormholesTest, BadLinesAreReportedAndSkipped) {
  struct Case {
    const char* line;
    bool formatError;  // else a parameter error
  };
  // A line with fewer than six readable values is a format error even if one of them is out of
  // range, as in "1 2 3 4 40000". With six or more, a bad value is a parameter error. Values
  // beyond 16 bits must not wrap: 65537 would become mass 1 and -40000 would become 25536, both
  // acceptable masses.
  const Case cases[] = {
      {"1 2 3 4 5", true},
      {"1 2 3 4 5 x", true},
      {"abc", true},
      {"1,2,3,4,5,6", true},
      {"1 2 3 4 40000", true},
      {"\v1 2", true},
      {"-5 2 3 4 5 6", false},
      {"1 10001 3 4 5 6", false},
      {"1 2 3 4 0 6", false},
      {"1 2 3 4 5 100.1", false},
      {"1 2 3 4 5 -0.1", false},
      {"1 2 3 4 5 nan", false},
      {"1 2 3 4 5 inf", false},
      {"1 2 3 4 5 1e40", false},
      {"1 2 3 4 5 6 10001", false},
      {"1 2 3 4 5 6 7 8 9 -1", false},
      {"40000 2 3 4 5 6", false},
      {"1 2 3 4 -40000 6", false},
      {"1 2 3 4 65537 6", false},
      {"1 2 3 4 5 6 99999999999999999999", false},
      {"1 2 3 4 5 6 7 8 -32769", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Restart();
    int result = 1;
    // The comment puts the bad line at number 2, and the good line after it proves that loading
    // goes on past an error.
    std::string out = Load(std::string("# wormholes\n") + c.line + "\n1 2 3 4 5 6\n", &result);
    EXPECT_EQ(out, c.formatError ? FormatError(2) : ParameterError(2));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WormholeCount(), 1);
  }
}

TEST_F(WormholesTest, CommentsAndBlankLinesAreIgnoredButCounted) {
  int result = 1;
  std::string out = Load(
      "# comment\n\n   ; indented comment\n\t\n\r\n1 2 3 4 5\n 9 9 9 9 9 9\n1 2 3 4\n#\n", &result);
  EXPECT_EQ(out, FormatError(6) + FormatError(8));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(WormholeCount(), 1);
  EXPECT_EQ(WormholeAt(0).endAX, 9);
  // A load that reported errors still leaves a table that can be saved; the rewritten file holds
  // only the accepted line, without the comments and the refused lines.
  EXPECT_EQ(Save(&result), "");
  EXPECT_EQ(testing::ReadTextFile(WormholePath()),
            "   9    9    9    9     9   9.0    9    9    9    9\n");
}

// Lines longer than 510 characters arrive in pieces, each a line of its own.
TEST_F(WormholesTest, LongLinesArriveInPiecesOf510Characters) {
  int result = 1;
  // Piece 2 is only blanks and is ignored. Piece 3 is 505 blanks and "1 2 3", piece 4 is " 4 5 6",
  // and both are too short. Piece 5 is 499 blanks and "1 2 3 4 5 1", a complete line with
  // stability 1, which leaves "0.25" as the faulty piece 6.
  std::string lines = "1 2 3 4 5 6" + std::string(600, ' ') + "\n" +  // pieces 1 and 2
                      std::string(505, ' ') + "1 2 3 4 5 6\n" +       // pieces 3 and 4
                      std::string(499, ' ') + "1 2 3 4 5 10.25\n";    // 5 and 6: "1" | "0.25"
  std::string out = Load(lines, &result);
  EXPECT_EQ(out, FormatError(3) + FormatError(4) + FormatError(6));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(WormholeCount(), 2);
  EXPECT_EQ(WormholeAt(1).stability, 1.0f);
}

TEST_F(WormholesTest, AtMostOneHundredWormholes) {
  std::string lines;
  for (int i = 1; i <= 101; ++i) lines += std::to_string(i) + " 2 3 4 5 6\n";
  // Still reported as a format error although the table is full, so the fields are judged before
  // the room in the table.
  lines += "1 2 3\n";
  int result = 1;
  EXPECT_EQ(Load(lines, &result),
            "Error: Too many wormholes at line 101 -- wormhole ignored\n" + FormatError(102));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(WormholeCount(), 100);
  EXPECT_EQ(WormholeAt(99).endAX, 100);
}

// Without wormholes to write, the file is not touched (nor created).
TEST_F(WormholesTest, NothingToWriteLeavesTheDirectoryAlone) {
  struct Case {
    const char* name;
    const char* contents;  // nullptr: no file
    bool allowed;
  };
  // In the last case the first line has only five values and would print a format error if it were
  // parsed; the silence expected below shows that the contents are not judged when wormholes are
  // off.
  const Case cases[] = {
      {"comments only", "# nothing\n;\n\n", true},
      {"empty file", "", true},
      {"no file", nullptr, true},
      {"wormholes off", "1 2 3 4 5\n1 2 3 4 5 6\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (!c.allowed) {
      ASSERT_EQ(ParseOptionValue(FindHostOption("AllowWormholes"), "No", 1), 1);
    }
    ASSERT_EQ(HostOptionBool("AllowWormholes"), c.allowed);
    ::unlink(WormholePath().c_str());
    if (c.contents != nullptr) {
      testing::WriteTextFile(WormholePath(), c.contents);
      // With the time set back, a rewrite would give the file a new time even if its bytes stayed
      // the same.
      testing::SetOldModificationTime(WormholePath());
    }
    auto before = testing::SnapshotDirectory(dir_.path());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LoadWormholes(), 1);
    EXPECT_EQ(WormholeCount(), 0);
    EXPECT_EQ(testing::SaveAlone(SaveWormholes), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::SnapshotDirectory(dir_.path()), before);
  }
}

// A save that cannot complete is reported and leaves the old file.
TEST_F(WormholesTest, FailedSaveKeepsTheOldFile) {
  // The comment and the unaligned columns would both be lost in a completed save, so finding this
  // text afterwards means the old file survived.
  const std::string old = "# keep me\n1 2 3 4 5 6\n";
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    Restart();
    int result = 0;
    ASSERT_EQ(Load(old, &result), "");
    // Set only after the load, so that the failure falls on the save.
    testing::FailOperationOn(operation, "wormhole.txt");
    EXPECT_EQ(Save(&result), testing::SaveFailureLines(operation, WormholePath(),
                                                       "Error: Can't write file 'wormhole.txt'\n"));
    // Removed before the file is read back and before the next round writes its own.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testing::ReadTextFile(WormholePath()), old);
    // The single entry is wormhole.txt itself.
    EXPECT_EQ(testing::SnapshotDirectory(dir_.path()).size(), 1u) << "no temporary file is left";
  }
}

TEST_F(WormholesTest, ReadErrorIsFatal) {
  // Reading this file fails with an input/output error.
  ASSERT_EQ(::symlink("/proc/self/mem", WormholePath().c_str()), 0);
  ::testing::internal::CaptureStdout();
  // The load is expected to end its process, so it runs in a child, which shares the captured
  // output.
  pid_t pid = fork();
  if (pid == 0) {
    LoadWormholes();
    // Reached only if the load returns; status 0 then fails the check for 255. Leaving this way
    // skips the exit handlers the child inherited from the test program.
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: unable to read '" + WormholePath() + "': Input/output error\n");
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST_F(WormholesTest, StopReleasesTheTable) {
  int result = 0;
  Load("1 2 3 4 5 6\n", &result);
  EXPECT_EQ(WormholeCount(), 1);
  RuntimeStop();
  EXPECT_EQ(WormholeCount(), 0);
  RuntimeStart();
  // Saving the empty table succeeds without writing: a rewrite would have aligned the columns and
  // added the second positions.
  EXPECT_EQ(testing::SaveAlone(SaveWormholes), 1);
  EXPECT_EQ(testing::ReadTextFile(WormholePath()), "1 2 3 4 5 6\n");
}

}  // namespace
}  // namespace quillmore
