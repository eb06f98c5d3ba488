/*
 * Decides which players' ships on which hulls have which abilities, and answers that question for
 * a single ship. A load resets the parser's state, enters the host's variants, then feeds config
 * lines through HullFunctionHandler or falls back to the built-in assignments. Config lines build
 * up a selection of hulls, function and levels, and a players line turns that selection into
 * changes of the per-hull player masks. Built-in assignments are held with a snapshot of their
 * inputs and merged when a basic function's masks are first read. A ship query combines those
 * masks with the per-ship blocks of the auxiliary data.
 */
#include "config/hullfunc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/hostconfig.h"
#include "config/textreader.h"
#include "gamedata/codec.h"
#include "gamedata/components.h"
#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/playeroptions.h"
#include "runtime/players.h"
#include "runtime/uppercase.h"

namespace quillmore {

// The position is the function number used in config lines, the per-ship bit blocks and the enum
// in the header, so a name inserted in the middle would shift the meaning of stored data.
const char* const HullFunctionNames[kHullFunctionCount] = {
    "Alchemy",
    "Refinery",
    "AdvancedRefinery",
    "HeatsTo50",
    "CoolsTo50",
    "HeatsTo100",
    "Hyperdrive",
    "Gravitonic",
    "ScansAllWormholes",
    "Gambling",
    "AntiCloak",
    "ImperialAssault",
    "Chunneling",
    "Ramscoop",
    "FullBioscan",
    "AdvancedCloak",
    "Cloak",
    "Bioscan",
    "GloryDeviceLowDamage",
    "GloryDeviceHighDamage",
    "Unclonable",
    "CloneOnce",
    "Ungiveable",
    "GiveOnce",
    "Level2Tow",
    "Tow",
    "ChunnelSelf",
    "ChunnelOthers",
    "ChunnelTarget",
    "PlanetImmunity",
    "OreCondenser",
    "Boarding",
    "AntiCloakImmunity",
    "Academy",
    "Repairs",
    "FullWeaponry",
    "HardenedEngines",
};

// A hull with several functions has one row for each, as hull 46 has for 7 and 16. The row count
// must equal kDefaultHullFunctionCount: with fewer rows the rest would be {0, 0}, and hull 0
// breaks the precondition of ChangeHullFunctionPlayers.
const DefaultHullFunction DefaultHullFunctions[kDefaultHullFunctionCount] = {
    {3, 3},   {3, 8},   {7, 10},  {8, 4},   {9, 17},  {21, 16}, {22, 16}, {25, 16}, {26, 16},
    {27, 16}, {28, 16}, {29, 15}, {31, 15}, {32, 16}, {33, 16}, {36, 16}, {38, 16}, {39, 19},
    {41, 18}, {42, 9},  {43, 16}, {44, 7},  {44, 16}, {45, 7},  {45, 16}, {46, 7},  {46, 16},
    {47, 16}, {51, 6},  {56, 12}, {64, 5},  {69, 11}, {77, 6},  {84, 14}, {87, 6},  {96, 13},
    {96, 17}, {97, 2},  {104, 1}, {105, 0}, {69, 29},
};

namespace {

// Experience levels run from 0 to at most 10.
constexpr int kMaxExperienceLevels = 10;
// Levels 0 to 10 are eleven values, hence the + 1: (1 << 11) - 1 is 0x7FF.
constexpr uint16_t kTenLevelsMask = (1u << (kMaxExperienceLevels + 1)) - 1;

// Per-ship blocks of the auxiliary data.
constexpr uint16_t kAddedFunctionsBlock = 7;
constexpr uint16_t kExperienceBlock = 9;
constexpr uint16_t kAddedVariantsBlock = 12;
constexpr uint16_t kHostVariantsBlock = 13;
constexpr uint16_t kRemovedFunctionsBlock = 106;
constexpr int kFunctionBitsBytes = 8;  // 64 bits per ship

// The current function of the parser besides 0 to 36.
constexpr int kFunctionUnset = -2;
// Set for a function number above 36 or an unknown name. Players lines are then accepted without
// effect, whereas kFunctionUnset makes them an error.
constexpr int kFunctionIgnored = -1;

// What the built-in assignments depend on besides their fixed list, read
// from the host options, the players' races and missions and the hull table
// at the moment the assignments are added.
struct DefaultInputs {
  uint16_t immunityPlayers;               // PlanetImmunity on every hull
  uint16_t boardingPlayers;               // Boarding on every hull
  uint16_t fullWeaponryPlayers;           // FullWeaponry on every hull
  bool towHulls[kHullFunctionHulls + 1];  // Tow for all players, by hull
};

// The assignments of a started runtime: per hull the players of each basic
// function and of each variant, and the variant list. The built-in
// assignments wait for the first query that reads a basic function's
// players: while defaultsPending, those players are (the built-in ones of
// pendingInputs without droppedDefaults) with functionMasks, so a change
// made meanwhile removes players from both.
struct HullFunctionTables {
  uint16_t functionMasks[kHullFunctionHulls + 1][kHullFunctionCount];  // by hull, 1 to 105
  uint16_t variantMasks[kHullFunctionHulls + 1][kMaxFunctionVariants];
  FunctionVariant variants[kMaxFunctionVariants];
  int variantCount;
  bool limitReported;
  // While this is set, functionMasks alone is incomplete; read it through HullMasks, which merges
  // the waiting assignments first.
  bool defaultsPending;
  bool droppedAny;  // some droppedDefaults entry is not 0
  DefaultInputs pendingInputs;
  // Players removed while the built-in assignments wait. A removal from functionMasks alone would
  // be undone by the later merge.
  uint16_t droppedDefaults[kHullFunctionHulls + 1][kHullFunctionCount];
};

using HullFunctionStorage = RuntimeStorage<HullFunctionTables>;

// Creates the tables when needed, for code that stores. Queries use Get instead and treat missing
// tables as no assignments.
HullFunctionTables& Tables() { return HullFunctionStorage::Ensure(); }

// The parser's place across the lines of one file, and the levels mask of
// the last load; both are set anew by each LoadHullFunctions.
struct HullFunctionState {
  // Bit n stands for level n, up to the configured level count. A level mask that covers all these
  // bits means the basic function and not a variant.
  uint16_t allLevelsMask = kTenLevelsMask;
  bool selectedHulls[kHullFunctionHulls + 1] = {};
  bool hullSeen = false;
  int currentFunction = kFunctionUnset;
  int currentHostNumber = -1;
  uint16_t currentLevelMask = kTenLevelsMask;
  bool assignToShip = false;
  bool deferDefaults = true;  // false only in tests, see DeferHullFunctionDefaults
};

// A function-local static, so unlike the tables it does not depend on the runtime storage, and
// deferDefaults keeps its value from one load to the next.
HullFunctionState& State() {
  static HullFunctionState state;
  return state;
}

int ExperienceLevelCount() {
  return std::min<int>(HostOptionU16("NumExperienceLevels"), kMaxExperienceLevels);
}

// Sets bits from to to, both included: for 2 and 4, 0b11111 without 0b00011 gives 0b11100.
uint16_t LevelBits(int from, int to) {
  return static_cast<uint16_t>(((1u << (to + 1)) - 1) & ~((1u << from) - 1));
}

// A number outside 0 to 15 gives an empty mask, which matches no assignment, and avoids an
// undefined shift.
uint16_t PlayerBit(int player) {
  return player >= 0 && player < 16 ? static_cast<uint16_t>(1u << player) : 0;
}

// The ship's bytes in a per-ship block of the auxiliary data, or nullptr when
// no block of the type covers the ship.
const unsigned char* ShipBlockSlot(uint16_t type, int ship, int bytesPerShip) {
  const AuxExtraBlock* block = FindAuxBlock(type);
  if (block == nullptr || ship < 1) return nullptr;
  // Ships count from 1 and slots from 0. For ship 3 with 8 bytes per ship, end is 24 and the slot
  // starts at 16. Comparing the end with the block size also turns away a slot that is only partly
  // there.
  long end = static_cast<long>(ship) * bytesPerShip;
  if (AuxBlockSize(block) < end) return nullptr;
  return AuxBlockData(block) + (end - bytesPerShip);
}

// Bit n of a ship's 8-byte function bits (bit n mod 8 of byte n div 8).
bool ShipBlockBit(uint16_t type, int ship, int bit) {
  // Function 29, for example, is bit 5 of byte 3. A block too short for the ship reads as all bits
  // clear.
  const unsigned char* slot = ShipBlockSlot(type, ship, kFunctionBitsBytes);
  return slot != nullptr && bit >= 0 && bit < 8 * kFunctionBitsBytes &&
         ((slot[bit / 8] >> (bit % 8)) & 1) != 0;
}

// Adds the built-in assignments that wait; defined below.
void AddPendingDefaults(HullFunctionTables& tables);

// The per-hull masks of a hull, or nullptr before the tables exist; the
// built-in assignments are added first when they wait.
const uint16_t* HullMasks(bool variants, int hull) {
  HullFunctionTables* tables = HullFunctionStorage::Get();
  if (tables == nullptr || hull < 1 || hull > kHullFunctionHulls) return nullptr;
  // Variant masks need no merge, since the built-in assignments cover all levels and so go to
  // basic functions only.
  if (!variants && tables->defaultsPending) AddPendingDefaults(*tables);
  return variants ? tables->variantMasks[hull] : tables->functionMasks[hull];
}

// Takes a snapshot, because races, missions and options may have changed by the time the
// assignments are merged. Races and missions are looked up only when an option makes them matter.
DefaultInputs ReadDefaultInputs() {
  DefaultInputs inputs{};
  const bool klingonImmunity = !HostOptionBool("PlanetsAttackKlingons");
  const bool rebelImmunity = !HostOptionBool("PlanetsAttackRebels");
  const bool privateerBoarding = HostOptionBool("AllowPrivateerTowCapture");
  const bool crystalBoarding = HostOptionBool("AllowCrystalTowCapture");
  const bool fedWeaponry = HostOptionBool("AllowFedCombatBonus");
  for (int p = 1; p <= 12; ++p) {
    if (klingonImmunity || rebelImmunity || fedWeaponry) {
      const uint16_t race = PlayerRaceOf(p);
      if ((klingonImmunity && race == 4) || (rebelImmunity && race == 10)) {
        inputs.immunityPlayers |= PlayerBit(p);
      }
      if (fedWeaponry && race == 1) inputs.fullWeaponryPlayers |= PlayerBit(p);
    }
    if (privateerBoarding || crystalBoarding) {
      const uint16_t mission = PlayerSpecialMissionOf(p);
      if ((privateerBoarding && mission == 5) || (crystalBoarding && mission == 7)) {
        inputs.boardingPlayers |= PlayerBit(p);
      }
    }
  }
  const bool oneEngineTowing = HostOptionBool("AllowOneEngineTowing");
  for (int h = 1; h <= kHullFunctionHulls; ++h) {
    // With the option on, every hull can tow; otherwise a hull needs at least two engines.
    inputs.towHulls[h] = oneEngineTowing || HullGetEngineCount(h) > 1;
  }
  return inputs;
}

// Calls add(hull, function, players) for every built-in assignment.
template <class Add>
void ForEachDefault(const DefaultInputs& inputs, Add add) {
  for (const DefaultHullFunction& entry : DefaultHullFunctions) {
    add(entry.hull, entry.function, kAllPlayersMask);
  }
  for (int h = 1; h <= kHullFunctionHulls; ++h) {
    if (inputs.immunityPlayers != 0) add(h, kFunctionPlanetImmunity, inputs.immunityPlayers);
    if (inputs.boardingPlayers != 0) add(h, kFunctionBoarding, inputs.boardingPlayers);
    if (inputs.fullWeaponryPlayers != 0) add(h, kFunctionFullWeaponry, inputs.fullWeaponryPlayers);
    if (inputs.towHulls[h]) add(h, kFunctionTow, kAllPlayersMask);
  }
}

void ForgetDroppedDefaults(HullFunctionTables& tables) {
  // The flag saves clearing 106 * 37 masks, 7844 bytes, when nothing was removed.
  if (!tables.droppedAny) return;
  std::memset(tables.droppedDefaults, 0, sizeof tables.droppedDefaults);
  tables.droppedAny = false;
}

// Adds the built-in assignments that wait, but not the players that changes
// since removed.
void AddPendingDefaults(HullFunctionTables& tables) {
  tables.defaultsPending = false;
  ForEachDefault(tables.pendingInputs, [&tables](int hull, int function, uint16_t players) {
    // OR keeps players added while the assignments waited. If player 2 was removed meanwhile,
    // droppedDefaults holds 0x0004 and 0xFFFF contributes 0xFFFB; if he was added again later, his
    // bit is already in functionMasks and survives.
    tables.functionMasks[hull][function] |=
        static_cast<uint16_t>(players & ~tables.droppedDefaults[hull][function]);
  });
  ForgetDroppedDefaults(tables);
}

// The built-in assignments, added now or held until the first query that
// needs them, from inputs read now: a query answers as if added now.
void AddDefaults() {
  if (!State().deferDefaults) {
    ApplyDefaultHullFunctions();
    return;
  }
  HullFunctionTables& tables = Tables();
  // There is room for one snapshot only. An earlier one still waiting must be merged before it is
  // overwritten, together with the removals that belong to it.
  if (tables.defaultsPending) AddPendingDefaults(tables);
  tables.pendingInputs = ReadDefaultInputs();
  tables.defaultsPending = true;
}

// Empties the player masks but keeps the variant list, so variant numbers and their host numbers
// stay valid. The waiting built-in assignments must go too, or the next query would bring them
// back.
void ClearAllAssignments() {
  HullFunctionTables* tables = HullFunctionStorage::Get();
  if (tables == nullptr) return;
  std::memset(tables->functionMasks, 0, sizeof tables->functionMasks);
  std::memset(tables->variantMasks, 0, sizeof tables->variantMasks);
  tables->defaultsPending = false;
  ForgetDroppedDefaults(*tables);
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

char* SkipWhite(char* text) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// Reads 'a' or 'a - b' the way a "%d - %d" scan does: the count of numbers
// read (0 to 2); rest points after the last number read.
int ReadRange(char* text, long& a, long& b, char*& rest) {
  char* end = nullptr;
  a = std::strtol(text, &end, 10);
  if (end == text) return 0;
  rest = end;
  char* dash = SkipWhite(end);
  if (*dash != '-') return 1;
  char* second = dash + 1;
  b = std::strtol(second, &end, 10);
  if (end == second) return 1;
  rest = end;
  return 2;
}

// Splits text in place at any of the separators; empty items are skipped.
// Returns the next item or nullptr; cursor moves past it.
char* NextItem(char*& cursor, const char* separators) {
  while (*cursor != '\0' && std::strchr(separators, *cursor) != nullptr) ++cursor;
  if (*cursor == '\0') return nullptr;
  char* item = cursor;
  while (*cursor != '\0' && std::strchr(separators, *cursor) == nullptr) ++cursor;
  // Overwrites the separator to end the item, so the caller's text is consumed; "1,,2" yields "1"
  // and then "2".
  if (*cursor != '\0') *cursor++ = '\0';
  return item;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int HandleHull(char* value) {
  HullFunctionState& state = State();
  // Each Hull line replaces the previous selection. This happens before the items are checked, so
  // a refused line does not bring the old selection back.
  std::fill(std::begin(state.selectedHulls), std::end(state.selectedHulls), false);
  state.hullSeen = true;
  char* cursor = value;
  while (char* raw = NextItem(cursor, ",")) {
    char* item = SkipBlanks(raw);
    if (item == nullptr) continue;
    TrimTrailingBlanks(item);
    if (std::strcmp(item, "*") == 0) {
      std::fill(std::begin(state.selectedHulls), std::end(state.selectedHulls), true);
      state.selectedHulls[0] = false;
      continue;
    }
    if (IsDigit(item[0])) {
      long a = 0, b = 0;
      char* rest = nullptr;
      int numbers = ReadRange(item, a, b, rest);
      if (numbers == 1) b = a;
      if (numbers == 0 || a < 1 || a > b || b > kHullFunctionHulls) return 0;
      for (long h = a; h <= b; ++h) state.selectedHulls[h] = true;
    }
    UpperCaseInPlace(item);
    // A name may be shortened, and the first hull in number order that begins with the item is
    // taken. Both sides are put in upper case, so case does not matter.
    for (int h = 1; h <= kHullFunctionHulls; ++h) {
      char name[kHullNameLength + 1];
      HullGetName(h, name);
      if (StartsWith(UpperCaseInPlace(name), item)) {
        state.selectedHulls[h] = true;
        break;
      }
    }
  }
  return 1;
}

int HandleFunction(char* value) {
  HullFunctionState& state = State();
  if (IsDigit(value[0])) {
    long number = std::strtol(value, nullptr, 10);
    // A digit comes first, so the number cannot be negative. One above 36 is accepted but ignored,
    // so that the players lines after it do not change the function chosen before.
    state.currentFunction = number <= 36 ? static_cast<int>(number) : kFunctionIgnored;
    return 1;
  }
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%s", value);
  UpperCaseInPlace(wanted);
  state.currentFunction = kFunctionIgnored;
  // The first name that begins with the text wins, so the order of the table settles short forms:
  // "Chunnel" gives function 12, Chunneling, and not 26.
  for (int f = 0; f < kHullFunctionCount; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "%s", HullFunctionNames[f]);
    if (StartsWith(UpperCaseInPlace(name), wanted)) {
      state.currentFunction = f;
      break;
    }
  }
  return 1;
}

// The players that item number n stands for; false when n is out of bounds.
bool PlayersOf(bool races, long n, uint16_t& players) {
  if (races) {
    if (n < 1 || n > 255) return false;
    players = 0;
    for (int p = 1; p <= kPlayers; ++p) {
      if (PlayerRaceOf(p) == n) players |= PlayerBit(p);
    }
    return true;
  }
  if (n < 1 || n > 12) return false;
  players = PlayerBit(static_cast<int>(n));
  return true;
}

int HandlePlayers(char* value, bool races) {
  HullFunctionState& state = State();
  if (!state.hullSeen) {
    ReportError("No 'Hull' assignment seen yet");
    return 0;
  }
  if (state.currentFunction == kFunctionUnset) {
    ReportError("No 'Function' assignment seen yet");
    return 0;
  }
  if (state.currentFunction == kFunctionIgnored) return 1;
  uint16_t add = 0;
  uint16_t remove = 0;
  char* cursor = value;
  // Items apply from left to right, and a later one overrides an earlier one; add and remove never
  // share a player. For "- 3" the lone minus sets remove to 0xFFFF, then 3 moves to add, leaving
  // remove 0xFFF7 and add 0x0008: only player 3 keeps the function.
  while (char* item = NextItem(cursor, " ,\t")) {
    if (std::strcmp(item, "*") == 0 || (item[0] == '+' && !IsDigit(item[1]))) {
      add = kAllPlayersMask;
      remove = 0;
      continue;
    }
    if (item[0] == '-' && !IsDigit(item[1])) {
      add = 0;
      remove = kAllPlayersMask;
      continue;
    }
    bool removing = item[0] == '-';
    const char* digits = item[0] == '+' || item[0] == '-' ? item + 1 : item;
    if (!IsDigit(digits[0])) return 0;
    uint16_t players = 0;
    if (!PlayersOf(races, std::strtol(digits, nullptr, 10), players)) return 0;
    if (removing) {
      remove |= players;
      add &= static_cast<uint16_t>(~players);
    } else {
      add |= players;
      remove &= static_cast<uint16_t>(~players);
    }
  }
  // Reached only when every item was valid, so a refused line changes no hull. After "AssignTo =
  // Ship" the line is checked but not stored.
  if (!state.assignToShip) {
    for (int h = 1; h <= kHullFunctionHulls; ++h) {
      if (!state.selectedHulls[h]) continue;
      ChangeHullFunctionPlayers(h, state.currentFunction, state.currentHostNumber,
                                state.currentLevelMask, add, remove);
    }
  }
  // A Level line thus limits only the next players line that gets this far, while hulls and
  // function stay selected for further lines.
  state.currentLevelMask = state.allLevelsMask;
  return 1;
}

int HandleLevel(char* value) {
  long a = 0, b = 0;
  char* rest = nullptr;
  int numbers = ReadRange(value, a, b, rest);
  if (numbers == 0) return 0;
  // A single number means that level and above. With four levels configured, "3" gives 0x7F8, cut
  // by the mask 0x1F to 0x18, which is levels 3 and 4.
  if (numbers == 1) b = kMaxExperienceLevels;
  if (numbers == 2 && *SkipWhite(rest) != '\0') return 0;
  if (a < 0 || a > b || b > kMaxExperienceLevels) return 0;
  State().currentLevelMask =
      LevelBits(static_cast<int>(a), static_cast<int>(b)) & State().allLevelsMask;
  return 1;
}

int HandleRacesAllowed(char* value) { return HandlePlayers(value, true); }
int HandlePlayersAllowed(char* value) { return HandlePlayers(value, false); }

// "Clear" forgets every assignment; "Defaults" then adds the built-in ones.
int HandleInitialize(char* value) {
  int position = MatchKeyword(value, "Clear Defaults");
  if (position < 0) return 0;
  ClearAllAssignments();
  if (position == 1) AddDefaults();
  return 1;
}

int HandleAssignTo(char* value) {
  // Any value other than the second keyword switches back to hulls.
  State().assignToShip = MatchKeyword(value, "Hull Ship") == 1;
  return 1;
}

// The keywords of a hull function line, tried in this order; a name may be
// shortened down to the keyword's leading capitals.
struct KeywordRow {
  const char* keyword;
  int (*handle)(char* value);
};
constexpr KeywordRow kKeywordRows[] = {
    {"Hull", HandleHull},
    {"Function", HandleFunction},
    {"RacesAllowed", HandleRacesAllowed},
    {"PlayersAllowed", HandlePlayersAllowed},
    {"Initialize", HandleInitialize},
    {"AssignTo", HandleAssignTo},
    {"Level", HandleLevel},
};

}  // namespace

void LoadHullFunctions() {
  HullFunctionState& state = State();
  std::fill(std::begin(state.selectedHulls), std::end(state.selectedHulls), false);
  state.hullSeen = false;
  state.currentFunction = kFunctionUnset;
  state.currentHostNumber = -1;
  state.assignToShip = false;
  // Must be set before the host's variants are entered, because FindOrAddFunctionVariant compares
  // level masks against it.
  state.allLevelsMask = LevelBits(0, ExperienceLevelCount());
  state.currentLevelMask = state.allLevelsMask;
  Tables();

  // The host's own variants: entry i has host number i.
  if (const AuxExtraBlock* block = FindAuxBlock(kHostVariantsBlock)) {
    const unsigned char* data = AuxBlockData(block);
    // An entry is four bytes, the function number and then the level mask, both little-endian;
    // entry 2 starts at byte 8. Entering these before the file lets a config line with the same
    // function and levels share the host's variant.
    int entries = std::min(AuxBlockSize(block) / 4, kMaxFunctionVariants);
    for (int i = 0; i < entries; ++i) {
      uint16_t function = GetLE16(data + 4 * i);
      uint16_t levelMask = GetLE16(data + 4 * i + 2);
      if (function < kHullFunctionCount && levelMask != 0) {
        FindOrAddFunctionVariant(function, i, levelMask & state.allLevelsMask);
      }
    }
  }

  // The host configuration load has looked in the game directory already.
  bool lookedFor = false;
  HostStream stream = TakeShipList(lookedFor);
  if (!lookedFor) {
    stream = OpenInputFile("shiplist.txt", FilePlace::Either, OpenOption::MayFail);
  } else if (!stream) {
    stream = OpenInputFile("shiplist.txt", FilePlace::Root, OpenOption::MayFail);
  }
  // An existing shiplist.txt settles the matter even if it has no hullfunc section: neither
  // hullfunc.txt nor the built-in assignments are then used. Its lines count only after the
  // section header, while those of hullfunc.txt count from the start.
  if (stream) {
    ParseConfigSection(stream, "shiplist.txt", "hullfunc", false, HullFunctionHandler);
    stream.Close();
    return;
  }
  stream = OpenInputFile("hullfunc.txt", FilePlace::Either, OpenOption::MayFail);
  if (stream) {
    ParseConfigSection(stream, "hullfunc.txt", "hullfunc", true, HullFunctionHandler);
    stream.Close();
    return;
  }
  AddDefaults();
}

void ApplyDefaultHullFunctions() {
  const uint16_t all = State().allLevelsMask;
  // The full level mask makes each change land in a basic function, and with nothing to remove no
  // dropped players are recorded.
  ForEachDefault(ReadDefaultInputs(), [all](int hull, int function, uint16_t players) {
    ChangeHullFunctionPlayers(hull, function, -1, all, players, 0);
  });
}

void DeferHullFunctionDefaults(bool defer) { State().deferDefaults = defer; }

int HullFunctionHandler(char* name, char* value, const char* /*rawLine*/) {
  // The reader passes null for lines it does not split, such as comments, section headers and
  // lines of other sections. A 0 for a real assignment makes it report a parameter error.
  if (name == nullptr || value == nullptr) return 1;
  for (const KeywordRow& row : kKeywordRows) {
    if (MatchKeyword(name, row.keyword) == 0) return row.handle(value);
  }
  return 0;
}

HullFunctionSlot FindOrAddFunctionVariant(int function, int hostNumber, uint16_t levelMask) {
  Require(function >= 0 && function < kHullFunctionCount);
  Require(hostNumber >= -1 && hostNumber < kMaxFunctionVariants);
  HullFunctionTables& tables = Tables();
  const uint16_t all = State().allLevelsMask;
  // A restriction that covers every existing level is none, so no variant is used up. With levels
  // 0 to 4 the mask 0x7FF counts as full because it contains 0x1F.
  if ((levelMask & all) == all) return {HullFunctionSlot::kBasic, function};
  for (int k = 0; k < tables.variantCount; ++k) {
    FunctionVariant& variant = tables.variants[k];
    if (variant.function == function && (variant.levelMask & all) == (levelMask & all)) {
      // A variant first made by a config line takes the host's number when the host's entry turns
      // up later; a number already there is kept.
      if (variant.hostNumber == -1) variant.hostNumber = static_cast<int16_t>(hostNumber);
      return {HullFunctionSlot::kVariant, k};
    }
  }
  if (tables.variantCount == kMaxFunctionVariants) {
    if (!tables.limitReported) {
      ReportWarning("Too many modified hull functions. Ignoring some.");
      tables.limitReported = true;
    }
    return {HullFunctionSlot::kNone, -1};
  }
  tables.variants[tables.variantCount] =
      FunctionVariant{static_cast<uint16_t>(function), static_cast<int16_t>(hostNumber), levelMask};
  return {HullFunctionSlot::kVariant, tables.variantCount++};
}

void ChangeHullFunctionPlayers(int hull, int function, int hostNumber, uint16_t levelMask,
                               uint16_t addPlayers, uint16_t removePlayers) {
  Require(hull >= 1 && hull <= kHullFunctionHulls);
  HullFunctionSlot slot = FindOrAddFunctionVariant(function, hostNumber, levelMask);
  if (slot.kind == HullFunctionSlot::kNone) return;
  HullFunctionTables& tables = Tables();
  const bool basic = slot.kind == HullFunctionSlot::kBasic;
  uint16_t& mask =
      basic ? tables.functionMasks[hull][slot.index] : tables.variantMasks[hull][slot.index];
  // Removal comes first, so a player in both masks ends up with the function.
  mask = static_cast<uint16_t>((mask & ~removePlayers) | addPlayers);
  if (basic && tables.defaultsPending && removePlayers != 0) {
    tables.droppedDefaults[hull][slot.index] |= removePlayers;
    tables.droppedAny = true;
  }
}

int ShipHasHullFunction(int ship, int function) {
  Require(ShipExists(ship) == 1);
  Require(function >= 0 && function < kHullFunctionCount);
  // The order sets the priority: a removal for this ship beats an addition for it, the hull's
  // assignments and the variants.
  if (ShipBlockBit(kRemovedFunctionsBlock, ship, function)) return 0;
  if (ShipBlockBit(kAddedFunctionsBlock, ship, function)) return 1;
  const uint16_t owner = PlayerBit(ShipGetOwner(ship));
  const uint16_t* masks = HullMasks(false, ShipGetHull(ship));
  if (masks != nullptr && (masks[function] & owner) != 0) return 1;
  const int level = ShipExperienceLevel(ship);
  const int variants = FunctionVariantCount();
  for (int k = 0; k < variants; ++k) {
    const FunctionVariant& variant = HullFunctionStorage::Get()->variants[k];
    // The level is tested here because ShipHasFunctionVariant tells only whether the variant was
    // given to the ship, whatever its level.
    if (variant.function != function || ((variant.levelMask >> level) & 1) == 0) continue;
    if (ShipHasFunctionVariant(ship, k)) return 1;
  }
  return 0;
}

int ShipHasFunctionVariant(int ship, int variant) {
  if (variant < 0 || variant >= FunctionVariantCount() || !ShipExists(ship)) return 0;
  int hostNumber = FunctionVariantOf(variant).hostNumber;
  // The block is indexed by the host's number, not by the variant's. If host entry 0 was skipped
  // for an empty level mask, entry 1 becomes variant 0 but keeps bit 1 here.
  if (hostNumber != -1 && ShipBlockBit(kAddedVariantsBlock, ship, hostNumber)) return 1;
  const uint16_t* masks = HullMasks(true, ShipGetHull(ship));
  return masks != nullptr && (masks[variant] & PlayerBit(ShipGetOwner(ship))) != 0 ? 1 : 0;
}

// Counts the thresholds reached in order and stops at the first one missed. With thresholds 100
// and 200, 150 points give level 1. A ship the block does not cover has 0 points.
int ShipExperienceLevel(int ship) {
  const unsigned char* slot = ShipBlockSlot(kExperienceBlock, ship, 4);
  const uint32_t points = slot != nullptr ? GetLE32(slot) : 0;
  const int levels = ExperienceLevelCount();
  int level = 0;
  while (level < levels && points >= HostOptionU32("ExperienceLevels", level)) ++level;
  return level;
}

bool ShipCanCloak(int ship) {
  return ShipHasHullFunction(ship, kFunctionCloak) != 0 ||
         ShipHasHullFunction(ship, kFunctionAdvancedCloak) != 0;
}

uint16_t HullFunctionPlayers(int hull, int function) {
  Require(hull >= 1 && hull <= kHullFunctionHulls);
  Require(function >= 0 && function < kHullFunctionCount);
  const uint16_t* masks = HullMasks(false, hull);
  return masks != nullptr ? masks[function] : 0;
}

uint16_t HullVariantPlayers(int hull, int variant) {
  Require(hull >= 1 && hull <= kHullFunctionHulls);
  Require(variant >= 0 && variant < kMaxFunctionVariants);
  const uint16_t* masks = HullMasks(true, hull);
  return masks != nullptr ? masks[variant] : 0;
}

int FunctionVariantCount() {
  const HullFunctionTables* tables = HullFunctionStorage::Get();
  return tables != nullptr ? tables->variantCount : 0;
}

const FunctionVariant& FunctionVariantOf(int variant) {
  Require(variant >= 0 && variant < FunctionVariantCount());
  return HullFunctionStorage::Get()->variants[variant];
}

uint16_t AllLevelsMask() { return State().allLevelsMask; }

}  // namespace quillmore
