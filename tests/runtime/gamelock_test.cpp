#include "runtime/gamelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "runtime/files.h"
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

}  // namespace
}  // namespace quillmore
