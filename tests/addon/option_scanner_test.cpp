/*
 * Scans fixed command lines and compares the letters, parameters, final index and error text with
 * what is expected, then checks which directories the full parse sets. The first test calls
 * NextOption step by step; the second runs ParseCommandLine and reads the game and root
 * directories back. The scanner keeps its place in state shared by the whole process, so both
 * tests reset it before every command line. The two directories are shared as well and are set to
 * "." before each case and after the last one.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "addon/entry.h"
#include "runtime/files.h"
#include "runtime/lookup.h"

namespace quillmore {
namespace {

// A colon after a letter means that the option takes a parameter, here f and p. The colon is no
// option itself: "-c:" yields 'c' and then '?'.
constexpr char kSpecification[] = "cf:hHlp:v";

// One result of NextOption: the letter (or -1, '?') and its parameter.
struct Step {
  int letter;
  std::string value;  // "" for none
};

struct ScanCase {
  std::vector<std::string> arguments;  // after the program name
  std::vector<Step> steps;             // results up to and including the first -1
  int finalIndex;                      // OptionIndex after the -1
  std::string stderrText;
};

// Shown in test names: the command line scanned.
void PrintTo(const ScanCase& c, std::ostream* out) {
  *out << "quillmore";
  for (const std::string& a : c.arguments) *out << ' ' << a;
}

class OptionScannerTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OptionScannerTest, ScansAsDescribed) {
  const ScanCase& c = GetParam();
  std::vector<std::string> storage = {"quillmore"};
  storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> elements;
  // The pointers are taken once storage is complete, because a vector that grows moves its
  // strings.
  for (std::string& s : storage) elements.push_back(s.data());
  OptionScannerState() = OptionScanner{};
  ::testing::internal::CaptureStderr();
  std::vector<Step> seen;
  // The number of calls comes from the expected steps, so a scanner that never returned -1 would
  // fail a comparison rather than hang the test.
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    int letter = NextOption(static_cast<int>(elements.size()), elements.data(), kSpecification);
    const char* value = OptionScannerState().value;
    seen.push_back({letter, value ? value : ""});
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.size(), c.steps.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].letter, c.steps[i].letter) << "step " << i;
    EXPECT_EQ(seen[i].value, c.steps[i].value) << "step " << i;
  }
  // The index names the first element left over. For "-p 3 game root" that is 3, the place of
  // "game"; a "--" is stepped over, while a lone "-" is not.
  EXPECT_EQ(OptionScannerState().index, c.finalIndex);
  EXPECT_EQ(err, c.stderrText);
}

// An unknown letter does not end its element: "-xc" gives '?' and then 'c'. A parameter may look
// like an option, so "-f -c" yields f with the value "-c".
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionScannerTest,
    ::testing::Values(
        ScanCase{{}, {{-1, ""}}, 1, ""},
        ScanCase{{"-c", "-l"}, {{'c', ""}, {'l', ""}, {-1, ""}}, 3, ""},
        ScanCase{{"-cl"}, {{'c', ""}, {'l', ""}, {-1, ""}}, 2, ""},
        ScanCase{{"-fname"}, {{'f', "name"}, {-1, ""}}, 2, ""},
        ScanCase{{"-f", "name"}, {{'f', "name"}, {-1, ""}}, 3, ""},
        ScanCase{{"-f", "-c"}, {{'f', "-c"}, {-1, ""}}, 3, ""},
        ScanCase{{"-cf", "name"}, {{'c', ""}, {'f', "name"}, {-1, ""}}, 3, ""},
        ScanCase{{"-f"}, {{'?', ""}, {-1, ""}}, 2, "quillmore: option -f requires a parameter\n"},
        ScanCase{
            {"-x", "-c"}, {{'?', ""}, {'c', ""}, {-1, ""}}, 3, "quillmore: unknown option -x\n"},
        ScanCase{{"-xc"}, {{'?', ""}, {'c', ""}, {-1, ""}}, 2, "quillmore: unknown option -x\n"},
        ScanCase{{"-c:"}, {{'c', ""}, {'?', ""}, {-1, ""}}, 2, "quillmore: unknown option -:\n"},
        ScanCase{{"--", "-c"}, {{-1, ""}}, 2, ""}, ScanCase{{"dir", "-c"}, {{-1, ""}}, 1, ""},
        ScanCase{{"-"}, {{-1, ""}}, 1, ""},
        ScanCase{{"-p", "3", "game", "root"}, {{'p', "3"}, {-1, ""}}, 3, ""}));

TEST(ParseCommandLine, PositionalsAfterTheOptionsSetTheDirectories) {
  struct Case {
    std::vector<std::string> arguments;
    std::string game, root;
  };
  // The first operand ends the options, so in "g -c" the "-c" becomes the root directory.
  const Case cases[] = {
      {{}, ".", "."},
      {{"-p", "phase", "g"}, "g", "."},
      {{"-p", "phase", "g", "r"}, "g", "r"},
      {{"g", "-c"}, "g", "-c"},
      {{"--", "-x"}, "-x", "."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = {"quillmore"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> elements;
    for (std::string& s : storage) elements.push_back(s.data());
    OptionScannerState() = OptionScanner{};
    SetGameDirectory(".");
    SetRootDirectory(".");
    ParseCommandLine(static_cast<int>(elements.size()), elements.data());
    EXPECT_EQ(GameDirectory(), c.game);
    EXPECT_EQ(RootDirectory(), c.root);
  }
  // Puts the directories back so that later tests in this process do not inherit those of the last
  // case.
  SetGameDirectory(".");
  SetRootDirectory(".");
}

}  // namespace
}  // namespace quillmore
