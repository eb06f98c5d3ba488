// The worked examples of the tax passes, run through the built add-on: a game
// whose only planets are the examples, checked in "pdata.hst", in the log and
// in the pages the players receive, decoded from the message files here.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

struct ExamplePlanet {
  int number;
  uint16_t mines, factories;
  uint32_t colonistClans;
  uint16_t colonistTax, nativeTax;
  int16_t colonistHappiness, nativeHappiness;
  uint16_t government;
  uint32_t nativeClans;
  uint16_t nativeRace;
  uint16_t temperatureCode;  // the temperature is 100 minus this
};

// Planets 1 to 5 of player 2. 1: natives happiness example (rate 20 to 5);
// 2: the same with native race 4 (to 17); 3: collection example (10 to 3);
// 4 and 5: colonist examples with minimum 70 (10 to 8, 15 to 2).
const ExamplePlanet kPlanets[] = {
    {1, 0, 0, 1000, 0, 20, 100, 28, 5, 10000, 1, 50},
    {2, 0, 0, 1000, 0, 20, 100, 28, 5, 10000, 4, 50},
    {3, 0, 0, 100, 0, 10, 100, 100, 5, 50000, 1, 50},
    {4, 0, 0, 10000, 10, 0, 68, 0, 0, 0, 0, 50},
    {5, 0, 0, 10000, 15, 0, 60, 0, 0, 0, 0, 50},
};
constexpr int kOwner = 2;

// The planets, each owned by its owner.
template <std::size_t N>
Bytes PlanetsFile(const ExamplePlanet (&planets)[N], const int (&owners)[N]) {
  Bytes file(2 + 500 * 85, 0);
  for (std::size_t i = 0; i < N; ++i) {
    const ExamplePlanet& p = planets[i];
    std::size_t at = 2 + 85 * static_cast<std::size_t>(p.number - 1);
    PutLE16(file, at + 0, static_cast<uint16_t>(owners[i]));
    PutLE16(file, at + 2, static_cast<uint16_t>(p.number));
    file[at + 4] = file[at + 5] = file[at + 6] = ' ';
    PutLE16(file, at + 7, p.mines);
    PutLE16(file, at + 9, p.factories);
    PutLE32(file, at + 29, p.colonistClans);
    PutLE16(file, at + 65, p.colonistTax);
    PutLE16(file, at + 67, p.nativeTax);
    PutLE16(file, at + 69, static_cast<uint16_t>(p.colonistHappiness));
    PutLE16(file, at + 71, static_cast<uint16_t>(p.nativeHappiness));
    PutLE16(file, at + 73, p.government);
    PutLE32(file, at + 75, p.nativeClans);
    PutLE16(file, at + 79, p.nativeRace);
    PutLE16(file, at + 81, p.temperatureCode);
  }
  return file;
}

Bytes PlanetsFile() {
  int owners[std::size(kPlanets)];
  for (int& owner : owners) owner = kOwner;
  return PlanetsFile(kPlanets, owners);
}

// The pages each player received, decoded from the message files byte by
// byte here.
std::map<int, std::vector<std::string>> PagesIn(const TempDir& game) {
  std::map<int, std::vector<std::string>> pages;
  Bytes pointers = ReadFile(game.File("messpnt.ext"));
  Bytes texts = ReadFile(game.File("mess.ext"));
  EXPECT_GE(pointers.size(), 2u);
  if (pointers.size() < 2) return pages;
  std::size_t count = pointers[0] | (pointers[1] << 8);
  EXPECT_EQ(pointers.size(), 2 + 8 * count);
  if (pointers.size() != 2 + 8 * count) return pages;
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* record = &pointers[2 + 8 * i];
    int receiver = record[0] | (record[1] << 8);
    std::size_t position = record[2] | (record[3] << 8) | (record[4] << 16) |
                           (static_cast<std::size_t>(record[5]) << 24);
    std::size_t length = record[6] | (record[7] << 8);
    EXPECT_EQ(position, end + 1) << "texts follow each other";
    if (position != end + 1 || position - 1 + length > texts.size()) {
      ADD_FAILURE() << "a text outside the file";
      return pages;
    }
    std::string text;
    for (std::size_t k = 0; k < length; ++k) {
      text += static_cast<char>(static_cast<unsigned char>(texts[position - 1 + k] - 13));
    }
    pages[receiver].push_back(text);
    end = position - 1 + length;
  }
  EXPECT_EQ(end, texts.size());
  return pages;
}

// The settings of the examples, once as single values and once with every
// key as a list of 11 equal values: both give the same rates, log lines and
// pages.
std::string ExampleSettings(bool lists) {
  const char* values[][2] = {
      {"AdjustNativesTax", "Yes"},         {"CheckIfColonistCollectAll", "Yes"},
      {"NativesHappyMinimalLevel", "30"},  {"AdjustColonistTax", "Yes"},
      {"ColonistHappyMinimalLevel", "70"}, {"SendMessages", "Yes"}};
  std::string text = "% QUILLMORE\n";
  for (const auto& [key, value] : values) {
    text += std::string(key) + " = " + value;
    for (int player = 2; lists && player <= 11; ++player) text += std::string(", ") + value;
    text += "\n";
  }
  return text;
}

TEST(WorkedExamples, RatesLogAndPagesAreExact) {
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists ? "lists of 11 values" : "single values");
    const std::string settings = ExampleSettings(lists);
    TempDir game;
    WriteGame(game);
    Bytes planets = PlanetsFile();
    WriteFile(game.File("pdata.hst"), planets);
    WriteTextFile(game.File("quillmore.src"), settings);
    ProgramResult result = RunAddon(game.path());
    ASSERT_EQ(result.status, 0) << result.out;

    const std::string expectedLog =
        "Checking Natives taxes.\n"
        "Checking if colonist can gather all taxes.\n"
        "Planet ID   1 natives new tax : 5 %\n"
        "Planet ID   2 natives new tax : 17 %\n"
        "Planet ID   3 natives new tax : 3 %\n"
        "Checking Colonist taxes.\n"
        "Planet ID   4 colonist new tax : 8 %\n"
        "Planet ID   5 colonist new tax : 2 %\n"
        "Sending messages to players.\n";
    EXPECT_NE(ReadTextFile(game.File("quillmore.log")).find(expectedLog), std::string::npos)
        << ReadTextFile(game.File("quillmore.log"));

    // Only the rates of the examples changed, to the rates the examples give.
    Bytes after = ReadFile(game.File("pdata.hst"));
    auto rate = [&](int planet, std::size_t offset) {
      std::size_t at = 2 + 85 * static_cast<std::size_t>(planet - 1) + offset;
      return after[at] | (after[at + 1] << 8);
    };
    EXPECT_EQ(rate(1, 67), 5);
    EXPECT_EQ(rate(2, 67), 17);
    EXPECT_EQ(rate(3, 67), 3);
    EXPECT_EQ(rate(4, 65), 8);
    EXPECT_EQ(rate(5, 65), 2);
    for (int planet : {4, 5}) PutLE16(planets, 2 + 85 * (planet - 1) + 65, rate(planet, 65));
    for (int planet : {1, 2, 3}) PutLE16(planets, 2 + 85 * (planet - 1) + 67, rate(planet, 67));
    EXPECT_TRUE(after == planets) << "only the rates changed";

    std::map<int, std::vector<std::string>> pages = PagesIn(game);

    const std::string header = "(-a000) Quillmore v1.0b\r\r";
    const std::string titles =
        "Planet ID Old tax New tax Reason\r----------------------------------------\r";
    const std::string report = header + "Colonist taxes adjusted.\r" + titles +
                               "      4     10 % ->  8 %  Too low happy\r"
                               "      5     15 % ->  2 %  Too low happy\r"
                               "\r"
                               "Natives taxes adjusted.\r" +
                               titles +
                               "      1     20 % ->  5 %  Too low happy\r"
                               "      2     20 % -> 17 %  Too low happy\r"
                               "      3     10 % ->  3 % Cannot collect\r";
    for (int player = 1; player <= 11; ++player) {
      SCOPED_TRACE("player " + std::to_string(player));
      if (player > kSampleActivePlayers) {
        EXPECT_FALSE(pages.count(player));
      } else if (player == kOwner) {
        EXPECT_EQ(pages[player], std::vector<std::string>{report});
      } else {
        EXPECT_EQ(pages[player], std::vector<std::string>{header + "No taxes adjusted. Good.\r"});
      }
    }
  }
}

// The examples of raising, on planets of players 2 and 3, who ask for it
// with lists of values (player 3 keeps natives at 50, player 2 at 70):
// 1: natives rate 5 raised to 20, the highest rate that keeps 70 (yield
//    (rate - 1) x 10, rising at every rate);
// 2: natives rate 10 raised to 26, the lowest rate yielding what 66 (the
//    highest rate that keeps 50) yields;
// 3: colonist rate 5 raised to 37 (forecast -20 at 37, -21 at 38);
// 4: planet 1 with 10 colonist clans: the collection step sets 2, and no
//    rate above it can be collected;
// 5: planet 1 owned by player 4, who does not ask: left alone.
// The natives planets' colonists (rate 0, happiness 60) stay below 70 at
// any rate, so their colonist rates are left alone.
const ExamplePlanet kRaisePlanets[] = {
    {1, 0, 0, 1000, 0, 5, 60, 80, 5, 10000, 1, 50}, {2, 0, 0, 50, 0, 10, 60, 100, 1, 100, 1, 50},
    {3, 0, 0, 10000, 5, 0, 90, 0, 0, 0, 0, 50},     {4, 0, 0, 10, 0, 5, 60, 80, 5, 10000, 1, 50},
    {5, 0, 0, 1000, 0, 5, 60, 80, 5, 10000, 1, 50},
};
const int kRaiseOwners[] = {2, 3, 2, 2, 4};

TEST(WorkedExamples, RaisedRatesLogAndPagesAreExact) {
  const std::string settings =
      "% QUILLMORE\n"
      "NativesHappyMinimalLevel = 30, 70, 50, 70, 30, 30, 30, 30, 30, 30, 30\n"
      "ColonistHappyMinimalLevel = 70\n"
      "RaiseNativesTax = No, Yes, Yes, No, No, No, No, No, No, No, No\n"
      "RaiseColonistTax = No, Yes, Yes, No, No, No, No, No, No, No, No\n";
  TempDir game;
  WriteGame(game);
  Bytes planets = PlanetsFile(kRaisePlanets, kRaiseOwners);
  WriteFile(game.File("pdata.hst"), planets);
  WriteTextFile(game.File("quillmore.src"), settings);
  ProgramResult result = RunAddon(game.path());
  ASSERT_EQ(result.status, 0) << result.out;

  const std::string listing =
      "NativesHappyMinimalLevel per player: 30 70 50 70 30 30 30 30 30 30 30\n"
      "RaiseNativesTax per player: No Yes Yes No No No No No No No No\n"
      "RaiseColonistTax per player: No Yes Yes No No No No No No No No\n"
      "\n";
  const std::string expectedLog =
      "Checking Natives taxes.\n"
      "Checking if colonist can gather all taxes.\n"
      "Planet ID   1 natives new tax : 20 %\n"
      "Planet ID   2 natives new tax : 26 %\n"
      "Planet ID   4 natives new tax : 2 %\n"
      "Checking Colonist taxes.\n"
      "Planet ID   3 colonist new tax : 37 %\n"
      "Sending messages to players.\n";
  const std::string log = ReadTextFile(game.File("quillmore.log"));
  EXPECT_NE(log.find(listing + expectedLog), std::string::npos) << log;
  EXPECT_EQ(log.find("Raise", log.find(listing) + listing.size()), std::string::npos) << log;

  Bytes after = ReadFile(game.File("pdata.hst"));
  auto setRate = [&](int planet, std::size_t offset, uint16_t rate) {
    PutLE16(planets, 2 + 85 * static_cast<std::size_t>(planet - 1) + offset, rate);
  };
  setRate(1, 67, 20);
  setRate(2, 67, 26);
  setRate(4, 67, 2);
  setRate(3, 65, 37);
  EXPECT_TRUE(after == planets) << "only the raised and lowered rates changed";

  std::map<int, std::vector<std::string>> pages = PagesIn(game);
  const std::string header = "(-a000) Quillmore v1.0b\r\r";
  const std::string titles =
      "Planet ID Old tax New tax Reason\r----------------------------------------\r";
  EXPECT_EQ(pages[2], std::vector<std::string>{header + "Colonist taxes adjusted.\r" + titles +
                                               "      3      5 % -> 37 %  Above minimum\r"
                                               "\r"
                                               "Natives taxes adjusted.\r" +
                                               titles +
                                               "      1      5 % -> 20 %  Above minimum\r"
                                               "      4      5 % ->  2 % Cannot collect\r"});
  EXPECT_EQ(pages[3], std::vector<std::string>{header + "Natives taxes adjusted.\r" + titles +
                                               "      2     10 % -> 26 %  Above minimum\r"});
  EXPECT_EQ(pages[4], std::vector<std::string>{header + "No taxes adjusted. Good.\r"});
}

}  // namespace
}  // namespace quillmore::testing
