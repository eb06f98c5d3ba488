// The six settings of one player, and the section of "quillmore.src" that
// gives them to every player alike or, as lists of 11 values, to each player
// its own.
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
      default:
        return yes(sendMessages);
    }
  }
};

// Players 1 to 11 (index 0 is player 1).
using PerPlayerSettings = std::array<PlayerSettings, 11>;

inline constexpr const char* kSettingKeyNames[6] = {
    "AdjustNativesTax",  "CheckIfColonistCollectAll", "NativesHappyMinimalLevel",
    "AdjustColonistTax", "ColonistHappyMinimalLevel", "SendMessages"};

// Every key with one value.
inline std::string SingleSettingsText(const PlayerSettings& settings) {
  std::string text = "% QUILLMORE\n";
  for (int position = 0; position < 6; ++position)
    text += std::string(kSettingKeyNames[position]) + " = " + settings.Text(position) + "\n";
  return text;
}

// Every key as a list of 11 values, value p for player p, with blanks
// after the commas.
inline std::string ListSettingsText(const PerPlayerSettings& players) {
  std::string text = "% QUILLMORE\n";
  for (int position = 0; position < 6; ++position) {
    text += std::string(kSettingKeyNames[position]) + " =";
    for (std::size_t p = 0; p < players.size(); ++p)
      text += (p == 0 ? " " : ", ") + players[p].Text(position);
    text += "\n";
  }
  return text;
}

// The lines the add-on shows for every key given as a list, then a blank line.
inline std::string PerPlayerListing(const PerPlayerSettings& players) {
  std::string text;
  for (int position = 0; position < 6; ++position) {
    text += std::string(kSettingKeyNames[position]) + " per player:";
    for (const PlayerSettings& player : players) text.append(" ").append(player.Text(position));
    text += "\n";
  }
  return text + "\n";
}

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_ADDON_PLAYER_SETTINGS_H_
