#include "addon/reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "addon/taxes.h"
#include "addon/version.h"
#include "gamedata/planets.h"
#include "tests/addon/tax_game.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::PlanetSetup;
using testing::TaxGame;
using testing::TaxSettings;

using Pages = std::vector<std::pair<int32_t, std::string>>;

const std::string kPageStart = "(-a000) Quillmore v1.0b\r\r";
const std::string kColonistTitles =
    "Colonist taxes adjusted.\r"
    "Planet ID Old tax New tax Reason\r"
    "----------------------------------------\r";
const std::string kNativesTitles =
    "Natives taxes adjusted.\r"
    "Planet ID Old tax New tax Reason\r"
    "----------------------------------------\r";
const std::string kAllClear = kPageStart + "No taxes adjusted. Good.\r";
const char* const kTooLowHappy = "  Too low happy\r";
const char* const kCannotCollect = " Cannot collect\r";
const char* const kAboveMinimum = "  Above minimum\r";

const TaxSettings kReportSettings{.nativesMinimum = 30, .colonistMinimum = 70, .collectAll = true};

Pages& Captured() {
  static Pages pages;
  return pages;
}

int CapturePage(int32_t receiver, const char* text) {
  Captured().emplace_back(receiver, text);
  return 1;
}

std::string Row(int planet, int oldRate, int newRate, const char* reason) {
  char row[64];
  std::snprintf(row, sizeof row, "    %3d    %3d %% -> %2d %%", planet, oldRate, newRate);
  return row + std::string(reason);
}

// Colonist rate 10 becomes 8 (happiness 68, minimum 70).
PlanetSetup ColonistPlanet(int number, int owner = 1) {
  return {.number = number,
          .owner = owner,
          .colonistClans = 10000,
          .colonistTax = 10,
          .colonistHappiness = 68};
}

// Native rate 20 becomes 5 through the happiness step alone; the 1000
// colonist clans collect everything.
PlanetSetup NativesPlanet(int number, int owner = 1) {
  return {.number = number,
          .owner = owner,
          .colonistClans = 1000,
          .nativeTax = 20,
          .nativeHappiness = 28,
          .government = 5,
          .nativeClans = 10000};
}

// Native rate 10 becomes 3 through the collection step alone.
PlanetSetup CollectionPlanet(int number, int owner = 1) {
  return {.number = number,
          .owner = owner,
          .colonistClans = 100,
          .nativeTax = 10,
          .government = 5,
          .nativeClans = 50000};
}

// A game after both passes, the pass logs discarded.
class PassedGame {
 public:
  PassedGame(const std::vector<PlanetSetup>& planets, const std::vector<int>& activePlayers,
             const TaxSettings& settings = kReportSettings)
      : game_(planets, activePlayers) {
    game_.Use(settings);
    ::testing::internal::CaptureStdout();
    StartTaxAdjustments();
    AdjustNativeTaxes();
    AdjustColonistTaxes();
    ::testing::internal::GetCapturedStdout();
  }
  // The report pages, checking the progress line.
  Pages Send() {
    Captured().clear();
    ::testing::internal::CaptureStdout();
    SendPlayerReports(CapturePage);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sending messages to players.\n");
    return Captured();
  }

 private:
  TaxGame game_;
};

Pages Reports(const std::vector<PlanetSetup>& planets,
              const std::vector<int>& activePlayers = {1}) {
  PassedGame game(planets, activePlayers);
  return game.Send();
}

TEST(ReportsTest, MessageHeaderCarriesTheVersion) {
  EXPECT_STREQ(MessageHeader(), "(-a000) Quillmore v1.0b\r");
  // As printf writes the header's format with the version.
  char header[64];
  std::snprintf(header, sizeof header, "(-a000) Quillmore v%u.%u%c\r",
                static_cast<unsigned>(kAddonVersion.major),
                static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
  EXPECT_STREQ(MessageHeader(), header);
}

// All-clear for active players without adjustments (with or without
// planets), nothing for a player who does not take part.
TEST(ReportsTest, AllClearAndInactivePlayers) {
  PlanetSetup wide = {.number = 500, .owner = 4, .colonistTax = 200, .colonistHappiness = 200};
  Pages pages = Reports({{.number = 1, .owner = 1},
                         ColonistPlanet(2, 3),
                         ColonistPlanet(3, 4),
                         NativesPlanet(4, 3),
                         wide},
                        {1, 2, 4});
  Pages expected = {
      {1, kAllClear},
      {2, kAllClear},
      {4, kPageStart + kColonistTitles + Row(3, 10, 8, kTooLowHappy) +
              "    500    200 % -> 100 %  Too low happy\r"},
  };
  EXPECT_EQ(pages, expected);
}

TEST(ReportsTest, TwoColonistRowsAndOneNativeRowShareOnePage) {
  Pages pages = Reports({ColonistPlanet(3), NativesPlanet(5), ColonistPlanet(10)});
  std::string page =
      "(-a000) Quillmore v1.0b\r"
      "\r"
      "Colonist taxes adjusted.\r"
      "Planet ID Old tax New tax Reason\r"
      "----------------------------------------\r"
      "      3     10 % ->  8 %  Too low happy\r"
      "     10     10 % ->  8 %  Too low happy\r"
      "\r"
      "Natives taxes adjusted.\r"
      "Planet ID Old tax New tax Reason\r"
      "----------------------------------------\r"
      "      5     20 % ->  5 %  Too low happy\r";
  EXPECT_EQ(pages, (Pages{{1, page}}));
}

TEST(ReportsTest, FourteenColonistRowsTakeTwoPages) {
  std::vector<PlanetSetup> planets;
  std::string first = kPageStart + kColonistTitles;
  for (int p = 1; p <= 14; ++p) {
    planets.push_back(ColonistPlanet(p * 30));
    if (p <= 13) first += Row(p * 30, 10, 8, kTooLowHappy);
  }
  std::string second = kPageStart + kColonistTitles + Row(420, 10, 8, kTooLowHappy);
  EXPECT_EQ(Reports(planets), (Pages{{1, first}, {1, second}}));
}

// Nine colonist rows leave 14 lines: the natives start a new page without a
// separating line. Eight leave 13: the natives follow an empty line, and
// their second row opens a page that repeats the natives titles.
TEST(ReportsTest, NativesSectionStartsOrContinuesByLineCount) {
  struct Case {
    int colonistRows;
    Pages expected;
  };
  std::string nine = kPageStart + kColonistTitles;
  std::string eight = kPageStart + kColonistTitles;
  for (int p = 1; p <= 9; ++p) {
    nine += Row(p, 10, 8, kTooLowHappy);
    if (p <= 8) eight += Row(p, 10, 8, kTooLowHappy);
  }
  eight += "\r" + kNativesTitles + Row(20, 20, 5, kTooLowHappy);
  const Case cases[] = {
      {9,
       {{1, nine},
        {1, kPageStart + kNativesTitles + Row(20, 20, 5, kTooLowHappy) +
                Row(21, 10, 3, kCannotCollect)}}},
      {8, {{1, eight}, {1, kPageStart + kNativesTitles + Row(21, 10, 3, kCannotCollect)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colonistRows);
    std::vector<PlanetSetup> planets;
    for (int p = 1; p <= c.colonistRows; ++p) planets.push_back(ColonistPlanet(p));
    planets.push_back(NativesPlanet(20));
    planets.push_back(CollectionPlanet(21));
    EXPECT_EQ(Reports(planets), c.expected);
  }
}

// The natives row names the collection when the collection step set the
// final native rate, also when the colonist pass added its code to the same
// planet (a reason of 3 then means collection, not happiness). The page
// ends at 18 lines, and the empty page after it is not sent.
TEST(ReportsTest, NativesReasonFollowsTheStepThatSetTheRate) {
  PlanetSetup happinessAndColonists = NativesPlanet(4);
  happinessAndColonists.colonistTax = 10;
  happinessAndColonists.colonistHappiness = 68;  // 10 becomes 9
  PlanetSetup collectionAndColonists = CollectionPlanet(5);
  collectionAndColonists.colonistTax = 10;
  collectionAndColonists.colonistHappiness = 68;  // 10 becomes 9
  PlanetSetup bothSteps = NativesPlanet(3);
  bothSteps.colonistClans = 0;  // 5 after the happiness step, then 1
  PlanetSetup bothStepsAndColonists = bothSteps;
  bothStepsAndColonists.number = 6;
  bothStepsAndColonists.colonistTax = 10;
  bothStepsAndColonists.colonistHappiness = 60;  // 10 becomes 0
  PassedGame game({NativesPlanet(1), CollectionPlanet(2), bothSteps, happinessAndColonists,
                   collectionAndColonists, bothStepsAndColonists},
                  {1});
  ASSERT_EQ(TaxAdjustmentOf(1).reason, 3);
  ASSERT_EQ(TaxAdjustmentOf(5).reason, 3);
  std::string page = kPageStart + kColonistTitles + Row(4, 10, 9, kTooLowHappy) +
                     Row(5, 10, 9, kTooLowHappy) + Row(6, 10, 0, kTooLowHappy) + "\r" +
                     kNativesTitles + Row(1, 20, 5, kTooLowHappy) + Row(2, 10, 3, kCannotCollect) +
                     Row(3, 20, 1, kCannotCollect) + Row(4, 20, 5, kTooLowHappy) +
                     Row(5, 10, 3, kCannotCollect) + Row(6, 20, 1, kCannotCollect);
  EXPECT_EQ(game.Send(), (Pages{{1, page}}));
}

// A rate raised above the planet's own reads "Above minimum", 15
// characters like the other reasons; a rate lowered and then raised keeps
// its lowering reason, and so does a rate the collection keeps down.
TEST(ReportsTest, RaisedRatesReadAboveMinimum) {
  ASSERT_EQ(std::string(kAboveMinimum).size(), std::string(kTooLowHappy).size());
  ASSERT_EQ(std::string(kAboveMinimum).size(), std::string(kCannotCollect).size());
  // 5 becomes 37; 20 is lowered to 11 onto the minimum and raised to 12,
  // which lands there too.
  PlanetSetup raised = {
      .number = 1, .colonistClans = 10000, .colonistTax = 5, .colonistHappiness = 90};
  PlanetSetup loweredThenRaised = {
      .number = 2, .colonistClans = 10000, .colonistTax = 20, .colonistHappiness = 70};
  // Natives 5 become 20; with 10 colonist clans the collection step sets 2
  // and nothing above it can be collected. Their colonists at rate 0 stay
  // below 70 at any rate.
  PlanetSetup natives = {.number = 3,
                         .colonistClans = 1000,
                         .colonistHappiness = 60,
                         .nativeTax = 5,
                         .nativeHappiness = 80,
                         .government = 5,
                         .nativeClans = 10000};
  PlanetSetup capped = natives;
  capped.number = 4;
  capped.colonistClans = 10;
  PassedGame game({raised, loweredThenRaised, natives, capped}, {1},
                  {.nativesMinimum = 70,
                   .colonistMinimum = 70,
                   .collectAll = true,
                   .raiseNatives = true,
                   .raiseColonists = true});
  std::string page = kPageStart + kColonistTitles + Row(1, 5, 37, kAboveMinimum) +
                     Row(2, 20, 12, kTooLowHappy) + "\r" + kNativesTitles +
                     Row(3, 5, 20, kAboveMinimum) + Row(4, 5, 2, kCannotCollect);
  EXPECT_EQ(game.Send(), (Pages{{1, page}}));
}

// The pages as the report rules build them, each row through printf, from
// the records the passes left.
Pages PlainReports() {
  Pages pages;
  for (int32_t player = 1; player <= 11; ++player) {
    if (!PlayerReceivesReport(player)) continue;
    std::vector<int> planets;
    bool adjusted = false;
    for (int q = 1; q <= 500; ++q) {
      if (!PlanetIsValid(q) || PlanetGetOwner(q) != player) continue;
      planets.push_back(q);
      const TaxAdjustment& record = TaxAdjustmentOf(q);
      adjusted = adjusted || record.newColonistTax != -1 || record.newNativeTax != -1;
    }
    if (!adjusted) {
      pages.emplace_back(player, kAllClear);
      continue;
    }
    std::string page = kPageStart;
    int lines = 2;
    auto send = [&] {
      pages.emplace_back(player, page);
      page = kPageStart;
      lines = 2;
    };
    bool titles = false;
    for (int q : planets) {
      const TaxAdjustment& record = TaxAdjustmentOf(q);
      if (record.newColonistTax == -1) continue;
      if (!titles) {
        page += kColonistTitles;
        lines += 3;
        titles = true;
      }
      const bool raised = record.newColonistTax > record.oldColonistTax;
      page += Row(q, record.oldColonistTax, record.newColonistTax,
                  raised ? kAboveMinimum : kTooLowHappy);
      if (++lines > 17) {
        send();
        titles = false;
      }
    }
    titles = false;
    for (int q : planets) {
      const TaxAdjustment& record = TaxAdjustmentOf(q);
      if (record.newNativeTax == -1) continue;
      if (!titles) {
        if (lines > 13) {
          send();
        } else if (lines != 2) {
          page += "\r";
          ++lines;
        }
        page += kNativesTitles;
        lines += 3;
        titles = true;
      }
      const char* reason = record.newNativeTax > record.oldNativeTax           ? kAboveMinimum
                           : (record.causes & kCauseNativesCannotCollect) != 0 ? kCannotCollect
                                                                               : kTooLowHappy;
      page += Row(q, record.oldNativeTax, record.newNativeTax, reason);
      if (++lines > 17) {
        send();
        titles = false;
      }
    }
    if (lines > 4) pages.emplace_back(player, page);
  }
  return pages;
}

// Many players' pages over planets whose old rates run from 1 to 65535 and
// whose new rates run from 0 to 100: the rows' numbers at every width.
TEST(ReportsTest, PagesOverATableOfPlanetsAreThePlainPages) {
  const uint16_t rates[] = {1, 7, 9, 10, 42, 99, 100, 101, 999, 1000, 9999, 65535};
  std::vector<PlanetSetup> planets;
  for (int q = 1; q <= 500; q += 2) {
    const uint16_t rate = rates[static_cast<std::size_t>(q / 2) % std::size(rates)];
    PlanetSetup planet = q % 3 == 0   ? NativesPlanet(q, 1 + q % 11)
                         : q % 3 == 1 ? ColonistPlanet(q, 1 + q % 11)
                                      : CollectionPlanet(q, 1 + q % 11);
    planet.colonistTax = rate;
    planet.nativeTax = rate;
    // Happier colonists on some planets: their rates are raised.
    if (q % 7 == 0) planet.colonistHappiness = 200;
    planets.push_back(planet);
  }
  TaxSettings settings = kReportSettings;
  settings.raiseColonists = true;
  settings.raiseNatives = true;
  PassedGame game(planets, {1, 2, 3, 5, 7, 8, 11}, settings);
  const Pages pages = game.Send();
  EXPECT_EQ(pages, PlainReports());
  // Every reason and a new rate of 100 appear.
  std::string all;
  for (const auto& page : pages) all += page.second;
  for (const char* piece : {kTooLowHappy, kCannotCollect, kAboveMinimum, "-> 100 %", "65535 %"})
    EXPECT_NE(all.find(piece), std::string::npos) << piece;
  EXPECT_GT(pages.size(), 14u);
}

TEST(ReportsTest, AnnouncementGoesToEveryActivePlayer) {
  TaxGame game({}, {2, 11});
  Captured().clear();
  ::testing::internal::CaptureStdout();
  SendAnnouncement(CapturePage);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::string text =
      "(-a000) Quillmore v1.0b\r"
      "\r"
      "This game uses Quillmore v1.0b add-on.\r"
      "\r"
      "Ask your host person for configuration\n"
      "of this add-on.\n";
  EXPECT_EQ(Captured(), (Pages{{2, text}, {11, text}}));
}

// Without a sink of their own the pages are queued to the external message
// files: each stored byte raised by 13, a carriage return added at the end.
TEST(ReportsTest, DefaultSinkQueuesToTheMessageFiles) {
  TaxGame game({ColonistPlanet(1)}, {1});
  SendAnnouncement();
  CloseMessageFiles();
  std::string text =
      kPageStart +
      "This game uses Quillmore v1.0b add-on.\r\rAsk your host person for configuration\n" +
      "of this add-on.\n\r";
  Bytes stored = testing::ReadFile(game.path() + "/mess.ext");
  std::string decoded;
  for (unsigned char byte : stored) decoded += static_cast<char>(byte - 13);
  EXPECT_EQ(decoded, text);
  Bytes pointers = testing::ReadFile(game.path() + "/messpnt.ext");
  ASSERT_EQ(pointers.size(), 10u);
  EXPECT_EQ(GetLE16(&pointers[0]), 1);  // count
  EXPECT_EQ(GetLE16(&pointers[2]), 1);  // receiver
  EXPECT_EQ(GetLE32(&pointers[4]), 1u);
  EXPECT_EQ(GetLE16(&pointers[8]), text.size());
}

TEST(ReportsTest, AnnouncementOnTheFirstThreeTurnsOnly) {
  const std::pair<uint16_t, bool> cases[] = {{0, false}, {1, true},  {2, true},
                                             {3, true},  {4, false}, {65535, false}};
  for (const auto& [turn, due] : cases) EXPECT_EQ(AnnouncementDue(turn), due) << turn;
}

}  // namespace
}  // namespace quillmore
