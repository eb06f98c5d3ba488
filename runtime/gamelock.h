// The game directory's lock: one run at a time over a game.
//
// A run that writes takes the exclusive lock before it writes anything, the
// log included; a reader that must never see a half-saved game (the
// preview) takes the shared lock. The lock is flock(2) on the game
// directory itself, not on a lock file: it leaves nothing in the directory
// (no file for the host to stumble over, none left behind by a killed run),
// it needs no write permission for a reader, and the system releases it
// when the process ends however it ends. A lock held by another process
// is never waited for: the caller is told at once.
#ifndef QUILLMORE_RUNTIME_GAMELOCK_H_
#define QUILLMORE_RUNTIME_GAMELOCK_H_

#include <string>

namespace quillmore {

enum class GameLockMode { Exclusive, Shared };

enum class GameLockResult {
  Taken,
  Busy,          // another process holds the lock in a conflicting mode
  Missing,       // the game directory does not exist
  NotDirectory,  // the path names something else
  Failed,        // the system refused (errno tells why)
};

// Takes the lock on GameDirectory() for the rest of the process (a second
// call with the lock held keeps it). On Failed errno is set.
GameLockResult LockGameDirectory(GameLockMode mode);

// Takes the lock or ends the process with status 255: a lock held by
// another run gives one line on standard error naming the directory
// (program names the program) and nothing else; a directory that does not
// exist, or cannot be locked, is a fatal error. Called before the log is
// opened, so nothing is written to the game directory.
void LockGameDirectoryOrExit(GameLockMode mode, const char* program);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_GAMELOCK_H_
