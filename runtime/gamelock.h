// The game directory's lock: one run at a time over a game.
//
// A run that writes takes the exclusive lock before it writes anything, the
// log included; a reader that must never see a half-saved game (the preview,
// the message viewer) takes the shared lock while it reads the game and
// gives it back before it prints, so a reader stalled on its output never
// keeps a run out. A lock held by another process is never waited for: the
// caller is told at once, and the system releases every lock when the
// process ends however it ends.
//
// The lock is flock(2) on the game directory itself: it leaves nothing in the
// directory and needs no write permission for a reader. Where flock on the
// directory fails with anything but a conflict (a network filesystem grants
// an exclusive flock only on a file open for writing), the program takes an
// open-file-description fcntl lock on "quillmore.lock" in the game directory
// instead, creating that file (with the directory's owner and group when the
// program runs as root) and leaving it in place. Once the file exists every
// program takes its fcntl lock too (a write lock for the run, a read lock for
// a reader), besides the directory lock, so that the two kinds never miss
// each other; a lock file that cannot be opened or locked for another reason
// is passed over while the directory lock holds. A reader whose directory
// lock holds never creates the file. The lock is refused only when neither
// can be taken.
#ifndef QUILLMORE_RUNTIME_GAMELOCK_H_
#define QUILLMORE_RUNTIME_GAMELOCK_H_

#include <string>

namespace quillmore {

// The lock file's name in the game directory.
inline constexpr char kGameLockFileName[] = "quillmore.lock";

enum class GameLockMode { Exclusive, Shared };

enum class GameLockResult {
  Taken,
  Busy,          // another process holds the lock in a conflicting mode
  Missing,       // the game directory does not exist
  NotDirectory,  // the path names something else
  Failed,        // no lock could be taken (GameLockProblem tells why)
};

// Takes the lock on GameDirectory() until UnlockGameDirectory or the end of
// the process (a second call with the lock held keeps it).
GameLockResult LockGameDirectory(GameLockMode mode);
// Gives back the lock taken by LockGameDirectory; nothing when none is held.
void UnlockGameDirectory();

// The open descriptor of directory while this process holds the flock of
// it as the game directory (the descriptor the lock rests on, open
// O_RDONLY | O_DIRECTORY, so that a sync of the directory needs no open of
// its own); -1 for any other directory, without the lock, or where only the
// lock file could be locked.
int LockedDirectoryDescriptor(const std::string& directory);

// What a result other than Taken means, naming the directory: "game
// directory '...' is in use by another run", "... does not exist", "... is
// not a directory", or "cannot lock game directory '...': REASON" with the
// system's reasons.
std::string GameLockProblem(GameLockResult result);

// Takes the lock or ends the process with status 255: a lock held by
// another run gives one line on standard error, "PROGRAM: game directory
// '...' is in use by another run; nothing was changed" (program names the
// program), and nothing else; a directory that does not exist, or cannot be
// locked, is a fatal error. Called before the log is opened, so nothing but
// the lock file is written to the game directory.
void LockGameDirectoryOrExit(GameLockMode mode, const char* program);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_GAMELOCK_H_
