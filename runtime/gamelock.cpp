#include "runtime/gamelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace quillmore {
namespace {

struct LockState {
  int fd = -1;  // the game directory, locked; kept open until the process ends
};

LockState& State() {
  static LockState state;
  return state;
}

}  // namespace

GameLockResult LockGameDirectory(GameLockMode mode) {
  LockState& state = State();
  if (state.fd >= 0) return GameLockResult::Taken;
  const std::string& directory = GameDirectory();
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return GameLockResult::Missing;
    if (errno == ENOTDIR) return GameLockResult::NotDirectory;
    return GameLockResult::Failed;
  }
  int operation = (mode == GameLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    errno = error;
    return error == EWOULDBLOCK ? GameLockResult::Busy : GameLockResult::Failed;
  }
  state.fd = fd;
  return GameLockResult::Taken;
}

void LockGameDirectoryOrExit(GameLockMode mode, const char* program) {
  GameLockResult result = LockGameDirectory(mode);
  const char* directory = GameDirectory().c_str();
  switch (result) {
    case GameLockResult::Taken:
      return;
    case GameLockResult::Busy:
      // Straight to standard error: the log belongs to the run that holds the lock.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "%s: game directory '%s' is in use by another run; nothing was changed\n",
                   program, directory);
      std::exit(255);
    case GameLockResult::Missing:
      ReportFatal("game directory '%s' does not exist", directory);
    case GameLockResult::NotDirectory:
      ReportFatal("game directory '%s' is not a directory", directory);
    case GameLockResult::Failed:
      break;
  }
  ReportFatal("cannot lock game directory '%s': %s", directory, std::strerror(errno));
}

}  // namespace quillmore
