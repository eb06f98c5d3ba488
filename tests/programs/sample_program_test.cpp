// The built sample-game program, run as an operator runs it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sample/samplegame.h"
#include "tests/support/testing.h"

namespace quillmore::testing {
namespace {

// Runs the built sample-game program and judges it by its exit status, its two output streams and
// the files it leaves. One test compares its directory with what WriteSampleGame makes from the
// same options, so an option that reaches the library wrongly shows as different bytes; another
// counts records in the files of the largest game. The rest cover refused arguments, host files
// already present and a directory that cannot be created.
ProgramResult RunSample(const std::vector<std::string>& arguments) {
  return RunProgram(ProgramPath("quillmore-sample"), arguments);
}

// Keeps only names and contents from the snapshot, so two directories compare equal when their
// files hold the same bytes, whatever else differs.
std::map<std::string, Bytes> Files(const std::string& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& [name, snapshot] : SnapshotDirectory(directory)) files[name] = snapshot.contents;
  return files;
}

// Existing records of a file of fixed-size records after a leading part:
// those whose 16-bit value at offset `at` is not 0.
int CountRecords(const Bytes& file, std::size_t lead, std::size_t size, std::size_t at) {
  int count = 0;
  // A partial record at the end is not counted, and an empty file gives 0. With lead 2 and size
  // 85, a file of 42502 bytes has its last record at 2 + 499 * 85 = 42417, which ends exactly at
  // the end of the file, so 500 records are looked at. The offset must be at most size - 2, or the
  // second byte would come from the next record.
  for (std::size_t start = lead; start + size <= file.size(); start += size)
    if (file[start + at] != 0 || file[start + at + 1] != 0) ++count;
  return count;
}

TEST(SampleProgramTest, WritesTheGameTheLibraryWrites) {
  TempDir parent;
  // Neither "new" nor "game" exists yet, so the program has to create both levels.
  std::string directory = parent.File("new/game");
  ProgramResult result = RunSample({"--seed", "42", "--planets=120", "--ships", "650",
                                    "--minefields", "900", "--wormholes", "7", "--aux-extra-bytes",
                                    "70000", "--turn", "2", "--all-owned", directory});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Sample game written to '" + directory +
                "': seed 42, turn 2, 120 planets (all owned), 650 ships, 900 minefields, 7 "
                "wormholes, 70000 extra auxiliary bytes.\n");

  // These values repeat the command line above and must change together with it.
  SampleOptions options;
  options.seed = 42;
  options.planets = 120;
  options.ships = 650;
  options.minefields = 900;
  options.wormholes = 7;
  options.auxExtraBytes = 70000;
  options.turn = 2;
  options.allPlanetsOwned = true;
  TempDir library;
  // The library call returns 1 on success, where the program ends with 0.
  ASSERT_EQ(WriteSampleGame(library.path(), options), 1);
  EXPECT_TRUE(Files(directory) == Files(library.path()));
}

TEST(SampleProgramTest, MaxIsTheLargestGameAndOtherOptionsChangeIt) {
  TempDir largest, changed;
  ASSERT_EQ(RunSample({"--max", largest.path()}).status, 0);
  // Not const, because operator[] is used below: a file that was not written becomes an empty
  // entry, and its check fails on the count or size instead of throwing.
  std::map<std::string, Bytes> files = Files(largest.path());
  EXPECT_EQ(CountRecords(files["pdata.hst"], 2, 85, 2), 500);  // planet numbers
  EXPECT_EQ(CountRecords(files["pdata.hst"], 2, 85, 0), 500);  // owners
  EXPECT_EQ(CountRecords(files["ship.hst"], 2, 107, 2), 999);  // owners
  // The minefields are spread over two files, so only the sum of both counts is fixed.
  EXPECT_EQ(
      CountRecords(files["mines.hst"], 0, 12, 6) + CountRecords(files["extmines.hst"], 0, 12, 6),
      10000);  // units (low word; every field has at least 100)
  EXPECT_EQ(files["wormhole.txt"].size(), 100u * 52);
  EXPECT_EQ(files["cloakc.hst"].size(), 3996u);
  EXPECT_GE(files["auxdata.hst"].size(), kSampleMaxAuxExtraBytes);

  // Options before or after --max change the largest game.
  ASSERT_EQ(RunSample({"--ships", "10", "--max", "--wormholes=3", changed.path()}).status, 0);
  std::map<std::string, Bytes> fewer = Files(changed.path());
  EXPECT_EQ(CountRecords(fewer["ship.hst"], 2, 107, 2), 10);
  EXPECT_EQ(fewer["wormhole.txt"].size(), 3u * 52);
  // Neither run gives a seed or a planet count, so the planets must be the same bytes; fewer ships
  // and wormholes may not alter them.
  EXPECT_EQ(fewer["pdata.hst"], files["pdata.hst"]);
}

TEST(SampleProgramTest, BadUsageEndsWithStatus2AndTheUsage) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // Each error is the start of the message, and some stop before the refused value. 1000 and
  // 4294967296 are one above their limits, and the long row of nines does not fit in 64 bits, so
  // overflow must be refused too, not wrapped. "-1" is read as the value of --planets, not as an
  // option.
  const Case cases[] = {
      {{}, "no directory given"},
      {{"a", "b"}, "more than one directory given ('a' and 'b')"},
      {{"--colour", "x"}, "unknown option '--colour'"},
      {{"-p", "x"}, "unknown option '-p'"},
      {{"x", "--seed"}, "option '--seed' needs a number"},
      {{"--ships", "1000", "x"}, "option '--ships' takes a number from 0 to 999, not '1000'"},
      {{"--planets", "-1", "x"}, "option '--planets' takes a number from 0 to 500, not '-1'"},
      {{"--minefields=ten", "x"}, "option '--minefields' takes a number from 0 to 10000"},
      {{"--wormholes", "", "x"}, "option '--wormholes' takes a number from 0 to 100, not ''"},
      {{"--seed", "4294967296", "x"}, "option '--seed' takes a number from 0 to 4294967295"},
      {{"--seed", "99999999999999999999999", "x"}, "option '--seed' takes a number"},
      {{"--turn", "0", "x"}, "turn must be 1 to 65535"},
      {{"--aux-extra-bytes", "1e6", "x"}, "option '--aux-extra-bytes' takes a number"},
      {{""}, "the directory name is empty"},
  };
  for (const Case& c : cases) {
    // Names such as "x" are relative, so a directory made by mistake would appear in this empty
    // one and fail the last check.
    TempDir cwd;
    ProgramResult result = RunProgram(ProgramPath("quillmore-sample"), c.arguments, cwd.path());
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.out, "") << c.error;
    EXPECT_EQ(result.err.rfind(std::string("quillmore-sample: ") + c.error, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("usage: quillmore-sample [options] DIRECTORY"), std::string::npos);
    EXPECT_TRUE(SnapshotDirectory(cwd.path()).empty()) << c.error << ": nothing is written";
  }
  ProgramResult help = RunSample({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quillmore-sample [options] DIRECTORY\n", 0), 0u);
  EXPECT_EQ(help.err, "");
}

TEST(SampleProgramTest, HostFilesAreReplacedOnlyWithForce) {
  struct Case {
    const char* present;  // a file the directory already holds
    bool refused;
  };
  // PDATA.HST shows that names are matched without regard to case; notes.txt is no host file and
  // does not block the run.
  const Case cases[] = {
      {"pdata.hst", true}, {"PDATA.HST", true},  {"quillmore.src", true},
      {"race.nm", true},   {"notes.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present);
    TempDir dir;
    WriteTextFile(dir.File(c.present), "kept");
    std::map<std::string, FileSnapshot> before = SnapshotDirectory(dir.path());
    ProgramResult result = RunSample({"--seed", "5", dir.path()});
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      // The message gives the name as it is spelled in the directory, so PDATA.HST stays in
      // capitals.
      EXPECT_EQ(result.err, "quillmore-sample: '" + dir.path() + "' already holds host files ('" +
                                c.present + "'); give --force to replace them\n");
      EXPECT_TRUE(SnapshotDirectory(dir.path()) == before) << "nothing is written";
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(ReadTextFile(dir.File(c.present)), "kept");
    }
  }
  // A whole game already there: named with the count of the others; --force
  // (before or after the directory) writes the new game over it.
  TempDir game, fresh;
  ASSERT_EQ(RunSample({"--seed", "5", game.path()}).status, 0);
  ProgramResult again = RunSample({"--seed", "6", game.path()});
  EXPECT_EQ(again.status, 1);
  // One file is named and the others are counted, hence the size less one; this relies on the
  // first run having left every file that SampleFileNames lists.
  EXPECT_NE(again.err.find("('sconfig.src' and " + std::to_string(SampleFileNames().size() - 1) +
                           " more)"),
            std::string::npos)
      << again.err;
  // Seed 6 replaces the game of seed 5, so a file left from the old game would differ from the
  // fresh directory below.
  ASSERT_EQ(RunSample({"--seed", "6", game.path(), "--force"}).status, 0);
  ASSERT_EQ(RunSample({"--force", "--seed", "6", fresh.path()}).status, 0);
  EXPECT_TRUE(Files(game.path()) == Files(fresh.path()));
}

TEST(SampleProgramTest, UnwritableDirectoryEndsWithStatus1) {
  TempDir parent;
  // A regular file in the middle of the path makes creation fail for root as well, which
  // permission bits would not.
  WriteTextFile(parent.File("file"), "x");
  ProgramResult result = RunSample({parent.File("file/game")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "quillmore-sample: cannot create directory '" + parent.File("file/game") +
                            "': Not a directory\n");
}

}  // namespace
}  // namespace quillmore::testing
