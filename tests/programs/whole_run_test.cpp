// The add-on run as an operator runs it, over generated games.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "hostfiles/messagereader.h"
#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// With the three settings off the run must still succeed, yet leave the contents of each per-turn
// file alone, create no message pair and print no planet or message line. The sample game starts
// without a message pair, so either file found afterwards would have come from the run.
TEST(WholeRun, WithEveryPassOffNoHostFileChanges) {
  TempDir game;
  WriteGame(game);
  WriteTextFile(game.File("quillmore.src"), SettingsText(false, false, false));
  // The times are set back before the first snapshot, so that a file written again during the run
  // shows a different time even if the run takes less than a clock tick.
  for (const std::string& name : kPerTurnFiles) SetOldModificationTime(game.File(name));
  auto before = SnapshotDirectory(game.path());
  ProgramResult result = RunAddon(game.path());
  ASSERT_EQ(result.status, 0) << result.out;
  auto after = SnapshotDirectory(game.path());
  for (const std::string& name : kPerTurnFiles) {
    // The count is asserted first because operator[] on the map would add an empty entry for a
    // missing name, and the comparison below would then blame its contents.
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after[name].contents == before[name].contents) << name << " changed";
  }
  // Equal contents would also result from writing the same bytes back; the unchanged time shows
  // that tons.hst was not rewritten at all.
  EXPECT_EQ(after["tons.hst"].modified, before["tons.hst"].modified);
  EXPECT_FALSE(after.count("mess.ext"));
  EXPECT_FALSE(after.count("messpnt.ext"));
  EXPECT_EQ(result.out.find("Planet ID"), std::string::npos);
  EXPECT_EQ(result.out.find("Sending messages"), std::string::npos);
}

// The planets named in the log, with their new rates.
struct LoggedRates {
  // Both maps go from planet number, counted from 1, to the new rate in percent. They are kept
  // apart because one planet can have both rates changed.
  std::map<int, int> natives, colonists;
};

// Collects the rates by matching the text line by line: "Planet ID   12 natives new tax : 8 %"
// gives natives[12] = 8. Text without such lines gives two empty maps, and a second line for the
// same planet and kind replaces the first. Callers may pass the log or the console output.
LoggedRates RatesFromLog(const std::string& log) {
  LoggedRates rates;
  std::regex line("Planet ID +([0-9]+) (natives|colonist) new tax : ([0-9]+) %");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    int planet = std::stoi((*it)[1]), rate = std::stoi((*it)[3]);
    ((*it)[2] == "natives" ? rates.natives : rates.colonists)[planet] = rate;
  }
  return rates;
}

// The log is the reference here: its rates are checked first against the bytes of pdata.hst, in
// both directions, and then against the rows of the messages sent to the players.
TEST(WholeRun, PassesChangeOnlyTheRatesTheLogNamesAndEveryPlayerIsTold) {
  TempDir game;
  WriteGame(game);
  Bytes before = ReadFile(game.File("pdata.hst"));
  ProgramResult result = RunAddon(game.path());
  ASSERT_EQ(result.status, 0) << result.out;
  std::string log = ReadTextFile(game.File("quillmore.log"));
  std::string console = result.out;
  std::size_t banner = console.find("SARVO Development Kit");
  ASSERT_NE(banner, std::string::npos);
  // The erased part runs from the banner's first word through the blank line that ends it; the + 2
  // takes in both newlines, so that what is left can be compared with the log exactly.
  console.erase(banner, console.find("\n\n", banner) + 2 - banner);
  EXPECT_EQ(log, console) << "the log holds every console line but the layer banner";
  LoggedRates rates = RatesFromLog(log);
  // Both kinds must occur in the sample game, or the loops over the rates below would pass without
  // checking anything.
  ASSERT_FALSE(rates.natives.empty());
  ASSERT_FALSE(rates.colonists.empty());

  Bytes after = ReadFile(game.File("pdata.hst"));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Unchanged bytes pass here. The first two bytes are the leading word and belong to no planet,
    // so a change there fails at once and never reaches the subtraction below.
    if (after[i] == before[i] || i < 2) {
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
      continue;
    }
    // Records of 85 bytes follow the leading word. Byte 322, for example, gives 320 / 85 = 3 with
    // remainder 65, which is offset 65 of planet 4.
    std::size_t planet = (i - 2) / 85 + 1, offset = (i - 2) % 85;
    const std::map<int, int>& named =
        offset == 65 || offset == 66 ? rates.colonists : rates.natives;
    // Offsets 65 and 66 hold the colonist rate, 67 and 68 the native rate. Any other offset was
    // paired with the native map above, but fails the range test whatever that map holds.
    EXPECT_TRUE((offset >= 65 && offset <= 68) && named.count(static_cast<int>(planet)))
        << "planet " << planet << " changed at offset " << offset;
  }
  // The other direction: each rate the log names must really be in the file, low byte first. For
  // planet 1 the colonist rate lies in bytes 67 and 68 of the file, the native rate in bytes 69
  // and 70.
  for (auto [planet, rate] : rates.colonists) {
    EXPECT_EQ(after[2 + 85 * (planet - 1) + 65] | (after[2 + 85 * (planet - 1) + 66] << 8), rate);
  }
  for (auto [planet, rate] : rates.natives) {
    EXPECT_EQ(after[2 + 85 * (planet - 1) + 67] | (after[2 + 85 * (planet - 1) + 68] << 8), rate);
  }

  std::vector<StoredMessage> messages;
  std::string error;
  ASSERT_EQ(ReadMessageFiles(game.path(), messages, error), 1) << error;
  std::map<int, std::vector<std::string>> pages;
  for (const StoredMessage& m : messages) pages[m.receiver].push_back(m.text);
  std::set<int> receivers;
  for (const auto& [player, list] : pages) receivers.insert(player);
  // Comparing whole sets catches both an active player without a message and a message to somebody
  // else.
  std::set<int> active;
  for (int p = 1; p <= kSampleActivePlayers; ++p) active.insert(p);
  EXPECT_EQ(receivers, active) << "every active player and no one else is told";
  EXPECT_GE(pages[kSampleLongReportPlayer].size(), 2u);
  // The size is asserted, not just expected, because the next check reads the first page. A player
  // with nothing adjusted still gets exactly one page saying so.
  ASSERT_EQ(pages[kSampleAllClearPlayer].size(), 1u);
  EXPECT_EQ(pages[kSampleAllClearPlayer][0],
            "(-a000) Quillmore v1.0b\r\rNo taxes adjusted. Good.\r");
  // Every row of every page shows the new rate the log gives.
  std::regex row("    +([0-9]+) +([0-9]+) % -> +([0-9]+) %( +Too low happy| Cannot collect)\r");
  // Filled from captures 1 and 3 of a row, the planet and its new rate; the old rate and the
  // reason after it must match the pattern but are not compared.
  std::map<int, int> shownNatives, shownColonists;
  for (const auto& [player, list] : pages) {
    for (const std::string& page : list) {
      EXPECT_EQ(page.rfind("(-a000) Quillmore v1.0b\r\r", 0), 0u);
      // The section starts over on each page. Rows that come before a heading count as colonist
      // rows, so a page that continues the native list must repeat its heading for its rows to
      // land in the right map.
      bool natives = false;
      std::size_t start = 0;
      while (start < page.size()) {
        std::size_t end = page.find('\r', start);
        // The piece keeps its closing carriage return, which the headings and the row pattern
        // below include as well.
        std::string text = page.substr(start, end - start + 1);
        if (text == "Natives taxes adjusted.\r") natives = true;
        if (text == "Colonist taxes adjusted.\r") natives = false;
        std::smatch m;
        if (std::regex_match(text, m, row)) {
          (natives ? shownNatives : shownColonists)[std::stoi(m[1])] = std::stoi(m[3]);
        }
        start = end + 1;
      }
    }
  }
  // Planets of players who do not take part are adjusted but not reported.
  auto reported = [&](const std::map<int, int>& all) {
    std::map<int, int> kept;
    for (auto [planet, rate] : all) {
      // The owner is the first word of the planet's record, low byte first: bytes 172 and 173 for
      // planet 3. Reading it after the run is sound because the byte check above lets only offsets
      // 65 to 68 change.
      int owner = after[2 + 85 * (planet - 1)] | (after[2 + 85 * (planet - 1) + 1] << 8);
      if (owner >= 1 && owner <= kSampleActivePlayers) kept[planet] = rate;
    }
    return kept;
  };
  // Equality works both ways: a missing row, an extra row and a wrong rate each fail.
  EXPECT_EQ(shownNatives, reported(rates.natives));
  EXPECT_EQ(shownColonists, reported(rates.colonists));
  // Shows that the owner filter removed something; otherwise the sample would not exercise the
  // case of adjusted but unreported planets.
  EXPECT_LT(reported(rates.natives).size(), rates.natives.size())
      << "the sample game adjusts planets of players who do not take part";
}

TEST(WholeRun, GameWideFilesMayLieInTheRootDirectory) {
  TempDir game, root;
  WriteGame(game);
  // A rename cannot cross filesystems, so both temporary directories must lie on the same one.
  for (const char* name : {"hullspec.dat", "truehull.dat", "engspec.dat", "torpspec.dat",
                           "beamspec.dat", "planet.nm", "xyplan.dat", "race.nm"}) {
    std::filesystem::rename(game.File(name), root.File(name));
  }
  // This run has to fail first: it proves that the files are gone from the game directory, so that
  // the success below can only come from the root directory given as the last argument.
  ProgramResult result = RunAddon(game.path(), {}, "quillmore");
  EXPECT_EQ(result.status, 255) << "without the root directory the game-wide files are missing";
  EXPECT_NE(
      result.out.find("Error: Unable to read global game data\nError: Cannot read global data.\n"),
      std::string::npos)
      << result.out;
  result = RunProgram(ProgramPath("quillmore"), {"-p", "main", game.path(), root.path()});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Planet ID"), std::string::npos);
}

// Two games written alike differ only in the case of some file names, so the runs must report the
// same rates.
TEST(WholeRun, UpperCaseFileNamesAreFound) {
  TempDir lower, upper;
  WriteGame(lower);
  WriteGame(upper);
  for (const char* name : {"pdata.hst", "beamspec.dat", "xyplan.dat", "gen.hst", "nextturn.hst",
                           "sconfig.src", "quillmore.src"}) {
    std::string upperName = name;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upperName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(upper.File(name), upper.File(upperName));
  }
  ProgramResult expected = RunAddon(lower.path());
  ProgramResult result = RunAddon(upper.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(RatesFromLog(result.out).natives, RatesFromLog(expected.out).natives);
  EXPECT_EQ(RatesFromLog(result.out).colonists, RatesFromLog(expected.out).colonists);
}

// A failed load ends with status 255 and the messages, and leaves every file
// as it was: nothing is added but the log.
void ExpectFailedLoad(const TempDir& game, const std::vector<std::string>& lines) {
  // Taken after the caller has damaged the game, so the missing or shortened file is part of the
  // state that must be kept.
  auto before = SnapshotDirectory(game.path());
  ProgramResult result = RunAddon(game.path());
  EXPECT_EQ(result.status, 255) << result.out;
  // The lines are joined into one string, so they must appear next to each other and in this
  // order; other output may come before or after them.
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  EXPECT_NE(result.out.find(expected), std::string::npos) << "expected:\n"
                                                          << expected << "got:\n"
                                                          << result.out;
  auto after = SnapshotDirectory(game.path());
  EXPECT_TRUE(after.count("quillmore.log"));
  // The log is left out on both sides, since the run creates it even when the load fails.
  EXPECT_TRUE(WithoutLog(after) == WithoutLog(before)) << "a failed load changed a file";
}

TEST(WholeRun, EachRequiredFileMissingEndsTheRunAndChangesNothing) {
  const std::string global = "Error: Unable to read global game data";
  const std::string perTurn = "Error: Unable to read game data files";
  struct Case {
    std::string file;
    std::vector<std::string> lines;
  };
  // The game-wide files end with the global pair of lines and most per-turn files with the host
  // data pair. For mines.hst and quillmore.src the two lines name both spellings tried, and the
  // second gives the upper-case path; %s stands for the game directory.
  const Case cases[] = {
      {"beamspec.dat", {global, "Error: Cannot read global data."}},
      {"torpspec.dat", {global, "Error: Cannot read global data."}},
      {"race.nm", {global, "Error: Cannot read global data."}},
      {"hullspec.dat", {global, "Error: Cannot read global data."}},
      {"engspec.dat", {global, "Error: Cannot read global data."}},
      {"truehull.dat", {global, "Error: Cannot read global data."}},
      {"xyplan.dat", {global, "Error: Cannot read global data."}},
      {"planet.nm", {global, "Error: Cannot read global data."}},
      {"sconfig.src", {perTurn, "Error: Cannot read host data."}},
      {"pdata.hst", {perTurn, "Error: Cannot read host data."}},
      {"ship.hst", {perTurn, "Error: Cannot read host data."}},
      {"bdata.hst", {perTurn, "Error: Cannot read host data."}},
      {"gen.hst", {perTurn, "Error: Cannot read host data."}},
      {"mines.hst",
       {"Error: mines.hst: not found in '%s' (also tried MINES.HST)",
        "Error: unable to open '%s/MINES.HST' for reading"}},
      {"quillmore.src",
       {"Error: quillmore.src: not found in '%s' (also tried QUILLMORE.SRC)",
        "Error: unable to open '%s/QUILLMORE.SRC' for reading"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir game;
    WriteGame(game);
    std::filesystem::remove(game.File(c.file));
    std::vector<std::string> lines = c.lines;
    // The directory is known only once this case's game exists, so the path is filled in here, in
    // a copy of the lines. Each line holds at most one %s.
    for (std::string& line : lines) {
      std::size_t at = line.find("%s");
      if (at != std::string::npos) line.replace(at, 2, game.path());
    }
    ExpectFailedLoad(game, lines);
  }
}

TEST(WholeRun, EachFileTruncatedEndsTheRunAndChangesNothing) {
  struct Case {
    std::string file;
    // Each length must be below needed, or the load would not fail for the reason expected.
    std::vector<std::size_t> lengths;
    std::string message;  // the reader's own line, "" for none
    // Chooses the two closing lines: those for game-wide files or those for per-turn files.
    bool global;
    // The line after it: the bytes needed and what they hold.
    std::size_t needed;
    std::string what;
  };
  const std::string leading = "a 2-byte leading word and ";
  // The sizes needed follow from the layouts: 2 + 500 * 85 = 42502 for pdata.hst, 11 * (30 + 20 +
  // 12) = 682 for race.nm, 42 + 501 = 543 for the first block of auxdata.hst. Most files are also
  // cut exactly one byte short, which catches a bound that is off by one.
  const Case cases[] = {
      {"pdata.hst",
       {0, 1, 2, 3000, 42501},
       "Error: Can't read file 'pdata.hst'",
       false,
       42502,
       leading + "500 planet records of 85 bytes"},
      {"ship.hst",
       {1, 2, 5000, 2 + 107 * 500 - 1},
       "Error: Can't read file 'ship.hst'",
       false,
       53502,
       leading + "at least 500 ship records of 107 bytes"},
      {"bdata.hst",
       {1, 77000, 78001},
       "Error: Can't read file 'bdata.hst'",
       false,
       78002,
       leading + "500 starbase records of 156 bytes"},
      {"mines.hst",
       {0, 5999},
       "Error: Can't read file 'mines.hst'",
       false,
       6000,
       "500 minefield records of 12 bytes"},
      {"extmines.hst",
       {1, 113999},
       "Error: Can't read file 'extmines.hst'",
       false,
       114000,
       "9500 minefield records of 12 bytes"},
      {"gen.hst",
       {0, 287},
       "Error: Can't read file 'gen.hst'",
       false,
       288,
       "a game state record of 288 bytes"},
      {"auxdata.hst",
       {1, 30},
       "Error: Unable to read from file 'auxdata.hst'",
       false,
       38,
       "the header: 38 bytes at offset 0"},
      // Inside the first block: a cut block has no message of its own.
      {"auxdata.hst", {100}, "", false, 543, "block 1: 501 bytes at offset 42"},
      {"xyplan.dat",
       {2999},
       "Error: Can't read file 'xyplan.dat'",
       true,
       3000,
       "500 planet positions of 6 bytes"},
      {"planet.nm",
       {9999},
       "Error: Can't read file 'planet.nm'",
       true,
       10000,
       "500 planet names of 20 bytes"},
      {"race.nm",
       {681},
       "Error: Can't read file 'race.nm'",
       true,
       682,
       "the race names of 11 players: 30, 20 and 12 bytes each"},
      {"hullspec.dat",
       {6299},
       "Error: Can't read HULLSPEC.DAT file",
       true,
       6300,
       "105 hull records of 60 bytes"},
      {"beamspec.dat",
       {35},
       "Error: Can't read file 'beamspec.dat'",
       true,
       360,
       "10 beam records of 36 bytes"},
  };
  for (const Case& c : cases) {
    for (std::size_t length : c.lengths) {
      SCOPED_TRACE(c.file + " at " + std::to_string(length));
      TempDir game;
      WriteGame(game);
      std::filesystem::resize_file(game.File(c.file), length);
      std::vector<std::string> lines;
      // An empty message adds no line; pushing it anyway would demand a blank line in the output.
      if (!c.message.empty()) lines.push_back(c.message);
      // For gen.hst cut to 287 this reads "holds 287 bytes, needs 288 (a game state record of 288
      // bytes)". Only a length of 1 takes the singular; 0 reads "0 bytes".
      lines.push_back("Error: '" + game.File(c.file) + "' holds " + std::to_string(length) +
                      (length == 1 ? " byte" : " bytes") + ", needs " + std::to_string(c.needed) +
                      " (" + c.what + ")");
      lines.push_back(c.global ? "Error: Unable to read global game data"
                               : "Error: Unable to read game data files");
      lines.push_back(c.global ? "Error: Cannot read global data."
                               : "Error: Cannot read host data.");
      ExpectFailedLoad(game, lines);
    }
  }
}

TEST(WholeRun, BinaryConfigurationWhenTheTextOneIsAbsent) {
  TempDir game;
  WriteGame(game);
  std::filesystem::remove(game.File("sconfig.src"));
  // The record is exactly 336 bytes, and the last word set below, at 334, ends it. Fields not set
  // stay zero.
  Bytes config(336, 0);
  auto put = [&](std::size_t offset, uint16_t value) { PutLE16(config, offset, value); };
  put(0, 75);                                          // RecycleRate
  // Per-player fields are arrays of 11 words with player 1 first, so this one fills offsets 14 to
  // 35.
  for (int p = 0; p < 11; ++p) put(14 + 2 * p, 1);     // GroundKillFactor
  for (int p = 0; p < 11; ++p) put(38 + 2 * p, 1);     // GroundDefenseFactor
  for (int p = 0; p < 11; ++p) put(86 + 2 * p, 100);   // RaceMiningRate
  for (int p = 0; p < 11; ++p) put(110 + 2 * p, 100);  // ColonistTaxRate
  put(142, 300);                                       // ScanRange
  put(156, 200);                                       // SensorRange
  put(168, 150);                                       // MaximumMinefieldRadius
  put(296, 1);                                         // CrystalsPreferDeserts
  // This field is four bytes wide, offsets 302 to 305, so the 16-bit helper does not fit.
  PutLE32(config, 302, 5000);                          // MaxPlanetaryIncome
  put(334, 7);                                         // HullTechNotSlowedByMines
  WriteFile(game.File("hconfig.hst"), config);
  ProgramResult result = RunAddon(game.path());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("Planet ID"), std::string::npos);
  // Success alone would not show that the values were taken; no setting may be reported as refused
  // either.
  EXPECT_EQ(result.out.find("not accepted"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace quillmore::testing
