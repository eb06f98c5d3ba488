// Add-on settings: the six keys of section "QUILLMORE" in the settings file
// of the game directory ("quillmore.src" unless the command line names
// another file).
//
// Keys the file does not set keep their defaults (all switches on, both
// happiness minimums 30) and are listed after loading so the operator sees
// what is in force. Each rejected assignment is reported with the reader's
// "parameter error" line; when the last assignment of the section was
// rejected the run stops with "Config file cannot be processed.". The
// current values live in one process-wide record created at first use after
// RuntimeStart and released by RuntimeStop; the file name is kept apart,
// since the command line sets it before the runtime starts.
#ifndef QUILLMORE_ADDON_SETTINGS_H_
#define QUILLMORE_ADDON_SETTINGS_H_

#include <cstdint>

namespace quillmore {

struct AddonSettings {
  bool adjustNativesTax, checkIfColonistCollectAll;
  int32_t nativesHappyMinimalLevel;
  bool adjustColonistTax;
  int32_t colonistHappyMinimalLevel;
  bool sendMessages;
};

// Positions of the keys in the settings table (the order of the listing).
enum SettingPosition : int {
  kAdjustNativesTax = 0,
  kCheckIfColonistCollectAll = 1,
  kNativesHappyMinimalLevel = 2,
  kAdjustColonistTax = 3,
  kColonistHappyMinimalLevel = 4,
  kSendMessages = 5,
};
inline constexpr int kSettingCount = 6;

// The current values. REQUIRES: the runtime is started.
const AddonSettings& Settings();

// Names the settings file (its first 80 characters). REQUIRES: name given.
void SetSettingsFileName(const char* name);
// The settings file name, "quillmore.src" by default.
const char* SettingsFileName();

// Reads section "QUILLMORE" of the settings file in the game directory and
// lists the keys left at their defaults. A missing file, or a rejected last
// assignment, ends the process. REQUIRES: the runtime is started.
void LoadAddonSettings();

// The reader's handler for the section: 1 for a non-assignment line (name
// and value nullptr) or an accepted assignment, 0 for a rejected one (unknown
// key, unusable value). Records whether this assignment was rejected.
// Upper-cases name, and the value of a switch, in place.
int AssignSetting(char* name, char* value, const char* rawLine);
// True when the most recent assignment handed to AssignSetting was rejected.
bool LastAssignmentRejected();
// True when the file gave the key at position an acceptable value.
bool SettingAssigned(int position);

// Store a value for the key at a table position; a position of the other
// kind, or outside the table, is ignored.
void SetBooleanSetting(int position, bool onOff);
void SetNumberSetting(int position, int32_t number);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_SETTINGS_H_
