// The settings file as the built program reads it, run as a subprocess.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "hostfiles/messagereader.h"
#include "tests/addon/player_settings.h"
#include "tests/addon/settings_listing.h"
#include "tests/programs/game_fixture.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::kFullListing;
using testing::PerPlayerSettings;
using testing::PlayerSettings;
using testing::ProgramResult;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

// Both the console and the log open with this text. It stays an array rather than a pointer
// because later tests take its length as sizeof kAddonBanner - 1, the size without the terminating
// null.
const char kAddonBanner[] = "Orbivane Quillmore v1.0b\n\n";
// Follows the add-on's banner on the console but is expected to be absent from the log, so
// expected console text and expected log text are built separately throughout.
const char kLayerBanner[] =
    "SARVO Development Kit Version 4.4\n"
    "Host data access layer of the Quillmore add-on, free to use with any game.\n\n";

// Runs the add-on from a directory of its own with the game directory as argument.
ProgramResult RunFromElsewhere(const TempDir& game, std::vector<std::string> options = {}) {
  // The working directory is a fresh one that holds neither settings nor host files, so whatever
  // the run reads or writes for the game has to be found through the path argument. The game path
  // goes last, after options such as -f and its file name.
  TempDir cwd;
  options.push_back(game.path());
  return testing::RunProgram(testing::ProgramPath("quillmore"), options, cwd.path());
}

TEST(SettingsProgram, DefaultsAreListedOnTheConsoleAndInTheLogOfACompleteRun) {
  TempDir game;
  testing::WriteGame(game);
  // Neither assignment counts: the first stands before any section header and the second belongs
  // to a section named other. All the settings are therefore missing, which calls for the full
  // defaults listing.
  WriteTextFile(game.File("quillmore.src"),
                "SendMessages = No\n% other\nAdjustNativesTax = No\n# no section of ours\n");
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string start = std::string(kAddonBanner) + kLayerBanner + kFullListing;
  // Compares only the opening of the output, because the lines of the passes follow it.
  EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  const std::string logStart = std::string(kAddonBanner) + kFullListing;
  EXPECT_EQ(log.substr(0, logStart.size()), logStart) << log;
  // The defaults are in force: the reports went out.
  EXPECT_TRUE(testing::FileExists(game.File("mess.ext")));
}

TEST(SettingsProgram, PartialSectionListsOnlyTheMissingKeys) {
  TempDir game;
  testing::WriteGame(game);
  WriteTextFile(game.File("tax.cfg"),
                "%QUILLMORE\r\n"
                "adjustnativestax = no\r\n"
                "Unknown = 1\r\n"
                "NativesHappyMinimalLevel = 45abc\r\n"
                "ColonistHappyMinimalLevel = 30\r\n"
                "SendMessages = TRUE");
  ProgramResult result = RunFromElsewhere(game, {"-f", "tax.cfg"});
  EXPECT_EQ(result.status, 0) << result.out;
  // The error comes before the warning because the missing keys are known only once the section
  // has been read. ColonistHappyMinimalLevel is given its default value of 30 and still is not
  // listed: what counts is whether a key was assigned, not whether its value differs from the
  // default.
  const std::string expected =
      "Error: tax.cfg: parameter error at line 3\n"
      "WARNING ! Those parameters are not in config file.\n"
      "Setting them to default.\n"
      "CheckIfColonistCollectAll = Yes\n"
      "AdjustColonistTax = Yes\n"
      "\n";
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  EXPECT_EQ(log.substr(0, std::string(kAddonBanner).size() + expected.size()),
            kAddonBanner + expected)
      << log;
  EXPECT_NE(result.out.find(std::string(kLayerBanner) + expected), std::string::npos) << result.out;
  // The natives pass is off; the colonist pass ran.
  EXPECT_EQ(log.find("natives new tax"), std::string::npos) << log;
  // Without this check the test for absent natives lines would also pass if neither pass had run.
  EXPECT_NE(log.find("colonist new tax"), std::string::npos) << log;
}

TEST(SettingsProgram, RejectedLastAssignmentStopsTheRunBeforeAnyHostFileIsTouched) {
  TempDir game;
  testing::WriteGame(game);
  // SendMessages = 1 is the last assignment inside the add-on's section; the valid one below
  // belongs to another section and cannot make up for it. In the test above, the rejected line was
  // followed by accepted ones and the run went on.
  WriteTextFile(game.File("quillmore.src"),
                "%QUILLMORE\nAdjustNativesTax = No\nSendMessages = 1\n%other\nSendMessages = No\n");
  // Ages the files before the snapshot, so that a file written back during the run would get a
  // newer time than the one set here.
  for (const std::string& name : testing::kPerTurnFiles) {
    testing::SetOldModificationTime(game.File(name));
  }
  auto before = testing::SnapshotDirectory(game.path());
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 255);
  const std::string tail =
      "Error: quillmore.src: parameter error at line 3\n"
      "Error: Config file cannot be processed.\n";
  EXPECT_EQ(result.out, kAddonBanner + std::string(kLayerBanner) + tail);
  EXPECT_EQ(ReadTextFile(game.File("quillmore.log")), kAddonBanner + tail);
  auto after = testing::SnapshotDirectory(game.path());
  // The log is left out because the run itself writes it, with the text checked above.
  EXPECT_TRUE(testing::WithoutLog(after) == testing::WithoutLog(before)) << "a host file changed";
}

TEST(SettingsProgram, MissingFileNamesThePlacesTriedInTheGameDirectory) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
    std::string upperName;
  } cases[] = {
      {{}, "quillmore.src", "QUILLMORE.SRC"},
      {{"-f", "Tax-Settings.cfg"}, "Tax-Settings.cfg", "TAX-SETTINGS.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upperName);
    TempDir game;
    // A file with a usable section but another name must not be picked up. No game is written
    // here, since the run has to end at the settings.
    WriteTextFile(game.File("other.src"), "%QUILLMORE\n");
    ProgramResult result = RunFromElsewhere(game, c.options);
    EXPECT_EQ(result.status, 255);
    // The name as given and its upper-case form, then the last path tried.
    const std::string message = "Error: " + c.name + ": not found in '" + game.path() +
                                "' (also tried " + c.upperName + ")\n" + "Error: unable to open '" +
                                game.path() + "/" + c.upperName + "' for reading\n";
    EXPECT_EQ(result.out, kAddonBanner + std::string(kLayerBanner) + message);
    EXPECT_EQ(ReadTextFile(game.File("quillmore.log")), kAddonBanner + message);
  }
}

TEST(SettingsProgram, UpperCaseFileNameIsFound) {
  TempDir game;
  WriteTextFile(game.File("QUILLMORE.SRC"), "%quillmore\nSendMessages = maybe\n");
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.out.find("Error: quillmore.src: parameter error at line 2\n"
                            "Error: Config file cannot be processed.\n"),
            std::string::npos)
      << result.out;
}

// What one run of the add-on over a fresh sample game left behind.
struct GameRun {
  ProgramResult result;
  std::string log;
  std::map<std::string, Bytes> files;  // every file but the log and the settings
  // Message texts by receiver, in the order in which the message files hold them.
  std::map<int, std::vector<std::string>> pages;
  // The log lines naming each planet, in order.
  std::map<int, std::vector<std::string>> planetLines;
};

// Every call builds its own game from the options, so two runs with equal options start from the
// same files and differ only by their settings. Comparing two results relies on this.
GameRun RunGame(const SampleOptions& options, const std::string& settings) {
  GameRun run;
  TempDir game;
  testing::WriteGame(game, options);
  WriteTextFile(game.File("quillmore.src"), settings);
  run.result = testing::RunAddon(game.path());
  run.log = ReadTextFile(game.File("quillmore.log"));
  // Keeps the contents alone, for comparison between runs. The log has its own field, and the
  // settings file is erased below because it differs between the runs by design.
  run.files = testing::Contents(testing::WithoutLog(testing::SnapshotDirectory(game.path())));
  run.files.erase("quillmore.src");
  // A run that sends no messages leaves no such file; pages then stays empty, which the tests use
  // as the sign that nothing was sent.
  if (testing::FileExists(game.File("mess.ext"))) {
    std::vector<StoredMessage> messages;
    std::string error;
    EXPECT_EQ(ReadMessageFiles(game.path(), messages, error), 1) << error;
    for (const StoredMessage& m : messages) run.pages[m.receiver].push_back(m.text);
  }
  // The group catches the planet number, and the match runs to the end of the line, so text before
  // "Planet ID" is not kept. The expression needs a name of its own because the iterators refer to
  // it during the whole loop; they also point into run.log, which must not change meanwhile.
  std::regex line("Planet ID +([0-9]+) [^\n]*\n");
  for (auto it = std::sregex_iterator(run.log.begin(), run.log.end(), line);
       it != std::sregex_iterator(); ++it)
    run.planetLines[std::stoi((*it)[1])].push_back((*it)[0]);
  return run;
}

// The texts kept under a number; none when there are none.
std::vector<std::string> LinesOf(const std::map<int, std::vector<std::string>>& texts, int key) {
  // Looks the key up with find because the map is const, and a missing key counts as an empty
  // list. Two runs that both lack a player or planet therefore compare equal.
  auto found = texts.find(key);
  return found == texts.end() ? std::vector<std::string>{} : found->second;
}

// Size in bytes of one planet's record in pdata.hst.
constexpr std::size_t kPlanetRecord = 85;

std::size_t RecordStart(int planet) {
  // Two bytes precede the first record and planet numbers start at 1: planet 1 begins at 2, planet
  // 3 at 2 + 85 * 2 = 172, planet 500 at 2 + 85 * 499 = 42417.
  return 2 + kPlanetRecord * static_cast<std::size_t>(planet - 1);
}

int OwnerIn(const Bytes& planets, int planet) {
  std::size_t at = RecordStart(planet);
  // The owner is the record's first two bytes, low byte first: 7 and 0 give 7, while 0 and 1 would
  // give 256.
  return planets[at] | (planets[at + 1] << 8);
}

// Settings files of today against the same values given as lists of 11
// identical values: every host file and every message the same bytes; the
// console and the log differ only by the lines showing the lists.
TEST(PerPlayerSettingsProgram, ListsOfIdenticalValuesChangeOnlyTheirListing) {
  const SampleOptions games[] = {
      SampleOptions{},
      SampleOptions{.seed = 2, .turn = 2},  // the announcement is sent
      SampleOptions{.seed = 7, .allPlanetsOwned = true},
      SampleOptions{.seed = 4, .planets = 60},
  };
  // The sets switch each pass off, move the minimum levels, one of them below zero, stop the
  // messages and turn on raising, so that the equality is tried on several paths through the
  // passes.
  const PlayerSettings values[] = {
      PlayerSettings{},
      PlayerSettings{.adjustNativesTax = false,
                     .nativesHappyMinimalLevel = 45,
                     .colonistHappyMinimalLevel = -5,
                     .sendMessages = false},
      PlayerSettings{.checkIfColonistCollectAll = false,
                     .nativesHappyMinimalLevel = 60,
                     .adjustColonistTax = false},
      PlayerSettings{.raiseNativesTax = true, .raiseColonistTax = true},
      PlayerSettings{.checkIfColonistCollectAll = false,
                     .nativesHappyMinimalLevel = 60,
                     .colonistHappyMinimalLevel = 50,
                     .raiseColonistTax = true},
  };
  for (const SampleOptions& options : games) {
    for (const PlayerSettings& value : values) {
      SCOPED_TRACE("seed " + std::to_string(options.seed) + ", settings\n" +
                   testing::SingleSettingsText(value));
      PerPlayerSettings same;
      same.fill(value);
      GameRun single = RunGame(options, testing::SingleSettingsText(value));
      GameRun list = RunGame(options, testing::ListSettingsText(same));
      ASSERT_EQ(single.result.status, 0) << single.result.out;
      ASSERT_EQ(list.result.status, 0) << list.result.out;
      // Compared inside EXPECT_TRUE so that a difference gives the short message instead of a dump
      // of whole binary files.
      EXPECT_TRUE(list.files == single.files) << "a host file differs";
      EXPECT_EQ(list.pages, single.pages);
      const std::string listing = testing::PerPlayerListing(same);
      // The log of the list run must be the single run's log with the listing inserted right after
      // the banner. On the console, the insertion point lies after both banners.
      EXPECT_EQ(list.log, kAddonBanner + listing + single.log.substr(sizeof kAddonBanner - 1));
      const std::string banners = std::string(kAddonBanner) + kLayerBanner;
      EXPECT_EQ(list.result.out, banners + listing + single.result.out.substr(banners.size()));
    }
  }
}

// Players 2 to 8 with values of their own (6 to 8 raise rates); each planet,
// page and log line of the per-player run is what a run giving its owner's
// values to everybody gives.
TEST(PerPlayerSettingsProgram, EachPlanetGetsWhatItsOwnersValuesGiveAlone) {
  // Indexes are one below player numbers, so players[1] is player 2. Players 1, 9, 10 and 11 keep
  // the default values.
  PerPlayerSettings players;
  players[1] = {.adjustNativesTax = false, .sendMessages = false};
  players[2] = {.checkIfColonistCollectAll = false, .nativesHappyMinimalLevel = 50};
  players[3] = {.nativesHappyMinimalLevel = 10, .adjustColonistTax = false};
  players[4] = {.colonistHappyMinimalLevel = 10};
  players[5] = {.raiseNativesTax = true};
  players[6] = {.colonistHappyMinimalLevel = 60, .raiseColonistTax = true};
  players[7] = {.checkIfColonistCollectAll = false,
                .nativesHappyMinimalLevel = 40,
                .raiseNativesTax = true,
                .raiseColonistTax = true};
  for (const SampleOptions& options :
       {SampleOptions{}, SampleOptions{.seed = 7, .allPlanetsOwned = true}}) {
    SCOPED_TRACE("seed " + std::to_string(options.seed));
    GameRun perPlayer = RunGame(options, testing::ListSettingsText(players));
    ASSERT_EQ(perPlayer.result.status, 0) << perPlayer.result.out;
    EXPECT_NE(perPlayer.log.find(testing::PerPlayerListing(players)), std::string::npos);
    // One single-valued run per distinct set of values.
    std::vector<PlayerSettings> distinct;
    std::vector<GameRun> alone;
    // A push_back that reallocated would leave earlier references, such as standard below,
    // dangling. At most 11 players means at most 11 distinct sets, so the reserved room suffices.
    alone.reserve(11);  // the references handed out stay valid
    // Returns the run in which everybody has this player's values, making it on first need. The
    // vectors distinct and alone grow in step, so an index found in one is valid in the other. An
    // owner outside 1 to 11, such as 0, gets the default values and so shares player 1's run.
    auto runOf = [&](int player) -> const GameRun& {
      const PlayerSettings& wanted =
          player >= 1 && player <= 11 ? players[player - 1] : PlayerSettings{};
      for (std::size_t i = 0; i < distinct.size(); ++i)
        if (distinct[i] == wanted) return alone[i];
      distinct.push_back(wanted);
      alone.push_back(RunGame(options, testing::SingleSettingsText(wanted)));
      // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
      // lambda must return a reference.
      EXPECT_EQ(alone.back().result.status, 0) << alone.back().result.out;
      return alone.back();
    };
    for (int player = 1; player <= 11; ++player) runOf(player);
    // Seven sets for players 2 to 8, plus the default set shared by the other four. A smaller
    // number would mean that two players no longer test different values.
    ASSERT_EQ(distinct.size(), 8u);

    const GameRun& standard = runOf(1);
    const Bytes& planets = perPlayer.files.at("pdata.hst");
    // Starts as the file of the run with default values; the loop then replaces each planet's
    // record by the one from its owner's run. What lies outside the records, such as the two
    // leading bytes, stays as in the default run.
    Bytes expected = standard.files.at("pdata.hst");
    ASSERT_EQ(planets.size(), expected.size());
    std::map<int, int> changedByOwnValues;  // owner -> planets its values treat differently
    for (int planet = 1; planet <= 500; ++planet) {
      SCOPED_TRACE("planet " + std::to_string(planet));
      int owner = OwnerIn(planets, planet);
      const GameRun& own = runOf(owner);
      const Bytes& ownPlanets = own.files.at("pdata.hst");
      std::size_t at = RecordStart(planet);
      std::copy(ownPlanets.begin() + at, ownPlanets.begin() + at + kPlanetRecord,
                expected.begin() + at);
      // Counts the planets on which the owner's values give another record than the defaults.
      // Owners with default values share the standard run, so nothing is counted for them.
      if (!std::equal(ownPlanets.begin() + at, ownPlanets.begin() + at + kPlanetRecord,
                      standard.files.at("pdata.hst").begin() + at))
        ++changedByOwnValues[owner];
      EXPECT_EQ(LinesOf(perPlayer.planetLines, planet), LinesOf(own.planetLines, planet));
    }
    EXPECT_TRUE(planets == expected) << "a planet's record is not what its owner's values give";
    // Guards against an empty proof: if a player's values had no effect on this game, the
    // comparison above would hold even if the program ignored them.
    for (int player = 2; player <= 8; ++player)
      EXPECT_GT(changedByOwnValues[player], 0) << "player " << player << "'s values change nothing";
    // Every other file as the standard run leaves it; the pages of each
    // player as the run with that player's values sends them.
    std::map<std::string, Bytes> others = perPlayer.files, standardOthers = standard.files;
    // These three are expected to differ from the default run. The planet file has been compared
    // record by record above, and the messages are compared page by page below.
    for (const char* name : {"pdata.hst", "mess.ext", "messpnt.ext"}) {
      others.erase(name);
      standardOthers.erase(name);
    }
    EXPECT_TRUE(others == standardOthers);
    for (int player = 1; player <= 11; ++player) {
      SCOPED_TRACE("player " + std::to_string(player));
      EXPECT_EQ(LinesOf(perPlayer.pages, player), LinesOf(runOf(player).pages, player));
    }
    // Equal page lists could both be empty, so these two lines pin down one player who must get
    // nothing and one who must get something.
    EXPECT_TRUE(LinesOf(perPlayer.pages, 2).empty()) << "player 2 has SendMessages off";
    EXPECT_FALSE(LinesOf(perPlayer.pages, 3).empty());
  }
}

// The opt-in keys set to No, as single values, change no byte of any file,
// the log, the console or the messages: a file without them runs as files
// always ran, whatever the rest of the section holds (the defaults listing
// never names them). As lists, they add only their per-player lines.
TEST(RaiseSettingsProgram, OptInKeysOffChangeNothing) {
  const std::string sections[] = {
      testing::SingleSettingsText({}),
      testing::SingleSettingsText(
          {.nativesHappyMinimalLevel = 60, .colonistHappyMinimalLevel = 50}),
      "% QUILLMORE\nSendMessages = Yes\n",  // the defaults listing
      "",
  };
  const SampleOptions games[] = {SampleOptions{},
                                 SampleOptions{.seed = 7, .allPlanetsOwned = true}};
  // The second key and its value are in lower case, so the test also shows that this spelling is
  // accepted: a parameter error would show up in the log compared below.
  const std::string offLines = "RaiseNativesTax = No\nraisecolonisttax = no\n";
  const std::string offLists =
      "RaiseNativesTax = No, No, No, No, No, No, No, No, No, No, No\n"
      "RaiseColonistTax = No, No, No, No, No, No, No, No, No, No, No\n";
  // The listing shows the usual spelling of the keys, one value for each of the 11 players, and
  // ends with a blank line.
  const std::string listing =
      "RaiseNativesTax per player: No No No No No No No No No No No\n"
      "RaiseColonistTax per player: No No No No No No No No No No No\n\n";
  for (const SampleOptions& options : games) {
    for (const std::string& section : sections) {
      SCOPED_TRACE("seed " + std::to_string(options.seed) + ", settings\n" + section);
      // An empty section still needs its header, or the lines appended below would stand outside
      // any section and be ignored, which would make the test pass for no reason.
      const std::string base = section.empty() ? "% QUILLMORE\n" : section;
      GameRun without = RunGame(options, base);
      GameRun off = RunGame(options, base + offLines);
      GameRun lists = RunGame(options, base + offLists);
      ASSERT_EQ(without.result.status, 0) << without.result.out;
      EXPECT_EQ(without.log.find("Raise"), std::string::npos) << without.log;
      EXPECT_EQ(off.result.out, without.result.out);
      EXPECT_EQ(off.log, without.log);
      EXPECT_TRUE(off.files == without.files) << "a host file differs";
      EXPECT_EQ(off.pages, without.pages);
      EXPECT_TRUE(lists.files == without.files) << "a host file differs";
      EXPECT_EQ(lists.pages, without.pages);
      // The per-player lines close the listing, before the passes' lines.
      std::size_t passes = without.log.find("Checking ");
      // Fatal, because substr with npos as its start would throw in the comparison below.
      ASSERT_NE(passes, std::string::npos);
      EXPECT_EQ(lists.log, without.log.substr(0, passes) + listing + without.log.substr(passes));
    }
  }
}

// A list of another length, or with an empty or unusable element, is a
// parameter error of its line and keeps the value given before it.
TEST(PerPlayerSettingsProgram, BadListsAreParameterErrorsAndKeepTheEarlierValue) {
  const std::string settings =
      "%QUILLMORE\n"
      "NativesHappyMinimalLevel = 50\n"
      "NativesHappyMinimalLevel = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n"
      "NativesHappyMinimalLevel = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"
      "NativesHappyMinimalLevel = 1, 2, 3, 4, 5, , 7, 8, 9, 10, 11\n"
      "SendMessages = No\n"
      "SendMessages = Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Sometimes\n"
      "AdjustNativesTax = Yes\n"
      "CheckIfColonistCollectAll = Yes\n"
      "AdjustColonistTax = Yes\n"
      "ColonistHappyMinimalLevel = 30\n";
  GameRun bad = RunGame(SampleOptions{}, settings);
  ASSERT_EQ(bad.result.status, 0) << bad.result.out;
  const std::string errors =
      "Error: quillmore.src: parameter error at line 3\n"
      "Error: quillmore.src: parameter error at line 4\n"
      "Error: quillmore.src: parameter error at line 5\n"
      "Error: quillmore.src: parameter error at line 7\n";
  // The 8 is the length of "Checking". Including the start of the first pass in the comparison
  // shows that nothing else is printed between the errors and the passes.
  EXPECT_EQ(bad.log.substr(0, sizeof kAddonBanner - 1 + errors.size() + 8),
            kAddonBanner + errors + "Checking")
      << bad.log;
  // No list was accepted, not even in part, so there are no per-player values to show.
  EXPECT_EQ(bad.log.find("per player"), std::string::npos);
  // States the surviving values directly, 50 and No, as the reference for the run with the
  // rejected lines.
  GameRun good =
      RunGame(SampleOptions{},
              testing::SingleSettingsText({.nativesHappyMinimalLevel = 50, .sendMessages = false}));
  ASSERT_EQ(good.result.status, 0);
  EXPECT_TRUE(bad.files == good.files) << "the earlier values were not the ones in force";
  EXPECT_TRUE(bad.pages.empty()) << "SendMessages stayed No";
  // Apart from the four error lines after the banner, the two logs must be identical, which also
  // shows that both passes worked with the same values.
  EXPECT_EQ(bad.log, good.log.substr(0, sizeof kAddonBanner - 1) + errors +
                         good.log.substr(sizeof kAddonBanner - 1));
}

}  // namespace
}  // namespace quillmore
