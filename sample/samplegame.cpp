/*
 * Builds a synthetic game in memory and writes it out as the set of files listed in kSampleFiles.
 * WriteSampleGame checks the options, makes the directory, runs the builders on one zeroed
 * SampleGame and then lets each table row write its file from that finished object. The builders
 * share state through SampleGame and have a fixed order: starbases need planets and hull tables,
 * ships need hulls and the map, the game state copies the stamp, and the auxiliary data and
 * configuration read what the ship builder left. Random values come from one stream per part.
 */
#include "sample/samplegame.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "gamedata/codec.h"
#include "gamedata/components.h"
#include "gamedata/gamestate.h"
#include "gamedata/minefields.h"
#include "gamedata/planetmap.h"
#include "gamedata/planets.h"
#include "gamedata/recordrun.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/wormholes.h"
#include "runtime/files.h"
#include "runtime/players.h"
#include "runtime/turnstamp.h"

namespace quillmore {
namespace {

// ---------------------------------------------------------------------------
// Random numbers: a small generator of our own, so that the same seed gives
// the same game with every compiler and library.

class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed) : state_(seed) {}
  // Adds a fixed odd step to the state and returns a scrambled copy of the sum. The scrambled
  // value is not fed back, so the state walks through all 64-bit values before it repeats, and
  // unsigned wrap-around is part of the method.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included. REQUIRES: lo <= hi.
  int Uniform(int lo, int hi) {
    // Takes the remainder by the size of the range: lo 5 and hi 95 give 91 remainders, 0 to 90,
    // added to lo. One number is drawn even when lo equals hi, so a fixed value also moves the
    // stream on.
    return lo + static_cast<int>(Next() % (static_cast<uint64_t>(hi - lo) + 1));
  }
  uint16_t Word(int lo, int hi) { return static_cast<uint16_t>(Uniform(lo, hi)); }
  bool Chance(int percent) { return Uniform(0, 99) < percent; }
  unsigned char Byte() { return static_cast<unsigned char>(Next() & 0xFF); }

 private:
  uint64_t state_;
};

// Each part of the game draws from its own stream, so that the size chosen
// for one part leaves the others as they are.
enum class Part : uint64_t {
  // The values go into the start state computed by RandomFor, so renumbering a part or putting a
  // new one in front of it changes what each seed produces for it; a new part belongs at the end.
  Stamp = 1,
  Map,
  Planets,
  Starbases,
  Ships,
  Minefields,
  Wormholes,
  Aux,
  State
};

// Seed and part are multiplied by different constants and added, wrapping in 64 bits. Each builder
// calls this once and keeps its generator; a second call for the same part would repeat the same
// numbers.
SampleRandom RandomFor(const SampleOptions& options, Part part) {
  return SampleRandom(static_cast<uint64_t>(options.seed) * 0x100000001B3ull +
                      static_cast<uint64_t>(part) * 0xD1B54A32D192ED03ull);
}

// Distinct numbers from 1 to limit, count of them, ascending.
std::vector<int> ChooseNumbers(SampleRandom& random, int count, int limit) {
  std::vector<int> numbers(static_cast<std::size_t>(limit));
  for (int i = 0; i < limit; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
  // Partial shuffle: place i takes a number out of those not yet placed, so none comes twice. With
  // limit 5 and count 2, the first swap picks among places 0 to 4 and the second among 1 to 4. The
  // count must not exceed limit, or Uniform would get an empty range; a count of 0 gives an empty
  // list.
  for (int i = 0; i < count; ++i)
    std::swap(numbers[static_cast<std::size_t>(i)],
              numbers[static_cast<std::size_t>(random.Uniform(i, limit - 1))]);
  numbers.resize(static_cast<std::size_t>(count));
  // Callers walk the list by position, so sorting makes their patterns, such as each tenth planet,
  // follow the record numbers.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Copies text into a blank-padded field that is not terminated.
void PutName(char* field, std::size_t length, const std::string& text) {
  std::memset(field, ' ', length);
  std::memcpy(field, text.data(), std::min(length, text.size()));
}

void PutCode(SampleRandom& random, char (&code)[3]) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof kLetters is 37 with the terminating null, so the highest index is 35, the digit 9. All
  // three characters are filled and no null follows them.
  for (char& c : code) c = kLetters[random.Uniform(0, sizeof kLetters - 2)];
}

// ---------------------------------------------------------------------------
// Fixed tables of the game-wide files.

constexpr const char* kHullAdjectives[15] = {"Amber",   "Basalt",  "Cobalt", "Dusk",   "Ember",
                                             "Fathom",  "Granite", "Harbor", "Ivory",  "Juniper",
                                             "Kestrel", "Lumen",   "Marble", "Nimbus", "Onyx"};

// One pattern for several hulls: ClassOfHull repeats the seven classes through the hull numbers,
// and BuildComponents raises mass by 5 and cost by 10 for each round. The counts of launchers and
// beams here also bound what BuildStarbases and BuildShips give to a hull.
struct HullClass {
  const char* name;
  uint16_t engines, mass, fuel, crew, cargo, bays, launchers, beams, tech, cost;
};
constexpr HullClass kHullClasses[7] = {
    {"Skiff", 1, 30, 60, 6, 20, 0, 0, 1, 1, 20},
    {"Courier", 1, 60, 150, 20, 60, 0, 0, 2, 2, 50},
    {"Hauler", 2, 120, 400, 40, 600, 0, 0, 1, 3, 80},
    {"Frigate", 2, 110, 120, 100, 40, 0, 2, 4, 4, 120},
    {"Cruiser", 3, 220, 250, 250, 100, 0, 4, 6, 6, 250},
    {"Carrier", 4, 400, 500, 500, 150, 8, 0, 6, 8, 450},
    {"Dreadnought", 6, 800, 900, 1200, 300, 0, 10, 10, 10, 900},
};
const HullClass& ClassOfHull(int hull) { return kHullClasses[(hull - 1) % 7]; }

// Hulls that can cloak by the built-in hull functions; every player's last
// slot holds one of them.
constexpr uint16_t kCloakingHulls[5] = {21, 22, 25, 29, 31};

constexpr const char* kEngineNames[kMaxEngines] = {"Cinder Drive", "Ember Drive",  "Flare Drive",
                                                   "Glow Drive",   "Blaze Drive",  "Pyre Drive",
                                                   "Corona Drive", "Aurora Drive", "Zenith Drive"};
constexpr const char* kTorpedoNames[kMaxTorpedoSystems] = {
    "Dart Torpedo",  "Sting Torpedo", "Barb Torpedo",   "Lance Torpedo", "Spire Torpedo",
    "Talon Torpedo", "Fang Torpedo",  "Hammer Torpedo", "Comet Torpedo", "Sunder Torpedo"};
constexpr const char* kBeamNames[kMaxBeamWeapons] = {
    "Spark Beam", "Glint Ray",  "Arc Lance",    "Flux Beam",    "Needle Ray",
    "Prism Ray",  "Helix Beam", "Quasar Lance", "Pulse Cutter", "Nimbus Ray"};

// Planet p takes start (p - 1) % 25 and end (p - 1) / 25, so the 25 starts and 20 ends give 500
// different pairs; planet 27 becomes Belion.
constexpr const char* kPlanetNameStarts[25] = {
    "Ar",  "Bel", "Cor", "Dra", "El",  "Fen", "Gal", "Hy", "Is",  "Jor", "Kal", "Lun", "Mar",
    "Nor", "Or",  "Pel", "Qu",  "Ros", "Sel", "Tar", "Ul", "Ver", "Wyn", "Xan", "Zef"};
constexpr const char* kPlanetNameEnds[20] = {"a",  "ion", "is",  "on",  "us", "ara", "eth",
                                             "ia", "ix",  "or",  "una", "ar", "en",  "ita",
                                             "os", "ule", "yra", "ane", "ek", "oth"};

struct RaceNames {
  const char* full;       // 30 characters
  const char* short_;     // 20 characters
  const char* adjective;  // 12 characters
};
constexpr RaceNames kRaceNames[11] = {
    {"The Veyran Concord", "The Veyrans", "Veyran"},
    {"The Drossek Collective", "The Drossek", "Drossek"},
    {"The Ilthari Veil", "The Ilthari", "Ilthari"},
    {"The Korvath Hegemony", "The Korvath", "Korvath"},
    {"The Free Traders of Sul", "The Sul Traders", "Sul"},
    {"The Mekanic Assembly", "The Mekanics", "Mekanic"},
    {"The Lithic Choir", "The Lithics", "Lithic"},
    {"The Umbral Reach", "The Umbrals", "Umbral"},
    {"The Tessarine Swarm", "The Tessarines", "Tessarine"},
    {"The Outcast Fleets", "The Outcasts", "Outcast"},
    {"The Colonies of Nesh", "The Nesh Colonies", "Nesh"},
};

constexpr const char* kShipNameFirst[12] = {"Quiet", "Bright", "Far",   "Iron", "Swift",  "Pale",
                                            "Red",   "Lone",   "Amber", "Grey", "Silent", "Bold"};
constexpr const char* kShipNameSecond[12] = {"Lantern", "Harrow", "Vigil",  "Sparrow",
                                             "Thistle", "Beacon", "Cinder", "Drift",
                                             "Falcon",  "Gale",   "Heron",  "Warden"};

// ---------------------------------------------------------------------------
// The game in memory: records in the modules' own in-memory forms, indexed
// by their numbers (index 0 unused), exactly as the files hold them.

struct ExtraAuxBlock {
  uint16_t type;
  std::vector<unsigned char> data;  // 1 to 65535 bytes
};

// Everything starts zeroed or empty, and the writers put out whole tables, so a number that no
// builder fills still becomes a record in its file. Among planets number 0 marks such a gap, among
// ships owner 0.
struct SampleGame {
  TurnStamp stamp{};
  std::string hostConfig;
  std::string addonSettings;

  HullSpecRecord hulls[kMaxHulls + 1]{};
  uint16_t trueHulls[kTrueHullPlayers][kTrueHullSlots]{};
  EngineSpecRecord engines[kMaxEngines + 1]{};
  TorpedoSpecRecord torpedoes[kMaxTorpedoSystems + 1]{};
  BeamSpecRecord beams[kMaxBeamWeapons + 1]{};
  char planetNames[kMaxPlanets][kPlanetNameLength]{};
  PlanetCoordinates coordinates[kMaxPlanets + 1]{};
  // 11 full names of 30 bytes, then 11 short ones of 20, then 11 adjectives of 12: 330 + 220 + 132
  // = 682.
  char raceNames[682]{};

  uint16_t planetsLeadingWord = 0;
  PlanetRecord planets[kMaxPlanets + 1]{};
  uint16_t shipsLeadingWord = 0;
  // Records the ship file will hold, kMinShipRecords or kMaxShips. BuildShips sets it; the
  // auxiliary blocks, the NumShips setting and WriteShips follow it and so agree on the size.
  int shipRecords = kMinShipRecords;
  ShipRecord ships[kMaxShips + 1]{};
  // By ship number. The one source for the cloak bit in shipWords and for cloakFlags, which go to
  // two different files and must agree.
  bool cloaked[kMaxShips + 1]{};
  uint16_t basesLeadingWord = 0;
  uint16_t basesTrailingWord = 0;
  StarbaseRecord bases[kMaxStarbases + 1]{};
  MinefieldRecord minefields[kMaxMinefields + 1]{};
  GameStateRecord gameState{};
  uint32_t tonnage[44]{};
  std::vector<WormholeRecord> wormholes;

  // "auxdata.hst", version 4.
  unsigned char auxHeaderTail[kAuxHeaderTailBytes]{};
  unsigned char auxBlock1[kAuxBlock1Bytes]{};
  uint16_t relations[kAuxRelationPlayers * kAuxRelationPlayers]{};
  uint16_t shipWords[kAuxShipSlots]{};
  BuildQueueEntry buildQueue[kAuxBuildQueueEntries]{};
  int32_t activity[kAuxActivitySlots]{};
  uint16_t controlWords[kAuxShipSlots]{};
  uint16_t homeOwners[kAuxShipSlots]{};
  std::vector<ExtraAuxBlock> extraBlocks;
  // "cloakc.hst": flags and shield values of ships 1 to 999.
  uint16_t cloakFlags[kMaxShips]{};
  // Unlike shipWords, which has ship s at index s, this and cloakFlags have no unused first
  // element and keep ship s at s - 1.
  uint16_t shieldValues[kMaxShips]{};
};

// ---------------------------------------------------------------------------
// Building the game.

void BuildStamp(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Stamp);
  // The format yields 18 characters, 10 for the date and 8 for the time with nothing between them,
  // and the terminating null fills the 19th byte. Days stop at 28 so that each month has the drawn
  // day.
  char text[19];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d%02d:%02d:%02d", random.Uniform(1, 12),
                random.Uniform(1, 28), random.Uniform(2024, 2026), random.Uniform(0, 23),
                random.Uniform(0, 59), random.Uniform(0, 59));
  std::memcpy(game.stamp.text, text, sizeof game.stamp.text);
  game.stamp.turn = options.turn;
}

// Uses no random numbers, so the hull, engine, weapon and race tables are the same in each sample
// game.
void BuildComponents(SampleGame& game) {
  for (int h = 1; h <= kMaxHulls; ++h) {
    const HullClass& hullClass = ClassOfHull(h);
    HullSpecRecord& hull = game.hulls[h];
    // Counts the rounds through the seven classes and picks the adjective. Hull 16 has variant 2
    // and the second class: Cobalt Class Courier, mass 60 + 5 * 2 = 70, last word 50 + 10 * 2 =
    // 70. The 15 adjectives reach as far as hull 105.
    int variant = (h - 1) / 7;
    PutName(hull.name, sizeof hull.name,
            std::string(kHullAdjectives[variant]) + " Class " + hullClass.name);
    uint16_t mass = static_cast<uint16_t>(hullClass.mass + 5 * variant);
    const uint16_t words30[7] = {static_cast<uint16_t>(h),
                                 1,
                                 static_cast<uint16_t>(mass / 4),
                                 static_cast<uint16_t>(mass / 3),
                                 static_cast<uint16_t>(mass / 5),
                                 hullClass.fuel,
                                 hullClass.crew};
    std::copy(std::begin(words30), std::end(words30), hull.words30);
    hull.engines = hullClass.engines;
    hull.mass = mass;
    const uint16_t words48[6] = {
        hullClass.tech,      hullClass.cargo, hullClass.bays,
        hullClass.launchers, hullClass.beams, static_cast<uint16_t>(hullClass.cost + 10 * variant)};
    std::copy(std::begin(words48), std::end(words48), hull.words48);
  }
  for (int p = 1; p <= kTrueHullPlayers; ++p) {
    uint16_t* slots = game.trueHulls[p - 1];
    for (int k = 1; k < kTrueHullSlots; ++k)
      slots[k - 1] = static_cast<uint16_t>(((p - 1) * 11 + (k - 1) * 5) % kMaxHulls + 1);
    // The five hulls come round again from player 6 on. BuildShips takes this slot for the ships
    // it marks as cloaked, so it has to hold a hull that can cloak.
    slots[kTrueHullSlots - 1] = kCloakingHulls[(p - 1) % 5];
  }
  for (int e = 1; e <= kMaxEngines; ++e) {
    EngineSpecRecord& engine = game.engines[e];
    PutName(engine.name, sizeof engine.name, kEngineNames[e - 1]);
    const uint16_t words[5] = {static_cast<uint16_t>(e * e * 3), static_cast<uint16_t>(e * 2),
                               static_cast<uint16_t>(e * 3), static_cast<uint16_t>(e * 2 + 1),
                               static_cast<uint16_t>(std::min(e + 1, 10))};
    std::copy(std::begin(words), std::end(words), engine.words20);
    // Values grow with w and shrink for higher engine numbers: at w = 9, engine 1 gets 81 * 108 +
    // 900 = 9648 and engine 9 gets 81 * 12 + 900 = 1872. From engine 11 on the factor 120 - 12 * e
    // would be negative.
    for (int w = 1; w <= 9; ++w)
      engine.warpValues[w - 1] = static_cast<uint32_t>(w * w * (120 - 12 * e) + 100 * w);
  }
  for (int t = 1; t <= kMaxTorpedoSystems; ++t) {
    TorpedoSpecRecord& torpedo = game.torpedoes[t];
    PutName(torpedo.name, sizeof torpedo.name, kTorpedoNames[t - 1]);
    const uint16_t words[5] = {static_cast<uint16_t>(t), static_cast<uint16_t>(t * 5),
                               static_cast<uint16_t>(t + 1), static_cast<uint16_t>(t),
                               static_cast<uint16_t>(t / 2 + 1)};
    std::copy(std::begin(words), std::end(words), torpedo.words20);
    torpedo.launcherMass = static_cast<uint16_t>(2 + t / 2);
    const uint16_t tail[3] = {static_cast<uint16_t>(t), static_cast<uint16_t>(4 * t),
                              static_cast<uint16_t>(10 * t)};
    std::copy(std::begin(tail), std::end(tail), torpedo.words32);
  }
  for (int b = 1; b <= kMaxBeamWeapons; ++b) {
    BeamSpecRecord& beam = game.beams[b];
    PutName(beam.name, sizeof beam.name, kBeamNames[b - 1]);
    const uint16_t words[4] = {static_cast<uint16_t>(b * 4), static_cast<uint16_t>(b),
                               static_cast<uint16_t>(b / 2), static_cast<uint16_t>(b / 3)};
    std::copy(std::begin(words), std::end(words), beam.words20);
    beam.mass = static_cast<uint16_t>(1 + b / 2);
    const uint16_t tail[3] = {static_cast<uint16_t>(b), static_cast<uint16_t>(3 * b),
                              static_cast<uint16_t>(5 * b)};
    std::copy(std::begin(tail), std::end(tail), beam.words30);
  }
  for (int p = 1; p <= kPlayers; ++p) {
    const RaceNames& names = kRaceNames[p - 1];
    PutName(game.raceNames + 30 * (p - 1), 30, names.full);
    PutName(game.raceNames + 330 + 20 * (p - 1), 20, names.short_);
    PutName(game.raceNames + 550 + 12 * (p - 1), 12, names.adjective);
  }
}

// Places and names all kMaxPlanets planets, whatever number of planet records is asked for, since
// both files have no gaps and BuildShips picks any of these positions to put a ship near.
void BuildMap(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Map);
  for (int p = 1; p <= kMaxPlanets; ++p) {
    PutName(game.planetNames[p - 1], kPlanetNameLength,
            std::string(kPlanetNameStarts[(p - 1) % 25]) + kPlanetNameEnds[(p - 1) / 25]);
    game.coordinates[p] = PlanetCoordinates{static_cast<int16_t>(random.Uniform(1000, 3000)),
                                            static_cast<int16_t>(random.Uniform(1000, 3000)), 0};
  }
}

// What the tax passes will find on an owned planet's natives, with the
// standard minimum of 30. The ranges are chosen so that the outcome holds
// for every value drawn from them:
// - Quiet: forecast and happiness stay at or above the minimum, and the
//   colonists can collect the natives' taxes.
// - Happiness: a rate of 25 or more costs at least 21 points while the other
//   terms give at most 19.5, so happiness below 29 falls below the minimum;
//   the rate then set is at most 22 and the colonists can collect at it.
// - Collection: happiness 90 or more stays above the minimum, but the yield
//   at the rate (at least 216) exceeds the 150 clans that collect it.
// - Both: Avian natives of government 8 or 9 at happiness 29 and a rate of 30
//   or more fall below the minimum; the rate set is at least 16, where the
//   yield (at least 1920) still exceeds the 1000 clans.
enum class Natives { None, Quiet, Happiness, Collection, Both };

struct NativeRanges {
  Natives kind;
  int weight;  // in percent of owned planets
  int clansLo, clansHi, governmentLo, governmentHi, raceLo, raceHi;
  int happinessLo, happinessHi, rateLo, rateHi;
  int buildingsMax;              // mines and factories each
  int colonistsLo, colonistsHi;  // 0, 0: enough to collect every native tax
};
// The weights add up to 100, which ChooseNatives relies on. The first two rows are also taken by
// index, as no natives and quiet natives, so their places must not change.
constexpr NativeRanges kNativeRanges[] = {
    {Natives::None, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 150, 500, 20000},
    {Natives::Quiet, 45, 1000, 50000, 1, 9, 1, 9, 70, 100, 0, 5, 150, 0, 0},
    {Natives::Happiness, 10, 5000, 60000, 1, 9, 1, 9, 10, 28, 25, 50, 150, 0, 0},
    {Natives::Collection, 9, 30000, 80000, 4, 9, 1, 9, 90, 100, 10, 20, 150, 20, 150},
    {Natives::Both, 6, 80000, 100000, 8, 9, 4, 4, 29, 29, 30, 45, 25, 100, 1000},
};

// The colonists' side: adjusted (happiness below 28 with a rate of 12 or
// more forecasts at most 0) or left alone (happiness 70 or more with a rate
// of at most 8 forecasts at least -0.4).
struct ColonistRanges {
  int happinessLo, happinessHi, rateLo, rateHi;
};
constexpr ColonistRanges kColonistsAdjusted = {18, 27, 12, 30};
constexpr ColonistRanges kColonistsQuiet = {70, 100, 0, 8};

const NativeRanges& ChooseNatives(SampleRandom& random, bool quietOnly) {
  if (quietOnly) return kNativeRanges[random.Chance(50) ? 0 : 1];
  int roll = random.Uniform(0, 99);
  for (const NativeRanges& ranges : kNativeRanges) {
    // Each row passed takes its weight off the roll: 80 becomes 50 after None and 5 after Quiet,
    // and 5 is below 10, so Happiness is chosen.
    if (roll < ranges.weight) return ranges;
    roll -= ranges.weight;
  }
  // Not reached while the weights total 100, as the roll is at most 99.
  return kNativeRanges[0];
}

void FillSurface(SampleRandom& random, PlanetRecord& planet, bool owned) {
  PutCode(random, planet.code);
  // Counts through the enumerators from CargoFuel to CargoMineral3, which must therefore stay
  // consecutive.
  for (int kind = CargoFuel; kind <= CargoMineral3; ++kind)
    planet.cargo[kind] = static_cast<uint32_t>(random.Uniform(0, owned ? 3000 : 800));
  planet.cargo[CargoSupplies] = owned ? static_cast<uint32_t>(random.Uniform(0, 3000)) : 0;
  planet.cargo[CargoMoney] = owned ? static_cast<uint32_t>(random.Uniform(0, 20000)) : 0;
  for (int kind = 0; kind < 4; ++kind) {
    planet.groundMinerals[kind] = static_cast<uint32_t>(random.Uniform(0, 15000));
    planet.density[kind] = random.Word(5, 95);
  }
  planet.temperatureCode = random.Word(0, 100);
}

void FillNatives(SampleRandom& random, PlanetRecord& planet, const NativeRanges& ranges) {
  if (ranges.kind == Natives::None) return;
  planet.natives = static_cast<uint32_t>(random.Uniform(ranges.clansLo, ranges.clansHi));
  planet.nativeGovernment =
      static_cast<uint32_t>(random.Uniform(ranges.governmentLo, ranges.governmentHi));
  planet.nativeRace = static_cast<uint32_t>(random.Uniform(ranges.raceLo, ranges.raceHi));
  planet.nativeHappiness =
      static_cast<int16_t>(random.Uniform(ranges.happinessLo, ranges.happinessHi));
  planet.nativeTax = random.Word(ranges.rateLo, ranges.rateHi);
}

// The natives go in before the clans, because the clan count is worked out from their tax rate,
// government and number.
void FillOwnedPlanet(SampleRandom& random, PlanetRecord& planet, const NativeRanges& natives,
                     const ColonistRanges& colonists) {
  FillSurface(random, planet, true);
  FillNatives(random, planet, natives);
  planet.mines = random.Word(0, natives.buildingsMax);
  planet.factories = random.Word(0, natives.buildingsMax);
  planet.defensePosts = random.Word(0, 120);
  uint32_t clans;
  // The Quiet and Happiness rows have 0 here and take the other branch. None, Collection and Both
  // give a range of their own; for the last two it is kept low so that the clans cannot collect
  // the whole yield.
  if (natives.colonistsHi != 0) {
    clans = static_cast<uint32_t>(random.Uniform(natives.colonistsLo, natives.colonistsHi));
  } else {
    // Enough clans to collect the natives' taxes at the planet's rate.
    uint64_t collect =
        uint64_t{planet.nativeTax} * planet.nativeGovernment * planet.natives / 5000 + 1;
    // At rate 50, government 9 and 60000 native clans the yield is 27000000 / 5000 = 5400, so
    // collect is 5401, and a draw of 2000 is raised to that. The added 1 makes up for the
    // remainder the division drops.
    clans = static_cast<uint32_t>(
        std::max<uint64_t>(collect, static_cast<uint64_t>(random.Uniform(500, 20000))));
  }
  planet.cargo[CargoColonists] = clans;
  planet.colonistHappiness =
      static_cast<int16_t>(random.Uniform(colonists.happinessLo, colonists.happinessHi));
  planet.colonistTax = random.Word(colonists.rateLo, colonists.rateHi);
  planet.finalWord = random.Chance(3) ? 1 : 0;
}

void FillUnownedPlanet(SampleRandom& random, PlanetRecord& planet) {
  FillSurface(random, planet, false);
  if (random.Chance(60)) {
    // Borrows the Quiet row for number, government and race, then replaces its tax and happiness:
    // nobody taxes these natives, and 40 to 100 is wider than the row's 70 to 100. The two lines
    // have to follow the call, which sets both fields.
    FillNatives(random, planet, kNativeRanges[1]);
    planet.nativeTax = 0;
    planet.nativeHappiness = static_cast<int16_t>(random.Uniform(40, 100));
  }
}

void BuildPlanets(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Planets);
  game.planetsLeadingWord = random.Word(0, 65535);
  std::vector<int> numbers = ChooseNumbers(random, options.planets, kMaxPlanets);
  int longReportRows = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    PlanetRecord& planet = game.planets[numbers[i]];
    planet.number = static_cast<uint16_t>(numbers[i]);
    int owner = 0;
    // Each tenth chosen planet goes to the long-report player, so 500 planets give it 50 and 25
    // give it 3. Of the others about 70 percent are owned, or all of them with allPlanetsOwned;
    // about 3 percent of those go to the player just above the active ones and the rest to players
    // from 2 up.
    if (i % 10 == 0)
      owner = kSampleLongReportPlayer;
    else if (options.allPlanetsOwned || random.Chance(70))
      owner = random.Chance(3) ? kSampleActivePlayers + 1 : random.Uniform(2, kSampleActivePlayers);
    planet.owner = static_cast<uint32_t>(owner);
    if (owner == 0) {
      FillUnownedPlanet(random, planet);
      continue;
    }
    bool allClear = owner == kSampleAllClearPlayer;
    bool adjustColonists = !allClear && random.Chance(15);
    // Forces the adjusted range on this player's first kSampleLongReportRows planets, so that
    // their number does not hang on chance; with too few planets there are fewer. Later planets
    // keep the 15 percent chance.
    if (owner == kSampleLongReportPlayer && longReportRows < kSampleLongReportRows) {
      adjustColonists = true;
      ++longReportRows;
    }
    FillOwnedPlanet(random, planet, ChooseNatives(random, allClear),
                    adjustColonists ? kColonistsAdjusted : kColonistsQuiet);
  }
}

// A starbase has the number of its planet and needs an owner there, so BuildPlanets comes first;
// the build orders also need the trueHulls table. The number is set on each record, whether or not
// a base exists.
void BuildStarbases(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Starbases);
  game.basesLeadingWord = random.Word(0, 65535);
  game.basesTrailingWord = random.Word(0, 65535);
  int queued = 0;
  for (int p = 1; p <= kMaxStarbases; ++p) {
    StarbaseRecord& base = game.bases[p];
    base.number = static_cast<uint16_t>(p);
    const PlanetRecord& planet = game.planets[p];
    if (planet.number == 0 || planet.owner == 0 || !random.Chance(15)) continue;
    base.owner = planet.owner;
    base.word4 = random.Word(0, 200);
    base.word6 = random.Chance(10) ? random.Word(1, 150) : 0;
    for (uint16_t& tech : base.techLevels) tech = random.Word(1, 10);
    for (uint16_t& count : base.engines) count = random.Word(0, 3);
    for (uint16_t& count : base.hulls) count = random.Word(0, 2);
    for (uint16_t* block : {base.storage1, base.storage2, base.storage3})
      for (int i = 0; i < 10; ++i) block[i] = random.Word(0, 4);
    base.word134 = random.Word(0, 60);
    base.mission = static_cast<uint32_t>(random.Uniform(0, 6));
    if (!random.Chance(35)) continue;
    int slot = random.Uniform(1, kTrueHullSlots);
    const HullClass& hullClass = ClassOfHull(game.trueHulls[planet.owner - 1][slot - 1]);
    uint16_t order[6] = {static_cast<uint16_t>(slot),        random.Word(1, kMaxEngines),
                         random.Word(1, kMaxBeamWeapons),    random.Word(0, hullClass.beams),
                         random.Word(1, kMaxTorpedoSystems), random.Word(0, hullClass.launchers)};
    std::copy(std::begin(order), std::end(order), base.buildOrder);
    // The same order goes into the base record and the queue, which must match: the slot as hull,
    // the other five words as buildValues. Entries are filled from the front without gaps, at most
    // one per base, and the rest stay zero.
    BuildQueueEntry& entry = game.buildQueue[queued++];
    entry.key = static_cast<uint16_t>(p);
    entry.hull = order[0];
    std::copy(order + 1, order + 6, entry.buildValues);
    entry.player = planet.owner;
    entry.queuePoints = random.Uniform(0, 5000);
  }
}

// About 2 percent go to the player just above the active ones. The result is never 0, so owner 0
// can stand for an empty ship record.
uint32_t ShipOwner(SampleRandom& random) {
  return static_cast<uint32_t>(random.Chance(2) ? kSampleActivePlayers + 1
                                                : random.Uniform(1, kSampleActivePlayers));
}

void BuildShips(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Ships);
  game.shipsLeadingWord = random.Word(0, 65535);
  // Up to 500 ships keep to the first 500 numbers and a file of 500 records.
  bool large = options.ships > kMinShipRecords;
  // 300 ships choose their numbers from 1 to 500 and 501 ships from 1 to 999; the larger file is
  // used from the first ship too many.
  game.shipRecords = large ? kMaxShips : kMinShipRecords;
  std::vector<int> numbers = ChooseNumbers(random, options.ships, game.shipRecords);
  for (int s = 1; s <= game.shipRecords; ++s) game.ships[s].number = static_cast<uint16_t>(s);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    int s = numbers[i];
    ShipRecord& ship = game.ships[s];
    ship.owner = ShipOwner(random);
    // Picks positions 5, 17, 29 and so on in the list, 25 of 300 ships. Being fixed by position,
    // it takes no random number.
    bool cloaked = i % 12 == 5;
    int slot = cloaked ? kTrueHullSlots : random.Uniform(1, kTrueHullSlots - 1);
    ship.hull = game.trueHulls[ship.owner - 1][slot - 1];
    const HullClass& hullClass = ClassOfHull(ship.hull);
    PutCode(random, ship.code);
    ship.warp = random.Word(0, 9);
    const PlanetCoordinates& near = game.coordinates[random.Uniform(1, kMaxPlanets)];
    // Planets lie between 1000 and 3000, so the sum stays within 940 to 3060 and cannot go
    // negative in the unsigned field.
    ship.x = static_cast<uint16_t>(near.x + random.Uniform(-60, 60));
    ship.y = static_cast<uint16_t>(near.y + random.Uniform(-60, 60));
    if (ship.warp != 0) {
      ship.waypointDx = static_cast<int16_t>(random.Uniform(-200, 200));
      ship.waypointDy = static_cast<int16_t>(random.Uniform(-200, 200));
    }
    ship.engine = random.Word(1, kMaxEngines);
    ship.beamCount = random.Word(0, hullClass.beams);
    ship.beamType = ship.beamCount != 0 ? random.Word(1, kMaxBeamWeapons) : 0;
    ship.word25 = hullClass.bays;
    ship.launchers = random.Word(0, hullClass.launchers);
    ship.torpedoType = ship.launchers != 0 ? random.Word(1, kMaxTorpedoSystems) : 0;
    // The sum is formed before the comparison: a ship with neither launchers nor bays carries no
    // munitions.
    ship.munitions = ship.launchers + ship.word25 != 0 ? random.Word(0, 80) : 0;
    ship.mission = static_cast<uint32_t>(cloaked ? 10 : random.Uniform(0, 9));
    // The target is taken from the chosen numbers, so it names a ship that exists, possibly this
    // one itself. The list cannot be empty inside this loop.
    if (ship.mission == 7)
      ship.towTarget =
          static_cast<uint16_t>(numbers[random.Uniform(0, static_cast<int>(numbers.size()) - 1)]);
    if (ship.mission == 8)
      ship.interceptTarget =
          static_cast<uint16_t>(numbers[random.Uniform(0, static_cast<int>(numbers.size()) - 1)]);
    ship.enemy = random.Chance(20) ? static_cast<uint32_t>(random.Uniform(1, 11)) : 0;
    ship.word39 = random.Chance(10) ? random.Word(1, 150) : 0;
    ship.word41 = hullClass.crew;
    ship.colonists = random.Chance(30) ? random.Word(1, 200) : 0;
    PutName(ship.name, sizeof ship.name,
            std::string(kShipNameFirst[random.Uniform(0, 11)]) + " " +
                kShipNameSecond[random.Uniform(0, 11)]);
    ship.fuel = random.Word(0, hullClass.fuel);
    ship.mineral1 = random.Word(0, 40);
    ship.mineral2 = random.Word(0, 40);
    ship.mineral3 = random.Word(0, 40);
    ship.supplies = random.Word(0, 60);
    ship.money = random.Word(0, 500);
    game.cloaked[s] = cloaked;
  }
}

void BuildMinefields(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Minefields);
  // Up to kBaseMinefields fields all get numbers of the first file, and the second is written with
  // zero records; one more spreads the choice over the whole range of both files.
  int limit = options.minefields <= kBaseMinefields ? kBaseMinefields : kMaxMinefields;
  for (int m : ChooseNumbers(random, options.minefields, limit)) {
    MinefieldRecord& field = game.minefields[m];
    field.x = random.Word(1000, 3000);
    field.y = random.Word(1000, 3000);
    field.owner = static_cast<uint32_t>(random.Uniform(1, kSampleActivePlayers));
    field.units = static_cast<uint32_t>(random.Uniform(100, 40000));
    field.kind = random.Chance(10) ? 1 : 0;
  }
}

void BuildWormholes(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Wormholes);
  for (int i = 0; i < options.wormholes; ++i) {
    WormholeRecord w{};
    w.endAX = static_cast<int16_t>(random.Uniform(1000, 3000));
    w.endAY = static_cast<int16_t>(random.Uniform(1000, 3000));
    w.endBX = static_cast<int16_t>(random.Uniform(1000, 3000));
    w.endBY = static_cast<int16_t>(random.Uniform(1000, 3000));
    w.mass = static_cast<int16_t>(random.Uniform(1, 32000));
    // Whole tenths, which the written layout shows exactly.
    w.stability = static_cast<float>(random.Uniform(0, 1000)) / 10.0f;
    // One draw decides for both ends. A resting wormhole gets second positions equal to the first;
    // a moving one is shifted by up to 50 in each coordinate.
    bool moving = random.Chance(30);
    w.endASecondX = static_cast<int16_t>(w.endAX + (moving ? random.Uniform(-50, 50) : 0));
    w.endASecondY = static_cast<int16_t>(w.endAY + (moving ? random.Uniform(-50, 50) : 0));
    w.endBSecondX = static_cast<int16_t>(w.endBX + (moving ? random.Uniform(-50, 50) : 0));
    w.endBSecondY = static_cast<int16_t>(w.endBY + (moving ? random.Uniform(-50, 50) : 0));
    game.wormholes.push_back(w);
  }
}

void BuildGameState(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::State);
  GameStateRecord& state = game.gameState;
  std::memcpy(state.field1, game.stamp.text, sizeof game.stamp.text);
  for (int p = 1; p <= kPlayers; ++p) {
    bool active = p <= kSampleActivePlayers;
    state.playerStatus[p - 1] = active ? 1 : 0;
    state.field2[p - 1] = active ? 1 : 0;
    state.field3[p - 1] = static_cast<char>(active ? random.Uniform(0, 1) : 0);
    for (int k = 0; k < 10; ++k) {
      // Each player has 10 bytes in both fields, player 3 from index 20. Drawing from 1 leaves out
      // the null byte.
      state.passwords1[10 * (p - 1) + k] = static_cast<char>(random.Uniform(1, 255));
      state.passwords2[10 * (p - 1) + k] = static_cast<char>(random.Uniform(1, 255));
    }
    // Groups follow each other with 11 players each: group 2 of player 4 is at 22 + 3 = 25.
    // Players who are not active keep 0 and use up no draw.
    for (int group = 0; group < 4; ++group)
      game.tonnage[11 * group + p - 1] =
          active ? static_cast<uint32_t>(random.Uniform(0, 200000)) : 0;
  }
}

// A block of 8 bytes per ship of the ships file (hull functions added,
// removed or varied per ship) with the given bit set on every step-th ship.
ExtraAuxBlock ShipBitBlock(uint16_t type, int ships, int step, int bit) {
  ExtraAuxBlock block{type, std::vector<unsigned char>(8 * static_cast<std::size_t>(ships), 0)};
  // Ship s owns bytes 8 * (s - 1) to 8 * s - 1. With step 7 and bit 25, ship 14 gets byte 104 + 3
  // = 107 with mask 1 << 1. Starting at step marks ships 7, 14, 21 and so on; step must be above 0
  // or the loop would not end.
  for (int s = step; s <= ships; s += step)
    block.data[8 * static_cast<std::size_t>(s - 1) + static_cast<std::size_t>(bit / 8)] |=
        static_cast<unsigned char>(1 << (bit % 8));
  return block;
}

void BuildAuxData(const SampleOptions& options, SampleGame& game) {
  SampleRandom random = RandomFor(options, Part::Aux);
  for (unsigned char& byte : game.auxHeaderTail) byte = random.Byte();
  for (unsigned char& byte : game.auxBlock1) byte = random.Chance(20) ? random.Byte() : 0;
  // Two alliances: 1 and 2 grant each other levels 0 to 3, 3 grants 4
  // levels 0 and 1 on condition.
  auto grant = [&game](int a, int b, uint16_t levels) {
    // Row a, column b: what a grants to b, with row and column 0 left unused. A grant goes one
    // way, so an alliance takes two calls.
    game.relations[kAuxRelationPlayers * a + b] = levels;
  };
  grant(1, 2, 0x000F);
  grant(2, 1, 0x000F);
  grant(3, 4, 0x0303);
  grant(4, 3, 0x0003);
  for (int slot = 1; slot <= kSampleActivePlayers; ++slot)
    game.activity[slot] = random.Uniform(100, 5000);
  // Element 0 belongs to no ship and holds a mask with bits 1 to kSampleActivePlayers set: with 4
  // active players (1 << 5) - 1 = 31, less bit 0, would give 30.
  game.homeOwners[0] = static_cast<uint16_t>(((1u << (kSampleActivePlayers + 1)) - 1) & ~1u);
  for (int s = 1; s <= kMaxShips; ++s) {
    const ShipRecord& ship = game.ships[s];
    if (ship.owner == 0) continue;
    game.shipWords[s] =
        static_cast<uint16_t>((game.cloaked[s] ? kAuxCloakedBit : 0) | random.Word(0, 3));
    if (random.Chance(3)) game.controlWords[s] = random.Word(1, kSampleActivePlayers);
    if (random.Chance(5)) game.homeOwners[s] = random.Word(1, kSampleActivePlayers);
    game.cloakFlags[s - 1] = game.cloaked[s] ? 1 : 0;
    game.shieldValues[s - 1] = random.Word(0, 100);
  }

  // The hull function blocks: Tow added on every 7th ship, Bioscan removed
  // from every 11th, host variant 0 on every 13th of the first 100 ships,
  // experience points for every ship, and two host variants (Cloak for
  // levels 3 and 4, Hyperdrive for levels 2 to 4).
  int ships = game.shipRecords;
  game.extraBlocks.push_back(ShipBitBlock(7, ships, 7, 25));
  ExtraAuxBlock experience{9, std::vector<unsigned char>(4 * static_cast<std::size_t>(ships))};
  for (int s = 1; s <= ships; ++s)
    PutLE32(&experience.data[4 * static_cast<std::size_t>(s - 1)],
            game.ships[s].owner != 0 ? static_cast<uint32_t>(random.Uniform(0, 7000)) : 0);
  game.extraBlocks.push_back(std::move(experience));
  game.extraBlocks.push_back(ShipBitBlock(12, 100, 13, 0));
  // Two pairs of words, each a number and a level mask: 0x18 has bits 3 and 4 set, 0x1C bits 2 to
  // 4.
  ExtraAuxBlock variants{13, std::vector<unsigned char>(8)};
  PutLE16(&variants.data[0], 16);
  PutLE16(&variants.data[2], 0x18);
  PutLE16(&variants.data[4], 6);
  PutLE16(&variants.data[6], 0x1C);
  game.extraBlocks.push_back(std::move(variants));
  game.extraBlocks.push_back(ShipBitBlock(106, 50, 11, 17));

  // Benchmark data: blocks of a type no module reads.
  for (std::size_t left = options.auxExtraBytes; left > 0;) {
    // The block header has 16 bits for the size, hence the cut at 65535. 4 MiB, 4194304 bytes,
    // become 64 full blocks and one of 64 bytes; 0 gives no block at all.
    std::size_t size = std::min<std::size_t>(left, 65535);
    ExtraAuxBlock block{200, std::vector<unsigned char>(size)};
    for (unsigned char& byte : block.data) byte = random.Byte();
    game.extraBlocks.push_back(std::move(block));
    left -= size;
  }
}

struct ConfigLine {
  const char* name;
  std::string value;
};

// Reads shipRecords, so BuildShips has to run before. The minefield count follows the same limit
// as BuildMinefields, so the settings match the numbers used in the files.
void BuildConfiguration(const SampleOptions& options, SampleGame& game) {
  const ConfigLine hostLines[] = {
      {"GameName", "Quillmore Sample " + std::to_string(options.seed)},
      {"PlayerRace", "1,2,3,4,5,6,7,8,9,10,11"},
      {"ColonistTaxRate", "100"},
      {"NativeTaxRate", "100"},
      {"CrystalsPreferDeserts", "Yes"},
      {"ClimateDeathRate", "10"},
      {"AllowWraparoundMap", "No"},
      {"NumShips", std::to_string(game.shipRecords)},
      {"NumMinefields",
       std::to_string(options.minefields > kBaseMinefields ? kMaxMinefields : kBaseMinefields)},
      {"AllowWormholes", "Yes"},
      {"WrmScanRange", "100"},
      {"NumExperienceLevels", "4"},
      {"ExperienceLevels", "750,1500,3000,6000"},
      {"AllowExtendedMissions", "Yes"},
      {"ScanRange", "300"},
      {"SensorRange", "200"},
  };
  game.hostConfig = "# Host configuration of the sample game\n% sarvo\n";
  for (const ConfigLine& line : hostLines)
    game.hostConfig += std::string(line.name) + " = " + line.value + "\n";

  const ConfigLine addonLines[] = {
      {"AdjustNativesTax", "Yes"},         {"CheckIfColonistCollectAll", "Yes"},
      {"NativesHappyMinimalLevel", "30"},  {"AdjustColonistTax", "Yes"},
      {"ColonistHappyMinimalLevel", "30"}, {"SendMessages", "Yes"},
  };
  game.addonSettings = "# Tax watcher settings of the sample game\n% QUILLMORE\n";
  for (const ConfigLine& line : addonLines) {
    char text[80];
    // The longest names here have 25 characters, so the equals signs line up and a line takes at
    // most 32 characters of the 80.
    std::snprintf(text, sizeof text, "%-25s = %s\n", line.name, line.value.c_str());
    game.addonSettings += text;
  }
}

// ---------------------------------------------------------------------------
// Writing the files, each exactly as its module writes it back.

bool WriteWord(HostStream& stream, uint16_t value) { return WriteLE16Array(&value, 1, stream); }

// Callers with tables counted from 1 pass the address of element 1. Stops at the first failed
// write.
template <class T>
bool WriteRecords(HostStream& stream, const RecordDescriptor& descriptor, const T* records, int n) {
  for (int i = 0; i < n; ++i)
    if (!WriteRecord(descriptor, &records[i], stream)) return false;
  return true;
}

bool WriteText(HostStream& stream, const std::string& text) {
  return stream.Write(text.data(), text.size());
}

bool WriteHostConfig(HostStream& stream, const SampleGame& game) {
  return WriteText(stream, game.hostConfig);
}
bool WriteAddonSettings(HostStream& stream, const SampleGame& game) {
  return WriteText(stream, game.addonSettings);
}
// Serves both nextturn.hst and lastturn.hst, which therefore carry the same stamp.
bool WriteStamp(HostStream& stream, const SampleGame& game) {
  return WriteRecord(kTurnStampDescriptor, &game.stamp, stream);
}
bool WritePlanets(HostStream& stream, const SampleGame& game) {
  return WriteWord(stream, game.planetsLeadingWord) &&
         WriteRecords(stream, kPlanetDescriptor, game.planets + 1, kMaxPlanets);
}
bool WriteShips(HostStream& stream, const SampleGame& game) {
  return WriteWord(stream, game.shipsLeadingWord) &&
         WriteRecords(stream, kShipDescriptor, game.ships + 1, game.shipRecords);
}
bool WriteStarbases(HostStream& stream, const SampleGame& game) {
  return WriteWord(stream, game.basesLeadingWord) &&
         WriteRecords(stream, kStarbaseDescriptor, game.bases + 1, kMaxStarbases) &&
         WriteWord(stream, game.basesTrailingWord);
}
bool WriteMines(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kMinefieldDescriptor, game.minefields + 1, kBaseMinefields);
}
// Continues where WriteMines stops: fields 1 to kBaseMinefields are in the first file, the next
// number is the first record here.
bool WriteExtMines(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kMinefieldDescriptor, game.minefields + kBaseMinefields + 1,
                      kMaxMinefields - kBaseMinefields);
}
bool WriteGameState(HostStream& stream, const SampleGame& game) {
  return WriteRecord(kGameStateDescriptor, &game.gameState, stream);
}
bool WriteTonnage(HostStream& stream, const SampleGame& game) {
  unsigned char bytes[4 * 44];
  for (int i = 0; i < 44; ++i) PutLE32(bytes + 4 * i, game.tonnage[i]);
  return stream.Write(bytes, sizeof bytes);
}

// The auxiliary data file in version 4: the header with the turn stamp, the
// six standard blocks with their standard sizes, then the extra blocks.
bool WriteAuxData(HostStream& stream, const SampleGame& game) {
  std::vector<unsigned char> bytes;
  auto put16 = [&bytes](uint16_t value) {
    bytes.resize(bytes.size() + 2);
    PutLE16(&bytes[bytes.size() - 2], value);
  };
  auto put32 = [&bytes](uint32_t value) {
    bytes.resize(bytes.size() + 4);
    PutLE32(&bytes[bytes.size() - 4], value);
  };
  auto putBytes = [&bytes](const unsigned char* data, std::size_t n) {
    bytes.insert(bytes.end(), data, data + n);
  };
  auto putWords = [&put16](const uint16_t* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) put16(values[i]);
  };
  auto blockHeader = [&put16](uint16_t type, std::size_t size) {
    put16(type);
    // The size field has 16 bits, so a block may have at most 65535 bytes; BuildAuxData splits its
    // benchmark data for this.
    put16(static_cast<uint16_t>(size));
  };

  bytes.push_back(4);
  bytes.push_back(0);
  unsigned char stamp[20];
  EncodeRecord(kTurnStampDescriptor, &game.stamp, stamp);
  putBytes(stamp, sizeof stamp);
  putBytes(game.auxHeaderTail, sizeof game.auxHeaderTail);

  blockHeader(1, sizeof game.auxBlock1);
  putBytes(game.auxBlock1, sizeof game.auxBlock1);
  blockHeader(2, 2 * std::size(game.relations));
  putWords(game.relations, std::size(game.relations));
  blockHeader(3, 2 * std::size(game.shipWords));
  putWords(game.shipWords, std::size(game.shipWords));
  // The size of an entry on disk, which need not be sizeof(BuildQueueEntry).
  uint16_t entrySize = RecordDiskSize(kBuildQueueDescriptor);
  blockHeader(4, std::size_t{entrySize} * kAuxBuildQueueEntries);
  for (const BuildQueueEntry& entry : game.buildQueue) {
    bytes.resize(bytes.size() + entrySize);
    // Encodes into the bytes just added at the end; the span is made anew each time because resize
    // may have moved the buffer.
    EncodeRecord(kBuildQueueDescriptor, &entry, std::span(bytes).last(entrySize));
  }
  blockHeader(5, 4 * std::size(game.activity));
  for (int32_t level : game.activity) put32(static_cast<uint32_t>(level));
  blockHeader(6, 2 * (std::size(game.controlWords) + std::size(game.homeOwners)));
  putWords(game.controlWords, std::size(game.controlWords));
  putWords(game.homeOwners, std::size(game.homeOwners));
  for (const ExtraAuxBlock& block : game.extraBlocks) {
    blockHeader(block.type, block.data.size());
    putBytes(block.data.data(), block.data.size());
  }
  return stream.Write(bytes.data(), bytes.size());
}

bool WriteCloakState(HostStream& stream, const SampleGame& game) {
  return WriteLE16Array(game.cloakFlags, kMaxShips, stream) &&
         WriteLE16Array(game.shieldValues, kMaxShips, stream);
}

bool WriteWormholeLines(HostStream& stream, const SampleGame& game) {
  for (const WormholeRecord& w : game.wormholes) {
    char line[128];
    // The builder's ranges fit the widths: coordinates run from 950 to 3050, mass up to 32000,
    // stability up to 100.0. Each line thus has 52 characters with its newline, well within 128
    // bytes; without wormholes the file is empty.
    int length =
        std::snprintf(line, sizeof line, "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd %4hd\n",
                      w.endAX, w.endAY, w.endBX, w.endBY, w.mass, static_cast<double>(w.stability),
                      w.endASecondX, w.endASecondY, w.endBSecondX, w.endBSecondY);
    if (!stream.Write(line, static_cast<std::size_t>(length))) return false;
  }
  return true;
}

bool WriteHullSpecs(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kHullSpecDescriptor, game.hulls + 1, kMaxHulls);
}
bool WriteTrueHulls(HostStream& stream, const SampleGame& game) {
  return WriteLE16Array(&game.trueHulls[0][0], kTrueHullPlayers * kTrueHullSlots, stream);
}
bool WriteEngineSpecs(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kEngineSpecDescriptor, game.engines + 1, kMaxEngines);
}
bool WriteTorpedoSpecs(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kTorpedoSpecDescriptor, game.torpedoes + 1, kMaxTorpedoSystems);
}
bool WriteBeamSpecs(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kBeamSpecDescriptor, game.beams + 1, kMaxBeamWeapons);
}
bool WritePlanetNames(HostStream& stream, const SampleGame& game) {
  return stream.Write(game.planetNames, sizeof game.planetNames);
}
bool WriteCoordinates(HostStream& stream, const SampleGame& game) {
  return WriteRecords(stream, kPlanetCoordinatesDescriptor, game.coordinates + 1, kMaxPlanets);
}
bool WriteRaceNames(HostStream& stream, const SampleGame& game) {
  return stream.Write(game.raceNames, sizeof game.raceNames);
}

struct SampleFile {
  const char* name;
  bool (*write)(HostStream& stream, const SampleGame& game);
};
// The one list of files: WriteSampleGame writes in this order, and SampleFileNames hands it to the
// check for files already present. A file added here is covered by both.
constexpr SampleFile kSampleFiles[] = {
    {"sconfig.src", WriteHostConfig},  {"quillmore.src", WriteAddonSettings},
    {"nextturn.hst", WriteStamp},      {"lastturn.hst", WriteStamp},
    {"pdata.hst", WritePlanets},       {"ship.hst", WriteShips},
    {"bdata.hst", WriteStarbases},     {"mines.hst", WriteMines},
    {"extmines.hst", WriteExtMines},   {"gen.hst", WriteGameState},
    {"tons.hst", WriteTonnage},        {"auxdata.hst", WriteAuxData},
    {"cloakc.hst", WriteCloakState},   {"wormhole.txt", WriteWormholeLines},
    {"hullspec.dat", WriteHullSpecs},  {"truehull.dat", WriteTrueHulls},
    {"engspec.dat", WriteEngineSpecs}, {"torpspec.dat", WriteTorpedoSpecs},
    {"beamspec.dat", WriteBeamSpecs},  {"planet.nm", WritePlanetNames},
    {"xyplan.dat", WriteCoordinates},  {"race.nm", WriteRaceNames},
};

// Creates directory and its missing parents; "" when it exists afterwards.
std::string MakeDirectories(const std::string& directory) {
  // Tries each leading part in turn: /a/b gives /a and then /a/b. The search starts at 1 to step
  // over a leading slash, and the last round, with end at npos, takes the whole name.
  for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    std::string prefix = directory.substr(0, end);
    // EEXIST is no failure, even if a plain file has the name; a later mkdir or the stat at the
    // end finds that out.
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return "cannot create directory '" + prefix + "': " + std::strerror(errno);
    if (end == std::string::npos) break;
  }
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    return "'" + directory + "' is not a directory";
  return "";
}

struct OptionRange {
  const char* name;
  long long value, lo, hi;
};

}  // namespace

SampleOptions MaximalSampleOptions() {
  SampleOptions options;
  options.planets = kSampleMaxPlanets;
  options.allPlanetsOwned = true;
  options.ships = kSampleMaxShips;
  options.minefields = kSampleMaxMinefields;
  options.wormholes = kSampleMaxWormholes;
  options.auxExtraBytes = kSampleMaxAuxExtraBytes;
  return options;
}

// Reports the first value out of range and leaves error alone when all are in range. The seed is
// not listed, as each 32-bit value will do.
int CheckSampleOptions(const SampleOptions& options, std::string& error) {
  // All values are widened to long long for one comparison. The byte count is an unsigned size, so
  // it is first cut to one above the limit, which still fails the test but cannot turn negative in
  // the cast.
  const OptionRange ranges[] = {
      {"planets", options.planets, 0, kSampleMaxPlanets},
      {"ships", options.ships, 0, kSampleMaxShips},
      {"minefields", options.minefields, 0, kSampleMaxMinefields},
      {"wormholes", options.wormholes, 0, kSampleMaxWormholes},
      {"aux extra bytes",
       static_cast<long long>(
           std::min<std::size_t>(options.auxExtraBytes, kSampleAuxExtraLimit + 1)),
       0, static_cast<long long>(kSampleAuxExtraLimit)},
      {"turn", options.turn, 1, 65535},
  };
  for (const OptionRange& range : ranges) {
    if (range.value < range.lo || range.value > range.hi) {
      error = std::string(range.name) + " must be " + std::to_string(range.lo) + " to " +
              std::to_string(range.hi);
      return 0;
    }
  }
  return 1;
}

std::vector<std::string> SampleFileNames() {
  std::vector<std::string> names;
  for (const SampleFile& file : kSampleFiles) names.push_back(file.name);
  return names;
}

int WriteSampleGame(const std::string& directory, const SampleOptions& options,
                    std::string* error) {
  std::string problem;
  // The directory is made only when the options have passed, so refused options leave the disk
  // untouched. MakeDirectories overwrites problem, and an empty string means it went well.
  if (!CheckSampleOptions(options, problem) || !(problem = MakeDirectories(directory)).empty()) {
    if (error) *error = problem;
    return 0;
  }
  // About 1.5 MB; kept off the stack.
  auto game = std::make_unique<SampleGame>();
  BuildStamp(options, *game);
  BuildComponents(*game);
  BuildMap(options, *game);
  BuildPlanets(options, *game);
  BuildStarbases(options, *game);
  BuildShips(options, *game);
  BuildMinefields(options, *game);
  BuildWormholes(options, *game);
  BuildGameState(options, *game);
  BuildAuxData(options, *game);
  BuildConfiguration(options, *game);

  // A failure ends the loop at once; files already written stay in the directory.
  for (const SampleFile& file : kSampleFiles) {
    std::string path = directory + "/" + file.name;
    HostStream stream = HostStream::OpenForWriting(path, HostStream::Mode::Replace, true);
    if (!stream) {
      if (error) *error = "cannot create '" + path + "': " + std::strerror(errno);
      return 0;
    }
    // Kept until after Close, so the stream is closed even when writing failed, and an error that
    // shows up first on closing counts as well.
    bool written = file.write(stream, *game);
    if (stream.Close() != 1 || !written) {
      if (error) *error = "cannot write '" + path + "'";
      return 0;
    }
  }
  return 1;
}

}  // namespace quillmore
