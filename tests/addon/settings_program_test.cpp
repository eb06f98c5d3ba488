// The settings file as the built program reads it, run as a subprocess.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::ProgramResult;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

const char kAddonBanner[] = "Orbivane Quillmore v1.0b\n\n";
const char kLayerBanner[] =
    "SARVO Development Kit Version 4.4\n"
    "Host data access layer of the Quillmore add-on, free to use with any game.\n\n";
const char kFullListing[] =
    "WARNING ! Those parameters are not in config file.\n"
    "Setting them to default.\n"
    "AdjustNativesTax = Yes\n"
    "CheckIfColonistCollectAll = Yes\n"
    "NativesHappyMinimalLevel = 30\n"
    "AdjustColonistTax = Yes\n"
    "ColonistHappyMinimalLevel = 30\n"
    "SendMessages = Yes\n"
    "\n";

// Runs the add-on from a directory of its own with the game directory as argument.
ProgramResult RunAddon(const TempDir& game, std::vector<std::string> options = {}) {
  TempDir cwd;
  options.push_back(game.path());
  return testing::RunProgram(testing::ProgramPath("quillmore"), options, cwd.path());
}

TEST(SettingsProgram, DefaultsAreListedOnTheConsoleAndInTheLog) {
  TempDir game;
  WriteTextFile(game.File("quillmore.src"),
                "SendMessages = No\n% other\nAdjustNativesTax = No\n# no section of ours\n");
  ProgramResult result = RunAddon(game);
  const std::string start = std::string(kAddonBanner) + kLayerBanner + kFullListing;
  EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  const std::string logStart = std::string(kAddonBanner) + kFullListing;
  EXPECT_EQ(log.substr(0, logStart.size()), logStart) << log;
}

TEST(SettingsProgram, PartialSectionListsOnlyTheMissingKeys) {
  TempDir game;
  WriteTextFile(game.File("tax.cfg"),
                "%QUILLMORE\r\n"
                "adjustnativestax = no\r\n"
                "Unknown = 1\r\n"
                "NativesHappyMinimalLevel = 45abc\r\n"
                "ColonistHappyMinimalLevel = -10\r\n"
                "SendMessages = TRUE");
  ProgramResult result = RunAddon(game, {"-f", "tax.cfg"});
  const std::string expected =
      "Error: tax.cfg: parameter error at line 3\n"
      "WARNING ! Those parameters are not in config file.\n"
      "Setting them to default.\n"
      "CheckIfColonistCollectAll = Yes\n"
      "AdjustColonistTax = Yes\n"
      "\n";
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  EXPECT_EQ(log.substr(0, std::string(kAddonBanner).size() + expected.size()),
            kAddonBanner + expected)
      << log;
  EXPECT_NE(result.out.find(std::string(kLayerBanner) + expected), std::string::npos) << result.out;
}

TEST(SettingsProgram, RejectedLastAssignmentStopsTheRun) {
  TempDir game;
  WriteTextFile(game.File("quillmore.src"),
                "%QUILLMORE\nAdjustNativesTax = No\nSendMessages = 1\n%other\nSendMessages = No\n");
  ProgramResult result = RunAddon(game);
  EXPECT_EQ(result.status, 255);
  const std::string tail =
      "Error: quillmore.src: parameter error at line 3\n"
      "Error: Config file cannot be processed.\n";
  EXPECT_EQ(result.out, kAddonBanner + std::string(kLayerBanner) + tail);
  EXPECT_EQ(ReadTextFile(game.File("quillmore.log")), kAddonBanner + tail);
}

TEST(SettingsProgram, MissingFileNamesTheUpperCasePathInTheGameDirectory) {
  struct Case {
    std::vector<std::string> options;
    std::string upperName;
  } cases[] = {
      {{}, "QUILLMORE.SRC"},
      {{"-f", "Tax-Settings.cfg"}, "TAX-SETTINGS.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upperName);
    TempDir game;
    WriteTextFile(game.File("other.src"), "%QUILLMORE\n");
    ProgramResult result = RunAddon(game, c.options);
    EXPECT_EQ(result.status, 255);
    const std::string message =
        "Error: unable to open '" + game.path() + "/" + c.upperName + "' for reading\n";
    EXPECT_EQ(result.out, kAddonBanner + std::string(kLayerBanner) + message);
    EXPECT_EQ(ReadTextFile(game.File("quillmore.log")), kAddonBanner + message);
  }
}

TEST(SettingsProgram, UpperCaseFileNameIsFound) {
  TempDir game;
  WriteTextFile(game.File("QUILLMORE.SRC"), "%quillmore\nSendMessages = maybe\n");
  ProgramResult result = RunAddon(game);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.out.find("Error: quillmore.src: parameter error at line 2\n"
                            "Error: Config file cannot be processed.\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace quillmore
