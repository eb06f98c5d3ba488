// A run is one transaction over the game, tried on the built add-on: a failed
// or killed save changes no file and tells no player, a second run at the
// same time is refused, files keep the names, owners and links they had,
// and reads that fail or come back short are handled.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/programs/transaction_fixture.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

// With the reports on, a failure at any write, sync, exchange, link, rename,
// unlink or truncation leaves every host file and the message pair as
// found (or, past the count, the save complete); a rerun then sends each
// report once. Also where the filesystem cannot exchange two names, so that
// hard links keep the old files.
TEST(Transaction, AFailedSaveChangesNoFileAndTellsNoPlayer) {
  Game game(true);
  ASSERT_FALSE(game.old.at("messpnt.ext") == game.updated.at("messpnt.ext"));
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "with rename-exchange" : "without rename-exchange");
    std::vector<std::string> filesystem;
    if (!exchange) filesystem.push_back("QUILLMORE_NO_EXCHANGE=1");
    int faults = 0;
    int linksRefused = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("fault at operation " + std::to_string(k));
      TempDir dir;
      game.CopyTo(dir);
      std::vector<std::string> environment = filesystem;
      environment.push_back("QUILLMORE_FAULT_AT=" + std::to_string(k));
      ProgramResult result = RunAddon(dir.path(), {}, "quillmore-faults", environment);
      if (!Reached(result)) {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(FilesOf(dir.path()) == game.updated);
        break;
      }
      ++faults;
      if (result.out.find("': its old contents can be kept neither") != std::string::npos)
        ++linksRefused;
      Snapshot now = FilesOf(dir.path());
      if (result.status == 0) {
        // Past the commit point (the count): the save is complete; what
        // could not be removed is named in a warning, and the next run
        // removes it.
        EXPECT_TRUE(WithoutLeftovers(now) == game.updated) << result.out;
        if (HasTemporaryFile(dir.path())) {
          EXPECT_NE(result.out.find("the next run removes it"), std::string::npos) << result.out;
        }
      } else {
        EXPECT_EQ(result.status, 255);
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
        EXPECT_TRUE(now == game.old) << result.out;
      }
      ProgramResult rerun = RunAddon(dir.path(), {}, "quillmore-faults", filesystem);
      ASSERT_EQ(rerun.status, 0) << rerun.out;
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
      EXPECT_TRUE(FilesOf(dir.path()) == (result.status == 0 ? game.twice : game.updated));
      ASSERT_LT(k, 10000);
    }
    EXPECT_GT(faults, 10);
    EXPECT_EQ(linksRefused, exchange ? 0 : 2) << "the two files that existed";
  }
}

// A read that fails ends the load with nothing written; reads that return
// fewer bytes than asked for still give the whole file.
TEST(Transaction, FailedAndShortReads) {
  Game game;
  for (const char* kind : {"read", "short"}) {
    SCOPED_TRACE(kind);
    int reads = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(k);
      TempDir dir;
      game.CopyTo(dir);
      ProgramResult result = RunWithFault(dir, kind, k);
      if (!Reached(result)) break;
      ++reads;
      if (std::string(kind) == "read") {
        EXPECT_EQ(result.status, 255);
        // The file is named with the system's error: where it is opened, or
        // after its reader's message (a file read as it is interpreted).
        EXPECT_TRUE(result.out.find("Error: unable to read '" + dir.path() + "/") !=
                        std::string::npos ||
                    result.out.find("Error: '" + dir.path() + "/") != std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("': Input/output error\n"), std::string::npos) << result.out;
        EXPECT_TRUE(FilesOf(dir.path()) == game.old);
      } else {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_TRUE(FilesOf(dir.path()) == game.updated);
      }
      ASSERT_LT(k, 1000);
    }
    EXPECT_GT(reads, 15);
  }
}

// Kills a run before each of its system calls in turn. Each host file is
// then old or new, and the pair announces nothing whose changes did not all
// land; the next run (with the same filesystem) first undoes the
// interrupted save or finishes it, so that after it the game is as after
// one clean run (the killed run changed nothing) or as after two (the
// killed run's reports were counted): no report is lost or sent twice, and
// nothing is left behind.
void KillAtEveryPoint(const Game& game, const std::vector<std::string>& filesystem) {
  const MessageFiles before = [&] {
    TempDir dir;
    game.CopyTo(dir);
    return ReadMessageFiles(dir.path());
  }();
  int kills = 0;
  int recovered = 0;
  int copiesAfterCount = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k));
    TempDir dir;
    game.CopyTo(dir);
    std::vector<std::string> environment = filesystem;
    environment.push_back("QUILLMORE_FAULT_KIND=kill");
    environment.push_back("QUILLMORE_FAULT_AT=" + std::to_string(k));
    ProgramResult result = RunAddon(dir.path(), {}, "quillmore-faults", environment);
    if (result.status == 0) break;
    ++kills;
    ASSERT_EQ(result.status, -1) << result.out;
    // The log ends where the run had come to: what it holds is the console's
    // text (less the layer banner) up to a step of the run at most.
    std::string console = result.out;
    std::size_t banner = console.find("SARVO Development Kit");
    if (banner != std::string::npos) {
      std::size_t end = console.find("\n\n", banner);
      console.erase(banner, end + 2 - banner);
    }
    std::string log = ReadTextFile(dir.File("quillmore.log"));
    EXPECT_EQ(console.compare(0, log.size(), log), 0) << log;
    Snapshot now = WithoutLeftovers(FilesOf(dir.path()));
    bool leftovers = HasTemporaryFile(dir.path());
    bool interrupted = FileExists(dir.File("quillmore.commit"));
    bool allNew = true;
    bool anyLanded = false;
    for (const auto& [name, bytes] : game.updated) {
      if (name == "mess.ext" || name == "messpnt.ext") continue;
      bool isNew = now.count(name) && now.at(name) == bytes;
      bool isOld = game.old.count(name) ? now.count(name) && now.at(name) == game.old.at(name)
                                        : !now.count(name);
      EXPECT_TRUE(isOld || isNew) << name;
      allNew = allNew && isNew;
      anyLanded = anyLanded || !isOld;
    }
    // The log reaches its file before the save: once the save has begun (a
    // temporary, the commit record or a replaced file is there), it holds
    // every line of the console.
    if (leftovers || interrupted || anyLanded) {
      EXPECT_EQ(log, console);
    }
    // A pair the run creates appears with the save's renames, counting 0.
    MessageFiles pair = ReadMessageFiles(dir.path());
    if (before.ok || FileExists(dir.File("messpnt.ext"))) {
      ASSERT_TRUE(pair.ok) << pair.problem;
    }
    bool counted = pair.count > before.count;
    if (counted) {
      EXPECT_TRUE(allNew) << "reports announced before the files landed";
      // The old copies go only after the count.
      if (leftovers) ++copiesAfterCount;
    }
    ProgramResult rerun = RunAddon(dir.path(), {}, "quillmore-faults", filesystem);
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    bool undone = rerun.out.find(
                      "Warning: An earlier run was stopped during its save; it is now "
                      "undone: every file is as it was before that run, and its "
                      "reports were not sent\n") != std::string::npos;
    bool finished =
        rerun.out.find(
            "Warning: An earlier run was stopped after its save had landed "
            "and its reports were sent; its clean-up is now finished\n") != std::string::npos;
    EXPECT_EQ(interrupted, undone || finished) << rerun.out;
    EXPECT_FALSE(undone && counted);
    EXPECT_FALSE(finished && !counted);
    if (interrupted) ++recovered;
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
    EXPECT_TRUE(FilesOf(dir.path()) == (counted ? game.twice : game.updated))
        << (counted ? "the killed run's reports, then one run" : "one run over the old game");
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(kills, 60);
  EXPECT_GT(recovered, 5);
  EXPECT_GT(copiesAfterCount, 0);
  ::testing::Test::RecordProperty("kill_points", kills);
  ::testing::Test::RecordProperty("interrupted_saves", recovered);
}

TEST(Transaction, AKilledRunLeavesAGameTheNextRunMakesWhole) {
  Game game(true);
  KillAtEveryPoint(game, {});
}

// Where the filesystem cannot exchange two names (a network filesystem),
// the old files are kept by hard links; a kill between a link and its
// rename must not leave a file the next run refuses for its two links.
TEST(Transaction, AKilledRunWithoutRenameExchange) {
  Game game(true);
  KillAtEveryPoint(game, {"QUILLMORE_NO_EXCHANGE=1"});
}

// A game without message files: the save creates both, and every file it
// makes is known to be new from its record, not from what a rename says.
TEST(Transaction, AKilledRunThatCreatesTheMessageFiles) {
  Game game(true, false);
  KillAtEveryPoint(game, {"QUILLMORE_NO_EXCHANGE=1"});
}

// Holds the game directory's lock as another run would.
class HeldLock {
 public:
  HeldLock(const std::string& directory, int operation) {
    fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST(Transaction, OneRunAtATime) {
  Game game;
  TempDir dir;
  game.CopyTo(dir);
  auto before = SnapshotDirectory(dir.path());
  {
    HeldLock other(dir.path(), LOCK_EX);
    for (const char* program : {"quillmore", "quillmore-preview"}) {
      SCOPED_TRACE(program);
      ProgramResult refused = RunAddon(dir.path(), {}, program);
      EXPECT_EQ(refused.status, 255);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, ProgramPath(program) + ": game directory '" + dir.path() +
                                 "' is in use by another run; nothing was changed\n");
      EXPECT_TRUE(SnapshotDirectory(dir.path()) == before) << "not even the log";
    }
  }
  {
    // A preview reading the game shares the lock with other readers only.
    HeldLock reader(dir.path(), LOCK_SH);
    EXPECT_EQ(RunAddon(dir.path()).status, 255);
    EXPECT_EQ(RunAddon(dir.path(), {}, "quillmore-preview").status, 0);
    EXPECT_TRUE(SnapshotDirectory(dir.path()) == before);
  }
  ProgramResult run = RunAddon(dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(FilesOf(dir.path()) == game.updated) << "each report once";
}

// A game whose files carry upper-case names keeps them: the new rates go
// into "PDATA.HST" and the reports into the existing upper-case pair.
TEST(Transaction, UpperCaseGameIsWrittenUnderItsNames) {
  Game game;
  TempDir dir;
  game.CopyTo(dir);
  for (const auto& [name, bytes] : game.old) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(dir.File(name), dir.File(upper));
  }
  ProgramResult result = RunAddon(dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  Snapshot now = FilesOf(dir.path());
  EXPECT_EQ(now.size(), game.updated.size());
  for (const auto& [name, bytes] : game.updated) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(now.count(upper)) << upper;
    EXPECT_TRUE(now.at(upper) == bytes) << upper;
    EXPECT_FALSE(now.count(name)) << "a lower-case twin of " << upper;
  }
}

// A file with a second name is refused rather than split or rewritten;
// stale temporary files of the run's own files go, others stay.
TEST(Transaction, HardLinksAndStaleTemporaries) {
  Game game;
  {
    TempDir dir, elsewhere;
    game.CopyTo(dir);
    ASSERT_EQ(::link(dir.File("ship.hst").c_str(), elsewhere.File("ship.hst").c_str()), 0);
    ProgramResult result = RunAddon(dir.path());
    EXPECT_EQ(result.status, 255);
    EXPECT_NE(result.out.find("Error: unable to open '" + dir.File("ship.hst") +
                              "' for writing: it has 2 hard links, which replacing it would "
                              "split\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(FilesOf(dir.path()) == game.old);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
  {
    TempDir dir;
    game.CopyTo(dir);
    WriteTextFile(dir.File("pdata.hst.quillmore-Ab12Cd"), "left by a killed run");
    // Names an operator gives copies by hand stay, whatever their suffix.
    const char* operators[] = {"ship.hst.tmp.backup",         "pdata.hst.tmp.turn24",
                               "pdata.hst.tmp.Ab12Cd",        "notes.quillmore-Ab12Cd",
                               "pdata.hst.quillmore-toolong", "pdata.hst.quillmore-Ab.2Cd"};
    for (const char* name : operators) WriteTextFile(dir.File(name), "the operator's");
    ASSERT_EQ(RunAddon(dir.path()).status, 0);
    EXPECT_FALSE(FileExists(dir.File("pdata.hst.quillmore-Ab12Cd")));
    for (const char* name : operators) {
      EXPECT_EQ(ReadTextFile(dir.File(name)), "the operator's") << name;
    }
  }
}

// The files the save leaves in place unread again (it would write them back
// unchanged) meet the same refusal at their step as before, and lose their
// stale temporary files as before.
TEST(Transaction, FilesLeftInPlaceKeepTheirRefusalsAndTemporaries) {
  Game game;
  for (const char* name : {"ship.hst", "bdata.hst", "mines.hst", "extmines.hst", "gen.hst"}) {
    SCOPED_TRACE(name);
    {
      TempDir dir, elsewhere;
      game.CopyTo(dir);
      ASSERT_EQ(::link(dir.File(name).c_str(), elsewhere.File(name).c_str()), 0);
      ProgramResult result = RunAddon(dir.path());
      EXPECT_EQ(result.status, 255);
      EXPECT_NE(result.out.find("Error: unable to open '" + dir.File(name) +
                                "' for writing: it has 2 hard links, which replacing it would "
                                "split\n"),
                std::string::npos)
          << result.out;
      EXPECT_TRUE(FilesOf(dir.path()) == game.old);
    }
    {
      TempDir dir;
      game.CopyTo(dir);
      std::string stale = dir.File(std::string(name) + ".quillmore-Xy34Zw");
      WriteTextFile(stale, "left by a killed run");
      ASSERT_EQ(RunAddon(dir.path()).status, 0);
      EXPECT_FALSE(FileExists(stale));
    }
  }
}

// A disk that fills up during the save (room for the reports, not for the
// files): the game and the pair stay as found; once there is room, a rerun
// sends each report once.
TEST(Transaction, AFullDiskThenARerun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  Game game;
  std::uintmax_t total = 0;
  for (const auto& [name, bytes] : game.old) total += (bytes.size() + 4095) / 4096 * 4096;
  TempDir mountPoint;
  std::string size = "size=" + std::to_string(total + 16 * 1024);
  if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "mounting a small filesystem was refused";
  }
  CopyDirectory(game.original.path(), mountPoint.path());
  ProgramResult full = RunAddon(mountPoint.path());
  EXPECT_EQ(full.status, 255) << full.out;
  EXPECT_NE(full.out.find("No space left on device"), std::string::npos) << full.out;
  EXPECT_TRUE(FilesOf(mountPoint.path()) == game.old);
  EXPECT_FALSE(HasTemporaryFile(mountPoint.path()));
  std::string larger = "size=" + std::to_string(4 * total + (1 << 20));
  ASSERT_EQ(::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", MS_REMOUNT, larger.c_str()), 0);
  ProgramResult rerun = RunAddon(mountPoint.path());
  EXPECT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_TRUE(FilesOf(mountPoint.path()) == game.updated) << "each report once";
  ::umount2(mountPoint.path().c_str(), MNT_DETACH);
}

constexpr int kNobody = 65534;

// As root: the files keep their owner and group; as an ordinary user: a
// write-protected file is not replaced and an unreadable file is an error.
TEST(Transaction, OwnersAndPermissions) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  Game game;
  {
    TempDir dir;
    game.CopyTo(dir);
    for (const auto& [name, bytes] : game.old) {
      ASSERT_EQ(::chown(dir.File(name).c_str(), kNobody, kNobody), 0);
    }
    ::chmod(dir.File("pdata.hst").c_str(), 0640);
    ASSERT_EQ(RunAddon(dir.path()).status, 0);
    for (const auto& [name, bytes] : game.updated) {
      struct stat info;
      ASSERT_EQ(::stat(dir.File(name).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, static_cast<uid_t>(kNobody)) << name;
      EXPECT_EQ(info.st_gid, static_cast<gid_t>(kNobody)) << name;
    }
    struct stat info;
    ASSERT_EQ(::stat(dir.File("pdata.hst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  struct Case {
    const char* file;
    mode_t mode;
    std::string message;
  };
  const Case cases[] = {
      {"pdata.hst", 0444, "' for writing: Permission denied\n"},
      {"cloakc.hst", 0000, "': Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    game.CopyTo(dir);
    ::chmod(dir.path().c_str(), 0777);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ::chmod(dir.File(c.file).c_str(), c.mode);
    ProgramResult result = RunProgram(ChildSetup{kNobody, kNobody, 0}, ProgramPath("quillmore"),
                                      {"-p", "main", dir.path()}, dir.path());
    EXPECT_EQ(result.status, 255) << result.out;
    std::string opening = c.mode == 0 ? "Error: unable to read '" : "Error: unable to open '";
    EXPECT_NE(result.out.find(opening + dir.File(c.file) + c.message), std::string::npos)
        << result.out;
    ::chmod(dir.File(c.file).c_str(), 0644);
    EXPECT_TRUE(FilesOf(dir.path()) == game.old);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

// Out of memory anywhere, inside the standard library too, ends the run
// with the add-on's own message and a complete log.
TEST(Transaction, OutOfMemoryEndsTheRunCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#else
  SampleOptions options = MaximalSampleOptions();
  TempDir original;
  WriteGame(original, options);
  Snapshot old = FilesOf(original.path());
  // The smallest limit under which the run succeeds, to the nearest step:
  // the limits at which the program runs out of memory with its own message
  // may span less than a MiB.
  constexpr long long kStep = 64 << 10;
  auto run = [&](long long limit, TempDir& dir) {
    CopyDirectory(original.path(), dir.path());
    return RunProgram(ChildSetup{-1, -1, limit}, ProgramPath("quillmore"),
                      {"-p", "main", dir.path()}, dir.path());
  };
  long long low = 1 << 20, high = 1024ll << 20;
  while (high - low > kStep) {
    long long middle = (low + high) / 2;
    TempDir dir;
    (run(middle, dir).status == 0 ? high : low) = middle;
  }
  // low failed; so may limits below it, wherever the run then stops, down
  // to where the program cannot even write its message or start at all.
  int outOfMemory = 0;
  for (long long limit = low; limit > 0 && outOfMemory < 4; limit -= kStep) {
    SCOPED_TRACE(limit);
    TempDir dir;
    ProgramResult result = run(limit, dir);
    if (result.status == 0) continue;  // the run needs less than the search found
    if (result.status == 1 || CouldNotStart(result)) {
      if (result.status == 1) {
        EXPECT_EQ(result.err, "***\n*** Out of memory\n***\n");
      }
      // Too little to write a message, or to start at all: nothing was changed.
      EXPECT_FALSE(FileExists(dir.File("quillmore.log")));
      EXPECT_TRUE(FilesOf(dir.path()) == old);
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
      break;
    }
    ++outOfMemory;
    EXPECT_EQ(result.status, 255) << result.out << result.err;
    EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << result.err;
    ASSERT_GE(result.out.size(), 21u);
    EXPECT_EQ(result.out.substr(result.out.size() - 21), "Error: out of memory\n") << result.out;
    std::string log = ReadTextFile(dir.File("quillmore.log"));
    ASSERT_GE(log.size(), 21u);
    EXPECT_EQ(log.substr(log.size() - 21), "Error: out of memory\n");
    EXPECT_TRUE(FilesOf(dir.path()) == old);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
  EXPECT_GT(outOfMemory, 0);
#endif
}

}  // namespace
}  // namespace quillmore::testing
