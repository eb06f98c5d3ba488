/*
 * Checks how the add-on's settings are stored, parsed from text and loaded from a settings file.
 * The tests drive process-wide state: one shared settings record, values per player, a mark for
 * each assigned key and a flag for a rejected last assignment. Smaller tests call the setters and
 * AssignSetting directly, while the load tests write a file into the fixture's directory and
 * compare the complete console text. A stop and start of the runtime puts the settings back to
 * their defaults, so the table-driven tests do that before each row. Loads that must end the
 * process run in death test children.
 */
#include "addon/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/players.h"
#include "tests/addon/settings_listing.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using ::quillmore::testing::WriteTextFile;
using testing::kFullListing;

// In the field order of AddonSettings: six keys that a load lists when they are absent, with both
// minimum levels at 30, then the two raise switches, which are off until asked for.
const AddonSettings kDefaults = {true, true, 30, true, 30, true, false, false};

// Compares field by field so that a failure names the field. The checks do not stop at the first
// mismatch. A field added to AddonSettings stays unchecked until it gets its own line here.
void ExpectSettings(const AddonSettings& actual, const AddonSettings& expected) {
  EXPECT_EQ(actual.adjustNativesTax, expected.adjustNativesTax);
  EXPECT_EQ(actual.checkIfColonistCollectAll, expected.checkIfColonistCollectAll);
  EXPECT_EQ(actual.nativesHappyMinimalLevel, expected.nativesHappyMinimalLevel);
  EXPECT_EQ(actual.adjustColonistTax, expected.adjustColonistTax);
  EXPECT_EQ(actual.colonistHappyMinimalLevel, expected.colonistHappyMinimalLevel);
  EXPECT_EQ(actual.sendMessages, expected.sendMessages);
  EXPECT_EQ(actual.raiseNativesTax, expected.raiseNativesTax);
  EXPECT_EQ(actual.raiseColonistTax, expected.raiseColonistTax);
}

// Escapes the characters that mean something in a death test pattern.
std::string Literal(const std::string& text) {
  std::string result;
  for (char c : text) {
    // The backslash is itself in the set, and only characters of the input are tested, so an added
    // backslash is not escaped again: "a.b" becomes "a\.b".
    if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos) result += '\\';
    result += c;
  }
  return result;
}

// Gives each test a started runtime and a game directory, dir_, where the loader looks for the
// settings file.
class SettingsTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    // The base set-up runs inside the capture, so what it prints stays out of the output that the
    // tests compare.
    testing::OutputOf([this] { GameDirectoryTest::SetUp(); });  // the banner of the first start
  }
  void TearDown() override {
    // The file name is process-wide, so a test that changed it has to put the usual name back or
    // the next test would look for the wrong file.
    GameDirectoryTest::TearDown();
    SetSettingsFileName("quillmore.src");
  }

  // Writes the settings file, loads it and returns the console output.
  std::string Load(const std::string& content, const char* fileName = "quillmore.src") {
    // fileName only decides where the text is written. The loader looks for the name last given to
    // SetSettingsFileName, which lets a test make the two differ in case.
    WriteTextFile(dir_.File(fileName), content);
    // Settings are not reset here: a caller that loads more than once restarts the runtime first,
    // or values of the earlier load could remain.
    return testing::OutputOf(LoadAddonSettings);
  }

  // Loads in a death test child with the console sent to standard error.
  void LoadToStderr(const std::string& content) {
    WriteTextFile(dir_.File("quillmore.src"), content);
    // Text still buffered for standard output must leave before descriptor 1 is redirected,
    // otherwise it would come out on standard error and break the patterns, which are anchored at
    // their start.
    std::fflush(stdout);
    ::dup2(2, 1);
    // Expected to exit the process. If it returns, the death test fails because the child did not
    // die.
    LoadAddonSettings();
  }
};

// Without a load no key counts as assigned and nothing counts as rejected, although every setting
// already has a usable value.
TEST_F(SettingsTest, StartsWithDefaults) {
  ExpectSettings(Settings(), kDefaults);
  EXPECT_FALSE(LastAssignmentRejected());
  for (int position = 0; position < kSettingCount; ++position) {
    EXPECT_FALSE(SettingAssigned(position));
  }
  EXPECT_STREQ(SettingsFileName(), "quillmore.src");
}

// Covers both sides of the limit: 100 characters lose their last 20, and exactly 80 come back
// unchanged.
TEST_F(SettingsTest, FileNameIsCutToEightyCharacters) {
  const std::string longName(100, 'n');
  SetSettingsFileName(longName.c_str());
  EXPECT_EQ(std::string(SettingsFileName()), longName.substr(0, 80));
  SetSettingsFileName(longName.substr(0, 80).c_str());
  EXPECT_EQ(std::string(SettingsFileName()), longName.substr(0, 80));
  // A short name after a full-length one shows that no tail of the earlier name is left behind it.
  SetSettingsFileName("other.src");
  EXPECT_STREQ(SettingsFileName(), "other.src");
}

TEST_F(SettingsTest, AssignSettingAcceptsOrRejects) {
  // One call of AssignSetting per row. Names and switch words match in any letter case but only as
  // a whole, so "SendMessage" and "yes please" are refused. Numbers may have leading blanks and a
  // sign, are read as decimal up to the first other character ("45abc" gives 45, "0042" gives 42)
  // and are clamped to the 32-bit range, so "99999999999999999999" gives INT32_MAX.
  struct Case {
    const char* name;
    const char* value;
    // The expected return value, 1 or 0.
    int accepted;
    // The key whose value is read back. For a misspelt name it is the nearest real key, which must
    // keep its default.
    int position;
    int32_t stored;  // the value after the call (booleans as 0/1)
  } cases[] = {
      {"adjustnativestax", "no", 1, kAdjustNativesTax, 0},
      {"ADJUSTNATIVESTAX", "False", 1, kAdjustNativesTax, 0},
      {"CheckIfColonistCollectAll", "yes", 1, kCheckIfColonistCollectAll, 1},
      {"AdjustColonistTax", "TRUE", 1, kAdjustColonistTax, 1},
      {"SendMessages", "No", 1, kSendMessages, 0},
      {"SendMessages", "1", 0, kSendMessages, 1},
      {"SendMessages", "y", 0, kSendMessages, 1},
      {"SendMessages", "yes please", 0, kSendMessages, 1},
      {"SendMessage", "yes", 0, kSendMessages, 1},
      {"SendMessagesX", "no", 0, kSendMessages, 1},
      {"NativesHappyMinimalLevel", "45abc", 1, kNativesHappyMinimalLevel, 45},
      {"NativesHappyMinimalLevel", "-10", 1, kNativesHappyMinimalLevel, -10},
      {"nativeshappyminimallevel", " \t+7", 1, kNativesHappyMinimalLevel, 7},
      {"NativesHappyMinimalLevel", "abc", 0, kNativesHappyMinimalLevel, 30},
      {"NativesHappyMinimalLevel", "-", 0, kNativesHappyMinimalLevel, 30},
      {"NativesHappyMinimalLevel", "- 5", 0, kNativesHappyMinimalLevel, 30},
      {"ColonistHappyMinimalLevel", "2147483647", 1, kColonistHappyMinimalLevel, INT32_MAX},
      {"ColonistHappyMinimalLevel", "-2147483648", 1, kColonistHappyMinimalLevel, INT32_MIN},
      {"ColonistHappyMinimalLevel", "99999999999999999999", 1, kColonistHappyMinimalLevel,
       INT32_MAX},
      {"ColonistHappyMinimalLevel", "-99999999999999999999", 1, kColonistHappyMinimalLevel,
       INT32_MIN},
      {"ColonistHappyMinimalLevel", "0042", 1, kColonistHappyMinimalLevel, 42},
      {"RaiseNativesTax", "Yes", 1, kRaiseNativesTax, 1},
      {"raisenativestax", "true", 1, kRaiseNativesTax, 1},
      {"RaiseNativesTax", "No", 1, kRaiseNativesTax, 0},
      {"RaiseNativesTax", "1", 0, kRaiseNativesTax, 0},
      {"RAISECOLONISTTAX", "YES", 1, kRaiseColonistTax, 1},
      {"RaiseColonistTax", "maybe", 0, kRaiseColonistTax, 0},
      {"RaiseColonistTaxes", "Yes", 0, kRaiseColonistTax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    RuntimeStop();  // fresh settings for each case
    RuntimeStart();
    // AssignSetting is handed writable text, so the constants of the table are copied for each
    // call.
    std::string name = c.name;
    std::string value = c.value;
    EXPECT_EQ(AssignSetting(name.data(), value.data(), "raw"), c.accepted);
    EXPECT_EQ(LastAssignmentRejected(), c.accepted == 0);
    for (int position = 0; position < kSettingCount; ++position) {
      // An accepted call marks its own key and no other, and a rejected call marks none.
      EXPECT_EQ(SettingAssigned(position), c.accepted == 1 && position == c.position) << position;
    }
    const AddonSettings& s = Settings();
    // Indexed by the position constants, so the order here must follow theirs. The switches turn
    // into 0 or 1.
    const int32_t values[kSettingCount] = {s.adjustNativesTax,          s.checkIfColonistCollectAll,
                                           s.nativesHappyMinimalLevel,  s.adjustColonistTax,
                                           s.colonistHappyMinimalLevel, s.sendMessages,
                                           s.raiseNativesTax,           s.raiseColonistTax};
    EXPECT_EQ(values[c.position], c.stored);
  }
}

TEST_F(SettingsTest, BooleanRejectionKeepsEarlierValue) {
  // False differs from the default of this key, so the last check can tell a kept value from one
  // that was reset.
  SetBooleanSetting(kSendMessages, false);
  char name[] = "SendMessages";
  char value[] = "maybe";
  EXPECT_EQ(AssignSetting(name, value, nullptr), 0);
  EXPECT_FALSE(Settings().sendMessages);
}

// The flag follows the latest real assignment in both directions: a rejected one sets it and an
// accepted one clears it.
TEST_F(SettingsTest, OnlyTheLastAssignmentCountsAsRejected) {
  char good[] = "SendMessages";
  char goodValue[] = "yes";
  char bad[] = "Unknown";
  char badValue[] = "1";
  // Neither the key nor its value has to be known for the call to count as an assignment: an
  // unknown name sets the flag too.
  EXPECT_EQ(AssignSetting(bad, badValue, nullptr), 0);
  EXPECT_TRUE(LastAssignmentRejected());
  // Lines that are not assignments leave the flag alone.
  EXPECT_EQ(AssignSetting(nullptr, nullptr, "\n"), 1);
  EXPECT_TRUE(LastAssignmentRejected());
  EXPECT_EQ(AssignSetting(good, goodValue, nullptr), 1);
  EXPECT_FALSE(LastAssignmentRejected());
  // A null name and value stand for a line that assigns nothing. The result is 1 although the flag
  // is untouched, so the return value alone does not tell whether a setting changed.
  EXPECT_EQ(AssignSetting(nullptr, nullptr, "% other\n"), 1);
  EXPECT_FALSE(LastAssignmentRejected());
}

// A setter acts only if the key at the position is of its own kind. The positions -1 and
// kSettingCount lie just outside the table on either side and are ignored as well.
TEST_F(SettingsTest, SettersIgnoreOtherKinds) {
  SetBooleanSetting(kNativesHappyMinimalLevel, false);
  SetBooleanSetting(-1, false);
  SetBooleanSetting(kSettingCount, false);
  // Each value passed in this group differs from the default at its position, so a write that got
  // through would show in the comparison below.
  SetNumberSetting(kSendMessages, 0);
  SetNumberSetting(kAdjustNativesTax, 0);
  SetNumberSetting(kSettingCount, 0);
  ExpectSettings(Settings(), kDefaults);
  // With matching kinds the same setters do take effect, and only on the two fields named.
  SetBooleanSetting(kCheckIfColonistCollectAll, false);
  SetNumberSetting(kColonistHappyMinimalLevel, 77);
  ExpectSettings(Settings(), {true, false, 30, true, 77, true, false, false});
}

// The value in force for a player of the key at position (a switch as 0/1).
int32_t ValueOf(int position, int player) {
  // SettingsOf gives the player's own values where there are some and the shared ones otherwise,
  // also for numbers that are not players.
  const AddonSettings& s = SettingsOf(player);
  const int32_t values[kSettingCount] = {s.adjustNativesTax,          s.checkIfColonistCollectAll,
                                         s.nativesHappyMinimalLevel,  s.adjustColonistTax,
                                         s.colonistHappyMinimalLevel, s.sendMessages,
                                         s.raiseNativesTax,           s.raiseColonistTax};
  // There is no range check, so position has to be from 0 to kSettingCount - 1.
  return values[position];
}

// A value with a comma is a list and needs exactly 11 elements, each valid by itself. Ten, twelve,
// an empty element, a trailing comma or one bad word rejects the whole list, and no player gets a
// part of it.
TEST_F(SettingsTest, ListsGiveOneValuePerPlayerOrAreRejectedWhole) {
  struct Case {
    const char* name;
    const char* value;
    int position;
    std::vector<int32_t> stored;  // players 1 to 11 after the call; empty: rejected
  } cases[] = {
      {"NativesHappyMinimalLevel",
       "30, 30, 30, 50, 30, 30, 30, 30, 30, 30, 30",
       kNativesHappyMinimalLevel,
       {30, 30, 30, 50, 30, 30, 30, 30, 30, 30, 30}},
      {"ColonistHappyMinimalLevel",
       "1,2,3,4,5,6,7,8,9,10,-11",
       kColonistHappyMinimalLevel,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -11}},
      // Each element is read like a single value: digits then anything.
      {"ColonistHappyMinimalLevel",
       "\t45abc ,+7,0042,1,1,1,1,1,1,1,99999999999",
       kColonistHappyMinimalLevel,
       {45, 7, 42, 1, 1, 1, 1, 1, 1, 1, INT32_MAX}},
      {"AdjustNativesTax",
       "Yes, Yes, No, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes",
       kAdjustNativesTax,
       {1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"sendmessages",
       "no,TRUE,false,yes,\tNo ,YES,True,False,no,yes,no",
       kSendMessages,
       {0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0}},
      {"RaiseColonistTax",
       "No, No, Yes, No, No, No, No, No, No, No, Yes",
       kRaiseColonistTax,
       {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"RaiseNativesTax", "Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes", kRaiseNativesTax, {}},
      {"NativesHappyMinimalLevel", "1,2,3,4,5,6,7,8,9,10", kNativesHappyMinimalLevel, {}},
      {"NativesHappyMinimalLevel", "1,2,3,4,5,6,7,8,9,10,11,12", kNativesHappyMinimalLevel, {}},
      {"NativesHappyMinimalLevel", "1,2,3,4,5,,7,8,9,10,11", kNativesHappyMinimalLevel, {}},
      {"NativesHappyMinimalLevel", "1,2,3,4,5,6,7,8,9,10,", kNativesHappyMinimalLevel, {}},
      {"NativesHappyMinimalLevel", "1,2,3,4,5,six,7,8,9,10,11", kNativesHappyMinimalLevel, {}},
      {"NativesHappyMinimalLevel", ",", kNativesHappyMinimalLevel, {}},
      {"AdjustColonistTax",
       "Yes,Yes,Yes,Yes,Yes,Maybe,Yes,Yes,Yes,Yes,Yes",
       kAdjustColonistTax,
       {}},
      {"AdjustColonistTax", "Yes,Yes,Yes,Yes,Yes,Y,Yes,Yes,Yes,Yes,Yes", kAdjustColonistTax, {}},
      {"AdjustColonistTax",
       "Yes Yes,Yes,Yes,Yes,Yes,Yes,Yes,Yes,Yes,Yes,Yes",
       kAdjustColonistTax,
       {}},
      {"AdjustColonistTax",
       "Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes",
       kAdjustColonistTax,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    RuntimeStop();
    RuntimeStart();
    // An earlier value of each kind that the defaults do not have.
    SetNumberSetting(c.position, 77);
    // Both setters are called without asking for the kind, because the one that does not fit does
    // nothing: a number key ends up at 77 and a switch at No.
    SetBooleanSetting(c.position, false);
    // Read before the assignment, while the value is still the same for every player, so player 1
    // can speak for all of them.
    const int32_t previous = ValueOf(c.position, 1);
    std::string name = c.name;
    std::string value = c.value;
    // An empty vector marks a row whose list must be refused.
    const bool accepted = !c.stored.empty();
    EXPECT_EQ(AssignSetting(name.data(), value.data(), "raw"), accepted ? 1 : 0);
    EXPECT_EQ(LastAssignmentRejected(), !accepted);
    // The setters above already changed this key, so a refused list also shows that a setter alone
    // does not mark a key as assigned.
    EXPECT_EQ(SettingAssigned(c.position), accepted);
    EXPECT_EQ(SettingGivenPerPlayer(c.position), accepted);
    for (int player = 1; player <= kPlayers; ++player) {
      // stored starts at player 1, hence the - 1. It is indexed only for accepted rows, since it
      // is empty for the others.
      EXPECT_EQ(ValueOf(c.position, player), accepted ? c.stored[player - 1] : previous)
          << "player " << player;
    }
    // Owners outside 1 to 11 keep the value last given for every player.
    for (int other : {0, 12, 65535}) EXPECT_EQ(ValueOf(c.position, other), previous) << other;
    // A list for one key must not turn the other keys into per-player ones.
    for (int position = 0; position < kSettingCount; ++position) {
      if (position != c.position) {
        EXPECT_FALSE(SettingGivenPerPlayer(position));
      }
    }
  }
}

TEST_F(SettingsTest, ALaterSingleValueReplacesAListForEveryPlayer) {
  char name[] = "NativesHappyMinimalLevel";
  char list[] = "1,2,3,4,5,6,7,8,9,10,11";
  ASSERT_EQ(AssignSetting(name, list, nullptr), 1);
  // The list gives player 4 its fourth element, 4, while the shared record stays at 30 because a
  // list does not write to it.
  EXPECT_EQ(SettingsOf(4).nativesHappyMinimalLevel, 4);
  EXPECT_EQ(Settings().nativesHappyMinimalLevel, 30);
  char single[] = "45";
  ASSERT_EQ(AssignSetting(name, single, nullptr), 1);
  EXPECT_FALSE(SettingGivenPerPlayer(kNativesHappyMinimalLevel));
  // Runs from 0 to 12 to include an owner on each side of the real players: a single value reaches
  // the shared record as well as all 11 players.
  for (int player = 0; player <= 12; ++player)
    EXPECT_EQ(SettingsOf(player).nativesHappyMinimalLevel, 45) << player;
}

// The question is asked of players 1 to 11 only. With all of them off the answer is false even
// though the shared value is still on, and a single player, here 11, is enough to make it true.
TEST_F(SettingsTest, SwitchOnForSomePlayerAndValueTexts) {
  EXPECT_TRUE(SwitchOnForSomePlayer(kSendMessages));
  for (int player = 1; player <= kPlayers; ++player)
    SetPlayerBooleanSetting(kSendMessages, player, false);
  EXPECT_FALSE(SwitchOnForSomePlayer(kSendMessages));
  EXPECT_TRUE(Settings().sendMessages) << "owners outside 1 to 11 keep theirs";
  SetPlayerBooleanSetting(kSendMessages, 11, true);
  SetPlayerBooleanSetting(kSendMessages, 12, false);  // ignored
  EXPECT_TRUE(SwitchOnForSomePlayer(kSendMessages));
  // A number key is never on, whatever its value, and a position past the table gives false too.
  EXPECT_FALSE(SwitchOnForSomePlayer(kNativesHappyMinimalLevel)) << "not a switch";
  EXPECT_FALSE(SwitchOnForSomePlayer(kSettingCount));

  SetPlayerNumberSetting(kColonistHappyMinimalLevel, 3, -5);
  SetPlayerNumberSetting(kSendMessages, 3, 0);  // not a number: ignored
  EXPECT_EQ(SettingValueText(kColonistHappyMinimalLevel, 3), "-5");
  EXPECT_EQ(SettingValueText(kColonistHappyMinimalLevel, 2), "30");
  // Still the No from the loop above, as the number setter left this switch alone.
  EXPECT_EQ(SettingValueText(kSendMessages, 3), "No");
  EXPECT_EQ(SettingValueText(kSendMessages, 11), "Yes");
  EXPECT_STREQ(SettingName(kCheckIfColonistCollectAll), "CheckIfColonistCollectAll");
  EXPECT_STREQ(SettingName(kRaiseNativesTax), "RaiseNativesTax");
  EXPECT_STREQ(SettingName(kRaiseColonistTax), "RaiseColonistTax");
  EXPECT_EQ(SettingValueText(kRaiseColonistTax, 4), "No");
  EXPECT_FALSE(SwitchOnForSomePlayer(kRaiseColonistTax)) << "off by default";
  // A value for one player is enough to change the answer for a key that is off by default.
  SetPlayerBooleanSetting(kRaiseColonistTax, 4, true);
  EXPECT_EQ(SettingValueText(kRaiseColonistTax, 4), "Yes");
  EXPECT_TRUE(SwitchOnForSomePlayer(kRaiseColonistTax));
  // The two raise switches are left out of the warning about absent keys, so a file that does not
  // mention them loads without a word about it.
  for (int position = 0; position < kSettingCount; ++position)
    EXPECT_EQ(SettingListedWhenDefaulted(position),
              position != kRaiseNativesTax && position != kRaiseColonistTax)
        << position;
}

// Keys that got no accepted assignment are listed with their defaults, then the keys given as
// lists with their 11 values, both in table order and not in file order. An empty block is not
// printed at all, so a file that sets all six listed keys with single values gives no output.
TEST_F(SettingsTest, LoadListsDefaultedKeys) {
  struct Case {
    const char* title;
    // Only assignments below a QUILLMORE section line count, and such a section may occur more
    // than once. With 10 in the first, 99 under another program's section and 20 in the second,
    // the level ends up as 20.
    std::string content;
    // The complete console text, errors first. A key whose only line was rejected still counts as
    // absent and appears in the listing.
    std::string output;
    // The shared record, not the values of a player: a key given only as a list shows its default
    // here, such as 30 for a level whose list runs from -1 to -11.
    AddonSettings settings;
  } cases[] = {
      {"no section", "SendMessages = No\n%other\nAdjustNativesTax = No\nunrelated line\n",
       kFullListing, kDefaults},
      {"empty file", "", kFullListing, kDefaults},
      {"all six keys",
       "% QUILLMORE\n"
       "AdjustNativesTax = No\n"
       "CheckIfColonistCollectAll = No\n"
       "NativesHappyMinimalLevel = 12\n"
       "AdjustColonistTax = No\n"
       "ColonistHappyMinimalLevel = 13\n"
       "SendMessages = No\n",
       "",
       {false, false, 12, false, 13, false, false, false}},
      {"lower-case key and yes/TRUE",
       "%quillmore\r\nadjustnativestax = no\r\nSendMessages = TRUE\r\nAdjustColonistTax = yes\n",
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "CheckIfColonistCollectAll = Yes\n"
       "NativesHappyMinimalLevel = 30\n"
       "ColonistHappyMinimalLevel = 30\n"
       "\n",
       {false, true, 30, true, 30, true, false, false}},
      {"rejected line followed by an accepted one",
       "%QUILLMORE\nSendMessages = 1\nNativesHappyMinimalLevel = 45abc\n",
       "Error: quillmore.src: parameter error at line 2\n"
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "AdjustNativesTax = Yes\n"
       "CheckIfColonistCollectAll = Yes\n"
       "AdjustColonistTax = Yes\n"
       "ColonistHappyMinimalLevel = 30\n"
       "SendMessages = Yes\n"
       "\n",
       {true, true, 45, true, 30, true, false, false}},
      {"two sections, later assignments win",
       "# settings of several programs\n"
       "%QUILLMORE\n"
       "NativesHappyMinimalLevel = 10\n"
       "ColonistHappyMinimalLevel = -10\n"
       "%other\n"
       "NativesHappyMinimalLevel = 99\n"
       "%Quillmore\n"
       "NativesHappyMinimalLevel = 20\n"
       "AdjustNativesTax = No\n"
       "CheckIfColonistCollectAll = No\n"
       "AdjustColonistTax = No\n"
       "SendMessages = No\n",
       "",
       {false, false, 20, false, -10, false, false, false}},
      {"syntax errors after the last assignment",
       "%QUILLMORE\nSendMessages = no\nno equals sign\nAdjustColonistTax =\n= No\n",
       "Error: quillmore.src: expected assignment at line 3\n"
       "Error: quillmore.src: expecting value to assign at line 4\n"
       "Error: quillmore.src: expecting parameter name to assign to at line 5\n"
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "AdjustNativesTax = Yes\n"
       "CheckIfColonistCollectAll = Yes\n"
       "NativesHappyMinimalLevel = 30\n"
       "AdjustColonistTax = Yes\n"
       "ColonistHappyMinimalLevel = 30\n"
       "\n",
       {true, true, 30, true, 30, false, false, false}},
      {"lists after the defaults listing",
       "%QUILLMORE\n"
       "AdjustNativesTax = Yes, Yes, No, Yes, Yes, Yes, Yes, Yes, Yes, Yes, Yes\n"
       "NativesHappyMinimalLevel  = 30, 30, 30, 50, 30, 30, 30, 30, 30, 30, 30\n"
       "SendMessages = Yes\n",
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "CheckIfColonistCollectAll = Yes\n"
       "AdjustColonistTax = Yes\n"
       "ColonistHappyMinimalLevel = 30\n"
       "\n"
       "AdjustNativesTax per player: Yes Yes No Yes Yes Yes Yes Yes Yes Yes Yes\n"
       "NativesHappyMinimalLevel per player: 30 30 30 50 30 30 30 30 30 30 30\n"
       "\n",
       {true, true, 30, true, 30, true, false, false}},
      {"the opt-in keys alone: the six listed, the opt-in ones never",
       "% QUILLMORE\nRaiseNativesTax = Yes\nRaiseColonistTax = yes\n",
       kFullListing,
       {true, true, 30, true, 30, true, true, true}},
      {"the six keys without the opt-in ones: no listing at all",
       "% QUILLMORE\n"
       "AdjustNativesTax = Yes\n"
       "CheckIfColonistCollectAll = Yes\n"
       "NativesHappyMinimalLevel = 30\n"
       "AdjustColonistTax = Yes\n"
       "ColonistHappyMinimalLevel = 30\n"
       "SendMessages = Yes\n"
       "RaiseColonistTax = Yes\n",
       "",
       {true, true, 30, true, 30, true, false, true}},
      {"opt-in keys as lists get their per-player lines in table order",
       "% QUILLMORE\n"
       "RaiseColonistTax = No, Yes, No, No, No, No, No, No, No, No, No\n"
       "SendMessages = No\n"
       "RaiseNativesTax = Yes, No, No, No, No, No, No, No, No, No, Yes\n"
       "NativesHappyMinimalLevel = 30, 30, 30, 50, 30, 30, 30, 30, 30, 30, 30\n",
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "AdjustNativesTax = Yes\n"
       "CheckIfColonistCollectAll = Yes\n"
       "AdjustColonistTax = Yes\n"
       "ColonistHappyMinimalLevel = 30\n"
       "\n"
       "NativesHappyMinimalLevel per player: 30 30 30 50 30 30 30 30 30 30 30\n"
       "RaiseNativesTax per player: Yes No No No No No No No No No Yes\n"
       "RaiseColonistTax per player: No Yes No No No No No No No No No\n"
       "\n",
       {true, true, 30, true, 30, false, false, false}},
      {"every key set, lists in table order, a bad list keeps the earlier one",
       "%QUILLMORE\n"
       "SendMessages = No,No,No,No,No,No,No,No,No,No,Yes\n"
       "AdjustNativesTax = No\n"
       "CheckIfColonistCollectAll = No\n"
       "NativesHappyMinimalLevel = 12\n"
       "AdjustColonistTax = No\n"
       "ColonistHappyMinimalLevel = -1,-2,-3,-4,-5,-6,-7,-8,-9,-10,-11\n"
       "ColonistHappyMinimalLevel = 1,2,3,4,5,6,7,8,9,10\n"
       "SendMessages = No,No,No,No,No,No,No,No,No,No,Maybe\n"
       "NativesHappyMinimalLevel = 12\n",
       "Error: quillmore.src: parameter error at line 8\n"
       "Error: quillmore.src: parameter error at line 9\n"
       "ColonistHappyMinimalLevel per player: -1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11\n"
       "SendMessages per player: No No No No No No No No No No Yes\n"
       "\n",
       {false, false, 12, false, 30, true, false, false}},
  };
  // Rows with a rejected assignment have an accepted one after it. If the last assignment were the
  // rejected one, the load would end the test process instead of returning.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RuntimeStop();
    RuntimeStart();
    // Every row writes to the same file name in the same directory, so its content replaces that
    // of the row before.
    EXPECT_EQ(Load(c.content), c.output);
    ExpectSettings(Settings(), c.settings);
  }
}

// The loader is asked for the lower-case name while only the upper-case file has been written. The
// message must show the name as it was set, not as it was found.
TEST_F(SettingsTest, FindsUpperCaseFileAndLabelsMessagesWithTheFileName) {
  SetSettingsFileName("tax.cfg");
  // The accepted line after the unknown key keeps the load from exiting, so there is output to
  // look at.
  std::string output = Load("%QUILLMORE\nBogus = 1\nSendMessages = no\n", "TAX.CFG");
  // Only the first line is compared because the listing of absent keys follows it. Without a
  // newline, npos + 1 wraps to 0 and the comparison fails on an empty string.
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), "Error: tax.cfg: parameter error at line 2\n");
  EXPECT_FALSE(Settings().sendMessages);
}

using SettingsDeathTest = SettingsTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others, which is why the
// fixture is used under a second name.
TEST_F(SettingsDeathTest, RejectedLastAssignmentStopsTheRun) {
  // An accepted assignment earlier in the file does not help if the last one is rejected. The
  // pattern is anchored at both ends, so it also shows that the load exits before any listing of
  // defaults.
  EXPECT_EXIT(LoadToStderr("%QUILLMORE\nAdjustNativesTax = No\nSendMessages = 1\n"),
              ::testing::ExitedWithCode(255),
              "^Error: quillmore\\.src: parameter error at line 3\n"
              "Error: Config file cannot be processed\\.\n$");
  // A list of the wrong length is a rejected assignment like any other, even for a key that
  // already got a valid value from the line before.
  EXPECT_EXIT(LoadToStderr("%QUILLMORE\nAdjustNativesTax = No\nAdjustNativesTax = No,No\n"),
              ::testing::ExitedWithCode(255),
              "^Error: quillmore\\.src: parameter error at line 3\n"
              "Error: Config file cannot be processed\\.\n$");
  // Syntax errors after the rejected assignment do not count as assignments.
  EXPECT_EXIT(LoadToStderr("%QUILLMORE\nSendMessages = 1\nbroken\n%other\nSendMessages = no\n"),
              ::testing::ExitedWithCode(255),
              "^Error: quillmore\\.src: parameter error at line 2\n"
              "Error: quillmore\\.src: expected assignment at line 3\n"
              "Error: Config file cannot be processed\\.\n$");
}

// The redirection is repeated in the body because LoadToStderr would create the very file that has
// to be absent. The directory goes through Literal since its path may contain characters with a
// meaning in patterns, such as a dot.
TEST_F(SettingsDeathTest, MissingFileNamesThePlacesTriedAndTheUpperCasePath) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        LoadAddonSettings();
      },
      ::testing::ExitedWithCode(255),
      "^Error: quillmore\\.src: not found in '" + Literal(dir_.path()) +
          "' \\(also tried QUILLMORE\\.SRC\\)\n"
          "Error: unable to open '" +
          Literal(dir_.path()) + "/QUILLMORE\\.SRC' for reading\n$");
}

}  // namespace
}  // namespace quillmore
