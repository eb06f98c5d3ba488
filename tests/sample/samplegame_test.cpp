/*
 * Checks the sample game writer by its results. Some tests write a game into a temporary directory
 * and compare, measure or walk the raw files. Others use LoadedGame, which writes a game,
 * snapshots its bytes, points the process-wide directories at it and runs the load sequence, so
 * that a test can question the loaded data or save it and compare with the snapshot. That state
 * belongs to the whole process, so one LoadedGame has to end before the next begins.
 */
#include "sample/samplegame.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "addon/settings.h"
#include "addon/taxes.h"
#include "config/hostconfig.h"
#include "config/hullfunc.h"
#include "gamedata/codec.h"
#include "gamedata/components.h"
#include "gamedata/gamestate.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "gamedata/racenames.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/cloak.h"
#include "hostfiles/wormholes.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "runtime/sequence.h"
#include "runtime/turnstamp.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::OutputOf;
using testing::TempDir;

const std::vector<std::string> kPerTurnFiles = {
    "pdata.hst", "ship.hst", "bdata.hst",   "mines.hst",  "extmines.hst",
    "gen.hst",   "tons.hst", "auxdata.hst", "cloakc.hst", "wormhole.txt"};
const std::vector<std::string> kGameWideFiles = {"hullspec.dat", "truehull.dat", "engspec.dat",
                                                 "torpspec.dat", "beamspec.dat", "planet.nm",
                                                 "xyplan.dat",   "race.nm"};

// The defaults are positional, so a case that wants only another turn has to spell out the two
// before it: Options(5, 12, 0, 0, 0, 0, false, 1) is seed 5 with 12 planets and turn 1.
SampleOptions Options(uint32_t seed, int planets, int ships, int minefields, int wormholes,
                      std::size_t auxExtraBytes = 0, bool allOwned = false, uint16_t turn = 25) {
  SampleOptions options;
  options.seed = seed;
  options.planets = planets;
  options.ships = ships;
  options.minefields = minefields;
  options.wormholes = wormholes;
  options.auxExtraBytes = auxExtraBytes;
  options.allPlanetsOwned = allOwned;
  options.turn = turn;
  return options;
}

// The variants the file checks run over: the default game, a tiny one, one
// past the 500-ship and 500-minefield marks, and the largest.
const std::vector<SampleOptions>& Variants() {
  // The third entry's 65536 extra bytes are one more than a 16-bit block size can state, which
  // forces a second extra block.
  static const std::vector<SampleOptions> variants = {
      SampleOptions{},
      Options(5, 12, 0, 0, 0, 0, false, 1),
      Options(77, 250, 600, 700, 100, 65536, true, 3),
      MaximalSampleOptions(),
  };
  return variants;
}

std::string Describe(const SampleOptions& o) {
  return "seed " + std::to_string(o.seed) + ", " + std::to_string(o.planets) + " planets, " +
         std::to_string(o.ships) + " ships, " + std::to_string(o.minefields) + " minefields, " +
         std::to_string(o.wormholes) + " wormholes, " + std::to_string(o.auxExtraBytes) +
         " extra bytes";
}

// ASSERT_EQ leaves only the function it stands in, which has to return void. After a failed write
// the calling test therefore goes on with whatever was written.
void Write(const TempDir& dir, const SampleOptions& options) {
  std::string error;
  ASSERT_EQ(WriteSampleGame(dir.path(), options, &error), 1) << error;
  EXPECT_EQ(error, "");
}

std::map<std::string, Bytes> Files(const std::string& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& [name, snapshot] : testing::SnapshotDirectory(directory))
    files[name] = snapshot.contents;
  return files;
}

// A sample game written into a temporary directory and loaded through the
// load sequence between RuntimeStart and RuntimeStop.
class LoadedGame {
 public:
  // The snapshot comes before the load, so Original() still gives the writer's bytes once
  // SaveGameData has replaced the files. Load results are only stored here; a test has to call
  // ExpectLoadedSilently() to have them checked.
  explicit LoadedGame(const SampleOptions& options) : options_(options) {
    Write(dir_, options);
    before_ = Files(dir_.path());
    SetGameDirectory(dir_.path());
    SetRootDirectory(dir_.path());
    RuntimeStart();
    loadOutput_ = OutputOf([this] {
      globalResult_ = LoadGlobalGameData();
      gameResult_ = globalResult_ == 1 ? LoadGameData() : 0;
    });
  }
  // Members are destroyed after this body, so dir_ still exists while RuntimeStop works. Going
  // back to "." keeps later tests from looking into this game's directory.
  ~LoadedGame() {
    RuntimeStop();
    SetGameDirectory(".");
    SetRootDirectory(".");
  }
  LoadedGame(const LoadedGame&) = delete;
  LoadedGame& operator=(const LoadedGame&) = delete;

  void ExpectLoadedSilently() const {
    EXPECT_EQ(globalResult_, 1) << loadOutput_;
    EXPECT_EQ(gameResult_, 1) << loadOutput_;
    EXPECT_EQ(loadOutput_, "");
  }
  const SampleOptions& options() const { return options_; }
  const TempDir& dir() const { return dir_; }
  // at() throws for a name the writer did not create, so a missing file cannot pass as an empty
  // one.
  const Bytes& Original(const std::string& name) const { return before_.at(name); }

 private:
  SampleOptions options_;
  TempDir dir_;
  std::map<std::string, Bytes> before_;
  std::string loadOutput_;
  int globalResult_ = 0;
  int gameResult_ = 0;
};

TEST(SampleGameTest, SameOptionsGiveTheSameBytes) {
  for (const SampleOptions& options : Variants()) {
    TempDir first, second;
    Write(first, options);
    Write(second, options);
    std::map<std::string, Bytes> a = Files(first.path()), b = Files(second.path());
    // Two empty directories would also compare equal; the count rules that out.
    EXPECT_EQ(a.size(), SampleFileNames().size()) << Describe(options);
    EXPECT_TRUE(a == b) << Describe(options);
  }
}

TEST(SampleGameTest, SeedChangesTheTurnAndTheMapButNotTheComponents) {
  TempDir one, two;
  Write(one, Options(1, 500, 300, 200, 5));
  Write(two, Options(2, 500, 300, 200, 5));
  std::map<std::string, Bytes> a = Files(one.path()), b = Files(two.path());
  for (const std::string& name : kPerTurnFiles) {
    // 200 minefields fit in the 500 records of mines.hst, so nothing is claimed about
    // extmines.hst, which has room for 9500 more.
    if (name != "extmines.hst") {
      EXPECT_NE(a[name], b[name]) << name;
    }
  }
  // The map is drawn anew for every seed; the component tables and names are fixed.
  for (const std::string& name : kGameWideFiles) {
    if (name == "xyplan.dat") {
      EXPECT_NE(a[name], b[name]);
    } else {
      EXPECT_EQ(a[name], b[name]) << name;
    }
  }
}

// Seed and planet count agree in both games; ships go from 300 to 20, minefields from 200 to 0 and
// wormholes from 5 to 1. If the parts drew from one common random sequence, fewer ships would
// shift the numbers drawn after them and this would fail.
TEST(SampleGameTest, EachPartKeepsItsContentsWhenAnotherPartChangesSize) {
  TempDir full, fewer;
  Write(full, Options(9, 500, 300, 200, 5));
  Write(fewer, Options(9, 500, 20, 0, 1));
  std::map<std::string, Bytes> a = Files(full.path()), b = Files(fewer.path());
  for (const char* name : {"pdata.hst", "bdata.hst", "gen.hst", "tons.hst", "xyplan.dat",
                           "nextturn.hst", "quillmore.src"})
    EXPECT_EQ(a[name], b[name]) << name;
  // Shows that the smaller options took effect at all.
  EXPECT_NE(a["ship.hst"], b["ship.hst"]);
}

TEST(SampleGameTest, EveryFileHasItsSize) {
  for (const SampleOptions& options : Variants()) {
    TempDir dir;
    Write(dir, options);
    // The ship file has two lengths only: 500 records up to 500 ships, 999 above. For 600 ships
    // that makes 2 + 999 * 107 = 106895 bytes, for 500 or fewer 53502.
    std::size_t shipRecords = options.ships > 500 ? 999 : 500;
    // Only ship.hst and wormhole.txt change size with the options. mines.hst and extmines.hst
    // together have room for 500 + 9500 = 10000 records, the largest minefield count the writer
    // accepts.
    const std::map<std::string, std::size_t> sizes = {
        {"nextturn.hst", 20},
        {"lastturn.hst", 20},
        {"pdata.hst", 2 + 500 * 85},
        {"ship.hst", 2 + shipRecords * 107},
        {"bdata.hst", 2 + 500 * 156 + 2},
        {"mines.hst", 500 * 12},
        {"extmines.hst", 9500 * 12},
        {"gen.hst", 288},
        {"tons.hst", 176},
        {"cloakc.hst", 999 * 4},
        // One line of 51 characters and a line feed per wormhole.
        {"wormhole.txt", 52 * static_cast<std::size_t>(options.wormholes)},
        {"hullspec.dat", 105 * 60},
        {"truehull.dat", 440},
        {"engspec.dat", 9 * 66},
        {"torpspec.dat", 10 * 38},
        {"beamspec.dat", 10 * 36},
        {"planet.nm", 10000},
        {"xyplan.dat", 3000},
        {"race.nm", 682},
    };
    std::map<std::string, Bytes> files = Files(dir.path());
    for (const auto& [name, size] : sizes) EXPECT_EQ(files[name].size(), size) << name;
    EXPECT_FALSE(files["sconfig.src"].empty());
    EXPECT_FALSE(files["quillmore.src"].empty());
    // 19953 equals the 38-byte header plus blocks 1 to 6 with their 4-byte heads: 38 + 6 * 4 +
    // 19891. The further blocks come on top, so this is a lower bound.
    EXPECT_GE(files["auxdata.hst"].size(), 19953u + options.auxExtraBytes);
  }
}

// Just the 4-byte head of a block; AuxBlocks skips the payload. The 16-bit size limits one payload
// to 65535 bytes, which is why larger extras are spread over several blocks.
struct AuxBlock {
  uint16_t type;
  uint16_t size;
};

// The blocks of a version 4 "auxdata.hst"; fails when a block runs past the end.
std::vector<AuxBlock> AuxBlocks(const Bytes& file) {
  std::vector<AuxBlock> blocks;
  std::size_t at = 38;
  while (at + 4 <= file.size()) {
    AuxBlock block{GetLE16(&file[at]), GetLE16(&file[at + 2])};
    // The position moves on before the check, so a block that runs past the end also ends the
    // loop. ASSERT could not be used in a function that returns a value.
    at += 4 + block.size;
    EXPECT_LE(at, file.size()) << "block of type " << block.type;
    blocks.push_back(block);
  }
  // The last block has to end exactly with the file, so one to three stray bytes, too few for a
  // head, fail here as well.
  EXPECT_EQ(at, file.size());
  return blocks;
}

TEST(SampleGameTest, AuxDataHasTheStandardBlocksThenTheExtraBlocks) {
  // Chosen around the 65535-byte block limit: none, the smallest block, one full block, one byte
  // over, exactly two full blocks, and 200000, which is three full blocks and one of 3395.
  for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                            std::size_t{131070}, std::size_t{200000}}) {
    TempDir dir;
    Write(dir, Options(3, 500, 700, 10, 2, extra));
    Bytes file = testing::ReadFile(dir.File("auxdata.hst"));
    // Guards the reads below: the 20-byte stamp compared from byte 2 on would otherwise run past
    // the end of a short file.
    ASSERT_GE(file.size(), 38u);
    EXPECT_EQ(file[0], 4);
    EXPECT_EQ(file[1], 0);
    Bytes stamp = testing::ReadFile(dir.File("nextturn.hst"));
    EXPECT_TRUE(std::equal(stamp.begin(), stamp.end(), file.begin() + 2))
        << "the header carries the next-turn stamp";
    std::vector<AuxBlock> blocks = AuxBlocks(file);
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {
        {1, 501},  {2, 338},     {3, 2000}, {4, 13000}, {5, 52},   {6, 4000},
        {7, 7992}, {9, 999 * 4}, {12, 800}, {13, 8},    {106, 400}};
    ASSERT_GE(blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(blocks[i].type, expected[i].first) << i;
      EXPECT_EQ(blocks[i].size, expected[i].second) << i;
    }
    std::size_t total = 0;
    for (std::size_t i = expected.size(); i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].type, 200);
      EXPECT_GT(blocks[i].size, 0);
      if (i + 1 < blocks.size()) {
        EXPECT_EQ(blocks[i].size, 65535);
      }
      total += blocks[i].size;
    }
    EXPECT_EQ(total, extra);
    // Division rounded up: 0 gives 0, 65535 gives 1 and 65536 gives 2.
    EXPECT_EQ(blocks.size() - expected.size(), (extra + 65534) / 65535);
  }
}

// The game loads through the modules' own readers without a message, and
// the writers give back every per-turn file byte for byte.
TEST(SampleGameTest, LoadsSilentlyAndSavesBackByteForByte) {
  for (const SampleOptions& options : Variants()) {
    SCOPED_TRACE(Describe(options));
    LoadedGame game(options);
    game.ExpectLoadedSilently();
    int saved = 0;
    // Saves over the files just loaded, while the comparison is with the snapshot taken before
    // loading. A file gone after the save reads as empty and is reported as changed.
    std::string output = OutputOf([&saved] { saved = SaveGameData(); });
    EXPECT_EQ(saved, 1) << output;
    EXPECT_EQ(output, "");
    std::map<std::string, Bytes> after = Files(game.dir().path());
    for (const std::string& name : kPerTurnFiles)
      EXPECT_TRUE(after[name] == game.Original(name)) << name << " changed";
  }
}

TEST(SampleGameTest, LoadedGameHoldsWhatTheOptionsAsked) {
  for (const SampleOptions& options : Variants()) {
    SCOPED_TRACE(Describe(options));
    LoadedGame game(options);
    game.ExpectLoadedSilently();
    for (int p = 1; p <= 11; ++p)
      EXPECT_EQ(PlayerIsActive(p) != 0, p <= kSampleActivePlayers) << "player " << p;
    EXPECT_EQ(NextTurnNumber(), options.turn);
    EXPECT_FALSE(TurnStampMissing());
    EXPECT_EQ(CurrentTurnStamp().turn, options.turn);
    EXPECT_TRUE(HostOptionBool("AllowWormholes"));
    EXPECT_EQ(HostOptionU16("NumShips"), options.ships > 500 ? 999 : 500);
    EXPECT_EQ(WormholeCount(), options.wormholes);

    int planets = 0, owned = 0;
    for (int p = 1; p <= kMaxPlanets; ++p) {
      EXPECT_FALSE(PlanetGetName(p).empty());
      if (!PlanetIsValid(p)) continue;
      ++planets;
      if (PlanetGetOwner(p) != 0) ++owned;
      if (StarbaseExists(p)) {
        EXPECT_NE(PlanetGetOwner(p), 0) << "starbase " << p;
      }
    }
    EXPECT_EQ(planets, options.planets);
    if (options.allPlanetsOwned) {
      EXPECT_EQ(owned, planets);
    } else if (planets >= 100) {
      // Asked only from 100 planets up, because a game as small as 12 planets could have an owner
      // on each by chance.
      EXPECT_LT(owned, planets);
    }
    for (int b = 1; b <= kMaxStarbases; ++b) {
      if (StarbaseExists(b)) {
        EXPECT_TRUE(PlanetIsValid(b)) << "starbase " << b;
      }
    }
    for (int i = 0; i < AuxBuildQueueCount(); ++i) {
      const BuildQueueEntry& entry = AuxBuildQueueEntry(i);
      // The key of a build order is a starbase number and a planet number at once, so the owner
      // check below needs no lookup between the two.
      ASSERT_TRUE(StarbaseExists(entry.key)) << "build order " << i;
      EXPECT_EQ(static_cast<int>(entry.player), PlanetGetOwner(entry.key));
    }

    // Ships: hulls from their owners' slots; the cloaked ones are on the
    // cloak mission with a hull that can cloak, and "cloakc.hst" agrees
    // with the ship words of the auxiliary data.
    Bytes cloak = game.Original("cloakc.hst");
    int ships = 0, cloaked = 0;
    for (int s = 1; s <= kMaxShips; ++s) {
      // cloakc.hst is 999 flag words followed by 999 shield words. Ship 1 is read at bytes 0 and
      // 1998, ship 999 at 1996 and 3994, the last word of the 3996 bytes.
      uint16_t flag = GetLE16(&cloak[2 * (s - 1)]);
      uint16_t shield = GetLE16(&cloak[2 * 999 + 2 * (s - 1)]);
      if (!ShipExists(s)) {
        EXPECT_EQ(flag, 0) << "ship " << s;
        EXPECT_EQ(shield, 0) << "ship " << s;
        continue;
      }
      ++ships;
      bool hullInSlots = false;
      for (int slot = 1; slot <= kTrueHullSlots; ++slot)
        hullInSlots = hullInSlots || TrueHullSlot(ShipGetOwner(s), slot) == ShipGetHull(s);
      EXPECT_TRUE(hullInSlots) << "ship " << s;
      EXPECT_EQ(flag != 0, AuxShipCloaked(s)) << "ship " << s;
      EXPECT_LE(flag, 1) << "ship " << s;
      EXPECT_EQ(GetShieldValue(static_cast<uint16_t>(s)), shield) << "ship " << s;
      if (AuxShipCloaked(s)) {
        ++cloaked;
        EXPECT_EQ(ShipGetMission(s), 10) << "ship " << s;
        EXPECT_TRUE(ShipCanCloak(s)) << "ship " << s;
      }
    }
    EXPECT_EQ(ships, options.ships);
    // One ship in twelve, rounded to the nearest: 5 ships give 0, 6 give 1 and 600 give 50.
    EXPECT_EQ(cloaked, (options.ships + 6) / 12);
    for (uint16_t type : {7, 9, 12, 13, 106}) EXPECT_NE(FindAuxBlock(type), nullptr) << type;
    for (int p = 1; p <= 11; ++p) EXPECT_STRNE(RaceName(1, p), "NoName");
    EXPECT_EQ(std::strncmp(HullGetName(29), "Ember Class Skiff", 17), 0) << HullGetName(29);
  }
}

// The tally of one run of both passes over a loaded sample game.
struct PassOutcome {
  std::map<int32_t, int> reasons;      // reason -> planets (owned, valid)
  std::map<int, int> adjustedPlanets;  // owner -> planets with an adjustment
  std::map<int, int> colonistRows;     // owner -> colonist adjustments
  std::map<int, int> ownedPlanets;     // owner -> planets
};

// Needs a LoadedGame alive around it. The settings are read first and StartTaxAdjustments comes
// before both passes, whose results are then read back planet by planet through TaxAdjustmentOf().
PassOutcome RunPasses() {
  PassOutcome outcome;
  std::string output = OutputOf([] {
    LoadAddonSettings();
    StartTaxAdjustments();
    AdjustNativeTaxes();
    AdjustColonistTaxes();
  });
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
  EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
  for (int p = 1; p <= kMaxPlanets; ++p) {
    if (!PlanetIsValid(p) || PlanetGetOwner(p) == 0) continue;
    int owner = PlanetGetOwner(p);
    const TaxAdjustment& adjustment = TaxAdjustmentOf(p);
    ++outcome.ownedPlanets[owner];
    ++outcome.reasons[adjustment.reason];
    // -1 stands for no new rate. A planet with both rates set still adds only one to
    // adjustedPlanets.
    if (adjustment.newColonistTax != -1) ++outcome.colonistRows[owner];
    if (adjustment.newColonistTax != -1 || adjustment.newNativeTax != -1)
      ++outcome.adjustedPlanets[owner];
  }
  return outcome;
}

TEST(SampleGameTest, StandardSettingsGiveEveryKindOfAdjustment) {
  for (uint32_t seed : {1u, 2u, 7u, 1234567u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SampleOptions options;
    options.seed = seed;
    LoadedGame game(options);
    game.ExpectLoadedSilently();
    PassOutcome outcome = RunPasses();
    const AddonSettings& settings = Settings();
    EXPECT_TRUE(settings.adjustNativesTax && settings.checkIfColonistCollectAll &&
                settings.adjustColonistTax && settings.sendMessages);
    EXPECT_EQ(settings.nativesHappyMinimalLevel, 30);
    EXPECT_EQ(settings.colonistHappyMinimalLevel, 30);

    EXPECT_GT(outcome.reasons[0], 0) << "planets left alone";
    EXPECT_GT(outcome.reasons[kReasonNativeHappiness], 0);
    EXPECT_GT(outcome.reasons[kReasonNativeCollection], 0);
    // Reasons add up when more than one applies, so a planet with both native reasons is counted
    // under their sum and under neither of the two.
    EXPECT_GT(outcome.reasons[kReasonNativeHappiness + kReasonNativeCollection], 0);
    EXPECT_GT(outcome.reasons[kReasonColonistHappiness], 0);
    EXPECT_GT(outcome.reasons[kReasonColonistHappiness + kReasonNativeHappiness] +
                  outcome.reasons[kReasonColonistHappiness + kReasonNativeCollection] +
                  outcome.reasons[kReasonColonistHappiness + kReasonNativeHappiness +
                                  kReasonNativeCollection],
              0)
        << "planets where both passes set a rate";
    // More than one report page of colonist rows (13 per page).
    EXPECT_GE(outcome.colonistRows[kSampleLongReportPlayer], kSampleLongReportRows);
    // A player without planets would have no adjustments either, and the next check would prove
    // nothing.
    EXPECT_GT(outcome.ownedPlanets[kSampleAllClearPlayer], 0);
    EXPECT_EQ(outcome.adjustedPlanets[kSampleAllClearPlayer], 0);
    EXPECT_GT(outcome.ownedPlanets[kSampleActivePlayers + 1], 0) << "an inactive owner";
    for (int p = 2; p < kSampleAllClearPlayer; ++p)
      EXPECT_GT(outcome.ownedPlanets[p], 0) << "player " << p;
  }
}

TEST(SampleGameTest, OptionsOutsideTheirRangesAreRefused) {
  struct Case {
    SampleOptions options;
    const char* error;
  };
  // Each case leaves one range by a single step and keeps the other values valid, so the message
  // can only come from that limit.
  const Case cases[] = {
      {Options(1, 501, 0, 0, 0), "planets must be 0 to 500"},
      {Options(1, -1, 0, 0, 0), "planets must be 0 to 500"},
      {Options(1, 10, 1000, 0, 0), "ships must be 0 to 999"},
      {Options(1, 10, 0, 10001, 0), "minefields must be 0 to 10000"},
      {Options(1, 10, 0, 0, 101), "wormholes must be 0 to 100"},
      {Options(1, 10, 0, 0, 0, kSampleAuxExtraLimit + 1), "aux extra bytes must be 0 to"},
      {Options(1, 10, 0, 0, 0, 0, false, 0), "turn must be 1 to 65535"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(CheckSampleOptions(c.options, error), 0) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    TempDir parent;
    std::string target = parent.File("game");
    // The text of the direct check would satisfy the next search, so it is cleared first.
    error.clear();
    EXPECT_EQ(WriteSampleGame(target, c.options, &error), 0);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(testing::FileExists(target)) << "nothing is created";
  }
  std::string error;
  EXPECT_EQ(CheckSampleOptions(MaximalSampleOptions(), error), 1) << error;
  // The far ends have to be accepted too: an empty game at turn 65535, the last that fits 16 bits.
  EXPECT_EQ(CheckSampleOptions(Options(0, 0, 0, 0, 0, 0, false, 65535), error), 1) << error;
}

TEST(SampleGameTest, DirectoriesAreCreatedOrTheFailureIsNamed) {
  TempDir parent;
  std::string nested = parent.File("a/b/c");
  std::string error;
  ASSERT_EQ(WriteSampleGame(nested, Options(1, 5, 1, 1, 1), &error), 1) << error;
  for (const std::string& name : SampleFileNames())
    EXPECT_TRUE(testing::FileExists(nested + "/" + name)) << name;

  testing::WriteTextFile(parent.File("file"), "x");
  error.clear();
  EXPECT_EQ(WriteSampleGame(parent.File("file/game"), SampleOptions{}, &error), 0);
  EXPECT_NE(error.find("cannot create directory '" + parent.File("file/game") + "'"),
            std::string::npos)
      << error;
  error.clear();
  EXPECT_EQ(WriteSampleGame(parent.File("file"), SampleOptions{}, &error), 0);
  EXPECT_NE(error.find("is not a directory"), std::string::npos) << error;

  // A file that cannot be replaced is named.
  ASSERT_EQ(::mkdir(parent.File("blocked").c_str(), 0777), 0);
  // A regular file cannot replace a directory of the same name, so writing pdata.hst fails here
  // even for a user whom file permissions would not stop.
  ASSERT_EQ(::mkdir(parent.File("blocked/pdata.hst").c_str(), 0777), 0);
  error.clear();
  EXPECT_EQ(WriteSampleGame(parent.File("blocked"), SampleOptions{}, &error), 0);
  EXPECT_NE(error.find("pdata.hst"), std::string::npos) << error;
}

}  // namespace
}  // namespace quillmore
