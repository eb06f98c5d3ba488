#include "config/hostconfig.h"

#include <cstring>
#include <string>
#include <utility>

#include "config/hostoptions.h"
#include "config/textreader.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/openfiles.h"

namespace quillmore {
namespace {

constexpr const char* kTextConfigFile = "sconfig.src";
constexpr const char* kShipListFile = "shiplist.txt";
constexpr const char* kHostSection = "sarvo";

// Everything the configuration holds while the runtime is started; built by
// RuntimeStart, destroyed by RuntimeStop after the last clean-up.
struct HostConfigState {
  // The block starts out as the default block (its gaps zero): what the
  // defaults applied to a zero-filled block give.
  HostConfigState() : block(static_cast<unsigned char*>(MemAlloc(HostConfigBlockSize()))) {
    std::memcpy(block, HostOptionDefaultBlock(), HostConfigBlockSize());
  }
  ~HostConfigState() { MemFree(block); }
  HostConfigState(const HostConfigState&) = delete;
  HostConfigState& operator=(const HostConfigState&) = delete;

  unsigned char* const block;  // HostConfig
  bool assigned[kHostOptionCount] = {};
  const char* label = kTextConfigFile;
  bool binaryConfigUsed = false;
  // The map area behind MapPointIsInside; mapComputed tells whether a test
  // derived it in this run.
  bool mapComputed = false;
  MapArea map = {};
  // "shiplist.txt" as the last text load found it in the game directory, at
  // its start, kept for the hull functions so the file is read once.
  bool shipListLookedFor = false;
  HostStream shipList;
};

using HostConfigStorage = RuntimeStorage<HostConfigState>;

// REQUIRES: the runtime is started.
HostConfigState& State() {
  HostConfigState* state = HostConfigStorage::Get();
  Require(state != nullptr);
  return *state;
}

unsigned char* Field(int option) { return State().block + HostOptionOffset(option); }

int ElementWidth(int option) { return HostOptionElementWidth(HostOptionAt(option).type); }

unsigned char* ElementAt(int option, int element) {
  return Field(option) + static_cast<std::size_t>(element) * ElementWidth(option);
}

// Element of an option's field whose elements are width bytes, as its raw
// bits (16-bit elements zero-extended).
uint32_t LoadElementOfWidth(const unsigned char* field, int width, int element) {
  if (width == 2) {
    uint16_t value;
    std::memcpy(&value, field + 2 * static_cast<std::size_t>(element), sizeof value);
    return value;
  }
  uint32_t value;
  std::memcpy(&value, field + 4 * static_cast<std::size_t>(element), sizeof value);
  return value;
}

uint32_t LoadElement(int option, int element) {
  return LoadElementOfWidth(Field(option), ElementWidth(option), element);
}

// Stores an element: 16-bit elements keep the low 16 bits.
void StoreElement(int option, int element, uint32_t value) {
  if (ElementWidth(option) == 2) {
    uint16_t low = static_cast<uint16_t>(value);
    std::memcpy(ElementAt(option, element), &low, sizeof low);
  } else {
    std::memcpy(ElementAt(option, element), &value, sizeof value);
  }
}

// The option an accessor names. REQUIRES: block, known name, element in range.
int AccessedOption(const char* name, int element) {
  Require(HostConfigExists());
  int option = FindHostOption(name);
  Require(option >= 0 && element >= 0 && element < HostOptionAt(option).count);
  return option;
}

int AccessedOptionOfWidth(const char* name, int element, int width) {
  int option = AccessedOption(name, element);
  HostOptionType type = HostOptionAt(option).type;
  Require(type != kOptionString && HostOptionElementWidth(type) == width);
  return option;
}

bool IsLeadingSkip(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\x1a'; }

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A referenced option fits the target: same type, enough elements, a range
// inside the target's.
bool ReferenceFits(const HostOption& target, const HostOption& source) {
  return source.type == target.type && source.count >= target.count &&
         source.minimum >= target.minimum && source.maximum <= target.maximum;
}

// A value starting with "$": copies another option's first elements.
int ParseReference(int option, const char* text, int resolveDefaults) {
  const HostOption& target = HostOptionAt(option);
  const char* label = HostConfigLabel();
  const char* end = text + 1;
  while (IsNameCharacter(*end)) ++end;
  std::string name(text + 1, end);
  const char* rest = end;
  while (IsLeadingSkip(*rest)) ++rest;
  if (*rest != '\0' && *rest != '#') {
    ReportError("%s: syntax error in reference for option '%s'", label, target.name);
    return 0;
  }
  int referenced = FindHostOption(name.c_str());
  if (referenced < 0) {
    ReportError("%s: unknown option name '%s'", label, name.c_str());
    return 0;
  }
  const HostOption& source = HostOptionAt(referenced);
  if (!ReferenceFits(target, source)) {
    ReportError("%s: option '%s' and '%s' have incompatible types", label, target.name,
                name.c_str());
    ReportError("%s:   %s : %s x %d", label, target.name, HostOptionTypeName(target.type),
                static_cast<int>(target.count));
    ReportError("%s:   %s : %s x %d", label, source.name, HostOptionTypeName(source.type),
                static_cast<int>(source.count));
    return 0;
  }
  if (!State().assigned[referenced]) {
    if (!resolveDefaults) {
      ReportError("%s: option '%s' was not yet set", label, name.c_str());
      return 0;
    }
    ApplyOptionDefault(referenced);
  }
  if (target.type == kOptionString) {
    const char* from = reinterpret_cast<const char*>(Field(referenced));
    const void* zero = std::memchr(from, '\0', source.count);
    std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - from) : source.count;
    if (length > static_cast<std::size_t>(target.count) - 1) length = target.count - 1u;
    std::string copy(from, length);  // the two fields may be the same
    std::memset(Field(option), 0, target.count);
    std::memcpy(Field(option), copy.data(), length);
  } else {
    std::memmove(Field(option), Field(referenced),
                 static_cast<std::size_t>(target.count) *
                     static_cast<std::size_t>(HostOptionElementWidth(target.type)));
  }
  return 1;
}

// A string value: taken whole, cut to count - 1 characters with a warning.
void StoreString(int option, const char* text) {
  const HostOption& row = HostOptionAt(option);
  std::size_t room = static_cast<std::size_t>(row.count) - 1;
  std::size_t length = std::strlen(text);
  if (length > room) {
    ReportWarning("%s: assignment to '%s' exceeds string length", HostConfigLabel(), row.name);
    length = room;
  }
  std::memset(Field(option), 0, row.count);
  std::memcpy(Field(option), text, length);
}

HostStream OpenHostConfigFile(const char* name) {
  return OpenInputFile(name, FilePlace::Game, OpenOption::MayFail | OpenOption::NoStatus);
}

// Reads the host section of an open file; the reader's own line messages
// are not shown, the value parsers' are.
void ReadHostConfigStream(HostStream& stream, const char* name, bool startActive) {
  SetHostConfigLabel(name);
  ReadConfigStream(stream, name, kHostSection, startActive, AssignHostOption, SilentReporter);
}

void DeriveMapArea() {
  // Positions in the fixed option table, found once.
  static const int rectangle = FindHostOption("WraparoundRectangle");
  static const int wrappingOption = FindHostOption("AllowWraparoundMap");
  int16_t x1 = static_cast<int16_t>(HostOptionValue(rectangle, 0));
  int16_t y1 = static_cast<int16_t>(HostOptionValue(rectangle, 1));
  int16_t x2 = static_cast<int16_t>(HostOptionValue(rectangle, 2));
  int16_t y2 = static_cast<int16_t>(HostOptionValue(rectangle, 3));
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const bool wrapping = HostOptionValue(wrappingOption) != 0;
  State().map = MapArea{wrapping, x1, y1, x2, y2};
}

}  // namespace

void CreateHostConfig() { HostConfigStorage::Create(); }

void FreeHostConfig() {
  Require(HostConfigExists());
  HostConfigStorage::Destroy();
}

HostStream TakeShipList(bool& lookedFor) {
  HostConfigState* state = HostConfigStorage::Get();
  lookedFor = state != nullptr && state->shipListLookedFor;
  if (state == nullptr) return HostStream();
  state->shipListLookedFor = false;
  return std::move(state->shipList);
}

bool HostConfigExists() { return HostConfigStorage::Get() != nullptr; }

bool OptionAssigned(int option) {
  Require(option >= 0 && option < kHostOptionCount);
  return State().assigned[option];
}

void MarkOptionAssigned(int option) {
  Require(option >= 0 && option < kHostOptionCount);
  State().assigned[option] = true;
}

void ClearOptionAssigned() {
  for (bool& flag : State().assigned) flag = false;
}

const char* HostConfigLabel() {
  const HostConfigState* state = HostConfigStorage::Get();
  return state != nullptr ? state->label : kTextConfigFile;
}

void SetHostConfigLabel(const char* label) {
  Require(label != nullptr);
  State().label = label;
}

void ApplyOptionDefault(int option) {
  const HostOption& row = HostOptionAt(option);
  if (row.defaultText[0] == '$') {
    // The referenced option's value of this load, its default applied first
    // when it has none.
    ParseOptionValue(option, row.defaultText, 1);
  } else {
    std::memcpy(Field(option), HostOptionDefaultBlock() + HostOptionOffset(option),
                static_cast<std::size_t>(row.count) * ElementWidth(option));
  }
  MarkOptionAssigned(option);
}

void ApplyMissingDefaults() {
  Require(State().block != nullptr);
  ApplyDefaultsWhereUnassigned(State().block, State().assigned);
}

void ApplyHostConfigDefaults() {
  Require(HostConfigExists());
  std::memcpy(State().block, HostOptionDefaultBlock(), HostConfigBlockSize());
  for (bool& flag : State().assigned) flag = true;
  RefreshMapGeometry();
}

int LoadHostConfigText() {
  Require(HostConfigExists());
  State().shipList.Close();
  State().shipListLookedFor = false;
  HostStream sconfig = OpenHostConfigFile(kTextConfigFile);
  if (!sconfig) return 0;
  ClearOptionAssigned();
  // Assignments before any header are host options too.
  ReadHostConfigStream(sconfig, kTextConfigFile, true);
  sconfig.Close();
  // Only the lines under a "sarvo" header of the ship list count.
  State().shipList = OpenHostConfigFile(kShipListFile);
  State().shipListLookedFor = true;
  if (State().shipList) {
    ReadHostConfigStream(State().shipList, kShipListFile, false);
    State().shipList.Seek(0);
  }
  ApplyMissingDefaults();
  RefreshMapGeometry();
  return 1;
}

int AssignHostOption(char* name, char* value, const char* /*rawLine*/) {
  if (name == nullptr || value == nullptr) return 1;
  int option = FindHostOption(name);
  if (option < 0 || State().assigned[option]) return 0;
  if (!ParseOptionValue(option, value, 0)) return 0;
  State().assigned[option] = true;
  return 1;
}

int ParseOptionValue(int option, const char* text, int resolveDefaults) {
  Require(HostConfigExists() && text != nullptr);
  const HostOption& row = HostOptionAt(option);
  while (IsLeadingSkip(*text)) ++text;
  if (*text == '$') return ParseReference(option, text, resolveDefaults);
  if (row.type == kOptionString) {
    StoreString(option, text);
    return 1;
  }
  // Every list goes to a temporary first, so a refused list leaves the
  // field as it was.
  int32_t values[kMaxOptionElements];
  if (!ParseValueList(option, text, ElementParserFor(row.type), values)) return 0;
  // Each element as StoreElement stores it, the field and width found once.
  unsigned char* field = Field(option);
  if (HostOptionElementWidth(row.type) == 2) {
    for (int k = 0; k < row.count; ++k) {
      const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(values[k]));
      std::memcpy(field + 2 * static_cast<std::size_t>(k), &low, sizeof low);
    }
  } else {
    std::memcpy(field, values, 4 * static_cast<std::size_t>(row.count));
  }
  return 1;
}

int32_t HostOptionValue(int option, int element) {
  Require(HostConfigExists());
  const HostOption& row = HostOptionAt(option);
  Require(row.type != kOptionString && element >= 0 && element < row.count);
  // Asked planet by planet: the row found above gives the element's width.
  uint32_t raw = LoadElementOfWidth(Field(option), HostOptionElementWidth(row.type), element);
  if (row.type == kOptionS16) return static_cast<int16_t>(static_cast<uint16_t>(raw));
  return static_cast<int32_t>(raw);
}

uint16_t HostOptionU16(const char* name, int element) {
  return static_cast<uint16_t>(LoadElement(AccessedOptionOfWidth(name, element, 2), element));
}

int16_t HostOptionS16(const char* name, int element) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(LoadElement(AccessedOptionOfWidth(name, element, 2), element)));
}

uint32_t HostOptionU32(const char* name, int element) {
  return LoadElement(AccessedOptionOfWidth(name, element, 4), element);
}

int32_t HostOptionInt(const char* name, int element) {
  return static_cast<int32_t>(LoadElement(AccessedOptionOfWidth(name, element, 4), element));
}

bool HostOptionBool(const char* name, int element) {
  int option = AccessedOption(name, element);
  HostOptionType type = HostOptionAt(option).type;
  Require(type == kOptionBoolean || type == kOptionTristate);
  return LoadElement(option, element) != 0;
}

const char* HostOptionString(const char* name) {
  int option = AccessedOption(name, 0);
  Require(HostOptionAt(option).type == kOptionString);
  return reinterpret_cast<const char*>(Field(option));
}

void SetHostOptionU16(const char* name, uint16_t value, int element) {
  StoreElement(AccessedOptionOfWidth(name, element, 2), element, value);
}

bool BinaryConfigUsed() {
  const HostConfigState* state = HostConfigStorage::Get();
  return state != nullptr && state->binaryConfigUsed;
}

void SetBinaryConfigUsed(bool used) { State().binaryConfigUsed = used; }

void RefreshMapGeometry() {
  Require(HostConfigExists());
  DeriveMapArea();
}

MapArea CurrentMapArea() {
  Require(HostConfigExists());
  HostConfigState& state = State();
  if (!state.mapComputed) {
    state.mapComputed = true;
    DeriveMapArea();
  }
  return state.map;
}

int MapPointIsInside(int16_t x, int16_t y) { return CurrentMapArea().Contains(x, y) ? 1 : 0; }

}  // namespace quillmore
