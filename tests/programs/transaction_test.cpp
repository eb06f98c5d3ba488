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

#include "tests/programs/game_fixture.h"
#include "tests/support/messagefiles.h"

namespace quillmore::testing {
namespace {

using Snapshot = std::map<std::string, Bytes>;

Snapshot FilesOf(const std::string& directory) {
  return Contents(WithoutLog(SnapshotDirectory(directory)));
}

// A pair that already holds one message, so that the run appends in place.
void WriteExistingPair(const TempDir& dir) {
  WriteFile(dir.File("messpnt.ext"), {1, 0, 1, 0, 1, 0, 0, 0, 3, 0});
  WriteFile(dir.File("mess.ext"), {46, 46, 26});
}

// The game before and after a clean run, with the reports switched on.
struct Game {
  TempDir original;
  Snapshot old;
  Snapshot updated;
  Game() {
    WriteGame(original);
    WriteExistingPair(original);
    old = FilesOf(original.path());
    TempDir clean;
    CopyDirectory(original.path(), clean.path());
    ProgramResult result = RunAddon(clean.path());
    EXPECT_EQ(result.status, 0) << result.out;
    updated = FilesOf(clean.path());
  }
  void CopyTo(const TempDir& dir) const { CopyDirectory(original.path(), dir.path()); }
};

bool HasTemporaryFile(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

ProgramResult RunWithFault(const TempDir& game, const char* kind, int at) {
  return RunAddon(
      game.path(), {}, "quillmore-faults",
      {std::string("QUILLMORE_FAULT_KIND=") + kind, "QUILLMORE_FAULT_AT=" + std::to_string(at)});
}

bool Reached(const ProgramResult& result) {
  return result.err.find("fault injected") != std::string::npos;
}

// With the reports on, a failure at any write, sync, rename or truncation
// leaves every host file and the message pair as found; a rerun then sends
// each report once.
TEST(Transaction, AFailedSaveChangesNoFileAndTellsNoPlayer) {
  Game game;
  ASSERT_FALSE(game.old.at("messpnt.ext") == game.updated.at("messpnt.ext"));
  int faults = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("fault at operation " + std::to_string(k));
    TempDir dir;
    game.CopyTo(dir);
    ProgramResult result = RunWithFault(dir, "write", k);
    if (!Reached(result)) {
      EXPECT_EQ(result.status, 0) << result.out;
      EXPECT_TRUE(FilesOf(dir.path()) == game.updated);
      break;
    }
    ++faults;
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
    Snapshot now = FilesOf(dir.path());
    if (result.status == 0) {
      // Closing a file of the pair after it was synced decides nothing.
      EXPECT_TRUE(now == game.updated);
    } else if (result.out.find("player reports were not delivered") != std::string::npos) {
      // The count itself could not be written: the game is saved, and the
      // pair still tells nobody.
      for (const auto& [name, bytes] : game.updated) {
        bool pair = name == "mess.ext" || name == "messpnt.ext";
        EXPECT_TRUE(now.at(name) == (pair ? game.old.at(name) : bytes)) << name;
      }
    } else {
      EXPECT_EQ(result.status, 255);
      EXPECT_TRUE(now == game.old) << result.out;
    }
    ProgramResult rerun = RunAddon(dir.path());
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    if (now == game.old) {
      EXPECT_TRUE(FilesOf(dir.path()) == game.updated);
    }
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(faults, 10);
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

// Killed before any of its system calls, a run leaves each host file old
// or new and a pair that announces nothing whose planet changes did not
// land; a rerun succeeds and leaves no temporary file.
TEST(Transaction, AKilledRunLeavesAConsistentGame) {
  Game game;
  const MessageFiles before = [&] {
    TempDir dir;
    game.CopyTo(dir);
    return ReadMessageFiles(dir.path());
  }();
  int kills = 0;
  int savedWithoutReports = 0;
  int betweenRenames = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k));
    TempDir dir;
    game.CopyTo(dir);
    ProgramResult result = RunWithFault(dir, "kill", k);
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
    if (console.find("Checking Colonist taxes.") != std::string::npos) {
      EXPECT_NE(log.find("Checking Natives taxes."), std::string::npos) << log;
    }
    Snapshot now;
    bool temporaries = false;
    for (auto& [name, bytes] : FilesOf(dir.path())) {
      if (name.find(".tmp.") == std::string::npos) {
        now[name] = bytes;
      } else {
        temporaries = true;
      }
    }
    bool pdataNew = now.at("pdata.hst") == game.updated.at("pdata.hst");
    bool allNew = true;
    bool someNew = false;
    for (const auto& [name, bytes] : now) {
      if (name == "mess.ext" || name == "messpnt.ext") continue;
      ASSERT_TRUE(game.old.count(name)) << name;
      bool isNew = bytes == game.updated.at(name);
      EXPECT_TRUE(bytes == game.old.at(name) || isNew) << name;
      if (bytes != game.old.at(name)) {
        someNew = true;
      } else if (!isNew) {
        allNew = false;
      }
    }
    // Files the run leaves as they were cannot tell old from new: the
    // temporary files still there tell that renames were pending.
    if (someNew && (!allNew || temporaries)) ++betweenRenames;
    MessageFiles pair = ReadMessageFiles(dir.path());
    ASSERT_TRUE(pair.ok) << pair.problem;
    if (pair.count > before.count) {
      EXPECT_TRUE(pdataNew && allNew) << "reports announced before the planets landed";
    } else if (someNew && allNew && !temporaries) {
      ++savedWithoutReports;
    }
    ProgramResult rerun = RunAddon(dir.path());
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
    ASSERT_TRUE(ReadMessageFiles(dir.path()).ok);
    ASSERT_LT(k, 10000);
  }
  EXPECT_GT(kills, 60);
  // The two windows that remain, in kill points of all: between two renames
  // (some files new, some old; no report), and between the last rename and
  // the count (the game saved, no report): the directory's sync and the
  // count's write.
  RecordProperty("kill_points", kills);
  RecordProperty("between_renames", betweenRenames);
  RecordProperty("saved_without_reports", savedWithoutReports);
  EXPECT_LE(savedWithoutReports, 3);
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
    WriteTextFile(dir.File("pdata.hst.tmp.Ab12Cd"), "left by a killed run");
    WriteTextFile(dir.File("messpnt.ext.tmp.zzzzzz"), "left by a killed run");
    WriteTextFile(dir.File("notes.tmp.Ab12Cd"), "the operator's");
    WriteTextFile(dir.File("pdata.hst.tmp.toolong1"), "not of the pattern");
    ASSERT_EQ(RunAddon(dir.path()).status, 0);
    EXPECT_FALSE(FileExists(dir.File("pdata.hst.tmp.Ab12Cd")));
    EXPECT_TRUE(FileExists(dir.File("notes.tmp.Ab12Cd")));
    EXPECT_TRUE(FileExists(dir.File("pdata.hst.tmp.toolong1")));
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
  // The smallest limit under which the run succeeds, to the nearest MiB.
  auto run = [&](long long limit, TempDir& dir) {
    CopyDirectory(original.path(), dir.path());
    return RunProgram(ChildSetup{-1, -1, limit}, ProgramPath("quillmore"),
                      {"-p", "main", dir.path()}, dir.path());
  };
  long long low = 1 << 20, high = 1024ll << 20;
  while (high - low > (1 << 20)) {
    long long middle = (low + high) / 2;
    TempDir dir;
    (run(middle, dir).status == 0 ? high : low) = middle;
  }
  // low failed; so may limits below it, wherever the run then stops.
  int outOfMemory = 0;
  for (long long below : {0ll, 256ll << 10, 1ll << 20, 4ll << 20}) {
    SCOPED_TRACE(below);
    TempDir dir;
    ProgramResult result = run(low - below, dir);
    if (result.status == 0) continue;  // the run needs less than the search found
    if (result.status == 1) {
      EXPECT_EQ(result.err, "***\n*** Out of memory\n***\n");
      continue;
    }
    if (result.status == 127) continue;  // too little to start the program at all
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
