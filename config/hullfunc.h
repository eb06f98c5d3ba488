// Hull functions: which player's ships of which hull have which of the 37
// special abilities (cloaking, towing, ...), and whether one ship has one.
//
// Assignments come from the "hullfunc" section of "shiplist.txt", or from
// "hullfunc.txt", or, when neither file exists, from the built-in defaults.
// They are kept per hull as player masks (bit p: player p), for the basic
// functions and for up to 64 variants, each a basic function restricted to
// some experience levels. Per-ship additions and removals, the host's own
// variants and the ships' experience points come from typed blocks of the
// auxiliary data (types 7, 106, 12, 13 and 9). The tables live from their
// first use until runtime shutdown, whose clean-up also forgets the variants.
// The built-in assignments of a load are added at the first query that
// reads a basic function's players, from the inputs read at the load.
#ifndef QUILLMORE_CONFIG_HULLFUNC_H_
#define QUILLMORE_CONFIG_HULLFUNC_H_

#include <cstdint>

namespace quillmore {

inline constexpr int kHullFunctionCount = 37;  // basic functions 0 to 36
inline constexpr int kMaxFunctionVariants = 64;
inline constexpr int kHullFunctionHulls = 105;
inline constexpr uint16_t kAllPlayersMask = 0xFFFF;

// Basic functions the system itself asks for.
enum HullFunction : int {
  kFunctionAdvancedCloak = 15,
  kFunctionCloak = 16,
  kFunctionTow = 25,
  kFunctionPlanetImmunity = 29,
  kFunctionBoarding = 31,
  kFunctionFullWeaponry = 35,
};

// The names of the basic functions, by number.
extern const char* const HullFunctionNames[kHullFunctionCount];

// A basic function restricted to some experience levels.
struct FunctionVariant {
  uint16_t function;   // basic function 0 to 36
  int16_t hostNumber;  // position in the host's list (block 13), -1 when none
  uint16_t levelMask;  // bit n: experience level n
};

// One built-in assignment: the function for all players on the hull.
struct DefaultHullFunction {
  uint8_t hull;
  uint8_t function;
};
inline constexpr int kDefaultHullFunctionCount = 41;
extern const DefaultHullFunction DefaultHullFunctions[kDefaultHullFunctionCount];

// Where an assignment is stored: a basic function, a variant, or nowhere.
struct HullFunctionSlot {
  enum Kind { kNone, kBasic, kVariant };
  Kind kind;
  int index;  // function number or variant number
};

// Builds the assignments of the turn: the host's variants from the
// auxiliary data, then one of the two files, else the defaults.
void LoadHullFunctions();
// Adds the built-in assignments and those implied by the host options, now.
// A load holds them instead until the first query of a basic function's
// players (which then answers as if they had been added at once).
void ApplyDefaultHullFunctions();
// For tests: false makes later loads add them at once; true (the default)
// holds them.
void DeferHullFunctionDefaults(bool defer);
// The configuration handler for hull function lines: 1 accepts, 0 refuses.
int HullFunctionHandler(char* name, char* value, const char* rawLine);
// The slot for a function limited to the levels of levelMask; kNone when a
// 65th variant would be needed ("Too many modified hull functions. Ignoring
// some.", once). REQUIRES: function is 0 to 36.
HullFunctionSlot FindOrAddFunctionVariant(int function, int hostNumber, uint16_t levelMask);
// Mask of the slot := (mask without removePlayers) with addPlayers.
// REQUIRES: hull is 1 to 105; function is 0 to 36.
void ChangeHullFunctionPlayers(int hull, int function, int hostNumber, uint16_t levelMask,
                               uint16_t addPlayers, uint16_t removePlayers);

// 1 when the ship has the basic function. REQUIRES: ShipExists(ship);
// function is 0 to 36.
int ShipHasHullFunction(int ship, int function);
// 1 when variant k exists and is given to the ship; 0 otherwise.
int ShipHasFunctionVariant(int ship, int variant);
// The ship's experience level, 0 to NumExperienceLevels.
int ShipExperienceLevel(int ship);
// Whether the ship has Cloak or AdvancedCloak. REQUIRES: ShipExists(ship).
bool ShipCanCloak(int ship);

// The stored assignments, for inspection: player masks of a hull (0 when the
// hull has none), the variants in order of creation, the level mask of all
// existing levels. REQUIRES: hull is 1 to 105, function 0 to 36, variant 0 to 63.
uint16_t HullFunctionPlayers(int hull, int function);
uint16_t HullVariantPlayers(int hull, int variant);
int FunctionVariantCount();
// REQUIRES: variant is below FunctionVariantCount().
const FunctionVariant& FunctionVariantOf(int variant);
uint16_t AllLevelsMask();

}  // namespace quillmore

#endif  // QUILLMORE_CONFIG_HULLFUNC_H_
