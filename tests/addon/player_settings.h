// The settings of one player, and the section of "quillmore.src" that gives
// them to every player alike or, as lists of 11 values, to each player its
// own. The opt-in keys (RaiseNativesTax, RaiseColonistTax) are written only
// when a player has one on, so that the other sections read as files did
// before those keys.
#ifndef QUILLMORE_TESTS_ADDON_PLAYER_SETTINGS_H_
#define QUILLMORE_TESTS_ADDON_PLAYER_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string>

namespace quillmore::testing {

struct PlayerSettings {
  bool adjustNativesTax = true;
  bool checkIfColonistCollectAll = true;
  int32_t nativesHappyMinimalLevel = 30;
  bool adjustColonistTax = true;
  int32_t colonistHappyMinimalLevel = 30;
  bool sendMessages = true;
  bool raiseNativesTax = false;
  bool raiseColonistTax = false;
  bool operator==(const PlayerSettings&) const = default;

  // The value of the key at a table position as the file writes it.
  std::string Text(int position) const {
    auto yes = [](bool on) { return std::string(on ? "Yes" : "No"); };
    switch (position) {
      case 0:
        return yes(adjustNativesTax);
      case 1:
        return yes(checkIfColonistCollectAll);
      case 2:
        return std::to_string(nativesHappyMinimalLevel);
      case 3:
        return yes(adjustColonistTax);
      case 4:
        return std::to_string(colonistHappyMinimalLevel);
      case 5:
        return yes(sendMessages);
      case 6:
        return yes(raiseNativesTax);
      default:
        return yes(raiseColonistTax);
    }
  }
  bool RaisesSome() const { return raiseNativesTax || raiseColonistTax; }
};

// Players 1 to 11 (index 0 is player 1).
using PerPlayerSettings = std::array<PlayerSettings, 11>;

inline constexpr const char* kSettingKeyNames[8] = {
    "AdjustNativesTax",  "CheckIfColonistCollectAll", "NativesHappyMinimalLevel",
    "AdjustColonistTax", "ColonistHappyMinimalLevel", "SendMessages",
    "RaiseNativesTax",   "RaiseColonistTax"};

// The keys a section writes: the six, and the opt-in ones when asked.
inline int KeysWritten(bool raises) { return raises ? 8 : 6; }

inline bool AnyRaises(const PerPlayerSettings& players) {
  for (const PlayerSettings& player : players)
    if (player.RaisesSome()) return true;
  return false;
}

// (Strings are appended piece by piece: g++ 12 at -O3 warns falsely of
// overlapping copies in chains of +.)

// Every key with one value.
inline std::string SingleSettingsText(const PlayerSettings& settings) {
  std::string text = "% QUILLMORE\n";
  for (int position = 0; position < KeysWritten(settings.RaisesSome()); ++position) {
    text += kSettingKeyNames[position];
    text += " = ";
    text += settings.Text(position);
    text += '\n';
  }
  return text;
}

// Every key as a list of 11 values, value p for player p, with blanks
// after the commas.
inline std::string ListSettingsText(const PerPlayerSettings& players) {
  std::string text = "% QUILLMORE\n";
  for (int position = 0; position < KeysWritten(AnyRaises(players)); ++position) {
    text += kSettingKeyNames[position];
    text += " =";
    for (std::size_t p = 0; p < players.size(); ++p) {
      text += p == 0 ? " " : ", ";
      text += players[p].Text(position);
    }
    text += '\n';
  }
  return text;
}

// The lines the add-on shows for every key given as a list, then a blank line.
inline std::string PerPlayerListing(const PerPlayerSettings& players) {
  std::string text;
  for (int position = 0; position < KeysWritten(AnyRaises(players)); ++position) {
    text += kSettingKeyNames[position];
    text += " per player:";
    for (const PlayerSettings& player : players) {
      text += ' ';
      text += player.Text(position);
    }
    text += '\n';
  }
  text += '\n';
  return text;
}

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_ADDON_PLAYER_SETTINGS_H_
