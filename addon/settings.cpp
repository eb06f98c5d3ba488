#include "addon/settings.h"

#include <cstdint>
#include <cstring>

#include "config/textreader.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quillmore {
namespace {

enum class SettingKind { Boolean, Number };

struct SettingKey {
  const char* name;
  const char* defaultText;
  SettingKind kind;
};

// The settings table, in the order of the defaults listing.
constexpr SettingKey kSettingKeys[kSettingCount] = {
    {"AdjustNativesTax", "Yes", SettingKind::Boolean},
    {"CheckIfColonistCollectAll", "Yes", SettingKind::Boolean},
    {"NativesHappyMinimalLevel", "30", SettingKind::Number},
    {"AdjustColonistTax", "Yes", SettingKind::Boolean},
    {"ColonistHappyMinimalLevel", "30", SettingKind::Number},
    {"SendMessages", "Yes", SettingKind::Boolean},
};

constexpr std::size_t kSettingsFileNameLength = 80;

struct SettingsState {
  AddonSettings values;
  bool assigned[kSettingCount];
  bool lastAssignmentRejected;
};

// nullptr until first use; created holding the defaults.
using SettingsTable = ModuleTable<SettingsState, 1>;

// The file name is set from the command line before the runtime starts, so
// it lives outside the released state.
char settingsFileName[kSettingsFileNameLength + 1] = "quillmore.src";

SettingsState& State() {
  if (SettingsTable::Get() == nullptr) {
    SettingsState* created = SettingsTable::Ensure();
    created->values.adjustNativesTax = true;
    created->values.checkIfColonistCollectAll = true;
    created->values.nativesHappyMinimalLevel = 30;
    created->values.adjustColonistTax = true;
    created->values.colonistHappyMinimalLevel = 30;
    created->values.sendMessages = true;
  }
  return *SettingsTable::Get();
}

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

// Stores the value for the key at position; false when it is unusable.
bool StoreSetting(int position, char* value) {
  if (kSettingKeys[position].kind == SettingKind::Boolean) {
    UpperCaseInPlace(value);
    if (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "YES") == 0) {
      SetBooleanSetting(position, true);
    } else if (std::strcmp(value, "FALSE") == 0 || std::strcmp(value, "NO") == 0) {
      SetBooleanSetting(position, false);
    } else {
      return false;
    }
    return true;
  }
  int32_t number = 0;
  if (!ParseNumber(value, &number)) return false;
  SetNumberSetting(position, number);
  return true;
}

}  // namespace

const AddonSettings& Settings() { return State().values; }

void SetSettingsFileName(const char* name) {
  Require(name != nullptr);
  std::size_t length = 0;
  while (length < kSettingsFileNameLength && name[length] != '\0') ++length;
  std::memcpy(settingsFileName, name, length);
  settingsFileName[length] = '\0';
}

const char* SettingsFileName() { return settingsFileName; }

bool LastAssignmentRejected() { return State().lastAssignmentRejected; }

bool SettingAssigned(int position) {
  return position >= 0 && position < kSettingCount && State().assigned[position];
}

void SetBooleanSetting(int position, bool onOff) {
  AddonSettings& values = State().values;
  switch (position) {
    case kAdjustNativesTax:
      values.adjustNativesTax = onOff;
      break;
    case kCheckIfColonistCollectAll:
      values.checkIfColonistCollectAll = onOff;
      break;
    case kAdjustColonistTax:
      values.adjustColonistTax = onOff;
      break;
    case kSendMessages:
      values.sendMessages = onOff;
      break;
    default:
      break;
  }
}

void SetNumberSetting(int position, int32_t number) {
  AddonSettings& values = State().values;
  switch (position) {
    case kNativesHappyMinimalLevel:
      values.nativesHappyMinimalLevel = number;
      break;
    case kColonistHappyMinimalLevel:
      values.colonistHappyMinimalLevel = number;
      break;
    default:
      break;
  }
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
  HostStream stream = OpenInputFile(SettingsFileName(), InGameDir | TextMode);
  ParseConfigSection(stream, SettingsFileName(), "QUILLMORE", false, AssignSetting);
  stream.Close();
  if (settings.lastAssignmentRejected) ReportFatal("Config file cannot be processed.");

  bool anyDefaulted = false;
  for (int position = 0; position < kSettingCount; ++position) {
    if (!settings.assigned[position]) anyDefaulted = true;
  }
  if (!anyDefaulted) return;
  ReportInfo("WARNING ! Those parameters are not in config file.\nSetting them to default.");
  for (int position = 0; position < kSettingCount; ++position) {
    if (settings.assigned[position]) continue;
    ReportInfo("%s = %s", kSettingKeys[position].name, kSettingKeys[position].defaultText);
  }
  ReportInfo("%s", "");
}

}  // namespace quillmore
