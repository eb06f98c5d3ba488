// The settings file as the built program reads it, run as a subprocess.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addon/settings_listing.h"
#include "tests/programs/game_fixture.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::kFullListing;
using testing::ProgramResult;
using testing::ReadTextFile;
using testing::TempDir;
using testing::WriteTextFile;

const char kAddonBanner[] = "Orbivane Quillmore v1.0b\n\n";
const char kLayerBanner[] =
    "SARVO Development Kit Version 4.4\n"
    "Host data access layer of the Quillmore add-on, free to use with any game.\n\n";

// Runs the add-on from a directory of its own with the game directory as argument.
ProgramResult RunFromElsewhere(const TempDir& game, std::vector<std::string> options = {}) {
  TempDir cwd;
  options.push_back(game.path());
  return testing::RunProgram(testing::ProgramPath("quillmore"), options, cwd.path());
}

TEST(SettingsProgram, DefaultsAreListedOnTheConsoleAndInTheLogOfACompleteRun) {
  TempDir game;
  testing::WriteGame(game);
  WriteTextFile(game.File("quillmore.src"),
                "SendMessages = No\n% other\nAdjustNativesTax = No\n# no section of ours\n");
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string start = std::string(kAddonBanner) + kLayerBanner + kFullListing;
  EXPECT_EQ(result.out.substr(0, start.size()), start) << result.out;
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  const std::string logStart = std::string(kAddonBanner) + kFullListing;
  EXPECT_EQ(log.substr(0, logStart.size()), logStart) << log;
  // The defaults are in force: the reports went out.
  EXPECT_TRUE(testing::FileExists(game.File("mess.ext")));
}

TEST(SettingsProgram, PartialSectionListsOnlyTheMissingKeys) {
  TempDir game;
  testing::WriteGame(game);
  WriteTextFile(game.File("tax.cfg"),
                "%QUILLMORE\r\n"
                "adjustnativestax = no\r\n"
                "Unknown = 1\r\n"
                "NativesHappyMinimalLevel = 45abc\r\n"
                "ColonistHappyMinimalLevel = 30\r\n"
                "SendMessages = TRUE");
  ProgramResult result = RunFromElsewhere(game, {"-f", "tax.cfg"});
  EXPECT_EQ(result.status, 0) << result.out;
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
  // The natives pass is off; the colonist pass ran.
  EXPECT_EQ(log.find("natives new tax"), std::string::npos) << log;
  EXPECT_NE(log.find("colonist new tax"), std::string::npos) << log;
}

TEST(SettingsProgram, RejectedLastAssignmentStopsTheRunBeforeAnyHostFileIsTouched) {
  TempDir game;
  testing::WriteGame(game);
  WriteTextFile(game.File("quillmore.src"),
                "%QUILLMORE\nAdjustNativesTax = No\nSendMessages = 1\n%other\nSendMessages = No\n");
  for (const std::string& name : testing::kPerTurnFiles) {
    testing::SetOldModificationTime(game.File(name));
  }
  auto before = testing::SnapshotDirectory(game.path());
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 255);
  const std::string tail =
      "Error: quillmore.src: parameter error at line 3\n"
      "Error: Config file cannot be processed.\n";
  EXPECT_EQ(result.out, kAddonBanner + std::string(kLayerBanner) + tail);
  EXPECT_EQ(ReadTextFile(game.File("quillmore.log")), kAddonBanner + tail);
  auto after = testing::SnapshotDirectory(game.path());
  EXPECT_TRUE(testing::WithoutLog(after) == testing::WithoutLog(before)) << "a host file changed";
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
    ProgramResult result = RunFromElsewhere(game, c.options);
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
  ProgramResult result = RunFromElsewhere(game);
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.out.find("Error: quillmore.src: parameter error at line 2\n"
                            "Error: Config file cannot be processed.\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace quillmore
