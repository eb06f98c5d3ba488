// Add-on settings: the keys of section "QUILLMORE" in the settings file of
// the game directory ("quillmore.src" unless the command line names another
// file): six that every file has always known, and two opt-in switches that
// let the passes raise rates as well as lower them.
//
// Each key takes one value, which applies to every player, or a list of 11
// values separated by commas, value p for player p (the host's per-player
// form). A value without a comma is read as it always was. A list of another
// length, or with an unusable element, is rejected and stores nothing.
// Keys the file does not set keep their defaults (the six switches and
// minimums: switches on, both happiness minimums 30; the opt-in switches
// RaiseNativesTax and RaiseColonistTax: off). The six are listed after
// loading when the file leaves them out; the opt-in switches never are, so a
// file without them gives the output it always gave. Each key given as a
// list is then shown with its value for every player, so the operator sees
// what is in force. Each rejected assignment is reported with the reader's
// "parameter error" line; when the last assignment of the section was
// rejected the run stops with "Config file cannot be processed.". The
// current values live in one process-wide record created at first use after
// RuntimeStart and released by RuntimeStop; the file name is kept apart,
// since the command line sets it before the runtime starts.
//
// The passes ask for the values of a planet's owner (SettingsOf). An owner
// outside 1 to 11 (a damaged planets file) has the values last given for
// every player: the defaults, or the last single values of the keys.
#ifndef QUILLMORE_ADDON_SETTINGS_H_
#define QUILLMORE_ADDON_SETTINGS_H_

#include <cstdint>
#include <string>

#include "runtime/players.h"

namespace quillmore {

// The values in force for one player.
struct AddonSettings {
  bool adjustNativesTax, checkIfColonistCollectAll;
  int32_t nativesHappyMinimalLevel;
  bool adjustColonistTax;
  int32_t colonistHappyMinimalLevel;
  bool sendMessages;
  bool raiseNativesTax;   // also raise native rates up to what the minimum allows
  bool raiseColonistTax;  // the same for colonist rates
};

// Positions of the keys in the settings table (the order of the listing).
enum SettingPosition : int {
  kAdjustNativesTax = 0,
  kCheckIfColonistCollectAll = 1,
  kNativesHappyMinimalLevel = 2,
  kAdjustColonistTax = 3,
  kColonistHappyMinimalLevel = 4,
  kSendMessages = 5,
  kRaiseNativesTax = 6,
  kRaiseColonistTax = 7,
};
inline constexpr int kSettingCount = 8;

// The values in force for a player's planets and report; any other number
// gives the values last given for every player. REQUIRES: the runtime is
// started (here and below, where the values are read or stored).
const AddonSettings& SettingsOf(int player);
// SettingsOf of every owner, copied when made: a pass makes one, since the
// values do not change while it runs. Of(owner) is SettingsOf(owner).
class OwnerSettings {
 public:
  OwnerSettings();
  const AddonSettings& Of(int owner) const {
    return values_[owner >= 1 && owner <= kPlayers ? owner : 0];
  }

 private:
  AddonSettings values_[kPlayers + 1];  // 0 for any owner outside 1 to 11
};
// The values last given for every player (the defaults until then).
const AddonSettings& Settings();
// True when the switch at position is on for at least one player 1 to 11;
// false for a position of a number.
bool SwitchOnForSomePlayer(int position);
// The key name at a table position. REQUIRES: position is 0 to 7.
const char* SettingName(int position);
// The value in force for the player's planets of the key at position as the
// listings show it: "Yes" or "No" for a switch, the number in decimal.
// REQUIRES: position is 0 to 7.
std::string SettingValueText(int position, int player);
// False for the opt-in keys, which the defaults listing never shows.
// REQUIRES: position is 0 to 7.
bool SettingListedWhenDefaulted(int position);

// Names the settings file (its first 80 characters). REQUIRES: name given.
void SetSettingsFileName(const char* name);
// The settings file name, "quillmore.src" by default.
const char* SettingsFileName();

// Reads section "QUILLMORE" of the settings file in the game directory,
// lists the keys left at their defaults (the opt-in keys excepted), then
// every key given as a list with its value per player. A missing file, or a
// rejected last assignment, ends the process.
void LoadAddonSettings();

// The reader's handler for the section: 1 for a non-assignment line (name
// and value nullptr) or an accepted assignment, 0 for a rejected one (unknown
// key, unusable value, list of a length other than 11). Records whether this
// assignment was rejected. Upper-cases name, and the value of a switch, in
// place; a list is cut into its elements in place.
int AssignSetting(char* name, char* value, const char* rawLine);
// True when the most recent assignment handed to AssignSetting was rejected.
bool LastAssignmentRejected();
// True when the file gave the key at position an acceptable value.
bool SettingAssigned(int position);
// True when the value in force for the key at position came from a list.
bool SettingGivenPerPlayer(int position);

// Store a value for the key at a table position, for every player; a
// position of the other kind, or outside the table, is ignored.
void SetBooleanSetting(int position, bool onOff);
void SetNumberSetting(int position, int32_t number);
// The same for one player 1 to 11; any other player is ignored.
void SetPlayerBooleanSetting(int position, int player, bool onOff);
void SetPlayerNumberSetting(int position, int player, int32_t number);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_SETTINGS_H_
