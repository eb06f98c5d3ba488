#include "addon/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "tests/addon/settings_listing.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using ::quillmore::testing::WriteTextFile;
using testing::kFullListing;

const AddonSettings kDefaults = {true, true, 30, true, 30, true};

void ExpectSettings(const AddonSettings& actual, const AddonSettings& expected) {
  EXPECT_EQ(actual.adjustNativesTax, expected.adjustNativesTax);
  EXPECT_EQ(actual.checkIfColonistCollectAll, expected.checkIfColonistCollectAll);
  EXPECT_EQ(actual.nativesHappyMinimalLevel, expected.nativesHappyMinimalLevel);
  EXPECT_EQ(actual.adjustColonistTax, expected.adjustColonistTax);
  EXPECT_EQ(actual.colonistHappyMinimalLevel, expected.colonistHappyMinimalLevel);
  EXPECT_EQ(actual.sendMessages, expected.sendMessages);
}

// Escapes the characters that mean something in a death test pattern.
std::string Literal(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (std::string("\\.^$|()[]{}*+?").find(c) != std::string::npos) result += '\\';
    result += c;
  }
  return result;
}

class SettingsTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    testing::OutputOf([this] { GameDirectoryTest::SetUp(); });  // the banner of the first start
  }
  void TearDown() override {
    GameDirectoryTest::TearDown();
    SetSettingsFileName("quillmore.src");
  }

  // Writes the settings file, loads it and returns the console output.
  std::string Load(const std::string& content, const char* fileName = "quillmore.src") {
    WriteTextFile(dir_.File(fileName), content);
    return testing::OutputOf(LoadAddonSettings);
  }

  // Loads in a death test child with the console sent to standard error.
  void LoadToStderr(const std::string& content) {
    WriteTextFile(dir_.File("quillmore.src"), content);
    std::fflush(stdout);
    ::dup2(2, 1);
    LoadAddonSettings();
  }
};

TEST_F(SettingsTest, StartsWithDefaults) {
  ExpectSettings(Settings(), kDefaults);
  EXPECT_FALSE(LastAssignmentRejected());
  for (int position = 0; position < kSettingCount; ++position) {
    EXPECT_FALSE(SettingAssigned(position));
  }
  EXPECT_STREQ(SettingsFileName(), "quillmore.src");
}

TEST_F(SettingsTest, FileNameIsCutToEightyCharacters) {
  const std::string longName(100, 'n');
  SetSettingsFileName(longName.c_str());
  EXPECT_EQ(std::string(SettingsFileName()), longName.substr(0, 80));
  SetSettingsFileName(longName.substr(0, 80).c_str());
  EXPECT_EQ(std::string(SettingsFileName()), longName.substr(0, 80));
  SetSettingsFileName("other.src");
  EXPECT_STREQ(SettingsFileName(), "other.src");
}

TEST_F(SettingsTest, AssignSettingAcceptsOrRejects) {
  struct Case {
    const char* name;
    const char* value;
    int accepted;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    RuntimeStop();  // fresh settings for each case
    RuntimeStart();
    std::string name = c.name;
    std::string value = c.value;
    EXPECT_EQ(AssignSetting(name.data(), value.data(), "raw"), c.accepted);
    EXPECT_EQ(LastAssignmentRejected(), c.accepted == 0);
    for (int position = 0; position < kSettingCount; ++position) {
      EXPECT_EQ(SettingAssigned(position), c.accepted == 1 && position == c.position) << position;
    }
    const AddonSettings& s = Settings();
    const int32_t values[kSettingCount] = {s.adjustNativesTax,          s.checkIfColonistCollectAll,
                                           s.nativesHappyMinimalLevel,  s.adjustColonistTax,
                                           s.colonistHappyMinimalLevel, s.sendMessages};
    EXPECT_EQ(values[c.position], c.stored);
  }
}

TEST_F(SettingsTest, BooleanRejectionKeepsEarlierValue) {
  SetBooleanSetting(kSendMessages, false);
  char name[] = "SendMessages";
  char value[] = "maybe";
  EXPECT_EQ(AssignSetting(name, value, nullptr), 0);
  EXPECT_FALSE(Settings().sendMessages);
}

TEST_F(SettingsTest, OnlyTheLastAssignmentCountsAsRejected) {
  char good[] = "SendMessages";
  char goodValue[] = "yes";
  char bad[] = "Unknown";
  char badValue[] = "1";
  EXPECT_EQ(AssignSetting(bad, badValue, nullptr), 0);
  EXPECT_TRUE(LastAssignmentRejected());
  // Lines that are not assignments leave the flag alone.
  EXPECT_EQ(AssignSetting(nullptr, nullptr, "\n"), 1);
  EXPECT_TRUE(LastAssignmentRejected());
  EXPECT_EQ(AssignSetting(good, goodValue, nullptr), 1);
  EXPECT_FALSE(LastAssignmentRejected());
  EXPECT_EQ(AssignSetting(nullptr, nullptr, "% other\n"), 1);
  EXPECT_FALSE(LastAssignmentRejected());
}

TEST_F(SettingsTest, SettersIgnoreOtherKinds) {
  SetBooleanSetting(kNativesHappyMinimalLevel, false);
  SetBooleanSetting(-1, false);
  SetBooleanSetting(kSettingCount, false);
  SetNumberSetting(kSendMessages, 0);
  SetNumberSetting(kAdjustNativesTax, 0);
  SetNumberSetting(kSettingCount, 0);
  ExpectSettings(Settings(), kDefaults);
  SetBooleanSetting(kCheckIfColonistCollectAll, false);
  SetNumberSetting(kColonistHappyMinimalLevel, 77);
  ExpectSettings(Settings(), {true, false, 30, true, 77, true});
}

TEST_F(SettingsTest, LoadListsDefaultedKeys) {
  struct Case {
    const char* title;
    std::string content;
    std::string output;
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
       {false, false, 12, false, 13, false}},
      {"lower-case key and yes/TRUE",
       "%quillmore\r\nadjustnativestax = no\r\nSendMessages = TRUE\r\nAdjustColonistTax = yes\n",
       "WARNING ! Those parameters are not in config file.\n"
       "Setting them to default.\n"
       "CheckIfColonistCollectAll = Yes\n"
       "NativesHappyMinimalLevel = 30\n"
       "ColonistHappyMinimalLevel = 30\n"
       "\n",
       {false, true, 30, true, 30, true}},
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
       {true, true, 45, true, 30, true}},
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
       {false, false, 20, false, -10, false}},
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
       {true, true, 30, true, 30, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RuntimeStop();
    RuntimeStart();
    EXPECT_EQ(Load(c.content), c.output);
    ExpectSettings(Settings(), c.settings);
  }
}

TEST_F(SettingsTest, FindsUpperCaseFileAndLabelsMessagesWithTheFileName) {
  SetSettingsFileName("tax.cfg");
  std::string output = Load("%QUILLMORE\nBogus = 1\nSendMessages = no\n", "TAX.CFG");
  EXPECT_EQ(output.substr(0, output.find('\n') + 1), "Error: tax.cfg: parameter error at line 2\n");
  EXPECT_FALSE(Settings().sendMessages);
}

using SettingsDeathTest = SettingsTest;

TEST_F(SettingsDeathTest, RejectedLastAssignmentStopsTheRun) {
  EXPECT_EXIT(LoadToStderr("%QUILLMORE\nAdjustNativesTax = No\nSendMessages = 1\n"),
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

TEST_F(SettingsDeathTest, MissingFileNamesTheUpperCasePath) {
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        LoadAddonSettings();
      },
      ::testing::ExitedWithCode(255),
      "^Error: unable to open '" + Literal(dir_.path()) + "/QUILLMORE\\.SRC' for reading\n$");
}

}  // namespace
}  // namespace quillmore
