// Owners of the files a run creates.
//
// A run as root (effective user 0) over a game of another user would
// otherwise leave every file it creates (the log, a new message pair, a new
// "cloakc.hst", the temporary files of new files) owned by root:root, and
// lock the game's owner (and the host, running as the owner) out of them.
// So a file a root run creates in a directory owned by another user is
// given the directory's owner and group at once, on the descriptor of the
// new file, before anything is written to it; a failure to do so is the
// caller's to report (the file must then not be used). For any other user,
// or a directory that root owns, nothing changes. A file that existed keeps
// its own owner and group (see runtime/replacement.h).
//
// What that costs: the effective user is asked once per process
// (EffectiveUser; the program never changes it). The owner of the game
// directory is read once per hold of its lock, from the descriptor the lock
// holds, at the first file created in it (a run creates up to five there:
// the log, the commit record twice, the temporaries of a new message pair),
// and forgotten when the lock is given back: the owner of the directory a
// run has locked is the game's owner for the whole run. Any other directory
// (one a followed link leads to, one given by descriptor) is asked at each
// file created in it.
#ifndef QUILLMORE_RUNTIME_OWNERSHIP_H_
#define QUILLMORE_RUNTIME_OWNERSHIP_H_

#include <sys/types.h>

#include <string>

namespace quillmore {

// Gives the file just created and open as fd the owner and group of the
// directory it was created in (the directory at the path given, or open as
// directoryFd), when the run is root and the directory's owner is another
// user. true when the file has the owner it should have (or nothing was to
// be done); false with errno set when the directory's status or the
// fchown failed.
bool GiveCreatedFileToDirectoryOwner(int fd, const std::string& directory);
bool GiveCreatedFileToDirectoryOwner(int fd, int directoryFd);

// The process's effective user, asked of the system once.
uid_t EffectiveUser();

// The game lock tells: the directory at this path is locked and open as
// fd (which stays open) until ForgetLockedDirectory.
void KnowLockedDirectory(const std::string& directory, int fd);
void ForgetLockedDirectory();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_OWNERSHIP_H_
