#include "runtime/linkrule.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include "runtime/gamelock.h"
#include "runtime/openfiles.h"
#include "runtime/ownership.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

// The game's owner in the tests run as root: an ordinary user.
constexpr int kOwner = 1000;

struct Stopped {
  int status = -1;
  std::string out;
};

// Runs body in a child process and gives its exit status and standard output.
Stopped RunInChild(const std::function<void()>& body) {
  int pipeEnds[2];
  EXPECT_EQ(::pipe(pipeEnds), 0);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    body();
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(pipeEnds[1]);
  Stopped result;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ReadThrough(const std::string& path) {
  struct stat info;
  int fd = OpenFollowingSafeLinks(path, O_RDONLY, info);
  if (fd < 0) return "error " + std::to_string(errno);
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  text.resize(static_cast<std::size_t>(std::max<ssize_t>(::read(fd, text.data(), text.size()), 0)));
  ::close(fd);
  return text;
}

void Link(const std::string& text, const std::string& path, int owner = -1) {
  ASSERT_EQ(::symlink(text.c_str(), path.c_str()), 0) << path;
  if (owner >= 0) {
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
  }
}

// Relative texts are read from the link's own directory, hop by hop.
TEST(LinkRule, RelativeLinksAreFollowedFromTheirOwnDirectory) {
  TempDir base;
  std::filesystem::create_directories(base.File("game"));
  std::filesystem::create_directories(base.File("store/deep"));
  testing::WriteTextFile(base.File("store/deep/real.hst"), "real");
  Link("../store/hop", base.File("game/gen.hst"));
  Link("deep/real.hst", base.File("store/hop"));
  bool followed = false;
  struct stat info;
  int fd = OpenFollowingSafeLinks(base.File("game/gen.hst"), O_PATH, info, &followed);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(followed);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "O_PATH gives the file reached, not the link";
  EXPECT_EQ(ReadThrough(base.File("game/gen.hst")), "real");
  EXPECT_EQ(ResolvedPathOfOpenedFile(base.File("game/gen.hst"), info),
            std::filesystem::canonical(base.File("store/deep/real.hst")).string());
  // A plain file is opened as it is, and nothing by the name is an absent file.
  testing::WriteTextFile(base.File("game/plain.hst"), "plain");
  fd = OpenFollowingSafeLinks(base.File("game/plain.hst"), O_RDONLY, info, &followed);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(followed);
  EXPECT_EQ(OpenFollowingSafeLinks(base.File("game/none.hst"), O_RDONLY, info), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(LinkRule, ALoopIsAnErrorOfItsOwn) {
  TempDir dir;
  Link("b", dir.File("a"));
  Link("a", dir.File("b"));
  struct stat info;
  EXPECT_EQ(OpenFollowingSafeLinks(dir.File("a"), O_RDONLY, info), -1);
  EXPECT_EQ(errno, ELOOP);
}

// A link to nothing ends the process naming the link and its text, for
// reading, replacing and writing in place alike; the link stays.
TEST(LinkRule, ALinkToNothingEndsTheRun) {
  TempDir game;
  Link("missing/gen.hst", game.File("gen.hst"));
  Link("../nowhere.log", game.File("quillmore.log"));
  SetGameDirectory(game.path());
  const std::function<void()> opens[] = {
      [] { OpenInputFile("gen.hst", FilePlace::Game, OpenOption::MayFail); },
      [] { OpenOutputFile("gen.hst", FilePlace::Game); },
      [] {
        OpenUpdateFile("gen.hst", FilePlace::Game, OpenOption::KeepContents | OpenOption::MayFail);
      },
  };
  for (const auto& open : opens) {
    Stopped stopped = RunInChild(open);
    EXPECT_EQ(stopped.status, 255);
    EXPECT_EQ(stopped.out, "Error: '" + game.File("gen.hst") +
                               "' is a symbolic link to 'missing/gen.hst', which does not exist\n");
  }
  Stopped log =
      RunInChild([] { OpenOutputFile("quillmore.log", FilePlace::Game, OpenOption::InPlace); });
  EXPECT_EQ(log.status, 255);
  EXPECT_EQ(log.out, "Error: '" + game.File("quillmore.log") +
                         "' is a symbolic link to '../nowhere.log', which does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(game.File("../nowhere.log")));
  SetGameDirectory(".");
  EXPECT_EQ(std::filesystem::read_symlink(game.File("gen.hst")).string(), "missing/gen.hst");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// Run as root, each link of a chain must be root's or the owner's of the
// file reached; the one that is not is named.
TEST(LinkRule, ARootRunJudgesEveryLinkOfAChain) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root";
  TempDir game, store, vault;
  ASSERT_EQ(::chown(store.path().c_str(), kOwner, kOwner), 0);
  testing::WriteTextFile(vault.File("secret"), "root's");
  testing::WriteTextFile(store.File("own"), "the owner's");
  ASSERT_EQ(::chown(store.File("own").c_str(), kOwner, kOwner), 0);
  Link(vault.File("secret"), store.File("to-secret"), kOwner);
  Link(store.File("to-secret"), game.File("chain"), 0);
  Link(store.File("own"), game.File("own"), kOwner);
  Link("../" + std::filesystem::path(store.path()).filename().string() + "/own",
       game.File("relative-own"), kOwner);
  Link(vault.File("secret"), game.File("roots"), 0);
  EXPECT_EQ(ReadThrough(game.File("own")), "the owner's");
  EXPECT_EQ(ReadThrough(game.File("relative-own")), "the owner's");
  EXPECT_EQ(ReadThrough(game.File("roots")), "root's");
  Stopped stopped = RunInChild([&] { ReadThrough(game.File("chain")); });
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(stopped.out, "Error: refusing to follow symbolic link '" + store.File("to-secret") +
                             "' (owned by uid 1000) to a file owned by uid 0: run as root, a "
                             "link is followed only when its owner is root or owns the file it "
                             "points to\n");
}

// A file created in a directory of another user becomes that user's; in a
// directory of the user who runs, it stays as it was made.
TEST(Ownership, ACreatedFileTakesItsDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  TempDir owners, roots;
  ASSERT_EQ(::chown(owners.path().c_str(), kOwner, kOwner + 1), 0);
  for (const TempDir* dir : {&owners, &roots}) {
    int fd = ::open(dir->File("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(GiveCreatedFileToDirectoryOwner(fd, dir->path()));
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    bool other = dir == &owners;
    EXPECT_EQ(info.st_uid, other ? static_cast<uid_t>(kOwner) : 0u);
    EXPECT_EQ(info.st_gid, other ? static_cast<gid_t>(kOwner + 1) : ::getegid());
  }
  // Through the open paths: a new log, and a new file replaced into place.
  SetGameDirectory(owners.path());
  HostStream log = OpenOutputFile("quillmore.log", FilePlace::Game, OpenOption::InPlace);
  HostStream created = OpenOutputFile("cloakc.hst", FilePlace::Game);
  ASSERT_TRUE(created.Write("new", 3));
  ASSERT_EQ(created.Close(), 1);
  SetGameDirectory(".");
  for (const char* name : {"quillmore.log", "cloakc.hst"}) {
    struct stat info;
    ASSERT_EQ(::stat(owners.File(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, static_cast<uid_t>(kOwner)) << name;
    EXPECT_EQ(info.st_gid, static_cast<gid_t>(kOwner + 1)) << name;
  }
}

// While a game is locked its owner is read from the lock's descriptor, and
// only for that game while it is locked: the next game locked in the same
// process gives its own owner, a directory beside it and the game once
// unlocked are asked as ever, and a file a run as the directory's owner
// creates is left as made.
TEST(Ownership, ALockedGameGivesItsOwnOwnerToEveryFileCreatedInIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  TempDir first, second, beside;
  ASSERT_EQ(::chown(first.path().c_str(), kOwner, kOwner + 1), 0);
  ASSERT_EQ(::chown(second.path().c_str(), kOwner + 2, kOwner + 3), 0);
  ASSERT_EQ(::chown(beside.path().c_str(), kOwner + 4, kOwner + 5), 0);
  auto create = [](const TempDir& dir, const char* name) {
    int fd = ::open(dir.File(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << name;
    EXPECT_TRUE(GiveCreatedFileToDirectoryOwner(fd, dir.path())) << name;
    struct stat info;
    EXPECT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    return std::pair<uid_t, gid_t>(info.st_uid, info.st_gid);
  };
  for (const TempDir* game : {&first, &second}) {
    SetGameDirectory(game->path());
    ASSERT_EQ(LockGameDirectory(GameLockMode::Exclusive), GameLockResult::Taken);
    struct stat owner;
    ASSERT_EQ(::stat(game->path().c_str(), &owner), 0);
    for (const char* name : {"one", "two", "three"}) {
      EXPECT_EQ(create(*game, name), std::make_pair(owner.st_uid, owner.st_gid)) << name;
    }
    EXPECT_EQ(create(beside, game == &first ? "b1" : "b2"),
              std::make_pair(static_cast<uid_t>(kOwner + 4), static_cast<gid_t>(kOwner + 5)));
    UnlockGameDirectory();
  }
  // Once the lock is given back the directory is asked again.
  ASSERT_EQ(::chown(second.path().c_str(), kOwner + 6, kOwner + 7), 0);
  EXPECT_EQ(create(second, "after"),
            std::make_pair(static_cast<uid_t>(kOwner + 6), static_cast<gid_t>(kOwner + 7)));
  // A game owned by root: files stay as root made them.
  TempDir roots;
  SetGameDirectory(roots.path());
  ASSERT_EQ(LockGameDirectory(GameLockMode::Exclusive), GameLockResult::Taken);
  EXPECT_EQ(create(roots, "mine"), std::make_pair(static_cast<uid_t>(0), ::getegid()));
  UnlockGameDirectory();
  SetGameDirectory(".");
}

}  // namespace
}  // namespace quillmore
