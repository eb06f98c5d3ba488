// The message pair at the edges a real host meets, tried on the built
// programs: a damaged pair stops the run before any file changes (and the
// preview foretells it with the run's own words), the incomplete pairs the
// format accepts take the reports, a new partner takes the letter case of
// the file the pair has, and a file of the pair that cannot be opened for a
// moment is never replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "hostfiles/messagereader.h"
#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

ProgramResult RunPreview(const std::string& game, const std::vector<std::string>& extra = {}) {
  return RunAddon(game, extra, "quillmore-preview");
}

ProgramResult RunViewer(const std::string& game) {
  return RunProgram(ProgramPath("quillmore-messages"), {game});
}

std::vector<quillmore::StoredMessage> MessagesOf(const std::string& game) {
  std::vector<quillmore::StoredMessage> messages;
  std::string error;
  EXPECT_EQ(quillmore::ReadMessageFiles(game, messages, error), 1) << error;
  return messages;
}

// A pointer file counting count records of 10 bytes each, one after the other.
Bytes PointersOfTenByteTexts(uint16_t count) {
  Bytes bytes;
  AppendLE16(bytes, count);
  for (uint16_t i = 0; i < count; ++i) {
    AppendLE16(bytes, static_cast<uint16_t>(i % 11 + 1));
    AppendLE32(bytes, 1u + 10u * i);
    AppendLE16(bytes, 10);
  }
  return bytes;
}

// A game after one run: its pair holds counted reports.
struct PlayedGame {
  TempDir dir;
  Bytes pointers, texts;
  std::vector<quillmore::StoredMessage> messages;
  PlayedGame() {
    WriteGame(dir);
    ProgramResult first = RunAddon(dir.path());
    EXPECT_EQ(first.status, 0) << first.out;
    pointers = ReadFile(dir.File("messpnt.ext"));
    texts = ReadFile(dir.File("mess.ext"));
    messages = MessagesOf(dir.path());
  }
};

std::string At(const std::string& game, const char* name) { return "'" + game + "/" + name + "'"; }

std::string Num(long long n) { return std::to_string(n); }

// A damage done to a played game, and what the check must say of it.
struct Damage {
  const char* name;
  std::function<void(const std::string& game, const PlayedGame& played)> apply;
  std::function<std::string(const std::string& game, const PlayedGame& played)> problem;
};

void Truncate(const std::string& path, std::size_t length) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0) << path;
}

void ReplaceByDirectory(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

// The first counted message whose text does not fit a "mess.ext" of length bytes.
std::string FirstOutside(const std::string& game, const PlayedGame& played, std::size_t length) {
  for (std::size_t i = 0; i < played.messages.size(); ++i) {
    const quillmore::StoredMessage& m = played.messages[i];
    long long last = m.position - 1LL + static_cast<long long>(m.text.size());
    if (last <= static_cast<long long>(length)) continue;
    return "message " + Num(static_cast<long long>(i) + 1) + " (to player " + Num(m.receiver) +
           ") lies outside " + At(game, "mess.ext") + ": bytes " + Num(m.position) + " to " +
           Num(last) + ", but the file has " + Num(static_cast<long long>(length)) + " bytes";
  }
  ADD_FAILURE() << "every text fits";
  return "";
}

const Damage kDamages[] = {
    {"mess.ext cut below the end of a counted text",
     [](const std::string& game, const PlayedGame& p) {
       Truncate(game + "/mess.ext", p.texts.size() - 40);
     },
     [](const std::string& game, const PlayedGame& p) {
       return FirstOutside(game, p, p.texts.size() - 40);
     }},
    {"counted texts missing from an empty mess.ext",
     [](const std::string& game, const PlayedGame&) { Truncate(game + "/mess.ext", 0); },
     [](const std::string& game, const PlayedGame& p) { return FirstOutside(game, p, 0); }},
    {"counted messpnt.ext without mess.ext",
     [](const std::string& game, const PlayedGame&) {
       std::filesystem::remove(game + "/mess.ext");
     },
     [](const std::string& game, const PlayedGame& p) {
       return At(game, "mess.ext") + " is missing, but " + At(game, "messpnt.ext") + " counts " +
              Num(static_cast<long long>(p.messages.size())) + " messages";
     }},
    {"a record at position 0",
     [](const std::string& game, const PlayedGame& p) {
       Bytes pointers = p.pointers;
       PutLE32(pointers, 2 + 8 * 2 + 2, 0);
       WriteFile(game + "/messpnt.ext", pointers);
     },
     [](const std::string& game, const PlayedGame& p) {
       return "message 3 (to player " + Num(p.messages[2].receiver) + "): position 0 in " +
              At(game, "messpnt.ext") + "; positions start at 1";
     }},
    {"a record whose length goes beyond the file",
     [](const std::string& game, const PlayedGame& p) {
       Bytes pointers = p.pointers;
       PutLE16(pointers, 2 + 6, 65535);
       WriteFile(game + "/messpnt.ext", pointers);
     },
     [](const std::string& game, const PlayedGame& p) {
       return "message 1 (to player " + Num(p.messages[0].receiver) + ") lies outside " +
              At(game, "mess.ext") + ": bytes 1 to 65535, but the file has " +
              Num(static_cast<long long>(p.texts.size())) + " bytes";
     }},
    {"mess.ext a directory",
     [](const std::string& game, const PlayedGame&) { ReplaceByDirectory(game + "/mess.ext"); },
     [](const std::string& game, const PlayedGame&) {
       return At(game, "mess.ext") + " is a directory, not a file";
     }},
    {"messpnt.ext a directory",
     [](const std::string& game, const PlayedGame&) { ReplaceByDirectory(game + "/messpnt.ext"); },
     [](const std::string& game, const PlayedGame&) {
       return At(game, "messpnt.ext") + " is a directory, not a file";
     }},
    {"messpnt.ext of the two bytes FF 7F",
     [](const std::string& game, const PlayedGame&) {
       WriteFile(game + "/messpnt.ext", {0xFF, 0x7F});
     },
     [](const std::string& game, const PlayedGame&) {
       return At(game, "messpnt.ext") +
              " counts 32767 messages, but its 2 bytes hold only 0 pointer records (262138 bytes "
              "needed)";
     }},
    {"messpnt.ext counting 27 messages, no mess.ext",
     [](const std::string& game, const PlayedGame&) {
       std::filesystem::remove(game + "/mess.ext");
       WriteFile(game + "/messpnt.ext", PointersOfTenByteTexts(27));
     },
     [](const std::string& game, const PlayedGame&) {
       return At(game, "mess.ext") + " is missing, but " + At(game, "messpnt.ext") +
              " counts 27 messages";
     }},
    {"MESSPNT.EXT counting 27 messages, no MESS.EXT",
     [](const std::string& game, const PlayedGame&) {
       std::filesystem::remove(game + "/mess.ext");
       std::filesystem::remove(game + "/messpnt.ext");
       WriteFile(game + "/MESSPNT.EXT", PointersOfTenByteTexts(27));
     },
     [](const std::string& game, const PlayedGame&) {
       return At(game, "MESS.EXT") + " is missing, but " + At(game, "MESSPNT.EXT") +
              " counts 27 messages";
     }},
};

// A damaged pair: the run says what is wrong once and stops with every
// file as found; the preview lists, then says the same and ends the same.
TEST(MessagePair, ADamagedPairStopsTheRunWithNothingChanged) {
  PlayedGame played;
  ASSERT_GE(played.messages.size(), 3u);
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir game;
    CopyDirectory(played.dir.path(), game.path());
    damage.apply(game.path(), played);
    const std::string problem = damage.problem(game.path(), played);
    const std::string lines = "Error: External message file is corrupt: " + problem +
                              "\nError: Cannot send player reports.\n";
    auto before = WithoutLog(SnapshotDirectory(game.path()));

    // The viewer finds the same fault, in the same words.
    ProgramResult viewer = RunViewer(game.path());
    EXPECT_EQ(viewer.status, 1);
    EXPECT_EQ(viewer.out, "");
    EXPECT_EQ(viewer.err, "quillmore-messages: " + problem + "\n");

    ProgramResult preview = RunPreview(game.path());
    EXPECT_EQ(preview.status, 255) << preview.out;
    EXPECT_TRUE(preview.out.ends_with("No file was written.\n" + lines)) << preview.out;
    EXPECT_EQ(preview.out.find("External message file"), preview.out.size() - lines.size() + 7);
    EXPECT_EQ(preview.err, "");
    ProgramResult csv = RunPreview(game.path(), {"--format=csv"});
    EXPECT_EQ(csv.status, 255) << csv.err;
    EXPECT_EQ(csv.out.rfind("player,planet,name,", 0), 0u) << csv.out;
    EXPECT_EQ(csv.out.find("Error"), std::string::npos) << csv.out;
    EXPECT_TRUE(csv.err.ends_with("Sending messages to players.\n" + lines)) << csv.err;
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(game.path())) == before) << "the preview wrote a file";

    ProgramResult run = RunAddon(game.path());
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_TRUE(run.out.ends_with("Sending messages to players.\n" + lines)) << run.out;
    EXPECT_EQ(run.out.find("External message file"), run.out.size() - lines.size() + 7)
        << "said once: " << run.out;
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(game.path())) == before) << "a file changed";
  }
}

// The incomplete pairs the format accepts take the run's reports behind
// what they hold, in the letter case of the file found; the preview says
// nothing of them.
TEST(MessagePair, IncompletePairsTheFormatAcceptsTakeTheReports) {
  TempDir reference;
  WriteGame(reference);
  ASSERT_EQ(RunAddon(reference.path()).status, 0);
  const std::vector<quillmore::StoredMessage> expected = MessagesOf(reference.path());
  const std::string listing = RunViewer(reference.path()).out;
  ASSERT_FALSE(expected.empty());

  const Bytes oldTexts = RandomBytes(100, 7);
  struct Case {
    const char* name;
    std::map<std::string, Bytes> files;  // the pair as found
    const char* pointers;                // the pair after the run
    const char* texts;
    std::size_t oldLength;  // bytes of the text file kept in front
  };
  const Case cases[] = {
      {"empty messpnt.ext", {{"messpnt.ext", {}}}, "messpnt.ext", "mess.ext", 0},
      {"messpnt.ext of one byte beside mess.ext",
       {{"messpnt.ext", {9}}, {"mess.ext", oldTexts}},
       "messpnt.ext",
       "mess.ext",
       100},
      {"mess.ext without messpnt.ext", {{"mess.ext", oldTexts}}, "messpnt.ext", "mess.ext", 100},
      {"MESS.EXT without MESSPNT.EXT", {{"MESS.EXT", oldTexts}}, "MESSPNT.EXT", "MESS.EXT", 100},
      {"MESSPNT.EXT counting 0 without MESS.EXT",
       {{"MESSPNT.EXT", {0, 0}}},
       "MESSPNT.EXT",
       "MESS.EXT",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    WriteGame(game);
    for (const auto& [name, bytes] : c.files) WriteFile(game.File(name), bytes);

    ProgramResult preview = RunPreview(game.path());
    EXPECT_EQ(preview.status, 0) << preview.out;
    EXPECT_TRUE(preview.out.ends_with("No file was written.\n")) << preview.out;
    EXPECT_EQ(preview.out.find("Error"), std::string::npos) << preview.out;

    ProgramResult run = RunAddon(game.path());
    ASSERT_EQ(run.status, 0) << run.out;
    auto files = SnapshotDirectory(game.path());
    for (const char* name : {"messpnt.ext", "mess.ext", "MESSPNT.EXT", "MESS.EXT"}) {
      bool wanted = std::string(name) == c.pointers || std::string(name) == c.texts;
      EXPECT_EQ(files.count(name), wanted ? 1u : 0u) << name;
    }
    Bytes texts = ReadFile(game.File(c.texts));
    ASSERT_GE(texts.size(), c.oldLength);
    EXPECT_TRUE(std::equal(oldTexts.begin(), oldTexts.begin() + c.oldLength, texts.begin()))
        << "the old texts are kept";
    std::vector<quillmore::StoredMessage> messages = MessagesOf(game.path());
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].receiver, expected[i].receiver) << i;
      EXPECT_EQ(messages[i].text, expected[i].text) << i;
      EXPECT_EQ(messages[i].position, expected[i].position + c.oldLength) << i;
    }
    ProgramResult viewer = RunViewer(game.path());
    EXPECT_EQ(viewer.status, 0) << viewer.err;
    EXPECT_EQ(viewer.out, listing) << "every player gets the reports";
  }
}

// A file of the pair that cannot be opened for a moment (too many open
// files) stops the run with the reason of that one open, and the pair,
// earlier messages and all, stays as it was.
TEST(MessagePair, AFileThatCannotBeOpenedForAMomentIsNeverReplaced) {
  PlayedGame played;
  const char* names[] = {"messpnt.ext", "mess.ext"};  // in the order they are opened
  for (int at = 0; at < 2; ++at) {
    SCOPED_TRACE(names[at]);
    TempDir game;
    CopyDirectory(played.dir.path(), game.path());
    auto before = WithoutLog(SnapshotDirectory(game.path()));
    ProgramResult run = RunAddon(game.path(), {}, "quillmore-faults",
                                 {"QUILLMORE_FAULT_KIND=open", "QUILLMORE_FAULT_AT=" + Num(at)});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_NE(run.err.find("fault injected at " + Num(at)), std::string::npos) << run.err;
    const std::string line = "Error: unable to open " + At(game.path(), names[at]) +
                             " for update: Too many open files\n";
    EXPECT_TRUE(run.out.ends_with("Sending messages to players.\n" + line)) << run.out;
    EXPECT_EQ(run.out.find("unable to open"), run.out.size() - line.size() + 7) << run.out;
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(game.path())) == before) << "a file changed";
    EXPECT_EQ(MessagesOf(game.path()).size(), played.messages.size());
  }
}

}  // namespace
}  // namespace quillmore::testing
