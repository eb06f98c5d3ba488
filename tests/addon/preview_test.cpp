// The preview's pieces in the process: the rows with both
// forecasts and their causes, the kept pages, the summary and the CSV.
#include "addon/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addon/reports.h"
#include "addon/taxes.h"
#include "gamedata/planetmap.h"
#include "tests/addon/tax_game.h"

namespace quillmore {
namespace {

using testing::PlanetSetup;
using testing::TaxGame;

TEST(PreviewTextTest, ControlCharactersAndQuotesAreEscaped) {
  EXPECT_EQ(PreviewText("Ara"), "Ara");
  // The length 6 covers a, tab, b, newline, c and the 7F character; the zero byte is appended
  // separately. Each control character turns into a backslash, an x and two upper-case hex digits.
  EXPECT_EQ(PreviewText(std::string("a\tb\nc\x7f", 6) + std::string(1, '\0')),
            "a\\x09b\\x0Ac\\x7F\\x00");
  // A quote inside the field is doubled and the field is wrapped in quotes, which keeps the comma
  // from splitting it. An empty field still gets its pair of quotes.
  EXPECT_EQ(CsvField("Vega, \"Prime\""), "\"Vega, \"\"Prime\"\"\"");
  EXPECT_EQ(CsvField(""), "\"\"");
}

// Names of "planet.nm": 500 blank-padded fields of 20 bytes.
void WritePlanetNames(const std::string& path, const std::vector<std::string>& names) {
  // Planet n has its name at offset (n - 1) * 20, so names[0] belongs to planet 1. A name longer
  // than 20 bytes would run into the next planet's field.
  testing::Bytes bytes(500 * 20, ' ');
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t k = 0; k < names[i].size(); ++k) bytes[i * 20 + k] = names[i][k];
  testing::WriteFile(path, bytes);
}

// One planet of each kind: the colonist pass (planet 1), both native steps
// (2), the same on a planet of a player who does not take part (3), the
// collection step alone (4), an owned planet left alone (5), an unowned one.
class PreviewGameTest : public ::testing::Test {
 protected:
  // Fields left out keep the defaults of PlanetSetup; the rows below show owner 1 and happiness
  // 100 for them. Populations are given in clans of 100, so 10000 clans appear as 1000000 people.
  PreviewGameTest()
      : game_({{.number = 1, .colonistClans = 10000, .colonistTax = 10, .colonistHappiness = 68},
               {.number = 2,
                .nativeTax = 20,
                .nativeHappiness = 28,
                .government = 5,
                .nativeClans = 10000},
               {.number = 3,
                .owner = 2,
                .nativeTax = 20,
                .nativeHappiness = 28,
                .government = 5,
                .nativeClans = 10000},
               {.number = 4,
                .colonistClans = 100,
                .nativeTax = 10,
                .government = 5,
                .nativeClans = 50000},
               {.number = 5, .colonistClans = 100, .colonistTax = 5},
               {.number = 6,
                .owner = 0,
                .nativeTax = 20,
                .nativeHappiness = 0,
                .government = 5,
                .nativeClans = 10000}}) {
    // The comma, the quotes and the tab are there to send the names through the escaping of both
    // the CSV and the listing.
    WritePlanetNames(game_.path() + "/planet.nm",
                     {"Vega, \"Prime\"", "Tab\there", "Elsewhere", "Ara", "Quiet", "Wild"});
    EXPECT_EQ(LoadPlanetNames(), 1);
    // Planet 1 has happiness 68 and a forecast of +1, so a colonist minimum of 70 is just enough
    // to make its rate come down. The natives of planets 2 and 3 start below their own minimum of
    // 30.
    game_.Use({.nativesMinimum = 30, .colonistMinimum = 70, .collectAll = true});
  }

  // The run's steps from the adjustment records on, pages kept.
  void RunPasses() {
    // The reports come last because they list the rates that the two passes have set.
    // KeepPreviewPage receives each page in place of the game's message files.
    StartPreview();
    StartTaxAdjustments();
    AdjustNativeTaxes();
    AdjustColonistTaxes();
    SendPlayerReports(KeepPreviewPage);
  }

  TaxGame game_;
};

TEST_F(PreviewGameTest, RowsShowBothForecastsRatesAndCauses) {
  // Taken before the passes and compared at the end, so a changed file shows up as well as a new
  // one.
  auto before = testing::SnapshotDirectory(game_.path());
  RunPasses();
  std::vector<PreviewRow> rows = CollectPreviewRows();
  // Six planets give four rows, since planet 5 needs no change and planet 6 has no owner. Rows are
  // ordered by player and then by planet, which puts planet 3 of player 2 behind planet 4. The
  // count must hold before the rows are indexed.
  ASSERT_EQ(rows.size(), 4u);
  // Colonists: forecast 1 at rate 10 (69, below 70); at 8 it is 2.
  EXPECT_EQ(rows[0].planet, 1);
  EXPECT_FALSE(rows[0].natives);
  EXPECT_EQ(rows[0].name, "Vega, \"Prime\"");
  EXPECT_EQ(rows[0].colonists, 1000000);
  EXPECT_EQ(rows[0].happiness, 68);
  EXPECT_EQ(rows[0].change, 1);
  EXPECT_EQ(rows[0].rate, 10);
  EXPECT_EQ(rows[0].newRate, 8);
  // 68 + 2 is exactly 70, so a forecast that equals the minimum is good enough and the rate is
  // lowered no further.
  EXPECT_EQ(rows[0].newChange, 2);
  EXPECT_TRUE(rows[0].tooLowHappy);
  EXPECT_FALSE(rows[0].cannotCollect);
  EXPECT_EQ(rows[0].minimum, 70);
  EXPECT_TRUE(rows[0].reported);
  // Natives: -10 at rate 20; the happiness step gives 5, the collection step
  // (no colonists) 1, where the forecast is 5.
  EXPECT_EQ(rows[1].planet, 2);
  EXPECT_TRUE(rows[1].natives);
  EXPECT_EQ(rows[1].nativesCount, 1000000);
  EXPECT_EQ(rows[1].happiness, 28);
  EXPECT_EQ(rows[1].change, -10);
  EXPECT_EQ(rows[1].rate, 20);
  EXPECT_EQ(rows[1].newRate, 1);
  // Both forecasts belong to rates actually shown: 28 - 10 gives 18 at the old rate, below 30, and
  // 28 + 5 gives 33 at the final one. The rate of 5 between the two steps does not appear in the
  // row.
  EXPECT_EQ(rows[1].newChange, 5);
  EXPECT_TRUE(rows[1].tooLowHappy);
  EXPECT_TRUE(rows[1].cannotCollect);
  EXPECT_EQ(rows[1].minimum, 30);
  EXPECT_TRUE(rows[1].reported);
  // Collection alone: 10 -> 3, forecasts -3 and 2.
  EXPECT_EQ(rows[2].planet, 4);
  EXPECT_EQ(rows[2].change, -3);
  EXPECT_EQ(rows[2].newRate, 3);
  EXPECT_EQ(rows[2].newChange, 2);
  // At the old rate the forecast is 100 - 3 = 97, far above the minimum of 30, so only the
  // collection step had a reason to act.
  EXPECT_FALSE(rows[2].tooLowHappy);
  EXPECT_TRUE(rows[2].cannotCollect);
  // The planet of the player who does not take part: set all the same.
  EXPECT_EQ(rows[3].player, 2);
  EXPECT_EQ(rows[3].planet, 3);
  EXPECT_EQ(rows[3].newRate, 1);
  EXPECT_FALSE(rows[3].reported);

  // The whole text is compared, which fixes the header, the column order and the line ends for
  // whoever reads the file. Names are quoted even when they need no escaping, as "Ara" shows, and
  // a planet changed by both steps has its causes joined by "+".
  EXPECT_EQ(FormatPreviewCsv(rows),
            "player,planet,name,tax,colonists,natives,happiness,change,rate,new_rate,new_change,"
            "cause,minimum,reported\n"
            "1,1,\"Vega, \"\"Prime\"\"\",colonist,1000000,0,68,1,10,8,2,happiness,70,yes\n"
            "1,2,\"Tab\\x09here\",natives,0,1000000,28,-10,20,1,5,happiness+collection,30,yes\n"
            "1,4,\"Ara\",natives,10000,5000000,100,-3,10,3,2,collection,30,yes\n"
            "2,3,\"Elsewhere\",natives,0,1000000,28,-10,20,1,5,happiness+collection,30,no\n");
  EXPECT_TRUE(testing::SnapshotDirectory(game_.path()) == before) << "the preview wrote a file";
}

TEST_F(PreviewGameTest, PagesAreKeptAsQueuedAndTheSummaryCountsEveryPlanetSet) {
  RunPasses();
  const std::vector<std::string>& pages = PreviewPagesOf(1);
  ASSERT_EQ(pages.size(), 1u);
  // Lines of a message end in a carriage return. Planet 2 was changed by both steps, yet the page
  // has room for one reason and gives that of the later step; the rows and the listing keep both.
  // Colonists come first on the page although the natives pass runs first.
  EXPECT_EQ(pages[0],
            "(-a000) Quillmore v1.0b\r\r"
            "Colonist taxes adjusted.\rPlanet ID Old tax New tax Reason\r"
            "----------------------------------------\r"
            "      1     10 % ->  8 %  Too low happy\r\r"
            "Natives taxes adjusted.\rPlanet ID Old tax New tax Reason\r"
            "----------------------------------------\r"
            "      2     20 % ->  1 % Cannot collect\r"
            "      4     10 % ->  3 % Cannot collect\r");
  EXPECT_TRUE(PreviewPagesOf(2).empty()) << "player 2 does not take part";
  // These would be the message files of a real run. Their absence shows that the pages went only
  // to the preview.
  EXPECT_FALSE(testing::FileExists(game_.path() + "/mess.ext"));
  EXPECT_FALSE(testing::FileExists(game_.path() + "/messpnt.ext"));

  PreviewSummary summary = SummarizePreview();
  // Planets 1 to 5 are counted, including planet 5 whose rates stay as they are. The natives pass
  // set planets 2, 3 and 4, and the colonist pass set planet 1.
  EXPECT_EQ(summary.planetsChecked, 5) << "owned planets only";
  EXPECT_EQ(summary.nativesAdjusted, 3) << "planet 3 of the absent player included";
  EXPECT_EQ(summary.colonistAdjusted, 1);
  EXPECT_EQ(summary.playersReportedTo, 1);
  EXPECT_EQ(summary.pages, 1);
  // Planet 3 is the one counted here: its rate is set, but its owner gets no page.
  EXPECT_EQ(summary.unreportedPlanets, 1);

  // The listing takes no rows as an argument; it works from the state the passes and reports have
  // left, so it is called after them.
  std::string listing = FormatPreviewListing();
  EXPECT_NE(listing.find("\nPlayer 1: 3 rates set\n"
                         "Settings: AdjustNativesTax = Yes, CheckIfColonistCollectAll = Yes, "
                         "NativesHappyMinimalLevel = 30\n"
                         "          AdjustColonistTax = Yes, ColonistHappyMinimalLevel = 70, "
                         "SendMessages = Yes\nPlanet"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n     1  Vega, \"Prime\"         colonist    1000000          0"
                         "    68     +1   10 ->   8     +2  Too low happy\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n     2  Tab\\x09here           natives           0    1000000"
                         "    28    -10   20 ->   1     +5  Too low happy, cannot collect\n"),
            std::string::npos)
      << listing;
  // Player 2 does not take part: listed, marked, and no pages.
  std::size_t player2 = listing.find("\nPlayer 2: 1 rate set\nSettings: ");
  ASSERT_NE(player2, std::string::npos) << listing;
  // Only the text between the heading of player 2 and the summary is searched, because the listing
  // as a whole does contain "Pages:" with the message to player 1.
  std::string block = listing.substr(player2, listing.find("\nSummary\n") - player2);
  EXPECT_NE(block.find("\nNot reported to: does not take part; the rates are set all the same\n"),
            std::string::npos)
      << block;
  EXPECT_NE(block.find("\n     3  Elsewhere"), std::string::npos) << block;
  EXPECT_EQ(block.find("Pages:"), std::string::npos) << block;
  // The carriage returns of the kept page appear as newlines in the listing.
  EXPECT_NE(listing.find("Pages:\nMessage 1 to player 1:\n(-a000) Quillmore v1.0b\n\n"
                         "Colonist taxes adjusted.\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\nSummary\nPlanets checked: 5\nNatives pass: 3 planets adjusted\n"
                         "Colonist pass: 1 planet adjusted\nPlayers reported to: 1 (1 page)\n"
                         "Planets set for players not reported to: 1\nNo file was written.\n"),
            std::string::npos)
      << listing;
}

TEST_F(PreviewGameTest, PassesSwitchedOffShowNoRowsAndSayOff) {
  // The fixture has already applied its settings, so these calls override them for everybody.
  SetBooleanSetting(kAdjustNativesTax, false);
  SetBooleanSetting(kAdjustColonistTax, false);
  // RunPasses is not used, as neither adjusting pass is to run; the start calls and the reports
  // remain.
  StartPreview();
  StartTaxAdjustments();
  SendPlayerReports(KeepPreviewPage);
  EXPECT_TRUE(CollectPreviewRows().empty());
  // A player with no rates set still gets one page, which says so.
  ASSERT_EQ(PreviewPagesOf(1).size(), 1u);
  EXPECT_EQ(PreviewPagesOf(1)[0], "(-a000) Quillmore v1.0b\r\rNo taxes adjusted. Good.\r");
  std::string listing = FormatPreviewListing();
  EXPECT_NE(listing.find("\nPlayer 1: no rates set\n"
                         "Settings: AdjustNativesTax = No, CheckIfColonistCollectAll = Yes, "
                         "NativesHappyMinimalLevel = 30\n"
                         "          AdjustColonistTax = No, ColonistHappyMinimalLevel = 70, "
                         "SendMessages = Yes\nPages:\n"),
            std::string::npos)
      << listing;
  // A pass that is switched off reads "off", which keeps it apart from one that ran and found
  // nothing to adjust.
  EXPECT_NE(listing.find("Natives pass: off\nColonist pass: off\n"), std::string::npos) << listing;
}

TEST_F(PreviewGameTest, EachPlayersOwnSettingsShowAndDecideTheRowsAndTheMark) {
  // Player 1 aims its colonists at 30 and has its reports off; player 2
  // keeps the values given for everybody.
  SetPlayerNumberSetting(kColonistHappyMinimalLevel, 1, 30);
  // With the minimum of 30 set above, planet 1 forecasts 68 + 1 = 69 and keeps its rate of 10.
  // Turning the reports off must not stop the passes from setting player 1's other rates.
  SetPlayerBooleanSetting(kSendMessages, 1, false);
  RunPasses();
  std::vector<PreviewRow> rows = CollectPreviewRows();
  // The rows left are planets 2 and 4 of player 1 and planet 3 of player 2.
  ASSERT_EQ(rows.size(), 3u) << "planet 1 meets its owner's minimum of 30";
  for (const PreviewRow& row : rows) {
    EXPECT_TRUE(row.natives) << row.planet;
    EXPECT_EQ(row.minimum, 30) << row.planet;
    // No row is reported, but for two different reasons: player 1 has messages off and player 2
    // does not take part. The listing has to name the right one for each.
    EXPECT_FALSE(row.reported) << row.planet;
  }
  EXPECT_TRUE(PreviewPagesOf(1).empty());
  // Planets 2, 4 and 3 all had a rate set without a page to tell of it.
  EXPECT_EQ(SummarizePreview().unreportedPlanets, 3);
  std::string listing = FormatPreviewListing();
  EXPECT_NE(listing.find("\nPlayer 1: 2 rates set\n"
                         "Settings: AdjustNativesTax = Yes, CheckIfColonistCollectAll = Yes, "
                         "NativesHappyMinimalLevel = 30\n"
                         "          AdjustColonistTax = Yes, ColonistHappyMinimalLevel = 30, "
                         "SendMessages = No\n"
                         "Not reported to: SendMessages is No; the rates are set all the same\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\nPlayer 2: 1 rate set\n"
                         "Settings: AdjustNativesTax = Yes, CheckIfColonistCollectAll = Yes, "
                         "NativesHappyMinimalLevel = 30\n"
                         "          AdjustColonistTax = Yes, ColonistHappyMinimalLevel = 70, "
                         "SendMessages = Yes\n"
                         "Not reported to: does not take part;"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Pages:\nNo messages.\n"), std::string::npos) << listing;
}

// Raises on: planets 4 and 5 have their colonist rates raised (0 and 5 to
// 51, where 10,000 colonists at happiness 100 forecast -30); no native rate
// can be raised (the colonists collect nothing more), and planet 1's colonist
// rate stays where its step landed.
TEST_F(PreviewGameTest, RaisedRowsNameTheirCauseAndTheSettingsShowTheSwitches) {
  // Both switches are set before RunPasses, since the passes decide by them.
  SetBooleanSetting(kRaiseNativesTax, true);
  SetBooleanSetting(kRaiseColonistTax, true);
  RunPasses();
  std::vector<PreviewRow> rows = CollectPreviewRows();
  // Player 1 has five rows, for planets 1, 2, 4, 4 and 5, and player 2 has one, for planet 3.
  // Planet 4 appears twice because each kind of tax has its own row, the colonist one first.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2].planet, 4);
  EXPECT_FALSE(rows[2].natives);
  EXPECT_EQ(rows[2].rate, 0);
  EXPECT_EQ(rows[2].newRate, 51);
  EXPECT_EQ(rows[2].change, 9);
  // 100 - 30 is 70, the colonist minimum itself: the raise goes up to a rate whose forecast still
  // just meets it.
  EXPECT_EQ(rows[2].newChange, -30);
  EXPECT_TRUE(rows[2].raised);
  EXPECT_FALSE(rows[2].tooLowHappy);
  EXPECT_EQ(rows[4].planet, 5);
  EXPECT_TRUE(rows[4].raised);
  EXPECT_FALSE(rows[0].raised) << "planet 1 stays where its step landed";
  EXPECT_TRUE(rows[0].tooLowHappy);
  EXPECT_FALSE(rows[1].raised);
  EXPECT_FALSE(rows[3].raised);

  std::string csv = FormatPreviewCsv(rows);
  // The CSV calls this cause "raise", while the listing and the message page say "Above minimum".
  // The three texts are checked separately.
  EXPECT_NE(csv.find("\n1,4,\"Ara\",colonist,10000,5000000,100,9,0,51,-30,raise,70,yes\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\n1,5,\"Quiet\",colonist,10000,0,100,5,5,51,-30,raise,70,yes\n"),
            std::string::npos)
      << csv;
  std::string listing = FormatPreviewListing();
  // The third settings line with the two raise keys appears here because they are on. In the tests
  // that leave them off, the table or the pages follow directly after SendMessages.
  EXPECT_NE(listing.find("\nPlayer 1: 5 rates set\n"
                         "Settings: AdjustNativesTax = Yes, CheckIfColonistCollectAll = Yes, "
                         "NativesHappyMinimalLevel = 30\n"
                         "          AdjustColonistTax = Yes, ColonistHappyMinimalLevel = 70, "
                         "SendMessages = Yes\n"
                         "          RaiseNativesTax = Yes, RaiseColonistTax = Yes\nPlanet"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("\n     5  Quiet                 colonist      10000          0"
                         "   100     +5    5 ->  51    -30  Above minimum\n"),
            std::string::npos)
      << listing;
  ASSERT_EQ(PreviewPagesOf(1).size(), 1u);
  EXPECT_NE(PreviewPagesOf(1)[0].find("      4      0 % -> 51 %  Above minimum\r"
                                      "      5      5 % -> 51 %  Above minimum\r"),
            std::string::npos)
      << PreviewPagesOf(1)[0];
}

TEST(PreviewCsvTest, EveryStepThatSetTheRateIsNamedInTheCause) {
  struct Case {
    bool tooLowHappy, cannotCollect, raised;
    const char* token;
  };
  // These are the seven ways in which at least one flag is set. The parts keep a fixed order,
  // happiness, collection, raise, whichever of them are present.
  const Case cases[] = {
      {true, false, false, "happiness"},
      {false, true, false, "collection"},
      {true, true, false, "happiness+collection"},
      {false, false, true, "raise"},
      {true, false, true, "happiness+raise"},
      {false, true, true, "collection+raise"},
      {true, true, true, "happiness+collection+raise"},
  };
  for (const Case& c : cases) {
    PreviewRow row;
    row.tooLowHappy = c.tooLowHappy;
    row.cannotCollect = c.cannotCollect;
    row.raised = c.raised;
    std::string csv = FormatPreviewCsv({row});
    // The comma in front and the ",0,no" behind pin down the entire field. Without them "raise"
    // would also be found inside "collection+raise". The 0 and the "no" come from a fresh row,
    // whose minimum and reported mark the test does not set.
    EXPECT_NE(csv.find(std::string(",") + c.token + ",0,no\n"), std::string::npos) << csv;
  }
}

}  // namespace
}  // namespace quillmore
