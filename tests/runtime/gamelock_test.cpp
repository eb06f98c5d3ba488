#include "runtime/gamelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/filesystem.h"
#include "runtime/lookup.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::TempDir;

// Another open file description of the directory or the lock file, as
// another process would have: the locks taken through it meet the module's.
bool DirectoryLockFree(const std::string& directory, int operation) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool free = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

bool FileLockFree(const std::string& path, short type) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  bool free = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

class GameLockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetGameDirectory(game.path()); }
  void TearDown() override {
    UnlockGameDirectory();
    SetGameDirectory(".");
  }
  TempDir game;
};

TEST_F(GameLockTest, UnlockGivesBackBothLocksAndTheLockCanBeTakenAgain) {
  testing::WriteTextFile(game.File(kGameLockFileName), "");
  for (GameLockMode mode : {GameLockMode::Shared, GameLockMode::Exclusive}) {
    SCOPED_TRACE(mode == GameLockMode::Shared ? "shared" : "exclusive");
    ASSERT_EQ(LockGameDirectory(mode), GameLockResult::Taken);
    EXPECT_EQ(LockGameDirectory(mode), GameLockResult::Taken) << "kept";
    EXPECT_FALSE(DirectoryLockFree(game.path(), LOCK_EX));
    EXPECT_FALSE(FileLockFree(game.File(kGameLockFileName), F_WRLCK));
    EXPECT_EQ(DirectoryLockFree(game.path(), LOCK_SH), mode == GameLockMode::Shared);
    EXPECT_EQ(FileLockFree(game.File(kGameLockFileName), F_RDLCK), mode == GameLockMode::Shared);
    UnlockGameDirectory();
    EXPECT_TRUE(DirectoryLockFree(game.path(), LOCK_EX));
    EXPECT_TRUE(FileLockFree(game.File(kGameLockFileName), F_WRLCK));
  }
  UnlockGameDirectory();  // nothing held: nothing happens
}

TEST_F(GameLockTest, WithoutTheLockFileOnlyTheDirectoryIsLocked) {
  ASSERT_EQ(LockGameDirectory(GameLockMode::Exclusive), GameLockResult::Taken);
  EXPECT_FALSE(DirectoryLockFree(game.path(), LOCK_SH));
  EXPECT_FALSE(testing::FileExists(game.File(kGameLockFileName))) << "never made while flock works";
}

TEST_F(GameLockTest, ProblemsNameTheDirectory) {
  SetGameDirectory(game.File("missing"));
  EXPECT_EQ(LockGameDirectory(GameLockMode::Shared), GameLockResult::Missing);
  EXPECT_EQ(GameLockProblem(GameLockResult::Missing),
            "game directory '" + game.File("missing") + "' does not exist");
  testing::WriteTextFile(game.File("plain"), "");
  SetGameDirectory(game.File("plain"));
  EXPECT_EQ(LockGameDirectory(GameLockMode::Shared), GameLockResult::NotDirectory);
  EXPECT_EQ(GameLockProblem(GameLockResult::NotDirectory),
            "game directory '" + game.File("plain") + "' is not a directory");
  EXPECT_EQ(GameLockProblem(GameLockResult::Busy),
            "game directory '" + game.File("plain") + "' is in use by another run");
}

// A flock of the directory that fails as on a network filesystem, so that
// only the lock file is locked.
bool FailDirectoryLock(IoOperation operation, const std::string& path) {
  return operation == IoOperation::Lock && path == GameDirectory();
}

// The directory's syncs go to the descriptor the lock rests on: they reach
// the locked directory even where its name no longer leads to it, and
// without that descriptor (no lock, or the lock file's fallback) they open
// the directory by its name as before.
TEST_F(GameLockTest, TheLockedDirectorysSyncsUseTheLocksDescriptor) {
  EXPECT_EQ(LockedDirectoryDescriptor(game.path()), -1) << "nothing locked";
  ASSERT_EQ(LockGameDirectory(GameLockMode::Exclusive), GameLockResult::Taken);
  int fd = LockedDirectoryDescriptor(game.path());
  ASSERT_GE(fd, 0);
  struct stat opened, named;
  ASSERT_EQ(::fstat(fd, &opened), 0);
  ASSERT_EQ(::stat(game.path().c_str(), &named), 0);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_EQ(opened.st_dev, named.st_dev);
  EXPECT_EQ(LockedDirectoryDescriptor(game.File("other")), -1);
  std::string moved = game.path() + "-moved";
  ASSERT_EQ(std::rename(game.path().c_str(), moved.c_str()), 0);
  EXPECT_EQ(System().SyncDirectory(game.path()), 0) << "synced through the lock's descriptor";
  ASSERT_EQ(std::rename(moved.c_str(), game.path().c_str()), 0);
  UnlockGameDirectory();
  EXPECT_EQ(LockedDirectoryDescriptor(game.path()), -1) << "given back";
  EXPECT_EQ(System().SyncDirectory(game.File("missing")), -1);
  EXPECT_EQ(errno, ENOENT);

  SetIoFaultHook(FailDirectoryLock);
  GameLockResult result = LockGameDirectory(GameLockMode::Exclusive);
  SetIoFaultHook(nullptr);
  ASSERT_EQ(result, GameLockResult::Taken);
  EXPECT_TRUE(testing::FileExists(game.File(kGameLockFileName))) << "the lock file's fallback";
  EXPECT_EQ(LockedDirectoryDescriptor(game.path()), -1);
  EXPECT_EQ(System().SyncDirectory(game.path()), 0) << "opened by its name";
}

}  // namespace
}  // namespace quillmore
