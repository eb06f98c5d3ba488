#include "runtime/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmore {
namespace {

bool GiveToOwnerOf(int fd, const struct stat& directory) {
  if (directory.st_uid == ::geteuid()) return true;
  struct stat file;
  if (::fstat(fd, &file) != 0) return false;
  if (file.st_uid == directory.st_uid && file.st_gid == directory.st_gid) return true;
  return ::fchown(fd, directory.st_uid, directory.st_gid) == 0;
}

}  // namespace

bool GiveCreatedFileToDirectoryOwner(int fd, int directoryFd) {
  if (::geteuid() != 0) return true;
  struct stat directory;
  if (::fstat(directoryFd, &directory) != 0) return false;
  return GiveToOwnerOf(fd, directory);
}

bool GiveCreatedFileToDirectoryOwner(int fd, const std::string& directory) {
  if (::geteuid() != 0) return true;
  int directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return false;
  bool given = GiveCreatedFileToDirectoryOwner(fd, directoryFd);
  int error = errno;
  ::close(directoryFd);
  errno = error;
  return given;
}

}  // namespace quillmore
