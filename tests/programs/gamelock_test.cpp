// The game directory's lock as the programs meet it: readers (the preview
// and the message viewer) hold it only while they read the game, the viewer
// takes it at all, and where the directory cannot be locked the lock file
// "quillmore.lock" takes its place. The test holds the locks itself, so
// nothing depends on timing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/programs/transaction_fixture.h"

namespace quillmore::testing {
namespace {

constexpr char kLockFile[] = "quillmore.lock";

// Holds a lock as another program would: flock on the directory, or an
// open-file-description fcntl lock on a file.
class Held {
 public:
  static Held Directory(const std::string& path, int operation) {
    Held held(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held.taken_ = held.fd_ >= 0 && ::flock(held.fd_, operation | LOCK_NB) == 0;
    return held;
  }
  static Held File(const std::string& path, short type) {
    Held held(::open(path.c_str(), (type == F_WRLCK ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    held.taken_ = held.fd_ >= 0 && ::fcntl(held.fd_, F_OFD_SETLK, &lock) == 0;
    return held;
  }
  Held(Held&& other) noexcept : fd_(other.fd_), taken_(other.taken_) { other.fd_ = -1; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool taken() const { return taken_; }

 private:
  explicit Held(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool taken_ = false;
};

ProgramResult RunViewer(const std::string& directory) {
  return RunProgram(ProgramPath("quillmore-messages"), {directory});
}

std::string InUse(const std::string& program, const std::string& directory) {
  return program + ": game directory '" + directory +
         "' is in use by another run; nothing was changed\n";
}

// A program started with its standard output in a pipe of one page that the
// test reads only when it wants to; standard error is dropped.
class Stalled {
 public:
  Stalled(const std::string& program, const std::vector<std::string>& arguments,
          const std::string& cwd) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    ::fcntl(out[0], F_SETPIPE_SZ, 4096);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(out[0]);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~Stalled() {
    if (out_ >= 0) Finish();
  }
  // Waits for the first byte of output: the program has started printing.
  bool FirstByte() {
    char byte;
    if (::read(out_, &byte, 1) != 1) return false;
    output_ += byte;
    return true;
  }
  // Reads the rest and waits for the program; its exit status.
  int Finish() {
    char buffer[65536];
    for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;)
      output_.append(buffer, static_cast<std::size_t>(got));
    ::close(out_);
    out_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// A reader that has started printing holds no lock any more: a run over the
// game goes ahead while the reader's output waits unread.
TEST(GameLock, ReadersGiveTheLockBackBeforeTheyPrint) {
  // Every reader's output fills the pipe many times over, so each is still
  // printing, its lock given back or not, when the test looks.
  Game game(false, true, 500);
  struct Case {
    const char* program;
    std::vector<std::string> options;
    const char* starts;  // how the output begins
  };
  const Case cases[] = {
      {"quillmore-preview", {"-p", "main"}, "Orbivane Quillmore"},
      {"quillmore-preview", {"--format=csv", "-p", "main"}, "player,planet,"},
      {"quillmore-messages", {}, "Message 1 to player 1:"},
  };
  for (bool lockFile : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.program) + (c.options.empty() ? "" : " " + c.options.front()) +
                   (lockFile ? " with the lock file" : ""));
      TempDir dir;
      game.CopyTo(dir);
      if (lockFile) WriteTextFile(dir.File(kLockFile), "");
      std::vector<std::string> arguments = c.options;
      arguments.push_back(dir.path());
      Stalled reader(ProgramPath(c.program), arguments, dir.path());
      ASSERT_TRUE(reader.FirstByte());
      {
        Held directory = Held::Directory(dir.path(), LOCK_EX);
        EXPECT_TRUE(directory.taken()) << "the directory lock is still held";
        if (lockFile) {
          Held file = Held::File(dir.File(kLockFile), F_WRLCK);
          EXPECT_TRUE(file.taken()) << "the lock file is still locked";
        }
      }
      ProgramResult run = RunAddon(dir.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(reader.Finish(), 0);
      EXPECT_EQ(reader.output().rfind(c.starts, 0), 0u) << reader.output().substr(0, 200);
      Snapshot now = FilesOf(dir.path());
      now.erase(kLockFile);
      EXPECT_TRUE(now == game.updated);
    }
  }
}

// The viewer never reads a pair being saved: like the preview it stops at
// once while a run holds the lock, and shares it with other readers.
TEST(GameLock, TheViewerTakesTheSharedLock) {
  Game game;
  TempDir dir;
  game.CopyTo(dir);
  {
    Held run = Held::Directory(dir.path(), LOCK_EX);
    ASSERT_TRUE(run.taken());
    ProgramResult refused = RunViewer(dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, InUse("quillmore-messages", dir.path()));
  }
  {
    Held reader = Held::Directory(dir.path(), LOCK_SH);
    ASSERT_TRUE(reader.taken());
    ProgramResult shared = RunViewer(dir.path());
    EXPECT_EQ(shared.status, 0) << shared.err;
    EXPECT_EQ(shared.out.rfind("Message 1 to player 1:\n", 0), 0u) << shared.out;
  }
  EXPECT_TRUE(FilesOf(dir.path()) == game.old);
}

// Once "quillmore.lock" exists every program takes its fcntl lock besides
// the directory's: a lock held on the file keeps them out as the directory
// lock does.
TEST(GameLock, ALockOnTheLockFileIsHonouredByEveryProgram) {
  Game game;
  TempDir dir;
  game.CopyTo(dir);
  WriteTextFile(dir.File(kLockFile), "");
  auto before = SnapshotDirectory(dir.path());
  {
    Held run = Held::File(dir.File(kLockFile), F_WRLCK);
    ASSERT_TRUE(run.taken());
    for (const char* program : {"quillmore", "quillmore-preview"}) {
      SCOPED_TRACE(program);
      ProgramResult refused = RunAddon(dir.path(), {}, program);
      EXPECT_EQ(refused.status, 255);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, InUse(ProgramPath(program), dir.path()));
    }
    ProgramResult viewer = RunViewer(dir.path());
    EXPECT_EQ(viewer.status, 1);
    EXPECT_EQ(viewer.err, InUse("quillmore-messages", dir.path()));
    EXPECT_TRUE(SnapshotDirectory(dir.path()) == before) << "not even the log";
  }
  {
    Held reader = Held::File(dir.File(kLockFile), F_RDLCK);
    ASSERT_TRUE(reader.taken());
    EXPECT_EQ(RunAddon(dir.path()).status, 255);
    EXPECT_EQ(RunAddon(dir.path(), {}, "quillmore-preview").status, 0);
    EXPECT_EQ(RunViewer(dir.path()).status, 0);
    EXPECT_TRUE(SnapshotDirectory(dir.path()) == before);
  }
  ProgramResult run = RunAddon(dir.path());
  EXPECT_EQ(run.status, 0) << run.out;
  Snapshot now = FilesOf(dir.path());
  EXPECT_TRUE(now.count(kLockFile)) << "left in place";
  now.erase(kLockFile);
  EXPECT_TRUE(now == game.updated);
}

ProgramResult RunWithLockFault(const TempDir& dir, const char* kind, const char* program) {
  return RunAddon(dir.path(), {}, "quillmore-faults",
                  {std::string("QUILLMORE_FAULT_KIND=") + kind,
                   std::string("QUILLMORE_FAULT_PROGRAM=") + program});
}

// Where flock on the directory fails (as on a network filesystem), a run
// and a preview lock "quillmore.lock" instead, creating it with the
// directory's owner; only where no lock at all can be taken is the run
// refused, with the system's reasons.
TEST(GameLock, WhereTheDirectoryCannotBeLockedTheLockFileIs) {
  Game game;
  {
    TempDir dir;
    game.CopyTo(dir);
    bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    ProgramResult run = RunWithLockFault(dir, "lockfail", "run");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.err.find("fault injected"), std::string::npos) << run.err;
    Snapshot now = FilesOf(dir.path());
    ASSERT_TRUE(now.count(kLockFile)) << "created and left in place";
    EXPECT_TRUE(now.at(kLockFile).empty());
    now.erase(kLockFile);
    EXPECT_TRUE(now == game.updated);
    struct stat file;
    ASSERT_EQ(::lstat(dir.File(kLockFile).c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    if (root) {
      EXPECT_EQ(file.st_uid, 65534u) << "the directory's owner";
      EXPECT_EQ(file.st_gid, 65534u);
    }
    // The lock file now keeps out a run and a preview whose flock fails.
    Held other = Held::File(dir.File(kLockFile), F_WRLCK);
    ASSERT_TRUE(other.taken());
    auto before = SnapshotDirectory(dir.path());
    for (const char* program : {"run", "preview"}) {
      SCOPED_TRACE(program);
      ProgramResult refused = RunWithLockFault(dir, "lockfail", program);
      EXPECT_EQ(refused.status, 255);
      EXPECT_EQ(refused.out, "");
      EXPECT_NE(refused.err.find(InUse(ProgramPath("quillmore-faults"), dir.path())),
                std::string::npos)
          << refused.err;
    }
    EXPECT_TRUE(SnapshotDirectory(dir.path()) == before);
  }
  {
    // A preview whose flock fails makes the file as the run would.
    TempDir dir;
    game.CopyTo(dir);
    ProgramResult preview = RunWithLockFault(dir, "lockfail", "preview");
    EXPECT_EQ(preview.status, 0) << preview.out;
    EXPECT_TRUE(FileExists(dir.File(kLockFile)));
  }
  {
    // A link planted under the lock file's name is never followed.
    TempDir dir, elsewhere;
    game.CopyTo(dir);
    ASSERT_EQ(::symlink(elsewhere.File("planted").c_str(), dir.File(kLockFile).c_str()), 0);
    ProgramResult refused = RunWithLockFault(dir, "lockfail", "run");
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.out.find("nor its lock file '" + dir.File(kLockFile) +
                               "': Too many levels of symbolic links\n"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(FileExists(elsewhere.File("planted")));
    // Where the directory lock holds, the link is passed over.
    ProgramResult run = RunAddon(dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(FileExists(elsewhere.File("planted")));
  }
  {
    // Nor is a pipe under that name waited on.
    TempDir dir;
    game.CopyTo(dir);
    ASSERT_EQ(::mkfifo(dir.File(kLockFile).c_str(), 0644), 0);
    ProgramResult refused = RunWithLockFault(dir, "lockfail", "run");
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(
        refused.out.find("nor its lock file '" + dir.File(kLockFile) + "': not a regular file\n"),
        std::string::npos)
        << refused.out;
  }
  {
    TempDir dir;
    game.CopyTo(dir);
    auto before = SnapshotDirectory(dir.path());
    ProgramResult refused = RunWithLockFault(dir, "nolock", "run");
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, "Error: cannot lock game directory '" + dir.path() +
                               "': Bad file descriptor, nor its lock file '" + dir.File(kLockFile) +
                               "': Bad file descriptor\n");
    EXPECT_TRUE(SnapshotDirectory(dir.path()) == before) << "no lock file, no log";
  }
}

}  // namespace
}  // namespace quillmore::testing
