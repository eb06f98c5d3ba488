// The host files whose save leaves them in place when unchanged: each says
// its file may stay exactly when its encoder, run on what it loaded, gives
// the file's bytes. The encoder is run by loading the same bytes from memory
// (a file that is no file on disk is never left in place) and saving over
// the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/cloak.h"
#include "hostfiles/wormholes.h"
#include "runtime/cleanup.h"
#include "runtime/memoryinputs.h"
#include "runtime/turnstamp.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

// Changes of a file, each a case of its own; a change may make a file that
// no longer loads, which is then never left in place.
struct Mutation {
  // Used in the failure trace, and also searched for the word "random": a change whose name holds
  // it is tried for several rounds with new seeds, another stops after its first round that loads.
  // A new random change therefore needs the word in its name.
  const char* what;
  // Edits the file's whole content in place. The generator is seeded anew for each round, so a
  // failing case comes out the same on the next run.
  std::function<void(std::string&, std::mt19937&)> apply;
};

// The text with the first match of from after position `after` replaced.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to,
                  std::size_t after = 0) {
  // Without a match the text stays as it is, so the case then tests the unchanged file.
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
  // The text keeps its length, so later columns do not move. A replacement that would pass the end
  // of the text is dropped; the check is against the whole text, not the line, so the caller must
  // keep first and the width inside the line.
  std::size_t at = LineStart(text, n) + first;
  if (at + columns.size() <= text.size()) text.replace(at, columns.size(), columns);
}

// Column numbers follow the writer's format "%4d %4d %4d %4d %5d %5.1f ...": the four coordinates
// start at columns 0, 5, 10 and 15, the mass takes 20 to 24 and the stability 26 to 30.
// Replacements for the last two are therefore five characters wide, padded with blanks on the
// left. The cases that call replace directly make a field longer or run it into its neighbour.
const Mutation kWormholeMutations[] = {
    {"as generated", [](std::string&, std::mt19937&) {}},
    {"a blank before the first line", [](std::string& t, std::mt19937&) { t.insert(0, " "); }},
    {"two blanks between fields",
     [](std::string& t, std::mt19937&) { ReplaceFirst(t, " ", "  "); }},
    {"a leading zero",
     [](std::string& t, std::mt19937&) {
       // Only column 0 changes; columns 1 to 3 are copied back as they were, so "1234" becomes
       // "0234".
       SetColumns(t, 1, 0, "0" + t.substr(LineStart(t, 1) + 1, 3));
     }},
    {"a plus sign",
     [](std::string& t, std::mt19937&) {
       // The sign goes into column 20, the first of the mass, and the other four columns are kept:
       // "  123" becomes "+ 123" and "12345" becomes "+2345".
       SetColumns(t, 2, 20, "+" + t.substr(LineStart(t, 2) + 21, 4));
     }},
    {"a carriage return before each line feed",
     [](std::string& t, std::mt19937&) {
       // Built in a second string, since inserting into t while walking over it would invalidate
       // the loop's iterators.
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
       // The right side of an assignment is evaluated first, so the first draw picks the character
       // and the second its place. The "- 1" leaves out the terminating zero of kChars. The drawn
       // character can equal the one it replaces, which leaves the file unchanged.
       t[random() % t.size()] = kChars[random() % (sizeof kChars - 1)];
     }},
    {"a random character removed",
     [](std::string& t, std::mt19937& random) { t.erase(random() % t.size(), 1); }},
};

// Fixture that gives each test a game directory and a way to get the encoder's own answer. A test
// loads a file, asks whether it may stay and saves it; Encoded then repeats load and save from
// memory, where leaving the file in place is ruled out, and its bytes are what the first answer is
// judged by. Module state outlives a load, so Restart has to come between two independent loads.
class UnchangedHostFilesTest : public testing::GameDirectoryTest {
 protected:
  // With kThrow a fatal error reaches the test as an exception, which the hard link test below
  // relies on.
  UnchangedHostFilesTest() : GameDirectoryTest(OnFatal::kThrow) {}
  void TearDown() override {
    // Encoded installs a pointer to a local map. If its load throws, the line there that takes the
    // pointer back is skipped, and this one keeps the dangling pointer from reaching later code.
    InstallMemoryInputs(nullptr);
    GameDirectoryTest::TearDown();
  }
  void Restart() {
    // Stopping and starting the runtime drops what was loaded. Without it a second wormhole load
    // would add to the table instead of filling an empty one.
    RuntimeStop();
    RuntimeStart();
  }

  // The bytes the encoder of the file gives for bytes at it: the game is
  // loaded from memory, that file holding bytes, and saved over the disk's copy.
  Bytes Encoded(const std::string& name, const Bytes& bytes, int (*load)(),
                int (*save)(SaveTransaction&)) {
    // The name must be spelled as in SampleFileNames, because it is compared with those names to
    // decide which file gets the given bytes.
    Restart();
    MemoryInputs inputs;
    // All the sample's files go into memory, not just the tested one, since a load may need
    // others: the cloak file is read after the ships and the auxiliary data. The others are taken
    // from disk as they are now.
    for (const std::string& file : SampleFileNames()) {
      Bytes held = file == name ? bytes : testing::ReadFile(File(file));
      inputs[File(file)] = std::string(held.begin(), held.end());
    }
    InstallMemoryInputs(&inputs);
    std::string out = testing::OutputOf([&] { load(); });
    // Taken back before the save, so that the memory copies serve the load alone; the map itself
    // lives until the function returns.
    InstallMemoryInputs(nullptr);
    // The disk's copy is emptied first. Were the save to leave the file in place after all, the
    // result would be empty bytes and not a leftover that looks like the encoder's output.
    testing::WriteFile(File(name), Bytes{});
    EXPECT_EQ(testing::SaveAlone(save), 1);
    return testing::ReadFile(File(name));
  }
};

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Each pass writes a fresh sample game, changes its wormhole file, loads it and notes the answer
// of WormholeFileMayStay. The file is then saved normally, and the same text goes through Encoded.
// The expected answer is computed and not listed per case, so a random change that happens to
// leave valid writer's text is judged correctly too.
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
        // Asked between load and save, while the state is still what the load made of the file.
        bool mayStay = WormholeFileMayStay();
        if (loaded != 1) {
          // A failed load leaves nothing to compare with an encoder, so the only right answer is
          // no.
          EXPECT_FALSE(mayStay);
          continue;
        }
        // The save must succeed and print nothing, whether it writes the file or leaves it.
        EXPECT_EQ(testing::OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveWormholes), 1); }), "");
        std::string saved = testing::ReadTextFile(File("wormhole.txt"));
        testing::WriteTextFile(File("wormhole.txt"), text);
        Bytes encoded = Encoded("wormhole.txt", BytesOf(text), LoadWormholes, SaveWormholes);
        // Equality checks both directions: a file kept though the encoder would write other bytes
        // fails, and so does one rewritten though the bytes would be the same.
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
  // The 1001 values from 0.0 to 100.0 are spread over files of at most kMaxWormholes lines, as
  // many as the table takes. The last file may be shorter.
  for (int first = 0; first <= 1000; first += kMaxWormholes) {
    std::string text;
    std::string other;
    for (int tenth = first; tenth < first + kMaxWormholes && tenth <= 1000; ++tenth) {
      char line[80];
      // The mass is 1 + tenth and so never zero. The values of 10000 need five characters where
      // the format pads to four: the last field does so on each line, the third only for tenth 0,
      // where it moves the rest of the line one column to the right.
      std::snprintf(line, sizeof line, "%4d %4d %4d %4d %5d %5.1f %4d %4d %4d %4d\n", tenth,
                    tenth % 7, 10000 - tenth, 5, 1 + tenth, tenth / 10.0, tenth, 0, 9999, 10000);
      text += line;
      // The same record with the stability in two decimals: tenth 236 gives "23.60" here and "
      // 23.6" above.
      std::snprintf(line, sizeof line, "%4d %4d %4d %4d %5d %5.2f %4d %4d %4d %4d\n", tenth,
                    tenth % 7, 10000 - tenth, 5, 1 + tenth, tenth / 10.0, tenth, 0, 9999, 10000);
      other += line;
    }
    for (const std::string* file : {&text, &other}) {
      SCOPED_TRACE(file->substr(0, 60));
      Restart();
      testing::WriteTextFile(File("wormhole.txt"), *file);
      ASSERT_EQ(LoadWormholes(), 1);
      // Comparing addresses tells which of the two files this pass is on; only the one-decimal
      // text may stay.
      EXPECT_EQ(WormholeFileMayStay(), file == &text);
      ASSERT_EQ(testing::SaveAlone(SaveWormholes), 1);
      // Both passes end with the one-decimal text: the first because the file is kept, the second
      // because the same values are written in the writer's layout.
      EXPECT_EQ(testing::ReadTextFile(File("wormhole.txt")), text);
    }
  }
}

// Lines in the writer's layout are read as the same lines in any other
// spacing: the records are the same, bit for bit.
TEST_F(UnchangedHostFilesTest, WritersLinesReadAsAnyOtherSpacing) {
  // The fixed seed makes the same 20 files on each run.
  std::mt19937 random(29);
  for (int file = 0; file < 20; ++file) {
    std::string usual;
    std::string spaced;
    for (int i = 0; i < kMaxWormholes; ++i) {
      int values[8];
      // From 0 to 10000 inclusive, so a value can be wider than its four columns and shift the
      // fields after it.
      for (int& v : values) v = static_cast<int>(random() % 10001);
      if (i % 9 == 0) values[i % 8] = static_cast<int>(random() % 10);
      // Covers the signed 16-bit range, -32768 to 32767. Each third line draws from 0 to 99999
      // instead, which includes masses that do not fit in it.
      int mass = static_cast<int>(random() % 65536) - 32768;
      if (i % 3 == 0) mass = static_cast<int>(random() % 100000);
      double stability = (random() % 1001) / 10.0;
      // Both forms below round to one decimal, so 45.678 is "45.7" in each and the two files still
      // tell the same value.
      if (i % 4 == 0) stability = std::uniform_real_distribution<double>(0.0, 100.0)(random);
      char line[160];
      std::snprintf(line, sizeof line, "%4d %4d %4d %4d %5d %5.1f %4d %4d %4d %4d\n", values[0],
                    values[1], values[2], values[3], mass, stability, values[4], values[5],
                    values[6], values[7]);
      usual += line;
      // The same values without padding, with a leading blank and two blanks between fields, so
      // that no field can be found by its column.
      std::snprintf(line, sizeof line, " %d  %d  %d  %d  %d  %.1f  %d  %d  %d  %d\n", values[0],
                    values[1], values[2], values[3], mass, stability, values[4], values[5],
                    values[6], values[7]);
      spaced += line;
    }
    std::vector<std::string> read[2];
    std::string outputs[2];
    for (int form = 0; form < 2; ++form) {
      Restart();
      testing::WriteTextFile(File("wormhole.txt"), form == 0 ? usual : spaced);
      // The messages are kept for comparison as well, so a line that is complained about in one
      // layout must be complained about in the other.
      outputs[form] = testing::OutputOf([] { LoadWormholes(); });
      for (int i = 0; i < WormholeCount(); ++i) {
        const WormholeRecord& w = WormholeAt(i);
        float stability = w.stability;
        uint32_t bits = 0;
        // Copying the bits shows differences that a printed decimal would hide, such as one in the
        // last place or the sign of a zero.
        std::memcpy(&bits, &stability, sizeof bits);
        char text[160];
        std::snprintf(text, sizeof text, "%d %d %d %d %d %08x %d %d %d %d", w.endAX, w.endAY,
                      w.endBX, w.endBY, w.mass, bits, w.endASecondX, w.endASecondY, w.endBSecondX,
                      w.endBSecondY);
        read[form].push_back(text);
      }
    }
    EXPECT_EQ(read[0], read[1]) << file;
    EXPECT_EQ(outputs[0], outputs[1]) << file;
  }
}

TEST_F(UnchangedHostFilesTest, AnUnchangedWormholeFileStaysUntouched) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  // With an old time on the file, a rewrite shows as a changed time even if it happens right after
  // the sample was written.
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
  // The table holds the file's lines twice, in load order, so the save gives the text followed by
  // itself.
  EXPECT_EQ(testing::ReadTextFile(File("wormhole.txt")), text + text);
}

// The binary files: "cloakc.hst" read after the ships and the auxiliary
// data it belongs with, "auxdata.hst" alone.
int LoadAuxGame() {
  ReadTurnStamps();
  return LoadAuxData();
}

// The order matters: a failed ships file stops before the auxiliary data, and a failure of either
// stops before the cloak file. LoadCloakState's own outcome is asked from AuxCloakFileLoaded,
// which gives the function the 1-or-0 result the module table expects.
int LoadCloakGame() {
  uint16_t leadingWord = 0;
  if (LoadShipsFile(leadingWord) != 1 || LoadAuxGame() != 1) return 0;
  LoadCloakState();
  return AuxCloakFileLoaded() ? 1 : 0;
}

// One module's file: how it is loaded, saved and asked whether it may stay.
struct Module {
  const char* file;
  int (*load)();
  int (*save)(SaveTransaction& save);
  bool (*mayStay)();
};

// The text file must stay first, since the binary modules are taken from the second entry on.
const Module kModules[] = {
    {"wormhole.txt", LoadWormholes, SaveWormholes, WormholeFileMayStay},
    {"cloakc.hst", LoadCloakGame, SaveCloakState, CloakFileMayStay},
    {"auxdata.hst", LoadAuxGame, SaveAuxData, AuxDataFileMayStay},
};
// The binary ones, after the text file.
const Module* const kBinaryModules = kModules + 1;
// Has to match the number of entries after the first: a larger count would read past the array, a
// smaller one would silently leave a module untested.
constexpr int kBinaryModuleCount = 2;

struct BinaryMutation {
  const char* what;
  std::function<void(Bytes&, std::mt19937&)> apply;
};

// Same scheme as the wormhole changes, on bytes. The random byte is XORed with 1 to 255, never 0,
// so that case does change the file. The random word cases can hit a word that already has the
// value and then leave the file as generated.
const BinaryMutation kBinaryMutations[] = {
    {"as generated", [](Bytes&, std::mt19937&) {}},
    {"a byte more", [](Bytes& b, std::mt19937&) { b.push_back(0); }},
    {"three bytes more",
     [](Bytes& b, std::mt19937&) {
       b.insert(b.end(), {0, 0, 0});
     }},
    {"four zero bytes more",
     [](Bytes& b, std::mt19937&) {
       b.insert(b.end(), {0, 0, 0, 0});
     }},
    {"an empty block more",
     [](Bytes& b, std::mt19937&) {
       b.insert(b.end(), {50, 0, 0, 0});
     }},
    {"a block more",
     [](Bytes& b, std::mt19937&) {
       b.insert(b.end(), {50, 0, 2, 0, 7, 9});
     }},
    {"a byte less", [](Bytes& b, std::mt19937&) { b.pop_back(); }},
    {"four bytes less", [](Bytes& b, std::mt19937&) { b.resize(b.size() - 4); }},
    {"a random byte changed",
     [](Bytes& b, std::mt19937& random) { b[random() % b.size()] ^= 1 + random() % 255; }},
    {"a random word set to 2",
     [](Bytes& b, std::mt19937& random) {
       // Picks the even offset of a whole 16-bit word, low byte first: with 7 bytes there are 3
       // words, at 0, 2 or 4, and the odd last byte is not touched. The file must hold at least
       // two bytes, or the remainder would divide by zero.
       std::size_t at = 2 * (random() % (b.size() / 2));
       b[at] = 2;
       b[at + 1] = 0;
     }},
    {"a random word set to 1",
     [](Bytes& b, std::mt19937& random) {
       std::size_t at = 2 * (random() % (b.size() / 2));
       b[at] = 1;
       b[at + 1] = 0;
     }},
    {"a random word cleared",
     [](Bytes& b, std::mt19937& random) {
       std::size_t at = 2 * (random() % (b.size() / 2));
       b[at] = b[at + 1] = 0;
     }},
};

// The wormhole test's steps applied to the two binary files. Only the module's own file is
// changed; the others its load reads stay as generated. The three games are the default one, the
// maximal one and one without ships.
TEST_F(UnchangedHostFilesTest, ABinaryFileMayStayExactlyWhenItsEncoderGivesItsBytes) {
  std::vector<SampleOptions> games(3);
  games[1] = MaximalSampleOptions();
  // More bytes than a 16-bit length can count (65535).
  games[1].auxExtraBytes = 70000;
  games[2].seed = 3;
  games[2].ships = 0;
  unsigned seed = 1;
  for (const SampleOptions& game : games) {
    for (const Module& module : std::span(kBinaryModules, kBinaryModuleCount)) {
      for (const BinaryMutation& mutation : kBinaryMutations) {
        for (int round = 0; round < 6; ++round) {
          SCOPED_TRACE(std::string(module.file) + ", " + mutation.what + ", round " +
                       std::to_string(round) + ", game seed " + std::to_string(game.seed));
          ASSERT_EQ(WriteSampleGame(dir_.path(), game), 1);
          std::mt19937 random(seed++);
          Bytes bytes = testing::ReadFile(File(module.file));
          mutation.apply(bytes, random);
          testing::WriteFile(File(module.file), bytes);
          Restart();
          int loaded = 0;
          testing::OutputOf([&] { loaded = module.load(); });
          bool mayStay = module.mayStay();
          if (loaded != 1) {
            EXPECT_FALSE(mayStay);
            continue;
          }
          // Only this module is saved, even when its load read other files too, as LoadCloakGame
          // does.
          EXPECT_EQ(testing::OutputOf([&] { EXPECT_EQ(testing::SaveAlone(module.save), 1); }), "");
          Bytes saved = testing::ReadFile(File(module.file));
          testing::WriteFile(File(module.file), bytes);
          Bytes encoded = Encoded(module.file, bytes, module.load, module.save);
          EXPECT_EQ(mayStay, encoded == bytes);
          EXPECT_TRUE(saved == encoded);
          if (std::string(mutation.what).find("random") == std::string::npos) break;
        }
      }
    }
  }
}

// A value a setter changes after the load is written; one set to what it
// was changes nothing. The cloak flag lives in the ship word of the
// auxiliary data: both files are written then.
TEST_F(UnchangedHostFilesTest, AChangeBySetterIsWritten) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  ASSERT_EQ(LoadCloakGame(), 1);
  const ShipSet ships = ExistingShips();
  // Ships are numbered from 1. The search has no upper bound and relies on the default sample
  // having a ship.
  int ship = 1;
  while (!ships[ship]) ++ship;
  AuxSetCloakShieldValue(ship, AuxCloakShieldValue(ship));
  AuxSetShipCloaked(ship, AuxShipCloaked(ship));
  EXPECT_TRUE(CloakFileMayStay());
  EXPECT_TRUE(AuxDataFileMayStay());
  // The cast wraps 65535 to 0, which is still a different value. The shield value belongs to the
  // cloak file alone, so the auxiliary data may stay.
  AuxSetCloakShieldValue(ship, static_cast<uint16_t>(AuxCloakShieldValue(ship) + 1));
  EXPECT_FALSE(CloakFileMayStay());
  EXPECT_TRUE(AuxDataFileMayStay());

  // Nothing has been saved so far, so the files on disk are still the sample's and the second half
  // starts from a clean load.
  Restart();
  ASSERT_EQ(LoadCloakGame(), 1);
  Bytes cloak = testing::ReadFile(File("cloakc.hst"));
  Bytes aux = testing::ReadFile(File("auxdata.hst"));
  const bool cloaked = AuxShipCloaked(ship);
  AuxSetShipCloaked(ship, !cloaked);
  EXPECT_FALSE(CloakFileMayStay());
  EXPECT_FALSE(AuxDataFileMayStay());
  ASSERT_EQ(testing::SaveAlone(SaveAuxData), 1);
  ASSERT_EQ(testing::SaveAlone(SaveCloakState), 1);
  // Each ship has one word in the cloak file, at 2 * (ship - 1): ship 1 at 0, ship 3 at 4. With
  // just this word changed in the old bytes, the comparison also proves that the save altered
  // nothing else.
  testing::PutLE16(cloak, 2 * static_cast<std::size_t>(ship - 1), cloaked ? 0 : 1);
  EXPECT_TRUE(testing::ReadFile(File("cloakc.hst")) == cloak);
  EXPECT_FALSE(testing::ReadFile(File("auxdata.hst")) == aux);
}

// A cloak file that tells another flag than the auxiliary data's ship word
// changes the word: the auxiliary data are written with it.
TEST_F(UnchangedHostFilesTest, ACloakFlagThatChangesTheShipWordWritesTheAuxiliaryData) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  uint16_t leadingWord = 0;
  // This load serves only to find an existing ship; Restart clears it before the load under test.
  ASSERT_EQ(LoadShipsFile(leadingWord), 1);
  const ShipSet ships = ExistingShips();
  int ship = 1;
  while (!ships[ship]) ++ship;
  Bytes cloak = testing::ReadFile(File("cloakc.hst"));
  std::size_t at = 2 * static_cast<std::size_t>(ship - 1);
  // Turns the flag over: 0 becomes 1, and a nonzero low byte becomes 0.
  testing::PutLE16(cloak, at, cloak[at] == 0 ? 1 : 0);
  testing::WriteFile(File("cloakc.hst"), cloak);
  Restart();
  ASSERT_EQ(LoadCloakGame(), 1);
  // The cloak file's flag wins over the ship word, so encoding it gives the same bytes back, while
  // the changed word no longer matches auxdata.hst.
  EXPECT_TRUE(CloakFileMayStay());
  EXPECT_FALSE(AuxDataFileMayStay());
}

TEST_F(UnchangedHostFilesTest, AnUnchangedFileWithASecondLinkIsRefusedAtItsSaveAsBefore) {
  // The second link lies outside the game directory, so the game's own files keep their usual
  // names. Hard links need both directories on one file system.
  testing::TempDir elsewhere;
  for (const Module& c : kModules) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
    Restart();
    std::string second = elsewhere.File(c.file);
    ASSERT_EQ(::link(File(c.file).c_str(), second.c_str()), 0);
    ASSERT_EQ(c.load(), 1);
    // The content alone would let the file stay; the refusal below shows that the link check comes
    // even when nothing has to be written.
    ASSERT_TRUE(c.mayStay());
    std::string out =
        testing::OutputOf([&] { EXPECT_THROW(testing::SaveAlone(c.save), testing::FatalStop); });
    EXPECT_NE(out.find("unable to open '" + File(c.file) +
                       "' for writing: it has 2 hard links, which replacing it would split"),
              std::string::npos)
        << out;
    // Brings the file back to one link before the next pass writes the sample game into the same
    // directory.
    ASSERT_EQ(::unlink(second.c_str()), 0);
  }
}

// Both files are loaded together and saved in turn, so this also shows that applying unchanged
// cloak flags does not mark the auxiliary data as changed.
TEST_F(UnchangedHostFilesTest, UnchangedBinaryFilesStayUntouched) {
  ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
  for (const char* name : {"cloakc.hst", "auxdata.hst"})
    testing::SetOldModificationTime(File(name));
  int64_t cloakTime = testing::ModificationTime(File("cloakc.hst"));
  int64_t auxTime = testing::ModificationTime(File("auxdata.hst"));
  ASSERT_EQ(LoadCloakGame(), 1);
  ASSERT_TRUE(CloakFileMayStay());
  ASSERT_TRUE(AuxDataFileMayStay());
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  EXPECT_EQ(testing::SaveAlone(SaveCloakState), 1);
  EXPECT_EQ(testing::ModificationTime(File("cloakc.hst")), cloakTime);
  EXPECT_EQ(testing::ModificationTime(File("auxdata.hst")), auxTime);
}

// A file found by its upper-case name stays under that name.
TEST_F(UnchangedHostFilesTest, AnUnchangedFileUnderItsUpperCaseNameStaysUntouched) {
  for (const Module& module : kModules) {
    SCOPED_TRACE(module.file);
    ASSERT_EQ(WriteSampleGame(dir_.path(), SampleOptions{}), 1);
    std::string upper = module.file;
    // toupper is defined only for unsigned char values and EOF, hence the inner cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(std::rename(File(module.file).c_str(), File(upper).c_str()), 0);
    testing::SetOldModificationTime(File(upper));
    int64_t before = testing::ModificationTime(File(upper));
    Restart();
    ASSERT_EQ(module.load(), 1);
    ASSERT_TRUE(module.mayStay());
    EXPECT_EQ(testing::SaveAlone(module.save), 1);
    EXPECT_EQ(testing::ModificationTime(File(upper)), before);
    // The save must not have made a second copy under the lower-case name. This needs a file
    // system that tells upper from lower case, otherwise both names would open the same file.
    EXPECT_TRUE(testing::ReadFile(File(module.file)).empty());
  }
}

}  // namespace
}  // namespace quillmore
