// Where the happiness passes leave a rate, seen in the preview's CSV rows of
// sample games: the forecast lands on the minimum, or it falls below it even
// at the lowest rate the search tries (0 for natives, 2 for colonists), as
// the README and quillmore(1) say. Only a native rate lowered for collection
// as well may end above the minimum.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// The rows of a CSV listing, each by its header's column names.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header = SplitCsvLine(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = SplitCsvLine(line);
    EXPECT_EQ(fields.size(), header.size()) << line;
    std::map<std::string, std::string>& row = rows.emplace_back();
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
  }
  return rows;
}

TEST(MinimumReach, TheSearchLandsOnTheMinimumOrEndsAtItsLowestRate) {
  int below = 0, exact = 0;
  for (uint32_t seed : {1u, 7u}) {
    SCOPED_TRACE(seed);
    TempDir game;
    SampleOptions options;
    options.seed = seed;
    WriteGame(game, options);
    ProgramResult preview = RunProgram(ProgramPath("quillmore-preview"),
                                       {"--format=csv", "-p", "main", game.path()}, game.path());
    ASSERT_EQ(preview.status, 0) << preview.err;
    for (const auto& row : CsvRows(preview.out)) {
      const std::string& cause = row.at("cause");
      if (cause.find("happiness") == std::string::npos) continue;
      SCOPED_TRACE("planet " + row.at("planet") + " " + row.at("tax"));
      int ends = std::stoi(row.at("happiness")) + std::stoi(row.at("new_change"));
      int minimum = std::stoi(row.at("minimum"));
      if (ends < minimum) {
        ++below;
        EXPECT_EQ(row.at("new_rate"), row.at("tax") == "natives" ? "0" : "2");
      } else if (ends == minimum) {
        ++exact;
      } else {
        EXPECT_EQ(cause, "happiness+collection") << "ends at " << ends << ", above " << minimum;
      }
    }
  }
  // Both kinds occur in these games.
  EXPECT_GT(below, 0);
  EXPECT_GT(exact, 0);
}

}  // namespace
}  // namespace quillmore::testing
