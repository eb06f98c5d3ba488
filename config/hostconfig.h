// Host options: the 301 named game rules in one process-wide configuration
// block, HostConfig, with their value types, defaults, the text
// configuration loader and the wrap-around map area.
//
// Other modules read values by option name through the typed accessors
// below; nothing but the option loaders and the ships reader (NumShips)
// writes the block.
#ifndef QUILLMORE_CONFIG_HOSTCONFIG_H_
#define QUILLMORE_CONFIG_HOSTCONFIG_H_

#include <cstdint>

#include "config/hostoptions.h"
#include "runtime/files.h"

namespace quillmore {

// Creates the block, every option at its default (the gaps between fields
// zero), and the state of its loads (RuntimeStart).
// REQUIRES: no block exists.
void CreateHostConfig();
// Destroys the block and the state of its loads (RuntimeStop, after the last
// clean-up). REQUIRES: the block exists.
void FreeHostConfig();
bool HostConfigExists();

// Clears every assigned flag, gives every option its default and refreshes
// the map area state.
void ApplyHostConfigDefaults();
// Reads "sconfig.src" and the "sarvo" section of "shiplist.txt"; 0 when
// "sconfig.src" does not exist (nothing changes).
int LoadHostConfigText();
// "shiplist.txt" of the game directory as the last LoadHostConfigText found
// it, open at its start, for the hull functions (a closed stream when it was
// not there); lookedFor tells whether that load looked for it. Once taken,
// or after the runtime stopped, nothing is kept.
HostStream TakeShipList(bool& lookedFor);

// The handler for host option lines (a ConfigAssignmentHandler): 1 when the
// assignment was taken. Names that are no option and options already
// assigned in this load are refused silently (the first assignment wins).
int AssignHostOption(char* name, char* value, const char* rawLine);
// Parses a value text (list, keyword, string or "$Name" reference) into the
// option's field; 1 on success, 0 after printing the refusal. A reference to
// an option not yet assigned in this load is refused unless resolveDefaults
// is 1, which first applies the referenced option's default.
// REQUIRES: the block exists, option in range, text given.
int ParseOptionValue(int option, const char* text, int resolveDefaults);
// Parses the option's default (resolving references) and marks it assigned.
void ApplyOptionDefault(int option);
// The OptionAssigned flags of the current load.
bool OptionAssigned(int option);
void MarkOptionAssigned(int option);
void ClearOptionAssigned();
// ApplyOptionDefault for every option not yet assigned, in table order.
void ApplyMissingDefaults();
// Label of the file being loaded, first in every value message ("sconfig.src",
// "shiplist.txt", "hconfig.hst"). REQUIRES: label given (not copied).
const char* HostConfigLabel();
void SetHostConfigLabel(const char* label);
// Element of an option by position, as stored: 16-bit unsigned zero-extended,
// signed 16-bit sign-extended, 32-bit elements as they are.
// REQUIRES: the block exists, option in range, not a string, element below count.
int32_t HostOptionValue(int option, int element = 0);

// Typed accessors by option name and element (0-based; player p is p - 1).
// REQUIRES: the block exists, the name is an option of that width and the
// element is below its count.
uint16_t HostOptionU16(const char* name, int element = 0);
int16_t HostOptionS16(const char* name, int element = 0);
uint32_t HostOptionU32(const char* name, int element = 0);
// Boolean, tristate, language and build queue options (32-bit elements).
int32_t HostOptionInt(const char* name, int element = 0);
bool HostOptionBool(const char* name, int element = 0);
const char* HostOptionString(const char* name);
// Stores a 16-bit element (the ships reader settles NumShips).
void SetHostOptionU16(const char* name, uint16_t value, int element = 0);

// True when the configuration came from "hconfig.hst".
bool BinaryConfigUsed();
void SetBinaryConfigUsed(bool used);

// The wrap-around map area: the wrapping flag (AllowWraparoundMap) and the
// wrap rectangle (WraparoundRectangle) with left <= right, bottom <= top.
struct MapArea {
  bool wrapping;
  int16_t left, bottom, right, top;

  // True when the map does not wrap or (x, y) lies inside the rectangle
  // (left <= x < right, bottom <= y < top).
  bool Contains(int16_t x, int16_t y) const {
    return !wrapping || (left <= x && x < right && bottom <= y && y < top);
  }
  bool operator==(const MapArea&) const = default;
};

// Re-derives the map area state from AllowWraparoundMap and WraparoundRectangle.
void RefreshMapGeometry();
// The map area state MapPointIsInside tests against, derived first when this
// is the first test of the run (as MapPointIsInside does). A sweep over many
// points reads it once. REQUIRES: the block exists.
MapArea CurrentMapArea();
// 1 when CurrentMapArea() contains (x, y). REQUIRES: the block exists.
int MapPointIsInside(int16_t x, int16_t y);

}  // namespace quillmore

#endif  // QUILLMORE_CONFIG_HOSTCONFIG_H_
