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
#include "runtime/directorylisting.h"
#include "runtime/faultseam.h"
#include "runtime/lookup.h"
#include "runtime/ownership.h"

namespace quillmore {
namespace {

struct LockState {
  bool held = false;
  int directoryFd = -1;  // the game directory while its flock is held
  int fileFd = -1;       // the lock file while its fcntl lock is held
  int directoryError = 0;
  int fileError = 0;      // 0 when the lock file was not needed
  std::string directory;  // the game directory as it was named when locked
};

LockState& State() {
  static LockState state;
  return state;
}

// The error of a lock file that is there but is no regular file.
constexpr int kNotRegularFile = -1;

std::string LockFilePath() { return GameDirectory() + "/" + kGameLockFileName; }

void CloseKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// The flock of the open directory; 0 or the errno of the refusal.
int LockDirectory(int fd, GameLockMode mode) {
  int operation = (mode == GameLockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (IoFaultInjected(IoOperation::Lock, GameDirectory())) return errno;
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Opens the lock file in the open directory, creating it when create is
// set (created tells); -1 with errno (ENOENT: there is none, or
// kNotRegularFile) when it cannot be had.
int OpenLockFile(int directoryFd, GameLockMode mode, bool create, bool& created) {
  // Never a link, never a device or a pipe: only a file the lock can rest on.
  int flags = (mode == GameLockMode::Exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW |
              O_NONBLOCK | O_NOCTTY;
  created = false;
  int fd = -1;
  if (!create && CertainlyAbsent(LockFilePath())) {
    errno = ENOENT;
    return -1;
  }
  if (create) {
    fd = ::openat(directoryFd, kGameLockFileName, flags | O_CREAT | O_EXCL, 0666);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) fd = ::openat(directoryFd, kGameLockFileName, flags);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = kNotRegularFile;
    return -1;
  }
  // A root run leaves the game's owner a lock file the owner can open.
  if (created && !GiveCreatedFileToDirectoryOwner(fd, directoryFd)) {
    int error = errno;
    ::unlinkat(directoryFd, kGameLockFileName, 0);
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The fcntl lock over the whole lock file; 0 or the errno of the refusal.
int LockFile(int fd, GameLockMode mode) {
  struct flock lock = {};
  lock.l_type = mode == GameLockMode::Exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (IoFaultInjected(IoOperation::Lock, LockFilePath())) return errno;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool Conflict(int error) { return error == EWOULDBLOCK || error == EAGAIN || error == EACCES; }

}  // namespace

GameLockResult LockGameDirectory(GameLockMode mode) {
  LockState& state = State();
  if (state.held) return GameLockResult::Taken;
  state.directoryError = 0;
  state.fileError = 0;
  int directoryFd = ::open(GameDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) {
    if (errno == ENOENT) return GameLockResult::Missing;
    if (errno == ENOTDIR) return GameLockResult::NotDirectory;
    state.directoryError = errno;
    return GameLockResult::Failed;
  }
  int directoryError = LockDirectory(directoryFd, mode);
  if (directoryError == EWOULDBLOCK) {
    ::close(directoryFd);
    return GameLockResult::Busy;
  }
  bool directoryLocked = directoryError == 0;
  // The run's listing of the directory, read while nothing else may change it.
  if (directoryLocked && mode == GameLockMode::Exclusive) {
    ListLockedDirectory(GameDirectory(), directoryFd);
  }
  // Without the directory lock the lock file is made; with it, the file is
  // locked only when some program has made it.
  bool created = false;
  int fileFd = OpenLockFile(directoryFd, mode, !directoryLocked, created);
  int fileError = fileFd < 0 ? errno : 0;
  if (fileFd >= 0) {
    int lockError = LockFile(fileFd, mode);
    if (lockError != 0) {
      ::close(fileFd);
      fileFd = -1;
      if (Conflict(lockError)) {
        ForgetDirectoryListing();
        ::close(directoryFd);
        return GameLockResult::Busy;
      }
      // A file no lock rests on is not left behind by a refused run.
      if (created) ::unlinkat(directoryFd, kGameLockFileName, 0);
      fileError = lockError;
    }
  }
  if (fileFd < 0 && !directoryLocked) {
    ::close(directoryFd);
    state.directoryError = directoryError;
    state.fileError = fileError;
    return GameLockResult::Failed;
  }
  if (!directoryLocked) {
    ::close(directoryFd);
    directoryFd = -1;
  }
  state = LockState{true, directoryFd, fileFd, 0, 0, GameDirectory()};
  if (directoryFd >= 0) KnowLockedDirectory(GameDirectory(), directoryFd);
  return GameLockResult::Taken;
}

void UnlockGameDirectory() {
  LockState& state = State();
  if (!state.held) return;
  ForgetLockedDirectory();
  ForgetDirectoryListing();
  if (state.fileFd >= 0) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(state.fileFd, F_OFD_SETLK, &lock);
    ::close(state.fileFd);
  }
  if (state.directoryFd >= 0) {
    ::flock(state.directoryFd, LOCK_UN);
    ::close(state.directoryFd);
  }
  state = LockState{};
}

int LockedDirectoryDescriptor(const std::string& directory) {
  const LockState& state = State();
  return state.held && state.directoryFd >= 0 && directory == state.directory ? state.directoryFd
                                                                              : -1;
}

std::string GameLockProblem(GameLockResult result) {
  const LockState& state = State();
  std::string directory = "game directory '" + GameDirectory() + "'";
  switch (result) {
    case GameLockResult::Taken:
      return {};
    case GameLockResult::Busy:
      return directory + " is in use by another run";
    case GameLockResult::Missing:
      return directory + " does not exist";
    case GameLockResult::NotDirectory:
      return directory + " is not a directory";
    case GameLockResult::Failed:
      break;
  }
  std::string problem = "cannot lock " + directory + ": " + std::strerror(state.directoryError);
  if (state.fileError != 0) {
    problem += ", nor its lock file '" + LockFilePath() + "': " +
               (state.fileError == kNotRegularFile ? "not a regular file"
                                                   : std::strerror(state.fileError));
  }
  return problem;
}

void LockGameDirectoryOrExit(GameLockMode mode, const char* program) {
  GameLockResult result = LockGameDirectory(mode);
  if (result == GameLockResult::Taken) return;
  std::string problem = GameLockProblem(result);
  if (result == GameLockResult::Busy) {
    // Straight to standard error: the log belongs to the run that holds the lock.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s; nothing was changed\n", program, problem.c_str());
    std::exit(255);
  }
  ReportFatal("%s", problem.c_str());
}

}  // namespace quillmore
