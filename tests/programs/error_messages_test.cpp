// Errors that say what and where, tried on the built add-on: a file found
// nowhere is named with the places tried, a directory where a file belongs
// is named as such, and a message pair that cannot take the reports stops
// the run before any host file changes.
#include <filesystem>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// A pointer file of length bytes with the count; its whole records are
// empty texts at the start of "mess.ext".
Bytes PointerFileCounting(uint16_t count, std::size_t length) {
  Bytes bytes(length, 0);
  bytes[0] = static_cast<unsigned char>(count & 0xFF);
  bytes[1] = static_cast<unsigned char>(count >> 8);
  for (std::size_t at = 2; at + 8 <= length; at += 8) bytes[at + 2] = 1;
  return bytes;
}

TEST(ErrorMessages, MissingFilesAreNamedBeforeTheSequenceMessage) {
  struct Case {
    const char* missing;
    std::vector<std::string> root;  // the root directory argument, if any
    std::string expected;
  };
  const Case cases[] = {
      {"pdata.hst",
       {},
       "Error: pdata.hst: not found in 'g' (also tried PDATA.HST)\n"
       "Error: Unable to read game data files\n"
       "Error: Cannot read host data.\n"},
      {"gen.hst",
       {},
       "Error: gen.hst: not found in 'g' (also tried GEN.HST)\n"
       "Error: Unable to read game data files\n"
       "Error: Cannot read host data.\n"},
      {"sconfig.src",
       {},
       "Error: host configuration: sconfig.src and hconfig.hst not found in 'g' (also tried "
       "SCONFIG.SRC and HCONFIG.HST)\n"
       "Error: Unable to read game data files\n"
       "Error: Cannot read host data.\n"},
      // The game-wide files moved to a root directory the command line forgot.
      {"hullspec.dat",
       {},
       "Error: hullspec.dat: not found in 'g' or '.' (also tried HULLSPEC.DAT)\n"
       "Error: Unable to read global game data\n"
       "Error: Cannot read global data.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    TempDir cwd;
    std::filesystem::create_directory(cwd.File("g"));
    std::string error;
    ASSERT_EQ(WriteSampleGame(cwd.File("g"), SampleOptions{}, &error), 1) << error;
    std::filesystem::remove(cwd.File("g") + "/" + c.missing);
    auto before = SnapshotDirectory(cwd.File("g"));
    ProgramResult result = RunProgram(ProgramPath("quillmore"), {"-p", "main", "g"}, cwd.path());
    EXPECT_EQ(result.status, 255);
    ASSERT_GE(result.out.size(), c.expected.size());
    EXPECT_EQ(result.out.substr(result.out.size() - c.expected.size()), c.expected) << result.out;
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(cwd.File("g")))) ==
                Contents(WithoutLog(before)));
  }
}

// The path that exists is named, with what is wrong with it.
TEST(ErrorMessages, ADirectoryWhereAFileBelongs) {
  for (const char* name : {"auxdata.hst", "wormhole.txt", "quillmore.src", "cloakc.hst"}) {
    SCOPED_TRACE(name);
    TempDir game;
    WriteGame(game);
    std::filesystem::remove(game.File(name));
    std::filesystem::create_directory(game.File(name));
    auto before = WithoutLog(SnapshotDirectory(game.path()));
    ProgramResult result = RunAddon(game.path());
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Error: unable to read '" + game.File(name) + "': Is a directory\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(game.File(name) + "/"), std::string::npos) << result.out;
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(game.path()))) == Contents(before));
  }
}

// A pair that cannot take the reports is reported once, with what was
// found, and the run fails with no host file changed: players would
// otherwise not hear of the changes.
TEST(ErrorMessages, AMessagePairThatCannotTakeTheReports) {
  struct Case {
    const char* what;
    Bytes pointers;
    std::string expected;
  };
  const Case cases[] = {
      {"corrupt", PointerFileCounting(3, 10),
       "Error: External message file is corrupt: '*/messpnt.ext' counts 3 messages, but its 10 "
       "bytes hold only 1 pointer records (26 bytes needed)\n"},
      {"full", PointerFileCounting(65535, 2 + 8 * 65535),
       "Error: External message file is full: 'messpnt.ext' holds 65535 messages\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    WriteGame(game);
    WriteFile(game.File("messpnt.ext"), c.pointers);
    WriteFile(game.File("mess.ext"), {});
    auto before = WithoutLog(SnapshotDirectory(game.path()));
    std::string expected = c.expected;
    if (std::size_t star = expected.find('*'); star != std::string::npos)
      expected.replace(star, 1, game.path());
    // The preview foretells it after its listing, with the same lines.
    ProgramResult preview = RunAddon(game.path(), {}, "quillmore-preview");
    EXPECT_EQ(preview.status, 255);
    EXPECT_TRUE(preview.out.ends_with("No file was written.\n" + expected +
                                      "Error: Cannot send player reports.\n"))
        << preview.out;
    ProgramResult result = RunAddon(game.path());
    EXPECT_EQ(result.status, 255);
    std::size_t first = result.out.find(expected);
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("External message file", first + expected.size()), std::string::npos)
        << "said once: " << result.out;
    EXPECT_NE(result.out.find("Error: Cannot send player reports.\n"), std::string::npos);
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(game.path())) == before);
  }
}

}  // namespace
}  // namespace quillmore::testing
