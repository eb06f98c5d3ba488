// The read-only preview run as an operator runs it, beside a real run of the
// add-on over an identical copy of the same game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "hostfiles/messagereader.h"
#include "runtime/lookup.h"
#include "tests/addon/player_settings.h"
#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// ReadCsv takes the fields by position, counted from 0: planet is 1, tax 3, rate 8, new_rate 9,
// cause 11, minimum 12 and reported 13. A column moved or added here means changing those indexes
// and the count of 14 there as well.
const char kCsvHeader[] =
    "player,planet,name,tax,colonists,natives,happiness,change,rate,new_rate,new_change,cause,"
    "minimum,reported";

// Goes through the same launcher as the real add-on with just the program name exchanged, so both
// get their arguments in the same form: the phase, then the extra options, then the game
// directory.
ProgramResult RunPreview(const std::string& gameDirectory,
                         const std::vector<std::string>& extra = {}) {
  return RunAddon(gameDirectory, extra, "quillmore-preview");
}

// Every file of the directory, and the directory itself, made old, so that
// any later write shows in the snapshot.
void MakeEverythingOld(const TempDir& dir) {
  // The iterator does not descend into subdirectories; the files lie directly in the game
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    SetOldModificationTime(entry.path().string());
  // A directory's own time changes when an entry is created, removed or renamed, so this also
  // exposes a file that was made and deleted again before the snapshot.
  SetOldModificationTime(dir.path());
}

// Two states are equal when the same file names have equal snapshots and the directory's own time
// is unchanged. The defaulted comparison takes in any field added later.
struct DirectoryState {
  std::map<std::string, FileSnapshot> files;
  int64_t modified;
  bool operator==(const DirectoryState&) const = default;
};

// Must be taken after MakeEverythingOld; with fresh times, a rewrite with the same contents could
// fall within the clock's resolution and go unseen.
DirectoryState StateOf(const TempDir& dir) {
  return DirectoryState{SnapshotDirectory(dir.path()), ModificationTime(dir.path())};
}

// The planets named in the add-on's log lines, with their new rates.
struct LoggedRates {
  std::map<int, int> natives, colonists;
};

// A line such as "Planet ID  12 natives new tax : 7 %" gives natives[12] = 7. Text that does not
// match is passed over, and a second line for the same planet and pass replaces the first. The
// callers take the result as the truth the preview has to match.
LoggedRates RatesFromLog(const std::string& log) {
  LoggedRates rates;
  std::regex line("Planet ID +([0-9]+) (natives|colonist) new tax : ([0-9]+) %");
  // The iterator points into the log string, which therefore has to outlive the loop; a
  // default-constructed iterator marks the end.
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    ((*it)[2] == "natives" ? rates.natives : rates.colonists)[std::stoi((*it)[1])] =
        std::stoi((*it)[3]);
  }
  return rates;
}

// Reads a 16-bit value, low byte first, from the contents of pdata.hst: 2 leading bytes, then 85
// bytes for each planet, numbered from 1. Planet 3 at offset 65 is read from 2 + 170 + 65 = 237.
// The test uses offset 0 for the owner, 65 for the colonist rate and 67 for the natives rate. The
// caller must pass a planet that the file holds.
int Word(const Bytes& planets, int planet, int offset) {
  std::size_t at = 2 + 85 * static_cast<std::size_t>(planet - 1) + offset;
  return planets[at] | (planets[at + 1] << 8);
}

// A final newline adds no empty line at the end, so the number of elements is the number of CSV
// lines, header included. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ReadCsv fills this by position, so the order of the members matters: "reported" comes before
// "cause" although the CSV has them the other way round, and both are strings, so a swap would
// still compile.
struct CsvRow {
  int player, rate, newRate, minimum;
  std::string reported, cause;
};

// The rows of the CSV listing by planet, colonist and native rates apart.
void ReadCsv(const std::string& csv, std::map<int, CsvRow>& colonists,
             std::map<int, CsvRow>& natives) {
  std::vector<std::string> lines = Lines(csv);
  // The ASSERT macros return from the function they stand in, which is why this one is void. A
  // fatal failure here ends the reading but not the calling test, which goes on with the rows
  // collected so far.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kCsvHeader);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f = SplitCsvLine(lines[i]);
    // Has to be fatal, since the code below reads up to f[13].
    ASSERT_EQ(f.size(), 14u) << lines[i];
    CsvRow row{std::stoi(f[0]), std::stoi(f[8]), std::stoi(f[9]), std::stoi(f[12]), f[13], f[11]};
    ASSERT_TRUE(f[3] == "natives" || f[3] == "colonist") << lines[i];
    auto& rows = f[3] == "natives" ? natives : colonists;
    // Checked before the assignment, which would silently replace the earlier row. A planet may
    // appear once as colonist and once as natives, because the two kinds have maps of their own.
    EXPECT_FALSE(rows.count(std::stoi(f[1]))) << "planet listed twice: " << lines[i];
    rows[std::stoi(f[1])] = row;
    // The seven ways to combine happiness, collection and raise with at least one of them present,
    // in the one order in which the preview may write them.
    std::set<std::string> causes = {
        "happiness",       "collection",       "happiness+collection",      "raise",
        "happiness+raise", "collection+raise", "happiness+collection+raise"};
    EXPECT_TRUE(causes.count(f[11])) << lines[i];
    // Collection is a cause for natives rates alone, so a colonist row has the three combinations
    // without it.
    if (f[3] == "colonist") {
      EXPECT_TRUE(f[11] == "happiness" || f[11] == "raise" || f[11] == "happiness+raise")
          << lines[i];
    }
    // A rate above the planet's own was raised, and only such a rate was
    // raised alone.
    EXPECT_EQ(row.newRate > row.rate, f[11] == "raise") << lines[i];
  }
}

// One game and its settings. "players" holds what the test expects to be in force and "form" says
// how that reaches the game, so the two must agree: with Own no settings file is written, and
// "players" has to stay at the defaults.
struct AgreementCase {
  std::string name;
  SampleOptions options;
  PerPlayerSettings players;  // the game's own settings are the defaults
  enum { Own, Single, Lists } form = Own;

  // The settings file: the game's own (""), player 1's values as single
  // values, or every player's as lists.
  std::string SettingsFile() const {
    // Single writes the values of players[0] for the whole game, so a case of this form needs the
    // same values for every player, as Everybody gives them.
    if (form == Single) return SingleSettingsText(players[0]);
    return form == Lists ? ListSettingsText(players) : "";
  }
};

// For the Single form, where one value in the settings file applies to all players.
PerPlayerSettings Everybody(const PlayerSettings& values) {
  PerPlayerSettings players;
  players.fill(values);
  return players;
}

// Players 2 to 5 with values of their own.
PerPlayerSettings Differing() {
  // The index is the player number less one, so players[1] is player 2. Fields not named keep
  // their defaults. Players 2 and 4 turn their messages off, which gives the test planets that are
  // set without a report.
  PerPlayerSettings players;
  players[1] = {.adjustNativesTax = false, .sendMessages = false};
  players[2] = {.checkIfColonistCollectAll = false, .nativesHappyMinimalLevel = 50};
  players[3] = {.adjustColonistTax = false, .sendMessages = false};
  players[4] = {.colonistHappyMinimalLevel = 10};
  return players;
}

// Players 2, 4 and 6 raise rates, player 4 with a minimum of its own, player
// 5 lowers only.
PerPlayerSettings Raising() {
  // No player turns messages off here, so planets set without a report have to come from owners
  // outside the active players; the case that uses this has every planet owned for that reason.
  PerPlayerSettings players;
  players[1] = {.raiseNativesTax = true, .raiseColonistTax = true};
  players[3] = {.nativesHappyMinimalLevel = 60, .raiseNativesTax = true};
  players[5] = {.colonistHappyMinimalLevel = 50, .raiseColonistTax = true};
  return players;
}

// Builds each game twice from the same options, runs the preview on one copy in text and CSV form
// and the add-on on the other. The log, the planets file and the message files of the real run
// then serve as the reference for the CSV rows, the text listing, the pages and the summary.
TEST(Preview, AgreesWithARealRunAndWritesNothing) {
  // The order within a case is name, options, players, form. A case that leaves out the form is
  // run with the settings file WriteGame makes.
  const AgreementCase cases[] = {
      {"standard game", SampleOptions{}, {}},
      {"announcement turn", SampleOptions{.seed = 2, .turn = 2}, {}},
      {"every planet owned", SampleOptions{.seed = 11, .allPlanetsOwned = true}, {}},
      {"few planets, natives pass off", SampleOptions{.seed = 4, .planets = 60},
       Everybody({.adjustNativesTax = false}), AgreementCase::Single},
      {"colonist pass off, no reports", SampleOptions{.seed = 5, .turn = 3},
       Everybody({.adjustColonistTax = false, .sendMessages = false}), AgreementCase::Single},
      {"per-player settings", SampleOptions{.seed = 6}, Differing(), AgreementCase::Lists},
      {"per-player settings, announcement turn", SampleOptions{.seed = 8, .turn = 1}, Differing(),
       AgreementCase::Lists},
      {"raises for everybody", SampleOptions{.seed = 3},
       Everybody({.raiseNativesTax = true, .raiseColonistTax = true}), AgreementCase::Single},
      {"per-player raises", SampleOptions{.seed = 9, .allPlanetsOwned = true}, Raising(),
       AgreementCase::Lists},
  };
  for (const AgreementCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir previewGame, realGame;
    // The comparison rests on WriteGame giving the same game for the same options, seed included.
    WriteGame(previewGame, c.options);
    WriteGame(realGame, c.options);
    if (c.form != AgreementCase::Own) {
      WriteTextFile(previewGame.File("quillmore.src"), c.SettingsFile());
      WriteTextFile(realGame.File("quillmore.src"), c.SettingsFile());
    }
    // A player's values; an owner outside 1 to 11 has the defaults here.
    auto valuesOf = [&](int owner) {
      // Owners count from 1 and the array from 0, so the range check keeps an unowned planet,
      // owner 0, from indexing before the start.
      return owner >= 1 && owner <= 11 ? c.players[owner - 1] : PlayerSettings{};
    };
    // Two conditions: the owner takes part in the sample game, and that owner's SendMessages is
    // on. A planet failing either still gets its new rate and is listed with "no".
    auto reported = [&](int owner) {
      return owner >= 1 && owner <= kSampleActivePlayers && valuesOf(owner).sendMessages;
    };
    // Read before the add-on runs, because the run changes the rates in this file. The old rates
    // and the owners are taken from this copy.
    Bytes planetsBefore = ReadFile(realGame.File("pdata.hst"));
    // Comes after the last write of the test's own and before the snapshot, or the set-up itself
    // would count as a change.
    MakeEverythingOld(previewGame);
    DirectoryState before = StateOf(previewGame);
    ProgramResult preview = RunPreview(previewGame.path());
    ProgramResult csv = RunPreview(previewGame.path(), {"--format=csv"});
    // One comparison covers both preview runs, and stands before the fatal status checks so that a
    // stray write is reported even when a run failed.
    EXPECT_TRUE(StateOf(previewGame) == before) << "the preview wrote into the game directory";
    ProgramResult real = RunAddon(realGame.path());
    ASSERT_EQ(real.status, 0) << real.out;
    ASSERT_EQ(preview.status, 0) << preview.out << preview.err;
    ASSERT_EQ(csv.status, 0) << csv.err;

    // The console of the real run, line for line, then the listing; with
    // --format=csv the same lines go to standard error.
    EXPECT_EQ(preview.out.substr(0, real.out.size()), real.out);
    // In text form the console lines belong on standard output, so nothing may be left for
    // standard error. The two games lie in different directories, so equal console text also means
    // that these runs print no directory name.
    EXPECT_EQ(preview.err, "");
    EXPECT_EQ(csv.err, real.out);

    // Same planets, same new rates, for every owner, whether reported to or not.
    LoggedRates logged = RatesFromLog(ReadTextFile(realGame.File("quillmore.log")));
    Bytes planetsAfter = ReadFile(realGame.File("pdata.hst"));
    std::map<int, CsvRow> colonists, natives;
    ReadCsv(csv.out, colonists, natives);
    // Checks one pass. The rate offset doubles as the sign of which pass it is: 65 selects the
    // colonist minimum, anything else the natives minimum.
    auto expectRows = [&](const std::map<int, int>& log, const std::map<int, CsvRow>& rows,
                          int rateOffset, const char* kind) {
      std::set<int> expected;
      for (auto [planet, rate] : log) {
        int owner = Word(planetsBefore, planet, 0);
        expected.insert(planet);
        auto row = rows.find(planet);
        // Records the failure and goes on, so that one run shows all missing planets; the row must
        // not be used when the search came back empty.
        if (row == rows.end()) {
          ADD_FAILURE() << kind << " planet " << planet << " missing from the preview";
          continue;
        }
        EXPECT_EQ(row->second.player, owner) << kind << " planet " << planet;
        EXPECT_EQ(row->second.newRate, rate) << kind << " planet " << planet;
        // The CSV's old and new rates are held against the planets file before and after the real
        // run, so log, file and preview all have to agree.
        EXPECT_EQ(row->second.rate, Word(planetsBefore, planet, rateOffset));
        EXPECT_EQ(row->second.newRate, Word(planetsAfter, planet, rateOffset));
        const PlayerSettings values = valuesOf(owner);
        EXPECT_EQ(row->second.minimum, rateOffset == 65 ? values.colonistHappyMinimalLevel
                                                        : values.nativesHappyMinimalLevel)
            << kind << " planet " << planet;
        EXPECT_EQ(row->second.reported, reported(owner) ? "yes" : "no")
            << kind << " planet " << planet;
      }
      // The loop above finds planets the preview lacks; comparing the sets also finds planets it
      // lists without the add-on having set them.
      std::set<int> listed;
      for (const auto& [planet, row] : rows) listed.insert(planet);
      EXPECT_EQ(listed, expected) << kind;
    };
    expectRows(logged.colonists, colonists, 65, "colonist");
    expectRows(logged.natives, natives, 67, "natives");
    // Raised rows for the owners who ask, and only for them.
    std::size_t raisedRows = 0;
    // The address of the map tells below whether the colonist or the natives setting applies.
    for (const auto* rows : {&colonists, &natives}) {
      for (const auto& [planet, row] : *rows) {
        // A substring search, so combined causes such as "happiness+raise" count as well.
        if (row.cause.find("raise") == std::string::npos) continue;
        ++raisedRows;
        const PlayerSettings values = valuesOf(row.player);
        EXPECT_TRUE(rows == &colonists ? values.raiseColonistTax : values.raiseNativesTax)
            << "planet " << planet;
      }
    }
    bool anyRaises = std::any_of(c.players.begin(), c.players.end(),
                                 [](const PlayerSettings& p) { return p.RaisesSome(); });
    // Works both ways: without a raising player no row may say "raise", and with one at least one
    // row must. A changed seed or option therefore has to leave a planet whose rate can be raised.
    EXPECT_EQ(raisedRows > 0, anyRaises);

    // The text listing holds as many rows as the CSV.
    std::regex title("\nPlayer [0-9]+[^\n]*: ([0-9]+) rates? set\n");
    // Adds up the counts in the titles: one with "3 rates set" and one with "1 rate set" make 4. A
    // match takes the newline on either side, so two titles need a line between them to be both
    // counted.
    std::size_t textRows = 0;
    for (auto it = std::sregex_iterator(preview.out.begin(), preview.out.end(), title);
         it != std::sregex_iterator(); ++it)
      textRows += std::stoul((*it)[1]);
    EXPECT_EQ(textRows, colonists.size() + natives.size());

    // Same pages, player by player, in the order they were queued.
    std::vector<StoredMessage> messages;
    std::string error;
    ASSERT_EQ(ReadMessageFiles(realGame.path(), messages, error), 1) << error;
    std::map<int, std::vector<StoredMessage>> pages;
    // Appending keeps each player's pages in the order they were read from the message files.
    for (const StoredMessage& m : messages) pages[m.receiver].push_back(m);
    std::size_t summary = preview.out.find("\nSummary\n");
    ASSERT_NE(summary, std::string::npos);
    // Starts behind the console text, so that a line there cannot pass for a player's heading.
    // Moving forward from one heading to the next also requires the players to come in ascending
    // order.
    std::size_t at = real.out.size();
    for (int player = 1; player <= kSampleActivePlayers; ++player) {
      // The " (" after the number keeps player 1 from matching the heading of player 10 or 11.
      std::string heading = "\nPlayer " + std::to_string(player) + " (";
      std::size_t start = preview.out.find(heading, at);
      ASSERT_NE(start, std::string::npos) << "player " << player;
      // pages[player] makes an empty list for a player without messages, so that player's block is
      // expected too, in the form the listing has for no pages.
      std::string block = "Pages:\n" + FormatMessageListing(pages[player]);
      std::size_t found = preview.out.find(block, start);
      // The block has to begin before the next heading, or before the summary for the last player.
      // A heading that is not found gives npos, the largest value, and std::min then picks the
      // summary.
      std::size_t next = preview.out.find("\nPlayer ", start + 1);
      EXPECT_NE(found, std::string::npos) << "pages of player " << player;
      EXPECT_LT(found, std::min(next, summary)) << "pages of player " << player;
      at = start + 1;
    }
    for (const auto& [receiver, list] : pages)
      EXPECT_LE(receiver, kSampleActivePlayers) << "a player who does not take part was told";

    // The summary counts what the real run did.
    std::string tail = preview.out.substr(summary);
    // Takes a pointer to a bool member, so the same check serves both passes. A pass counts as off
    // when no player has it on.
    auto anyOn = [&](bool PlayerSettings::*member) {
      return std::any_of(c.players.begin(), c.players.end(),
                         [member](const PlayerSettings& p) { return p.*member; });
    };
    // Stops at "planet" so that it fits both "1 planet" and "5 planets"; the text for a pass that
    // is off is complete with its newline.
    std::string nativesLine =
        anyOn(&PlayerSettings::adjustNativesTax)
            ? "Natives pass: " + std::to_string(logged.natives.size()) + " planet"
            : "Natives pass: off\n";
    std::string colonistLine =
        anyOn(&PlayerSettings::adjustColonistTax)
            ? "Colonist pass: " + std::to_string(logged.colonists.size()) + " planet"
            : "Colonist pass: off\n";
    // A set, so a planet whose natives and colonist rates were both set without a report counts
    // once.
    std::set<int> unreported;
    for (const auto* log : {&logged.natives, &logged.colonists})
      for (auto [planet, rate] : *log)
        if (!reported(Word(planetsBefore, planet, 0))) unreported.insert(planet);
    EXPECT_NE(tail.find("Planets set for players not reported to: " +
                        std::to_string(unreported.size()) + "\n"),
              std::string::npos)
        << tail;
    if (c.form == AgreementCase::Lists) {
      // Makes sure the per-player cases really contain such planets; with none, the count checked
      // above would be a trivial 0.
      EXPECT_GT(unreported.size(), 0u);
      for (int player : {2, 3, 4, 5}) {
        std::size_t heading = preview.out.find("\nPlayer " + std::to_string(player) + " (");
        ASSERT_NE(heading, std::string::npos);
        const PlayerSettings values = valuesOf(player);
        std::string shown = "Settings: AdjustNativesTax = " + values.Text(0) +
                            ", CheckIfColonistCollectAll = " + values.Text(1) +
                            ", NativesHappyMinimalLevel = " + values.Text(2) +
                            "\n          AdjustColonistTax = " + values.Text(3) +
                            ", ColonistHappyMinimalLevel = " + values.Text(4) +
                            ", SendMessages = " + values.Text(5) + "\n";
        // The settings must stand directly below the heading. The heading was found at the newline
        // before it, so the search from heading + 1 finds the newline that ends the heading line,
        // and one further is the start of the next line.
        EXPECT_EQ(preview.out.find(shown, heading), preview.out.find('\n', heading + 1) + 1)
            << "player " << player;
      }
    }
    EXPECT_NE(tail.find(nativesLine), std::string::npos) << tail;
    EXPECT_NE(tail.find(colonistLine), std::string::npos) << tail;
    // Players with at least one page (the loop above made empty entries).
    std::size_t playersTold = std::count_if(
        pages.begin(), pages.end(), [](const auto& entry) { return !entry.second.empty(); });
    // The page total takes in all messages of the real run, and the text stops at "page" to fit
    // singular and plural.
    EXPECT_NE(tail.find("Players reported to: " + std::to_string(playersTold) + " (" +
                        std::to_string(messages.size()) + " page"),
              std::string::npos)
        << tail;
    EXPECT_TRUE(tail.ends_with("No file was written.\n")) << tail;
  }
}

// The same failure as the add-on: the same lines, the same status, and not
// even a log.
TEST(Preview, FailedLoadGivesTheAddonsMessagesAndWritesNothing) {
  struct Case {
    std::string name;
    std::string removed;             // file taken away, "" for none
    std::string settings;            // replaces "quillmore.src" when given
    std::vector<std::string> extra;  // options before the directory
    std::string expected;            // a line both must print
  };
  // The expected texts begin at the slash, leaving out the directory, which differs between the
  // games, and have the file name in capitals as the program prints it. In the last case "-f"
  // takes the next argument as its value, so "--format=csv" names a settings file and the output
  // stays in text form.
  const Case cases[] = {
      {"missing planets file", "pdata.hst", "", {}, "Error: Unable to read game data files\n"},
      {"missing host configuration", "sconfig.src", "", {}, "Error: Cannot read host data.\n"},
      {"missing game-wide file", "beamspec.dat", "", {}, "Error: Cannot read global data.\n"},
      {"missing settings file", "quillmore.src", "", {}, "/QUILLMORE.SRC' for reading\n"},
      {"rejected last setting",
       "",
       "% QUILLMORE\nSendMessages = 1\n",
       {},
       "Error: Config file cannot be processed.\n"},
      {"settings file named like the preview's option",
       "",
       "",
       {"-f", "--format=csv"},
       "/--FORMAT=CSV' for reading\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir previewGame, realGame;
    // Both copies get the same damage. An empty "removed" or "settings" leaves that step out, so a
    // case can take a file away, replace the settings, or do neither and fail through its options.
    for (const TempDir* game : {&previewGame, &realGame}) {
      WriteGame(*game);
      if (!c.removed.empty()) std::filesystem::remove(game->File(c.removed));
      if (!c.settings.empty()) WriteTextFile(game->File("quillmore.src"), c.settings);
    }
    MakeEverythingOld(previewGame);
    DirectoryState before = StateOf(previewGame);
    ProgramResult preview = RunPreview(previewGame.path(), c.extra);
    ProgramResult real = RunAddon(realGame.path(), c.extra);
    EXPECT_TRUE(StateOf(previewGame) == before) << "a failed preview wrote a file";
    EXPECT_EQ(real.status, 255) << real.out;
    EXPECT_EQ(preview.status, 255) << preview.out;
    EXPECT_NE(real.out.find(c.expected), std::string::npos) << real.out;
    std::string expected = real.out;
    // Error lines may name the game directory, so the add-on's path is exchanged for the preview's
    // before the texts are compared. Each search starts again from the beginning, which ends
    // because the preview's path does not contain the other one.
    for (std::size_t at; (at = expected.find(realGame.path())) != std::string::npos;)
      expected.replace(at, realGame.path().size(), previewGame.path());
    EXPECT_EQ(preview.out, expected);
    EXPECT_EQ(preview.err, real.err);

    std::vector<std::string> csvExtra = c.extra;
    // Put in front so that "-f" keeps the argument after it. The last case becomes "--format=csv
    // -f --format=csv": the first selects the format, the second is still a file name.
    csvExtra.insert(csvExtra.begin(), "--format=csv");
    ProgramResult csv = RunPreview(previewGame.path(), csvExtra);
    EXPECT_EQ(csv.status, 255);
    EXPECT_EQ(csv.out, "") << "nothing but CSV on standard output";
    EXPECT_EQ(csv.err, expected);
    // Compared with the same snapshot as before, so the CSV run is covered too.
    EXPECT_TRUE(StateOf(previewGame) == before);
  }
}

// Runs the program directly instead of through RunPreview, which would add a phase and a directory
// of its own and so hide what happens without them.
TEST(Preview, CommandLineIsTheAddonsWithItsOwnUsage) {
  TempDir dir;
  const std::string program = ProgramPath("quillmore-preview");
  auto run = [&](const std::vector<std::string>& arguments) {
    return RunProgram(program, arguments, dir.path());
  };
  ProgramResult help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match at the very start alone, so this tests that the help begins
  // with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: Quillmore-preview -p phase [options] "
                           "[GameDirectory [RootDirectory]]\n",
                           0),
            0u)
      << help.out;
  EXPECT_NE(help.out.find("--format=csv"), std::string::npos);
  EXPECT_EQ(help.err, "");
  for (const char* other : {"-H", "--help"}) {
    // Help also has to work after other options, while the run above shows that it needs no phase.
    ProgramResult again = run({"-p", "main", other});
    EXPECT_EQ(again.status, 0) << other;
    EXPECT_EQ(again.out, help.out) << other;
  }

  struct Case {
    std::vector<std::string> arguments;
    std::string err;  // the first line, after "quillmore-preview: "
  };
  // Covers an option that does not exist, options at the end of the line without their value, a
  // bad value, and too many directories. The last is reported although no phase is given either.
  const Case refused[] = {
      {{"-p", "main", "-x"}, "unknown option '-x'"},
      {{"-f"}, "option '-f' needs a file name"},
      {{"-p", "main", "g", "--format"}, "option '--format' needs a format"},
      {{"--format=xml", "-p", "main"}, "unknown format 'xml' (give --format=text or --format=csv)"},
      {{"one", "two", "three"}, "more than two directories given"},
  };
  for (const Case& c : refused) {
    ProgramResult result = run(c.arguments);
    // A refused command line ends with 2, apart from the 255 of a failed load. The message and the
    // whole help text go to standard error, so that a reader of standard output gets nothing.
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.out, "") << c.err;
    EXPECT_EQ(result.err, "quillmore-preview: " + c.err + "\n" + help.out);
  }

  for (const char* option : {"-v", "--version"}) {
    ProgramResult version = run({option});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillmore-preview (Quillmore) 1.0b\n");
  }
  // Stands after all the runs in this directory, so it covers help, refusals and version together.
  EXPECT_TRUE(SnapshotDirectory(dir.path()).empty()) << "no file may be created";

  // -c echoes the whole command line, the preview's option included; -l is
  // accepted.
  TempDir game;
  WriteGame(game);
  ProgramResult echoed = RunPreview(game.path(), {"-cl", "--format=text"});
  EXPECT_EQ(echoed.status, 0) << echoed.out;
  // The echo has one argument per line, beginning with the program's path. "-p" and "main" come
  // from the launcher, and the combined "-cl" is shown as it was given, not split.
  EXPECT_NE(echoed.out.find("Command line strings :\n" + program + "\n-p\nmain\n-cl\n" +
                            "--format=text\n" + game.path() + "\n\n"),
            std::string::npos)
      << echoed.out;
  EXPECT_FALSE(FileExists(game.File("quillmore.log")));
}

// Searches PATH in order and returns the first match as directory and name. An unset PATH is
// treated as empty, empty entries are skipped, and "" means not found, which the tests below use
// to skip themselves.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory + "/" + name;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Shared by both tests below: a page added here is checked for warnings and also expected in the
// installation.
const std::vector<std::string> kManPages = {"quillmore.1", "quillmore-preview.1",
                                            "quillmore-sample.1", "quillmore-messages.1"};

TEST(ManualPages, RenderWithoutWarnings) {
  std::string groff = FindProgram("groff");
  // GTEST_SKIP returns from the test, so the steps below can rely on having a path to groff.
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  std::string man = FindProgram("man");
  for (const std::string& page : kManPages) {
    std::string path = std::string(QUILLMORE_SOURCE_DIR) + "/man/" + page;
    ASSERT_TRUE(FileExists(path)) << path;
    // "-ww" turns on all warnings and "-z" suppresses the formatted output. groff can warn and
    // still end with status 0, so the check for an empty standard error is the one that catches
    // warnings.
    ProgramResult checked = RunProgram(groff, {"-ww", "-man", "-z", path});
    EXPECT_EQ(checked.status, 0) << page;
    EXPECT_EQ(checked.err, "") << page;
    // man is optional: without it the groff check still counts. "-l" makes it read the given file
    // instead of searching for an installed page, and MANWIDTH fixes the line width whatever the
    // terminal.
    if (!man.empty()) {
      ProgramResult shown = RunProgram(man, {"-l", "-Tutf8", path}, ".", {"MANWIDTH=80"});
      EXPECT_EQ(shown.status, 0) << page;
      EXPECT_EQ(shown.err, "") << page;
    }
  }
  // The add-on's page names every option and every settings key with its default.
  ProgramResult text = RunProgram(
      groff, {"-man", "-Tascii", "-P-cbou", std::string(QUILLMORE_SOURCE_DIR) + "/man/quillmore.1"},
      ".", {"MANWIDTH=80"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Searched in the formatted text, where a phrase broken over two lines would not be found, so
  // each of these has to stay on one line of the page. The options passed on with "-P" keep
  // overstriking for bold and underline out of the text.
  for (const char* expected :
       {"-p phase", "-c ", "-l ", "-f name", "-h, -H", "-v ", "AdjustNativesTax (default Yes)",
        "CheckIfColonistCollectAll (default Yes)", "NativesHappyMinimalLevel (default 30)",
        "AdjustColonistTax (default Yes)", "ColonistHappyMinimalLevel (default 30)",
        "SendMessages (default Yes)", "RaiseNativesTax (default No)",
        "RaiseColonistTax (default No)", "about 98 %", "EXIT STATUS", "EXAMPLES", "quillmore.log",
        "mess.ext"}) {
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected;
  }
}

// Installs from the existing build directory into a temporary prefix, so the programs have to be
// built before this runs and the system's own directories are left alone.
TEST(ManualPages, InstallPutsThemBesideThePrograms) {
  std::string cmake = FindProgram("cmake");
  if (cmake.empty()) GTEST_SKIP() << "cmake is not installed";
  TempDir prefix;
  ProgramResult installed =
      RunProgram(cmake, {"--install", QUILLMORE_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // Plain EXPECT checks, so that one run names every page and program that is missing.
  for (const std::string& page : kManPages)
    EXPECT_TRUE(FileExists(prefix.path() + "/share/man/man1/" + page)) << page;
  for (const char* program :
       {"quillmore", "quillmore-preview", "quillmore-sample", "quillmore-messages"})
    EXPECT_TRUE(FileExists(prefix.path() + "/bin/" + program)) << program;
}

}  // namespace
}  // namespace quillmore::testing
