// Errors that say what and where, tried on the built add-on: a file found
// nowhere is named with the places tried, a file too short or unreadable is
// named as it is on disk with the size found and needed or the system's
// error, a directory where a file belongs is named as such, and a message
// pair that cannot take the reports stops the run before any host file
// changes.
#include <filesystem>
#include <functional>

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

// Replaces every "@" of text with the directory.
std::string WithDirectory(std::string text, const std::string& directory) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, directory);
    at += directory.size();
  }
  return text;
}

// A read that fails ends the run with the reader's own message, then one
// line naming the file as it is on disk with why the read failed, then the
// sequence's summary and the fatal line, on the console and in the log; no
// host file changes.
TEST(ErrorMessages, FailingReadsNameThePathAsOnDiskAndWhy) {
  struct Case {
    const char* what;
    // Changes the game in cwd/g (the root directory is cwd itself).
    std::function<void(const TempDir& cwd)> prepare;
    std::vector<std::string> options;  // "@" stands for cwd
    std::string expected;              // the end of the output; "@" stands for cwd
  };
  auto cut = [](const char* name, std::size_t length) {
    return [=](const TempDir& cwd) { std::filesystem::resize_file(cwd.File("g/") + name, length); };
  };
  const std::string global =
      "Error: Unable to read global game data\nError: Cannot read global data.\n";
  const std::string perTurn =
      "Error: Unable to read game data files\nError: Cannot read host data.\n";
  const Case cases[] = {
      {"lower-case hullspec.dat too short",
       cut("hullspec.dat", 3),
       {},
       "Error: Can't read HULLSPEC.DAT file\n"
       "Error: 'g/hullspec.dat' holds 3 bytes, needs 6300 (105 hull records of 60 bytes)\n" +
           global},
      {"upper-case HULLSPEC.DAT too short",
       [](const TempDir& cwd) {
         std::filesystem::rename(cwd.File("g/hullspec.dat"), cwd.File("g/HULLSPEC.DAT"));
         std::filesystem::resize_file(cwd.File("g/HULLSPEC.DAT"), 3);
       },
       {},
       "Error: Can't read HULLSPEC.DAT file\n"
       "Error: 'g/HULLSPEC.DAT' holds 3 bytes, needs 6300 (105 hull records of 60 bytes)\n" +
           global},
      {"upper-case ENGSPEC.DAT too short in the root directory",
       [](const TempDir& cwd) {
         std::filesystem::rename(cwd.File("g/engspec.dat"), cwd.File("ENGSPEC.DAT"));
         std::filesystem::resize_file(cwd.File("ENGSPEC.DAT"), 65);
       },
       {},
       "Error: Can't read file 'engspec.dat'\n"
       "Error: './ENGSPEC.DAT' holds 65 bytes, needs 594 (9 engine records of 66 bytes)\n" +
           global},
      {"empty pdata.hst",
       cut("pdata.hst", 0),
       {},
       "Error: Can't read file 'pdata.hst'\n"
       "Error: 'g/pdata.hst' holds 0 bytes, needs 42502 (a 2-byte leading word and 500 planet "
       "records of 85 bytes)\n" +
           perTurn},
      {"one-byte pdata.hst",
       cut("pdata.hst", 1),
       {},
       "Error: Can't read file 'pdata.hst'\n"
       "Error: 'g/pdata.hst' holds 1 byte, needs 42502 (a 2-byte leading word and 500 planet "
       "records of 85 bytes)\n" +
           perTurn},
      {"one-byte ship.hst",
       cut("ship.hst", 1),
       {},
       "Error: Can't read file 'ship.hst'\n"
       "Error: 'g/ship.hst' holds 1 byte, needs 53502 (a 2-byte leading word and at least 500 "
       "ship records of 107 bytes)\n" +
           perTurn},
      // A cut block has no message of its own: the line tells where.
      {"auxdata.hst cut inside the build queue",
       cut("auxdata.hst", 5000),
       {},
       "Error: 'g/auxdata.hst' holds 5000 bytes, needs 15893 (block 4, the build queue: 13000 "
       "bytes at offset 2893)\n" +
           perTurn},
      {"auxdata.hst cut inside its header",
       cut("auxdata.hst", 30),
       {},
       "Error: Unable to read from file 'auxdata.hst'\n"
       "Error: 'g/auxdata.hst' holds 30 bytes, needs 38 (the header: 38 bytes at offset 0)\n" +
           perTurn},
      {"missing settings file",
       [](const TempDir& cwd) { std::filesystem::remove(cwd.File("g/quillmore.src")); },
       {},
       "Error: quillmore.src: not found in 'g' (also tried QUILLMORE.SRC)\n"
       "Error: unable to open 'g/QUILLMORE.SRC' for reading\n"},
      {"missing mines.hst, which the run cannot do without",
       [](const TempDir& cwd) { std::filesystem::remove(cwd.File("g/mines.hst")); },
       {},
       "Error: mines.hst: not found in 'g' (also tried MINES.HST)\n"
       "Error: unable to open 'g/MINES.HST' for reading\n"},
      // An absolute name is the path itself: neither upper-cased nor joined
      // to the game directory.
      {"absolute -f name of a missing file",
       [](const TempDir&) {},
       {"-f", "@/elsewhere/x.src"},
       "Error: '@/elsewhere/x.src': No such file or directory\n"
       "Error: unable to open '@/elsewhere/x.src' for reading\n"},
      {"absolute -f name of an existing file",
       [](const TempDir& cwd) {
         std::filesystem::create_directory(cwd.File("elsewhere"));
         WriteTextFile(cwd.File("elsewhere/x.src"), "%quillmore\nSendMessages = 1\n");
       },
       {"-f", "@/elsewhere/x.src"},
       "Error: @/elsewhere/x.src: parameter error at line 2\n"
       "Error: Config file cannot be processed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir cwd;
    std::filesystem::create_directory(cwd.File("g"));
    std::string error;
    ASSERT_EQ(WriteSampleGame(cwd.File("g"), SampleOptions{}, &error), 1) << error;
    c.prepare(cwd);
    auto before = WithoutLog(SnapshotDirectory(cwd.File("g")));
    std::vector<std::string> arguments = {"-p", "main"};
    for (const std::string& option : c.options) {
      arguments.push_back(WithDirectory(option, cwd.path()));
    }
    arguments.push_back("g");
    ProgramResult result = RunProgram(ProgramPath("quillmore"), arguments, cwd.path());
    EXPECT_EQ(result.status, 255);
    const std::string expected = WithDirectory(c.expected, cwd.path());
    ASSERT_GE(result.out.size(), expected.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - expected.size()), expected) << result.out;
    std::string log = ReadTextFile(cwd.File("g/quillmore.log"));
    ASSERT_GE(log.size(), expected.size()) << log;
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << log;
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(cwd.File("g"))) == before) << "a host file changed";
  }
}

// A settings file named by an absolute path is read from there: the run
// gives the game the run with the same file in the game directory gives.
TEST(ErrorMessages, AnAbsoluteSettingsFileNameIsUsedAsGiven) {
  TempDir usual;
  TempDir moved;
  TempDir elsewhere;
  WriteGame(usual);
  WriteGame(moved);
  std::filesystem::rename(moved.File("quillmore.src"), elsewhere.File("tax.src"));
  ProgramResult expected = RunAddon(usual.path());
  ASSERT_EQ(expected.status, 0) << expected.out;
  ProgramResult result = RunAddon(moved.path(), {"-f", elsewhere.File("tax.src")});
  ASSERT_EQ(result.status, 0) << result.out;
  auto files = Contents(WithoutLog(SnapshotDirectory(moved.path())));
  auto expectedFiles = Contents(WithoutLog(SnapshotDirectory(usual.path())));
  expectedFiles.erase("quillmore.src");
  EXPECT_TRUE(files == expectedFiles);
  // The same console too, but for the directory named.
  std::string console = result.out;
  for (std::size_t at = console.find(moved.path()); at != std::string::npos;
       at = console.find(moved.path(), at)) {
    console.replace(at, moved.path().size(), usual.path());
    at += usual.path().size();
  }
  EXPECT_EQ(console, expected.out);
}

// A file that cannot be read is named with the system's error: where it is
// opened, or, for the auxiliary data, which are read as they are
// interpreted, after the reader's message and before the summary.
TEST(ErrorMessages, AnUnreadableFileIsNamedWithTheSystemsError) {
  bool auxiliarySeen = false;
  int reads = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 1000);
    TempDir cwd;
    std::filesystem::create_directory(cwd.File("g"));
    std::string error;
    ASSERT_EQ(WriteSampleGame(cwd.File("g"), SampleOptions{}, &error), 1) << error;
    auto before = WithoutLog(SnapshotDirectory(cwd.File("g")));
    ProgramResult result =
        RunProgram(ProgramPath("quillmore-faults"), {"-p", "main", "g"}, cwd.path(),
                   {"QUILLMORE_FAULT_KIND=read", "QUILLMORE_FAULT_AT=" + std::to_string(k)});
    if (result.err.find("fault injected") == std::string::npos) break;
    ++reads;
    EXPECT_EQ(result.status, 255);
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(cwd.File("g"))) == before) << "a host file changed";
    const std::string auxiliary =
        "Error: Unable to read from file 'auxdata.hst'\n"
        "Error: 'g/auxdata.hst': Input/output error\n"
        "Error: Unable to read game data files\n"
        "Error: Cannot read host data.\n";
    std::size_t last = result.out.rfind("\nError: ", result.out.size() - 2);
    ASSERT_NE(last, std::string::npos) << result.out;
    const std::string lastLine = result.out.substr(last + 1);
    if (result.out.size() >= auxiliary.size() &&
        result.out.compare(result.out.size() - auxiliary.size(), auxiliary.size(), auxiliary) ==
            0) {
      auxiliarySeen = true;
    } else {
      // One line, the last: "Error: unable to read 'g/<name>': Input/output error".
      EXPECT_EQ(lastLine.rfind("Error: unable to read 'g/", 0), 0u) << result.out;
      const std::string reason = "': Input/output error\n";
      ASSERT_GT(lastLine.size(), reason.size()) << result.out;
      EXPECT_EQ(lastLine.substr(lastLine.size() - reason.size()), reason) << result.out;
      EXPECT_EQ(result.out.find("Error: "), last + 1) << "the only error line: " << result.out;
    }
  }
  EXPECT_TRUE(auxiliarySeen);
  EXPECT_GT(reads, 10);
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
