// The command line of the built program, run as a subprocess.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::FileExists;
using testing::ProgramResult;
using testing::RunProgram;
using testing::TempDir;

// Compared with the whole of standard output, so a change of one blank in the program's help must
// be made here too. The empty line at the end is part of the text.
const char kUsage[] =
    "Usage: Quillmore -p phase [options] [GameDirectory [RootDirectory]]\n"
    "options:\n"
    "        -c      -- Print command line strings.\n"
    "        -l      -- Don't create log file.\n"
    "        -f name -- Use file name as config file.\n"
    "        -h      -- Print help and exit.\n"
    "        -v      -- Print version and exit.\n"
    "\n";

// The temporary directory becomes the working directory. A run that names no game directory
// therefore looks for its settings and leaves its log there, where the test can look.
ProgramResult RunIn(const TempDir& cwd, const std::vector<std::string>& arguments) {
  return RunProgram(testing::ProgramPath("quillmore"), arguments, cwd.path());
}

TEST(CommandLine, UsageIsPrintedByteForByteWithStatus0) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  };
  // A bad option and a third operand both lead to the usage text with status 0. Only the option
  // errors put a line on standard error; "one two three" is refused without one.
  const Case cases[] = {
      {{"-h"}, ""},
      {{"-H"}, ""},
      {{"-p", "3", "-x"}, "unknown option -x\n"},
      {{"-f"}, "option -f requires a parameter\n"},
      {{"one", "two", "three"}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProgramResult result = RunIn(dir, c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments[0];
    EXPECT_EQ(result.out, kUsage) << c.arguments[0];
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      // The message starts with the path by which the program was run, not with a fixed name.
      EXPECT_EQ(result.err, testing::ProgramPath("quillmore") + ": " + c.err);
    }
    EXPECT_TRUE(testing::SnapshotDirectory(dir.path()).empty()) << "no file may be created";
  }
}

TEST(CommandLine, VersionShowsBannerCompilerAndBuildTime) {
  TempDir dir;
  ProgramResult result = RunIn(dir, {"-v"});
  EXPECT_EQ(result.status, 0);
  // regex_match has to cover the entire output, so nothing may stand before or after these lines.
  // The day may start with a blank because the compiler's date pads days below 10 that way.
  std::regex expected(
      "Orbivane Quillmore v1\\.0b\n\n"
      "Compiled with [^\n]+ [0-9]+\\.[0-9]+\\.[0-9]+\n"
      "Compilation date & time: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
  EXPECT_FALSE(FileExists(dir.File("quillmore.log")));
}

TEST(CommandLine, ClusteredOptionsEchoWithoutALog) {
  TempDir dir;
  // One element carries two options. The echo shows it as given, "-cl" unsplit, and the l in it
  // keeps the log from being created.
  ProgramResult result = RunIn(dir, {"-cl", "-p", "main"});
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.out.find("Command line strings :\n" + testing::ProgramPath("quillmore") +
                            "\n-cl\n-p\nmain\n\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(FileExists(dir.File("quillmore.log")));
}

TEST(CommandLine, BannersComeFirstAndTheLogHoldsTheAddonLines) {
  TempDir dir;
  ProgramResult result = RunIn(dir, {});
  EXPECT_EQ(result.status, 255);
  const std::string start = "Orbivane Quillmore v1.0b\n\nSARVO Development Kit Version 4.4\n";
  EXPECT_EQ(result.out.substr(0, start.size()), start);
  // The search starts behind the first banner, so a second one further down would be found.
  EXPECT_EQ(result.out.find("SARVO", start.size()), std::string::npos) << "banner once";
  std::string log = testing::ReadTextFile(dir.File("quillmore.log"));
  // 26 is the length of the banner line, 24 characters, plus its two newlines.
  EXPECT_EQ(log.substr(0, 26), "Orbivane Quillmore v1.0b\n\n");
  EXPECT_EQ(log.find("SARVO"), std::string::npos) << "the layer banner stays off the log";
  EXPECT_NE(log.find("Error: unable to open './QUILLMORE.SRC' for reading\n"), std::string::npos)
      << log;
}

TEST(CommandLine, SettingsFileNameFormsAndTheEightyCharacterCut) {
  std::string longName(100, 'a');
  struct Case {
    std::vector<std::string> arguments;
    std::string upperName;
  };
  const Case cases[] = {
      {{"-fmine.src"}, "MINE.SRC"},
      {{"-f", "mine.src"}, "MINE.SRC"},
      {{"-f", "first.src", "-f", "second.src"}, "SECOND.SRC"},
      {{"-f", longName}, std::string(80, 'A')},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProgramResult result = RunIn(dir, c.arguments);
    EXPECT_EQ(result.status, 255);
    // The quote right after the name proves the cut: with 81 letters kept, another A would stand
    // before it.
    EXPECT_NE(result.out.find("Error: unable to open './" + c.upperName + "' for reading\n"),
              std::string::npos)
        << result.out;
  }
}

TEST(CommandLine, ASettingsFileGivenWithFIsReadFromTheGameDirectory) {
  TempDir dir;
  testing::WriteTextFile(dir.File("mine.src"), "%quillmore\nSendMessages = 1\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-fmine.src", dir.path()},
        std::vector<std::string>{"-f", "mine.src", dir.path()}}) {
    // A second, empty directory is the working directory, so the file can be found only through
    // the directory argument.
    TempDir cwd;
    ProgramResult result = RunIn(cwd, arguments);
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Error: mine.src: parameter error at line 2\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Error: Config file cannot be processed.\n"), std::string::npos);
  }
}

TEST(CommandLine, GameDirectoryThatDoesNotExist) {
  TempDir dir;
  // After "--" the "-x" is a directory name and no longer an option.
  ProgramResult result = RunIn(dir, {"--", "-x"});
  EXPECT_EQ(result.status, 255);
  // The error is the whole output: this check ends the run before a banner is printed.
  EXPECT_EQ(result.out, "Error: game directory '-x' does not exist\n");
  EXPECT_TRUE(testing::SnapshotDirectory(dir.path()).empty());
}

// A directory that exists but cannot take the log is told by the log's open.
TEST(CommandLine, GameDirectoryThatCannotHoldTheLog) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("game"));
  // A directory in the log's place makes the open fail even for a user whom permission bits would
  // not stop.
  std::filesystem::create_directory(dir.File("game/quillmore.log"));
  ProgramResult result = RunIn(dir, {"game"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "Error: unable to open 'game/quillmore.log' for writing: Is a directory\n");
}

}  // namespace
}  // namespace quillmore
