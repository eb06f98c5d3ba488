// The helper programs' command-line reader in the process: options in any
// order around the operands, values in both spellings, the errors, and the
// preview's translation into the add-on's command line.
#include "addon/commandconventions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addon/preview.h"

namespace quillmore {
namespace {

// The ids start at 0, so id 0 is a real option. Help and version have the negative ids -1 and -2
// and cannot collide with these.
enum { kCount, kName, kFlag, kOther };
// Each entry gives the id, the long spelling, the letter and the name of the value. A null value
// name marks an option that takes none; otherwise the name completes the error, as in "needs a
// number". A null long spelling or a letter of 0 means that the option has no such form.
constexpr CommandOption kTable[] = {
    {kCount, "--count", 'n', "a number"},  {kName, nullptr, 'f', "a name"},
    {kFlag, "--flag", 'x', nullptr},       {kOther, nullptr, 'y', nullptr},
    {kHelpOption, "--help", 'h', nullptr}, {kVersionOption, "--version", 0, nullptr},
};

// The parse of arguments, as "id=value" per option (id alone without a
// value), then "| operand" per operand, then "? request"; or "error: ...".
std::string Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "prog");
  // The pointers lead into the strings of arguments, so the program name is inserted before they
  // are taken and the vector is not changed afterwards.
  std::vector<const char*> elements;
  for (const std::string& a : arguments) elements.push_back(a.c_str());
  ParsedCommand command;
  std::string error;
  if (!ParseCommand(static_cast<int>(elements.size()), elements.data(), kTable, command, error))
    return "error: " + error;
  std::string text;
  for (const GivenOption& o : command.options) {
    text += std::to_string(o.id);
    // Null and empty values differ: "--count=" gives "0=", while an option without a value gives
    // its id alone.
    if (o.value != nullptr) text += std::string("=") + o.value;
    text += " ";
  }
  for (const char* operand : command.operands) text += std::string("| ") + operand + " ";
  if (command.request != 0) text += "? " + std::to_string(command.request);
  return text;
}

TEST(CommandConventionsTest, OptionsStandAnywhereAndTakeTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string parsed;
  };
  // Options are printed before operands, whatever order they were given in. In "-xyn9" the letters
  // x and y give 2 and 3, then n takes the rest of the element, which gives "0=9". An empty
  // operand shows as a bar followed by two blanks.
  const Case cases[] = {
      {{}, ""},
      {{"dir"}, "| dir "},
      {{"--count=5", "dir"}, "0=5 | dir "},
      {{"dir", "--count", "5"}, "0=5 | dir "},
      {{"a", "-x", "b", "--flag"}, "2 2 | a | b "},
      {{"-n7", "-n", "8", "-xyn9"}, "0=7 0=8 2 3 0=9 "},
      {{"-xf", "name", "d"}, "2 1=name | d "},
      {{"--count="}, "0= "},
      // A value is taken whatever it looks like.
      {{"-f", "--flag", "--count", "-x"}, "1=--flag 0=-x "},
      {{"-f", ""}, "1= "},
      // "--" ends the options; a lone "-" and "" are operands.
      {{"--", "-x", "--count"}, "| -x | --count "},
      {{"-", "", "-x"}, "2 | - |  "},
      // Help and version end the reading, bad arguments after them included.
      {{"d", "--help", "--bogus"}, "| d ? -1"},
      {{"-xh", "--bogus"}, "2 ? -1"},
      {{"--version", "-q"}, "? -2"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += a + " ";
    EXPECT_EQ(Parse(c.arguments), c.parsed) << joined;
  }
}

TEST(CommandConventionsTest, BadArgumentsAreNamed) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // A long name must match in full, so "--coun" is not taken for "--count", and the message leaves
  // out the part from "=" on. In a cluster only the offending letter is named: "-xq" complains of
  // '-q', since x was accepted.
  const Case cases[] = {
      {{"--colour"}, "unknown option '--colour'"},
      {{"--colour=red"}, "unknown option '--colour'"},
      {{"--coun=1"}, "unknown option '--coun'"},
      {{"-xq"}, "unknown option '-q'"},
      {{"-:"}, "unknown option '-:'"},
      {{"dir", "--count"}, "option '--count' needs a number"},
      {{"-f"}, "option '-f' needs a name"},
      {{"-xn"}, "option '-n' needs a number"},
      {{"--flag=yes"}, "option '--flag' takes no value"},
      {{"--help=me"}, "option '--help' takes no value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.arguments), "error: " + c.error) << c.error;
}

// What the preview hands to the add-on's option scanner, and its format.
TEST(PreviewOptionsTest, TheAddonsScannerGetsEveryOptionBeforeTheDirectories) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
    PreviewFormat format;
  };
  // The add-on's scanner stops at the first operand, so options found behind a directory are moved
  // in front, and "--" divides the two even when no directory follows. Clusters are split and
  // values become elements of their own: "-cl -pmain" turns into "-c -l -p main". The format is
  // taken out, and the last one given counts.
  const Case cases[] = {
      {{"prog"}, {"prog", "--"}, PreviewFormat::Text},
      {{"prog", "-p", "main", "g", "--format=csv"},
       {"prog", "-p", "main", "--", "g"},
       PreviewFormat::Csv},
      {{"prog", "--format", "csv", "g", "r", "-c"},
       {"prog", "-c", "--", "g", "r"},
       PreviewFormat::Csv},
      {{"prog", "-cl", "-pmain", "g"},
       {"prog", "-c", "-l", "-p", "main", "--", "g"},
       PreviewFormat::Text},
      {{"prog", "--format=csv", "--format=text"}, {"prog", "--"}, PreviewFormat::Text},
      {{"prog", "g", "-cf", "my.src"},
       {"prog", "-c", "-f", "my.src", "--", "g"},
       PreviewFormat::Text},
      // Parameters of -p and -f, whatever they look like.
      {{"prog", "-p", "--format=csv", "-f", "-x"},
       {"prog", "-p", "--format=csv", "-f", "-x", "--"},
       PreviewFormat::Text},
      // Directories that look like options after "--", and a lone "-".
      {{"prog", "--", "--format=csv", "-"},
       {"prog", "--", "--format=csv", "-"},
       PreviewFormat::Text},
  };
  for (const Case& c : cases) {
    std::vector<std::string> in = c.in;
    // The function takes writable char pointers, so the constant case is copied first. The copy
    // has to outlive the pointers into it.
    std::vector<char*> elements;
    for (std::string& e : in) elements.push_back(e.data());
    PreviewCommand command;
    std::string error;
    // 1 means accepted and 0 refused. A refusal ends the test here, as the fields checked below
    // would then mean nothing.
    ASSERT_EQ(
        TakePreviewOptions(static_cast<int>(elements.size()), elements.data(), command, error), 1)
        << error;
    std::vector<std::string> out(command.scanned.begin(), command.scanned.end());
    EXPECT_EQ(out, c.out) << c.in.back();
    EXPECT_EQ(command.format, c.format) << c.in.back();
    EXPECT_EQ(command.request, 0);
  }
}

TEST(PreviewOptionsTest, BadFormatsAndAThirdDirectoryAreRefused) {
  struct Case {
    std::vector<std::string> in;
    std::string error;
  };
  // Format names are matched with their case, so "CSV" is refused. "--format=" supplies an empty
  // name and is an unknown format, whereas "--format" at the end supplies no value at all and gets
  // a different error.
  const Case cases[] = {
      {{"prog", "--format=xml"}, "unknown format 'xml' (give --format=text or --format=csv)"},
      {{"prog", "--format="}, "unknown format '' (give --format=text or --format=csv)"},
      {{"prog", "--format=CSV"}, "unknown format 'CSV' (give --format=text or --format=csv)"},
      {{"prog", "--format"}, "option '--format' needs a format"},
      {{"prog", "--formats=csv"}, "unknown option '--formats'"},
      {{"prog", "a", "b", "c"}, "more than two directories given"},
      {{"prog", "-p", "main", "-x"}, "unknown option '-x'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> in = c.in;
    std::vector<char*> elements;
    for (std::string& e : in) elements.push_back(e.data());
    PreviewCommand command;
    std::string error;
    EXPECT_EQ(
        TakePreviewOptions(static_cast<int>(elements.size()), elements.data(), command, error), 0)
        << c.error;
    EXPECT_EQ(error, c.error);
  }
  std::string program = "prog", help = "-H", version = "-v";
  // Help and version count as success: the result is 1 and the request tells them apart from a
  // normal run, so a caller has to look at the request as well. The list holds pointers because
  // its elements are constant, while data() must yield writable characters.
  for (auto [element, request] : {std::pair{&help, kHelpOption}, {&version, kVersionOption}}) {
    std::vector<char*> elements = {program.data(), element->data()};
    PreviewCommand command;
    std::string error;
    EXPECT_EQ(TakePreviewOptions(2, elements.data(), command, error), 1);
    EXPECT_EQ(command.request, request);
  }
}

}  // namespace
}  // namespace quillmore
