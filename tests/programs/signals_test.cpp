// Ctrl-C, SIGTERM and SIGHUP at every point of a run, and a standard output
// nobody reads: a stop signal before the first rename stops the run with
// the game as found, one from the first rename on waits until the save has
// finished, and a closed pipe is an ordinary write error. The signal is
// raised through the fault seam just before a chosen operation, so it
// arrives exactly there, as a real one may.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/programs/transaction_fixture.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

struct Signalled {
  ProgramResult result;
  bool raised = false;
  std::string operation;  // the operation the signal came just before
  std::string file;       // its file's name, without the directory
};

Signalled RunSignalledAt(const TempDir& dir, const char* signal, int at) {
  Signalled run;
  run.result =
      RunAddon(dir.path(), {}, "quillmore-faults",
               {"QUILLMORE_FAULT_KIND=signal", std::string("QUILLMORE_FAULT_SIGNAL=") + signal,
                "QUILLMORE_FAULT_AT=" + std::to_string(at)});
  const std::string marker = "signal raised before ";
  std::size_t found = run.result.err.find(marker);
  run.raised = found != std::string::npos;
  if (run.raised) {
    std::string line = run.result.err.substr(found + marker.size());
    line.erase(line.find('\n'));
    std::size_t of = line.find(" of '");
    run.operation = line.substr(0, of);
    std::string path = line.substr(of + 5, line.size() - of - 6);
    run.file = path.substr(path.rfind('/') + 1);
  }
  return run;
}

// The signal raised before every operation of the run in turn, TERM, INT
// and HUP by turns.
TEST(StopSignals, StopBeforeTheFirstRenameAndWaitForTheSaveFromThere) {
  Game game;
  ASSERT_FALSE(game.old.at("pdata.hst") == game.updated.at("pdata.hst"));
  ASSERT_FALSE(game.old.at("messpnt.ext") == game.updated.at("messpnt.ext"));
  const char* const signals[] = {"TERM", "INT", "HUP"};
  bool renamed = false;  // an earlier point was at a rename of a host file
  bool completed = false;
  int stopped = 0, held = 0;
  for (int k = 0;; ++k) {
    const char* signal = signals[k % 3];
    SCOPED_TRACE(std::string("SIG") + signal + " before operation " + std::to_string(k));
    TempDir dir;
    game.CopyTo(dir);
    Signalled run = RunSignalledAt(dir, signal, k);
    Snapshot now = FilesOf(dir.path());
    std::string log = ReadTextFile(dir.File("quillmore.log"));
    if (!run.raised) {
      // The run ended before operation k.
      EXPECT_EQ(run.result.status, 0) << run.result.out;
      EXPECT_TRUE(now == game.updated);
      break;
    }
    SCOPED_TRACE(run.operation + " of " + run.file);
    // The files of the game, the pair included (not the log, not the save's
    // own files).
    bool gameFile = game.updated.count(run.file) != 0;
    if ((run.operation == "rename" || run.operation == "exchange") && gameFile) renamed = true;
    const std::string name = std::string("SIG") + signal;
    const std::string stop = "Error: stopped by " + name + " before the save changed any file\n";
    const std::string wait =
        "Error: " + name + " arrived during the save; the save was completed first\n";
    if (run.result.out.find(stop) != std::string::npos) {
      ++stopped;
      EXPECT_FALSE(renamed) << "stopped after a rename";
      EXPECT_FALSE(completed) << "stopped after a later point had waited";
      EXPECT_EQ(run.result.status, 255);
      EXPECT_TRUE(now == game.old) << "every file and the pair as found, no temporary left";
      EXPECT_NE(log.find(stop), std::string::npos) << log;
      ProgramResult rerun = RunAddon(dir.path());
      ASSERT_EQ(rerun.status, 0) << rerun.out;
      EXPECT_TRUE(FilesOf(dir.path()) == game.updated) << "each report once";
    } else {
      // Past the last safe point: the save is finished, every report
      // counted once, no old copy or temporary left.
      completed = true;
      EXPECT_TRUE(now == game.updated) << run.result.out;
      if (run.file != "quillmore.log") {
        ++held;
        EXPECT_EQ(run.result.status, 255);
        EXPECT_NE(run.result.out.find(wait), std::string::npos) << run.result.out;
        EXPECT_NE(log.find(wait), std::string::npos) << log;
      } else {
        // Raised as the log closes, after the run had ended.
        EXPECT_EQ(run.result.status, 0) << run.result.out;
      }
    }
    // Before the first rename every write of a game file is a safe point
    // away from the stop.
    if (!renamed && gameFile && (run.operation == "write" || run.operation == "sync")) {
      EXPECT_NE(run.result.out.find(stop), std::string::npos) << run.result.out;
    }
    ASSERT_LT(k, 10000);
  }
  EXPECT_TRUE(renamed);
  EXPECT_GT(stopped, 40);
  EXPECT_GT(held, 3);
}

struct Ended {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;
  std::string err;
};

// Runs a program whose standard output is a pipe with no reader left, its
// signals as a shell leaves them (SIGPIPE kills by default).
Ended RunIntoClosedPipe(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& cwd) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  ::close(out[0]);  // before the child exists: no write can ever be read
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(err[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ended ended;
  char buffer[4096];
  for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;)
    ended.err.append(buffer, static_cast<std::size_t>(got));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.exited = WIFEXITED(status);
  ended.status = ended.exited ? WEXITSTATUS(status) : -1;
  return ended;
}

// Every program ends with its own write-error message and status when its
// standard output is a pipe nobody reads, instead of being killed.
TEST(StopSignals, AClosedPipeIsAWriteError) {
  TempDir dir;
  WriteGame(dir);
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {"quillmore", {"-p", "main", dir.path()}, 255},
      {"quillmore-preview", {"-p", "main", dir.path()}, 1},
      {"quillmore-preview", {"--format=csv", "-p", "main", dir.path()}, 1},
      {"quillmore-messages", {dir.path()}, 1},
      {"quillmore-sample", {"--help"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments.front());
    Ended ended = RunIntoClosedPipe(ProgramPath(c.program), c.arguments, dir.path());
    EXPECT_TRUE(ended.exited) << "killed by a signal";
    EXPECT_EQ(ended.status, c.status) << ended.err;
    EXPECT_NE(ended.err.find(std::string(c.program) + ": cannot write to standard output"),
              std::string::npos)
        << ended.err;
  }
}

}  // namespace
}  // namespace quillmore::testing
