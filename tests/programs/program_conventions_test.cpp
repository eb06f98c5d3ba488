// The conventions every program of the project keeps, run on the built
// programs: -h/--help and -v/--version on standard output, bad arguments refused
// with the usage on standard error and status 2, options after the
// directories, and output that cannot be written ends in a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/lookup.h"
#include "tests/programs/game_fixture.h"

namespace quillmore::testing {
namespace {

// Runs the built command-line programs as child processes and checks their exit status and both
// output streams. The table of helpers drives the first two tests, which put the same arguments to
// each helper; the later tests name their programs directly and check option order and failed
// writes. RunWithOutputTo puts a shell between test and program when standard output must go to a
// chosen target.
struct Helper {
  std::string name;
  std::string usageStart;  // the first line of the usage
};
const Helper kHelpers[] = {
    {"quillmore-preview",
     "Usage: Quillmore-preview -p phase [options] [GameDirectory [RootDirectory]]\n"},
    {"quillmore-sample", "usage: quillmore-sample [options] DIRECTORY\n"},
    {"quillmore-messages", "usage: quillmore-messages GAMEDIR\n"},
};

// Runs program with standard output sent to target ("/dev/full", or "&-"
// for a closed descriptor).
ProgramResult RunWithOutputTo(const std::string& target, const std::string& program,
                              const std::vector<std::string>& arguments, const std::string& cwd) {
  // With sh -c the first word after the script becomes $0 and the rest become "$@", so the program
  // path and the arguments stay separate words, spaces and empty strings included. The target is
  // pasted into the script as it stands, so "&-" gives >&-, which closes the descriptor. exec
  // replaces the shell, so the status is the program's own.
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" >" + target, ProgramPath(program)};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return RunProgram("/bin/sh", shell, cwd);
}

TEST(ProgramConventions, HelpAndVersionGoToStandardOutput) {
  for (const Helper& helper : kHelpers) {
    SCOPED_TRACE(helper.name);
    TempDir cwd;
    // The last list shows that --help is answered before the unknown option after it is refused.
    // Only the first list spells its type, which fixes the element type for the braces that
    // follow.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"somewhere", "--help", "--bogus"}}) {
      ProgramResult help = RunProgram(ProgramPath(helper.name), arguments, cwd.path());
      EXPECT_EQ(help.status, 0);
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(help.out.rfind(helper.usageStart, 0), 0u) << help.out;
      EXPECT_NE(help.out.find("-v, --version"), std::string::npos) << "the usage names both";
      EXPECT_EQ(help.err, "");
    }
    // Every helper answers both spellings, wherever they stand and whatever follows.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"--version"}, {"-v"}, {"somewhere", "-v", "--bogus"}}) {
      SCOPED_TRACE(arguments.front());
      ProgramResult version = RunProgram(ProgramPath(helper.name), arguments, cwd.path());
      EXPECT_EQ(version.status, 0);
      EXPECT_EQ(version.out, helper.name + " (Quillmore) 1.0b\n");
      EXPECT_EQ(version.err, "");
    }
    // Some runs named a directory "somewhere"; neither it nor any other file may appear.
    EXPECT_TRUE(SnapshotDirectory(cwd.path()).empty());
  }
}

TEST(ProgramConventions, BadArgumentsGiveTheUsageOnStandardErrorAndStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // An option is refused before or after the directory, and a value on --version is an error, not
  // a request for the version.
  const Case cases[] = {
      {{"--bogus", "dir"}, "unknown option '--bogus'"},
      {{"dir", "--bogus"}, "unknown option '--bogus'"},
      {{"dir", "--version=2"}, "option '--version' takes no value"},
      {{"dir", "-q"}, "unknown option '-q'"},
  };
  for (const Helper& helper : kHelpers) {
    // Standard error must hold one error line and then exactly this help text, for example
    // "quillmore-sample: unknown option '-q'" with the usage below it.
    ProgramResult help = RunProgram(ProgramPath(helper.name), {"--help"});
    for (const Case& c : cases) {
      SCOPED_TRACE(helper.name + " " + c.error);
      TempDir cwd;
      ProgramResult result = RunProgram(ProgramPath(helper.name), c.arguments, cwd.path());
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, helper.name + ": " + c.error + "\n" + help.out);
      EXPECT_TRUE(SnapshotDirectory(cwd.path()).empty());
    }
  }
}

TEST(ProgramConventions, OptionsMayFollowTheDirectories) {
  TempDir game;
  WriteGame(game);
  ProgramResult before = RunProgram(ProgramPath("quillmore-preview"),
                                    {"--format=csv", "-p", "main", game.path()}, game.path());
  ProgramResult after = RunProgram(ProgramPath("quillmore-preview"),
                                   {"-p", "main", game.path(), "--format=csv"}, game.path());
  ASSERT_EQ(after.status, 0) << after.err;
  // Comparing the runs alone would pass if both were wrong in the same way, so the header first
  // shows that CSV came out.
  EXPECT_EQ(after.out.rfind("player,planet,name,tax,", 0), 0u) << after.out.substr(0, 200);
  EXPECT_EQ(after.out, before.out);
  // A value as a word of its own, and a letter joined to its value as in -pmain, must mean the
  // same.
  ProgramResult spaced = RunProgram(ProgramPath("quillmore-preview"),
                                    {game.path(), "--format", "csv", "-pmain"}, game.path());
  EXPECT_EQ(spaced.out, before.out);

  TempDir first, second;
  ASSERT_EQ(RunProgram(ProgramPath("quillmore-sample"), {"--seed", "9", "--ships=20", first.path()})
                .status,
            0);
  ASSERT_EQ(
      RunProgram(ProgramPath("quillmore-sample"), {second.path(), "--seed", "9", "--ships=20"})
          .status,
      0);
  EXPECT_TRUE(Contents(SnapshotDirectory(first.path())) ==
              Contents(SnapshotDirectory(second.path())));
}

TEST(ProgramConventions, OutputThatCannotBeWrittenEndsInAFailure) {
  TempDir game, cwd;
  WriteGame(game);
  TempDir sampleTarget;
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    int status;
  };
  // The add-on ends with 255 and the helpers with 1. The cases share one game directory and run in
  // this order, so a later one sees whatever an earlier one left there.
  const Case cases[] = {
      {"quillmore", {"-p", "main", game.path()}, 255},
      {"quillmore", {"-h"}, 255},
      {"quillmore", {"-v"}, 255},
      {"quillmore-preview", {"-p", "main", game.path()}, 1},
      {"quillmore-preview", {"-p", "main", game.path(), "--format=csv"}, 1},
      {"quillmore-preview", {"--help"}, 1},
      {"quillmore-sample", {sampleTarget.File("game")}, 1},
      {"quillmore-sample", {"--version"}, 1},
      {"quillmore-messages", {game.path()}, 1},
      {"quillmore-messages", {"--help"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.arguments.back());
    ProgramResult result = RunWithOutputTo("/dev/full", c.program, c.arguments, cwd.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.program + ": cannot write to standard output"), std::string::npos)
        << result.err;
  }
  // The reason is given where the system told it.
  ProgramResult full = RunWithOutputTo("/dev/full", "quillmore-sample", {"--help"}, cwd.path());
  // Writes to /dev/full fail with ENOSPC, whose text is the reason expected here.
  EXPECT_EQ(full.err,
            "quillmore-sample: cannot write to standard output: No space left on device\n");
  // A closed standard output is as much a failure, for a program that writes.
  ProgramResult closed = RunWithOutputTo("&-", "quillmore-messages", {game.path()}, cwd.path());
  EXPECT_EQ(closed.status, 1);
  EXPECT_NE(closed.err.find("quillmore-messages: cannot write to standard output"),
            std::string::npos)
      << closed.err;
  // The run of the add-on itself is otherwise complete.
  ProgramResult run =
      RunWithOutputTo("/dev/null", "quillmore", {"-p", "main", game.path()}, cwd.path());
  // The same shell and arguments with a target that accepts writes: this ties the failures above
  // to the output alone.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace quillmore::testing
