// The host files whose save leaves them in place when unchanged: each says
// its file may stay exactly when its encoder, run on what it loaded, gives
// the file's bytes. The encoder is run by loading the same bytes from memory
// (a file that is no file on disk is never left in place) and saving over
// the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/cloak.h"
#include "hostfiles/wormholes.h"
#include "runtime/cleanup.h"
#include "runtime/memoryinputs.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

// Changes of a file, each a case of its own; a change may make a file that
// no longer loads, which is then never left in place.
struct Mutation {
  const char* what;
  std::function<void(std::string&, std::mt19937&)> apply;
};

// The text with the first match of from after position `after` replaced.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to,
                  std::size_t after = 0) {
  std::size_t at = text.find(from, after);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The start of line n (0-based) of text, or its end.
std::size_t LineStart(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? text.size() : at;
}

// Replaces the columns [first, first + width) of line n.
void SetColumns(std::string& text, int n, std::size_t first, const std::string& columns) {
  std::size_t at = LineStart(text, n) + first;
  if (at + columns.size() <= text.size()) text.replace(at, columns.size(), columns);
}

const Mutation kWormholeMutations[] = {
    {"as generated", [](std::string&, std::mt19937&) {}},
    {"a blank before the first line", [](std::string& t, std::mt19937&) { t.insert(0, " "); }},
    {"two blanks between fields",
     [](std::string& t, std::mt19937&) { ReplaceFirst(t, " ", "  "); }},
    {"a leading zero",
     [](std::string& t, std::mt19937&) {
       SetColumns(t, 1, 0, "0" + t.substr(LineStart(t, 1) + 1, 3));
     }},
    {"a plus sign",
     [](std::string& t, std::mt19937&) {
       SetColumns(t, 2, 20, "+" + t.substr(LineStart(t, 2) + 21, 4));
     }},
    {"a carriage return before each line feed",
     [](std::string& t, std::mt19937&) {
       std::string out;
       for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
       t = out;
     }},
    {"no final line feed", [](std::string& t, std::mt19937&) { t.pop_back(); }},
    {"a blank line at the end", [](std::string& t, std::mt19937&) { t += "\n"; }},
    {"a blank at the end", [](std::string& t, std::mt19937&) { t += " "; }},
    {"trailing text", [](std::string& t, std::mt19937&) { t += "x"; }},
    {"a comment line", [](std::string& t, std::mt19937&) { t.insert(0, "# wormholes\n"); }},
    {"a short line of six fields", [](std::string& t, std::mt19937&) { t += "1 2 3 4 5 6.0\n"; }},
    {"a line in the writer's text added",
     [](std::string& t, std::mt19937&) {
       t += "   1    2    3    4     5   6.0    7    8    9   10\n";
     }},
    {"a rejected line", [](std::string& t, std::mt19937&) { t += "1 2 3 4 0 6.0 7 8 9 10\n"; }},
    {"a stability of two decimals",
     [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "23.60"); }},
    {"a stability without decimals",
     [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "   23"); }},
    {"a stability with an exponent",
     [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "2.3e1"); }},
    {"a stability of minus zero",
     [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, " -0.0"); }},
    {"a stability of zero", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "  0.0"); }},
    {"a stability of 100", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "100.0"); }},
    {"a stability with a leading zero",
     [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, " 05.5"); }},
    {"a stability of .5", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 26, "   .5"); }},
    {"a mass of minus zero", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 20, "   -0"); }},
    {"a negative mass", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 20, "  -12"); }},
    {"a mass of six characters",
     [](std::string& t, std::mt19937&) { t.replace(LineStart(t, 0) + 20, 5, "-32768"); }},
    {"a mass beyond 16 bits", [](std::string& t, std::mt19937&) { SetColumns(t, 0, 20, "40000"); }},
    {"a coordinate of five digits",
     [](std::string& t, std::mt19937&) { t.replace(LineStart(t, 1), 4, "10000"); }},
    {"a coordinate of five digits in its four columns",
     [](std::string& t, std::mt19937&) { t.replace(LineStart(t, 1), 5, "10000"); }},
    {"a tab for a blank", [](std::string& t, std::mt19937&) { SetColumns(t, 1, 4, "\t"); }},
    {"a zero byte",
     [](std::string& t, std::mt19937&) { SetColumns(t, 1, 30, std::string(1, '\0')); }},
    {"a random character changed",
     [](std::string& t, std::mt19937& random) {
       const char kChars[] = " 0123456789-+.\n\r\tx";
       t[random() % t.size()] = kChars[random() % (sizeof kChars - 1)];
     }},
    {"a random character removed",
     [](std::string& t, std::mt19937& random) { t.erase(random() % t.size(), 1); }},
};

class UnchangedHostFilesTest : public testing::GameDirectoryTest {
 protected:
  UnchangedHostFilesTest() : GameDirectoryTest(OnFatal::kThrow) {}
  void TearDown() override {
    InstallMemoryInputs(nullptr);
    GameDirectoryTest::TearDown();
  }
  void Restart() {
    RuntimeStop();
    RuntimeStart();
  }

  // The bytes the encoder of the file gives for bytes at it: the game is
  // loaded from memory, that file holding bytes, and saved over the disk's copy.
  Bytes Encoded(const std::string& name, const Bytes& bytes, int (*load)(),
                int (*save)(SaveTransaction&)) {
    Restart();
    MemoryInputs inputs;
    for (const std::string& file : SampleFileNames()) {
      Bytes held = file == name ? bytes : testing::ReadFile(File(file));
      inputs[File(file)] = std::string(held.begin(), held.end());
    }
    InstallMemoryInputs(&inputs);
    std::string out = testing::OutputOf([&] { load(); });
    InstallMemoryInputs(nullptr);
    testing::WriteFile(File(name), Bytes{});
    EXPECT_EQ(testing::SaveAlone(save), 1);
    return testing::ReadFile(File(name));
  }
};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST_F(UnchangedHostFilesTest, AWormholeFileMayStayExactlyWhenItsEncoderGivesItsBytes) {
  std::vector<SampleOptions> games(2);
  games[1] = MaximalSampleOptions();
  games[1].auxExtraBytes = 0;
  unsigned seed = 1;
  for (const SampleOptions& game : games) {
    for (const Mutation& mutation : kWormholeMutations) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(std::string(mutation.what) + ", round " + std::to_string(round) +
                     ", game of " + std::to_string(game.wormholes) + " wormholes");
        ASSERT_EQ(WriteSampleGame(dir_.path(), game), 1);
        std::mt19937 random(seed++);
        std::string text = testing::ReadTextFile(File("wormhole.txt"));
        mutation.apply(text, random);
        testing::WriteTextFile(File("wormhole.txt"), text);
        Restart();
        int loaded = 0;
        testing::OutputOf([&] { loaded = LoadWormholes(); });
        bool mayStay = WormholeFileMayStay();
        if (loaded != 1) {
          EXPECT_FALSE(mayStay);
          continue;
        }
        EXPECT_EQ(testing::OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveWormholes), 1); }), "");
        std::string saved = testing::ReadTextFile(File("wormhole.txt"));
        testing::WriteTextFile(File("wormhole.txt"), text);
        Bytes encoded = Encoded("wormhole.txt", BytesOf(text), LoadWormholes, SaveWormholes);
        EXPECT_EQ(mayStay, encoded == BytesOf(text)) << text.substr(0, 160);
        // Left in place or written, the file holds what the encoder gives.
        EXPECT_TRUE(BytesOf(saved) == encoded);
        // Changes that are not random need one round.
        if (std::string(mutation.what).find("random") == std::string::npos) break;
      }
    }
  }
}

// Every stability a file in the writer's text can hold: each tenth from 0
// to 100, in its five columns, stays; the same with another text is written.
TEST_F(UnchangedHostFilesTest, EveryTenthInTheWritersTextStays) {
  for (int first = 0; first <= 1000; first += kMaxWormholes) {
    std::string text;
    std::string other;
    for (int tenth = first; tenth < first + kMaxWormholes && tenth <= 1000; ++tenth) {
      char line[80];
      std::snprintf(line, sizeof line, "%4d %4d %4d %4d %5d %5.1f %4d %4d %4d %4d\n", tenth,
                    tenth % 7, 10000 - tenth, 5, 1 + tenth, tenth / 10.0, tenth, 0, 9999, 10000);
      text += line;
      std::snprintf(line, sizeof line, "%4d %4d %4d %4d %5d %5.2f %4d %4d %4d %4d\n", tenth,
                    tenth % 7, 10000 - tenth, 5, 1 + tenth, tenth / 10.0, tenth, 0, 9999, 10000);
      other += line;
    }
    for (const std::string* file : {&text, &other}) {
      SCOPED_TRACE(file->substr(0, 60));
      Restart();
      testing::WriteTextFile(File("wormhole.txt"), *file);
      ASSERT_EQ(LoadWormholes(), 1);
      EXPECT_EQ(WormholeFileMayStay(), file == &text);
      ASSERT_EQ(testing::SaveAlone(SaveWormholes), 1);
      EXPECT_EQ(testing::ReadTextFile(File("wormhole.txt")), text);
    }
  }
}

TEST_F(UnchangedHostFilesTest, AnUnchangedWormholeFileStaysUntouched) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  testing::SetOldModificationTime(File("wormhole.txt"));
  int64_t before = testing::ModificationTime(File("wormhole.txt"));
  ASSERT_EQ(LoadWormholes(), 1);
  ASSERT_TRUE(WormholeFileMayStay());
  EXPECT_EQ(testing::SaveAlone(SaveWormholes), 1);
  EXPECT_EQ(testing::ModificationTime(File("wormhole.txt")), before);
}

// A second load adds to the table: the file no longer holds all of it.
TEST_F(UnchangedHostFilesTest, ASecondWormholeLoadIsWritten) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  std::string text = testing::ReadTextFile(File("wormhole.txt"));
  ASSERT_EQ(LoadWormholes(), 1);
  ASSERT_TRUE(WormholeFileMayStay());
  ASSERT_EQ(LoadWormholes(), 1);
  EXPECT_FALSE(WormholeFileMayStay());
  ASSERT_EQ(testing::SaveAlone(SaveWormholes), 1);
  EXPECT_EQ(testing::ReadTextFile(File("wormhole.txt")), text + text);
}

}  // namespace
}  // namespace quillmore
