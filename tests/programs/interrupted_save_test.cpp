// A save that could not finish, tried on the built add-on: a take-back that
// fails keeps the old contents under the name the output gives and the next
// run puts them back; a fatal stop during the commit takes the renames back;
// the preview and the message viewer say what the next run does with an
// interrupted save; a damaged commit record stops the run with nothing
// changed.
#include <filesystem>

#include "tests/programs/transaction_fixture.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

constexpr char kUndone[] =
    "Warning: An earlier run was stopped during its save; it is now undone: every file is as it "
    "was before that run, and its reports were not sent\n";

struct Filesystem {
  const char* name;
  std::vector<std::string> environment;
};

const Filesystem kFilesystems[] = {
    {"with rename-exchange", {}},
    {"without rename-exchange (hard links)", {"QUILLMORE_NO_EXCHANGE=1"}},
};

std::vector<std::string> With(std::vector<std::string> environment,
                              const std::vector<std::string>& more) {
  environment.insert(environment.end(), more.begin(), more.end());
  return environment;
}

// The text between opening and the next quote.
std::string Quoted(const std::string& text, const std::string& opening) {
  std::size_t at = text.find(opening);
  if (at == std::string::npos) return {};
  at += opening.size();
  return text.substr(at, text.find('\'', at) - at);
}

// A rename fails and so does the take-back rename after it: the target
// stays new, its old contents stay under the name the error states (never
// removed), the run ends 255, and the next run puts them back.
TEST(InterruptedSave, AFailedTakeBackKeepsTheOldContentsForTheNextRun) {
  Game game(true);
  for (const Filesystem& filesystem : kFilesystems) {
    SCOPED_TRACE(filesystem.name);
    int kept = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("renames failing from " + std::to_string(k));
      TempDir dir;
      game.CopyTo(dir);
      ProgramResult result =
          RunAddon(dir.path(), {}, "quillmore-faults",
                   With(filesystem.environment,
                        {"QUILLMORE_FAULT_KIND=rename", "QUILLMORE_FAULT_AT=" + std::to_string(k),
                         "QUILLMORE_FAULT_COUNT=2"}));
      if (!Reached(result)) {
        EXPECT_EQ(result.status, 0) << result.out;
        break;
      }
      EXPECT_EQ(result.status, 255) << result.out;
      std::string target = Quoted(result.out, "Error: cannot give '");
      if (!target.empty()) {
        ++kept;
        std::string copy = Quoted(result.out, "they are kept in '");
        EXPECT_NE(result.out.find("', and the next run puts them back\n"), std::string::npos);
        std::string name = std::filesystem::path(target).filename();
        ASSERT_TRUE(game.old.count(name)) << name;
        EXPECT_TRUE(ReadFile(copy) == game.old.at(name)) << copy;
        EXPECT_TRUE(ReadFile(target) == game.updated.at(name)) << target;
        EXPECT_TRUE(FileExists(dir.File("quillmore.commit")));
      } else {
        EXPECT_TRUE(FilesOf(dir.path()) == game.old) << result.out;
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
      }
      // Not a player has heard of it.
      EXPECT_TRUE(FilesOf(dir.path()).at("messpnt.ext") == game.old.at("messpnt.ext"));
      ProgramResult rerun = RunAddon(dir.path(), {}, "quillmore-faults", filesystem.environment);
      ASSERT_EQ(rerun.status, 0) << rerun.out;
      EXPECT_EQ(rerun.out.find(kUndone) != std::string::npos, !target.empty()) << rerun.out;
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
      EXPECT_TRUE(FilesOf(dir.path()) == game.updated) << "each report once";
      ASSERT_LT(k, 100);
    }
    EXPECT_GE(kept, 2) << "the take-back of an exchanged or linked file and of a new one";
  }
}

// Out of memory (or any fatal stop) before each operation of the save in
// turn (the reads before it stop as the out-of-memory test shows): before
// the count every file is old and the pair as found, nothing left behind;
// after it the save stands. The next run then gives one or two runs' game.
void FatalStopAtEveryPoint(const Game& game, const Filesystem& filesystem) {
  const uint16_t before = [&] {
    TempDir dir;
    game.CopyTo(dir);
    return ReadMessageFiles(dir.path()).count;
  }();
  {
    SCOPED_TRACE(filesystem.name);
    int stops = 0;
    int afterFirstRename = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("fatal stop before operation " + std::to_string(k));
      TempDir dir;
      game.CopyTo(dir);
      ProgramResult result =
          RunAddon(dir.path(), {}, "quillmore-faults",
                   With(filesystem.environment,
                        {"QUILLMORE_FAULT_KIND=fatal", "QUILLMORE_FAULT_AT=" + std::to_string(k)}));
      if (!Reached(result)) {
        EXPECT_EQ(result.status, 0) << result.out;
        break;
      }
      ++stops;
      EXPECT_EQ(result.status, 255);
      EXPECT_NE(result.out.find("Error: out of memory\n"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("cannot give"), std::string::npos) << result.out;
      bool counted = ReadMessageFiles(dir.path()).count > before;
      if (counted) {
        EXPECT_TRUE(WithoutLeftovers(FilesOf(dir.path())) == game.updated);
      } else {
        EXPECT_TRUE(FilesOf(dir.path()) == game.old) << result.out;
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
        if (result.err.find(" after 0 renames") == std::string::npos) ++afterFirstRename;
      }
      ProgramResult rerun = RunAddon(dir.path(), {}, "quillmore-faults", filesystem.environment);
      ASSERT_EQ(rerun.status, 0) << rerun.out;
      EXPECT_EQ(rerun.out.find(kUndone), std::string::npos) << "taken back by the stopped run";
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
      EXPECT_TRUE(FilesOf(dir.path()) == (counted ? game.twice : game.updated));
      ASSERT_LT(k, 10000);
    }
    EXPECT_GT(stops, 10);
    // The renames, the directory's sync, the count's write and sync.
    EXPECT_GE(afterFirstRename, 4);
  }
}

TEST(InterruptedSave, AFatalStopDuringTheCommitTakesItBack) {
  Game game(true);
  for (const Filesystem& filesystem : kFilesystems) FatalStopAtEveryPoint(game, filesystem);
}

// The save creates the message files, recording them anew before the
// first rename.
TEST(InterruptedSave, AFatalStopDuringACommitThatCreatesTheMessageFiles) {
  Game game(true, false);
  FatalStopAtEveryPoint(game, kFilesystems[1]);
}

// Kills a run of the game in dir before operation k.
void KillAt(const Game& game, const TempDir& dir, int k,
            const std::vector<std::string>& filesystem) {
  std::filesystem::remove_all(dir.path());
  std::filesystem::create_directory(dir.path());
  game.CopyTo(dir);
  RunAddon(
      dir.path(), {}, "quillmore-faults",
      With(filesystem, {"QUILLMORE_FAULT_KIND=kill", "QUILLMORE_FAULT_AT=" + std::to_string(k)}));
}

// Kills the run before each operation until the state wanted: an
// interrupted save whose count was (or was not) written. The operation,
// or -1.
int KillInto(const Game& game, const TempDir& dir, bool counted,
             const std::vector<std::string>& filesystem = {}) {
  for (int k = 0; k < 10000; ++k) {
    KillAt(game, dir, k, filesystem);
    if (!FileExists(dir.File("quillmore.commit"))) {
      if (ReadMessageFiles(dir.path()).count > 1 && !HasTemporaryFile(dir.path())) return -1;
      continue;
    }
    bool isNew = ReadFile(dir.File("pdata.hst")) == game.updated.at("pdata.hst");
    bool isCounted = ReadMessageFiles(dir.path()).count > 1;
    if (isNew && isCounted == counted) return k;
  }
  return -1;
}

// The recovery itself may be killed before any of its operations: the run
// after it carries it out, and the game ends as after one run (or two,
// when the interrupted save had been counted).
TEST(InterruptedSave, ARecoveryKilledAtEveryPoint) {
  Game game(true);
  for (const Filesystem& filesystem : kFilesystems) {
    for (bool counted : {false, true}) {
      SCOPED_TRACE(std::string(filesystem.name) + (counted ? ", counted" : ", not counted"));
      TempDir dir;
      int at = KillInto(game, dir, counted, filesystem.environment);
      ASSERT_GE(at, 0);
      int kills = 0;
      for (int k = 0;; ++k) {
        SCOPED_TRACE("recovery killed before operation " + std::to_string(k));
        KillAt(game, dir, at, filesystem.environment);
        ProgramResult result = RunAddon(
            dir.path(), {}, "quillmore-faults",
            With(filesystem.environment,
                 {"QUILLMORE_FAULT_KIND=kill", "QUILLMORE_FAULT_AT=" + std::to_string(k)}));
        // Killed only once the recovery had said it was done: past it.
        if (result.out.find("Warning: An earlier run was stopped") != std::string::npos) break;
        ++kills;
        ASSERT_EQ(result.status, -1) << result.out;
        ProgramResult rerun = RunAddon(dir.path(), {}, "quillmore-faults", filesystem.environment);
        ASSERT_EQ(rerun.status, 0) << rerun.out;
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
        EXPECT_TRUE(FilesOf(dir.path()) == (counted ? game.twice : game.updated));
        ASSERT_LT(k, 1000);
      }
      EXPECT_GT(kills, 3);
    }
  }
}

// The record tells the files by their contents, not their inodes: a copy of
// a game directory holding an interrupted save (a backup put back, a game
// moved to another disk) is recovered as the original would be.
TEST(InterruptedSave, ACopiedGameIsRecovered) {
  Game game(true);
  for (const Filesystem& filesystem : kFilesystems) {
    for (bool counted : {false, true}) {
      SCOPED_TRACE(std::string(filesystem.name) + (counted ? ", counted" : ", not counted"));
      TempDir interrupted, copy;
      ASSERT_GE(KillInto(game, interrupted, counted, filesystem.environment), 0);
      CopyDirectory(interrupted.path(), copy.path());
      ProgramResult run = RunAddon(copy.path(), {}, "quillmore-faults", filesystem.environment);
      ASSERT_EQ(run.status, 0) << run.out;
      EXPECT_NE(run.out.find("Warning: An earlier run was stopped"), std::string::npos);
      EXPECT_FALSE(HasTemporaryFile(copy.path()));
      EXPECT_TRUE(FilesOf(copy.path()) == (counted ? game.twice : game.updated));
    }
  }
}

TEST(InterruptedSave, PreviewAndViewerTellWhatTheNextRunDoes) {
  Game game(true);
  struct Case {
    bool counted;
    std::string note;
    std::string line;
  };
  const Case cases[] = {
      {false,
       "an earlier run was stopped during its save, so the game may be part old, part new; the "
       "next run of quillmore first undoes that save (every file back as it was before it, its "
       "reports not sent)",
       kUndone},
      {true,
       "an earlier run was stopped after its save had landed and its reports were sent; the next "
       "run of quillmore first finishes its clean-up",
       "Warning: An earlier run was stopped after its save had landed and its reports were sent; "
       "its clean-up is now finished\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counted ? "counted" : "not counted");
    TempDir dir;
    ASSERT_GE(KillInto(game, dir, c.counted), 0);
    Snapshot interrupted = Contents(SnapshotDirectory(dir.path()));
    ProgramResult preview = RunAddon(dir.path(), {}, "quillmore-preview");
    EXPECT_EQ(preview.status, 0) << preview.out;
    EXPECT_NE(preview.out.find("Warning: " + c.note + "\n"), std::string::npos) << preview.out;
    ProgramResult viewer = RunProgram(ProgramPath("quillmore-messages"), {dir.path()});
    EXPECT_EQ(viewer.status, 0) << viewer.err;
    EXPECT_EQ(viewer.err, "quillmore-messages: warning: " + c.note + "\n");
    EXPECT_TRUE(Contents(SnapshotDirectory(dir.path())) == interrupted) << "both only read";
    ProgramResult run = RunAddon(dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    std::size_t at = run.out.find(c.line);
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(c.line, at + 1), std::string::npos) << "one line";
    EXPECT_NE(ReadTextFile(dir.File("quillmore.log")).find(c.line), std::string::npos);
    EXPECT_TRUE(FilesOf(dir.path()) == (c.counted ? game.twice : game.updated));
    // Once recovered, the programs say nothing more.
    EXPECT_EQ(RunProgram(ProgramPath("quillmore-messages"), {dir.path()}).err, "");
  }
}

// A record the run cannot trust is never acted on: the run stops before it
// reads the game, and the record stays for the operator.
TEST(InterruptedSave, ADamagedRecordStopsTheRun) {
  Game game;
  TempDir real;
  ASSERT_GE(KillInto(game, real, false), 0);
  Bytes record = ReadFile(real.File("quillmore.commit"));
  ASSERT_GT(record.size(), 40u);
  Bytes flipped = record;
  flipped[20] ^= 1;
  Bytes cut(record.begin(), record.end() - 3);
  for (const Bytes& damaged : {Bytes{'x'}, flipped, cut}) {
    TempDir dir;
    game.CopyTo(dir);
    WriteFile(dir.File("quillmore.commit"), damaged);
    auto before = Contents(WithoutLog(SnapshotDirectory(dir.path())));
    ProgramResult result = RunAddon(dir.path());
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Error: the commit record '" + dir.File("quillmore.commit") +
                              "' of an interrupted save is damaged; nothing was changed."),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Checking"), std::string::npos) << "stopped before the passes";
    EXPECT_TRUE(Contents(WithoutLog(SnapshotDirectory(dir.path()))) == before);
    ProgramResult preview = RunAddon(dir.path(), {}, "quillmore-preview");
    EXPECT_NE(preview.out.find("Warning: the commit record '" + dir.File("quillmore.commit") +
                               "' of an interrupted save cannot be read"),
              std::string::npos)
        << preview.out;
  }
}

}  // namespace
}  // namespace quillmore::testing
