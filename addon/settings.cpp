#include "addon/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "addon/settingsfile.h"
#include "config/textreader.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/players.h"
#include "runtime/uppercase.h"

namespace quillmore {
namespace {

enum class SettingKind { Boolean, Number };

struct SettingKey {
  const char* name;
  const char* defaultText;
  SettingKind kind;
  bool AddonSettings::*flag;       // the member of a switch, else nullptr
  int32_t AddonSettings::*number;  // the member of a number, else nullptr
  // Shown by the defaults listing when the file does not set it; the opt-in
  // keys are not, so files written before them give the same output.
  bool listedWhenDefaulted;
};

// The settings table, in the order of the listings.
constexpr SettingKey kSettingKeys[kSettingCount] = {
    {"AdjustNativesTax", "Yes", SettingKind::Boolean, &AddonSettings::adjustNativesTax, nullptr,
     true},
    {"CheckIfColonistCollectAll", "Yes", SettingKind::Boolean,
     &AddonSettings::checkIfColonistCollectAll, nullptr, true},
    {"NativesHappyMinimalLevel", "30", SettingKind::Number, nullptr,
     &AddonSettings::nativesHappyMinimalLevel, true},
    {"AdjustColonistTax", "Yes", SettingKind::Boolean, &AddonSettings::adjustColonistTax, nullptr,
     true},
    {"ColonistHappyMinimalLevel", "30", SettingKind::Number, nullptr,
     &AddonSettings::colonistHappyMinimalLevel, true},
    {"SendMessages", "Yes", SettingKind::Boolean, &AddonSettings::sendMessages, nullptr, true},
    {"RaiseNativesTax", "No", SettingKind::Boolean, &AddonSettings::raiseNativesTax, nullptr,
     false},
    {"RaiseColonistTax", "No", SettingKind::Boolean, &AddonSettings::raiseColonistTax, nullptr,
     false},
};

// The values of the default texts above.
constexpr AddonSettings kDefaultSettings = {true, true, 30, true, 30, true, false, false};

constexpr std::size_t kSettingsFileNameLength = 80;
// Index 0 of the per-player values: the values last given for every player,
// used for owners outside 1 to 11.
constexpr int kEveryPlayer = 0;

// Built holding the defaults.
struct SettingsState {
  SettingsState() { std::fill(std::begin(values), std::end(values), kDefaultSettings); }

  AddonSettings values[kPlayers + 1];  // index 1 to 11 by player, 0 as above
  bool assigned[kSettingCount] = {};
  bool perPlayer[kSettingCount] = {};  // the value in force came from a list
  bool lastAssignmentRejected = false;
};

using SettingsTable = RuntimeStorage<SettingsState>;

// The file name is set from the command line before the runtime starts, so
// it lives outside the released state, for the whole process.
struct SettingsFile {
  char name[kSettingsFileNameLength + 1] = "quillmore.src";
};

SettingsFile& File() {
  static SettingsFile file;
  return file;
}

SettingsState& State() { return SettingsTable::Ensure(); }

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal integer read like the "%d" conversion: leading white space, an
// optional sign, then digits up to the first other character. Values beyond
// the 32-bit range are clamped to it. False when no digit follows.
bool ParseNumber(const char* text, int32_t* number) {
  while (IsWhiteSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return false;
  // Magnitude limit: 2147483648 for negative numbers, 2147483647 otherwise.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) magnitude = limit;
  }
  *number = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Whether an upper-cased name equals a key name ignoring case.
bool NameIsKey(const char* upperName, const char* key) {
  for (; *key != '\0'; ++key, ++upperName) {
    char wanted = (*key >= 'a' && *key <= 'z') ? static_cast<char>(*key - 'a' + 'A') : *key;
    if (*upperName != wanted) return false;
  }
  return *upperName == '\0';
}

// Reads one value of the key's kind (a switch as 1 or 0); false when it is
// unusable. A switch is upper-cased in place.
bool ParseValue(int position, char* text, int32_t* value) {
  if (kSettingKeys[position].kind == SettingKind::Number) return ParseNumber(text, value);
  UpperCaseInPlace(text);
  if (std::strcmp(text, "TRUE") == 0 || std::strcmp(text, "YES") == 0) {
    *value = 1;
  } else if (std::strcmp(text, "FALSE") == 0 || std::strcmp(text, "NO") == 0) {
    *value = 0;
  } else {
    return false;
  }
  return true;
}

// Stores a parsed value for the key at position into one player's values.
void StoreValue(AddonSettings& values, int position, int32_t value) {
  const SettingKey& key = kSettingKeys[position];
  if (key.kind == SettingKind::Boolean)
    values.*key.flag = value != 0;
  else
    values.*key.number = value;
}

// Cuts text at its commas into at most kPlayers + 1 elements trimmed
// of white space, in place; returns how many there are.
int SplitList(char* text, char* elements[kPlayers + 1]) {
  int count = 0;
  for (char* start = text;; ++count) {
    char* comma = std::strchr(start, ',');
    if (comma != nullptr) *comma = '\0';
    if (count <= kPlayers) {
      while (IsWhiteSpace(*start)) ++start;
      char* end = start + std::strlen(start);
      while (end > start && IsWhiteSpace(end[-1])) *--end = '\0';
      elements[count] = start;
    }
    if (comma == nullptr) return count + 1;
    start = comma + 1;
  }
}

// Stores the value for the key at position: one value for every player, or a
// list of one value per player. False, with nothing stored, when it is
// unusable.
bool StoreSetting(int position, char* value) {
  SettingsState& settings = State();
  if (std::strchr(value, ',') == nullptr) {
    int32_t parsed = 0;
    if (!ParseValue(position, value, &parsed)) return false;
    for (AddonSettings& values : settings.values) StoreValue(values, position, parsed);
    settings.perPlayer[position] = false;
    return true;
  }
  char* elements[kPlayers + 1];
  if (SplitList(value, elements) != kPlayers) return false;
  int32_t parsed[kPlayers];
  for (int i = 0; i < kPlayers; ++i) {
    if (!ParseValue(position, elements[i], &parsed[i])) return false;
  }
  for (int player = 1; player <= kPlayers; ++player)
    StoreValue(settings.values[player], position, parsed[player - 1]);
  settings.perPlayer[position] = true;
  return true;
}

bool PositionIs(int position, SettingKind kind) {
  return position >= 0 && position < kSettingCount && kSettingKeys[position].kind == kind;
}

// Shows a key given as a list: its name and the value of every player.
// (Appended piece by piece: g++ 12 at -O3 warns falsely of overlapping
// copies in " " + std::string.)
void ListPerPlayer(int position) {
  std::string line = kSettingKeys[position].name;
  line += " per player:";
  // Appended piece by piece: g++ 12 misreads a string chain here at -O3.
  for (int player = 1; player <= kPlayers; ++player) {
    line += ' ';
    line += SettingValueText(position, player);
  }
  ReportInfo("%s", line.c_str());
}

}  // namespace

const AddonSettings& SettingsOf(int player) {
  if (player < 1 || player > kPlayers) player = kEveryPlayer;
  return State().values[player];
}

OwnerSettings::OwnerSettings() {
  values_[kEveryPlayer] = SettingsOf(kEveryPlayer);
  for (int player = 1; player <= kPlayers; ++player) values_[player] = SettingsOf(player);
}

const AddonSettings& Settings() { return State().values[kEveryPlayer]; }

bool SwitchOnForSomePlayer(int position) {
  if (!PositionIs(position, SettingKind::Boolean)) return false;
  for (int player = 1; player <= kPlayers; ++player) {
    if (State().values[player].*kSettingKeys[position].flag) return true;
  }
  return false;
}

const char* SettingName(int position) {
  Require(position >= 0 && position < kSettingCount);
  return kSettingKeys[position].name;
}

bool SettingListedWhenDefaulted(int position) {
  Require(position >= 0 && position < kSettingCount);
  return kSettingKeys[position].listedWhenDefaulted;
}

std::string SettingValueText(int position, int player) {
  Require(position >= 0 && position < kSettingCount);
  const SettingKey& key = kSettingKeys[position];
  const AddonSettings& values = SettingsOf(player);
  if (key.kind == SettingKind::Boolean) return values.*key.flag ? "Yes" : "No";
  return std::to_string(values.*key.number);
}

void SetSettingsFileName(const char* name) {
  Require(name != nullptr);
  std::size_t length = 0;
  while (length < kSettingsFileNameLength && name[length] != '\0') ++length;
  char* stored = File().name;
  std::memcpy(stored, name, length);
  stored[length] = '\0';
}

const char* SettingsFileName() { return File().name; }

bool LastAssignmentRejected() { return State().lastAssignmentRejected; }

bool SettingAssigned(int position) {
  return position >= 0 && position < kSettingCount && State().assigned[position];
}

bool SettingGivenPerPlayer(int position) {
  return position >= 0 && position < kSettingCount && State().perPlayer[position];
}

void SetBooleanSetting(int position, bool onOff) {
  if (!PositionIs(position, SettingKind::Boolean)) return;
  for (AddonSettings& values : State().values) StoreValue(values, position, onOff ? 1 : 0);
}

void SetNumberSetting(int position, int32_t number) {
  if (!PositionIs(position, SettingKind::Number)) return;
  for (AddonSettings& values : State().values) StoreValue(values, position, number);
}

void SetPlayerBooleanSetting(int position, int player, bool onOff) {
  if (!PositionIs(position, SettingKind::Boolean) || player < 1 || player > kPlayers) return;
  StoreValue(State().values[player], position, onOff ? 1 : 0);
}

void SetPlayerNumberSetting(int position, int player, int32_t number) {
  if (!PositionIs(position, SettingKind::Number) || player < 1 || player > kPlayers) return;
  StoreValue(State().values[player], position, number);
}

int AssignSetting(char* name, char* value, const char* /*rawLine*/) {
  SettingsState& settings = State();
  if (name == nullptr && value == nullptr) return 1;
  bool accepted = false;
  if (name != nullptr && value != nullptr) {
    UpperCaseInPlace(name);
    for (int position = 0; position < kSettingCount; ++position) {
      if (!NameIsKey(name, kSettingKeys[position].name)) continue;
      if (StoreSetting(position, value)) {
        settings.assigned[position] = true;
        accepted = true;
      }
      break;
    }
  }
  settings.lastAssignmentRejected = !accepted;
  return accepted ? 1 : 0;
}

void LoadAddonSettings() {
  SettingsState& settings = State();
  HostStream stream = OpenSettingsFile(SettingsFileName());
  ParseConfigSection(stream, SettingsFileName(), "QUILLMORE", false, AssignSetting);
  stream.Close();
  if (settings.lastAssignmentRejected) ReportFatal("Config file cannot be processed.");

  bool anyDefaulted = false;
  bool anyPerPlayer = false;
  for (int position = 0; position < kSettingCount; ++position) {
    const bool listed = kSettingKeys[position].listedWhenDefaulted;
    if (listed && !settings.assigned[position]) anyDefaulted = true;
    if (settings.perPlayer[position]) anyPerPlayer = true;
  }
  if (anyDefaulted) {
    ReportInfo("WARNING ! Those parameters are not in config file.\nSetting them to default.");
    for (int position = 0; position < kSettingCount; ++position) {
      if (settings.assigned[position] || !kSettingKeys[position].listedWhenDefaulted) continue;
      ReportInfo("%s = %s", kSettingKeys[position].name, kSettingKeys[position].defaultText);
    }
    ReportInfo("%s", "");
  }
  if (!anyPerPlayer) return;
  for (int position = 0; position < kSettingCount; ++position) {
    if (settings.perPlayer[position]) ListPerPlayer(position);
  }
  ReportInfo("%s", "");
}

}  // namespace quillmore
