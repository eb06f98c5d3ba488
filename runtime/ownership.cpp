/*
 * Gives a newly made file its directory's owner and group when the process runs as root; for any
 * other user it succeeds without a system call on the file. The effective user is asked for once.
 * One directory, registered with its descriptor, has its owner remembered after the first file
 * made there, while others are opened for each file.
 */
#include "runtime/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmore {
namespace {

struct OwnershipState {
  bool userKnown = false;
  uid_t user = 0;  // the effective user, once known
  // The locked directory and, once read, its owner and group.
  std::string lockedDirectory;
  int lockedFd = -1;
  bool ownerKnown = false;
  uid_t ownerUid = 0;
  gid_t ownerGid = 0;
};

OwnershipState& State() {
  static OwnershipState state;
  return state;
}

bool GiveToOwner(int fd, uid_t uid, gid_t gid) {
  if (uid == EffectiveUser()) return true;
  struct stat file;
  if (::fstat(fd, &file) != 0) return false;
  // Run as root in a directory of 1000:100, a file made as 0:0 goes on to fchown, while one
  // already 1000:100 is left alone.
  if (file.st_uid == uid && file.st_gid == gid) return true;
  return ::fchown(fd, uid, gid) == 0;
}

}  // namespace

uid_t EffectiveUser() {
  OwnershipState& state = State();
  if (!state.userKnown) {
    state.user = ::geteuid();
    state.userKnown = true;
  }
  return state.user;
}

bool GiveCreatedFileToDirectoryOwner(int fd, int directoryFd) {
  if (EffectiveUser() != 0) return true;
  struct stat directory;
  if (::fstat(directoryFd, &directory) != 0) return false;
  return GiveToOwner(fd, directory.st_uid, directory.st_gid);
}

bool GiveCreatedFileToDirectoryOwner(int fd, const std::string& directory) {
  if (EffectiveUser() != 0) return true;
  OwnershipState& state = State();
  // The paths are compared as text, so another spelling of the same directory takes the slower way
  // below.
  if (state.lockedFd >= 0 && directory == state.lockedDirectory) {
    if (!state.ownerKnown) {
      struct stat status;
      if (::fstat(state.lockedFd, &status) != 0) return false;
      state.ownerUid = status.st_uid;
      state.ownerGid = status.st_gid;
      state.ownerKnown = true;
    }
    return GiveToOwner(fd, state.ownerUid, state.ownerGid);
  }
  int directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return false;
  bool given = GiveCreatedFileToDirectoryOwner(fd, directoryFd);
  // close may change errno, and OpenForWriting puts it in its fatal message.
  int error = errno;
  ::close(directoryFd);
  errno = error;
  return given;
}

void KnowLockedDirectory(const std::string& directory, int fd) {
  OwnershipState& state = State();
  state.lockedDirectory = directory;
  // The descriptor is neither duplicated nor closed here, so it must stay open until
  // ForgetLockedDirectory.
  state.lockedFd = fd;
  // Otherwise the previous directory's owner would be given to files made in this one.
  state.ownerKnown = false;
}

void ForgetLockedDirectory() { KnowLockedDirectory(std::string(), -1); }

}  // namespace quillmore
