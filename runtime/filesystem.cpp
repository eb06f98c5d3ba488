/*
 * Carries out file operations as plain system calls and decides which layer a caller reaches
 * first. System() hands out the in-memory inputs when installed, else the fault seam, else the
 * real system, so a call enters at the top and sinks through the layers below. The real system
 * notes a name only after the call that made or removed it has succeeded, and its opens ask
 * CertainlyAbsent before touching the disk. Where cleanup follows a failure, errno is saved around
 * it, because callers read the reason from there.
 */
#include "runtime/filesystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "runtime/directorylisting.h"
#include "runtime/gamelock.h"
#include "runtime/linkrule.h"

namespace quillmore {
namespace {

// Bytes copied through user space at a time.
constexpr std::size_t kPiece = 64 * 1024;

// The system as it is.
class RealFileSystem final : public FileSystem {
 public:
  int OpenInput(const std::string& path, struct stat* info, bool& direct) override {
    direct = false;
    // No system call runs on this path, so errno is set by hand.
    if (CertainlyAbsent(path)) {
      errno = ENOENT;
      return -1;
    }
    if (info == nullptr) {
      // Opened without following a link, it is no link; a link (ELOOP) is
      // opened under the link rule as always.
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      direct = fd >= 0;
      if (fd >= 0 || errno != ELOOP) return fd;
    }
    // Reached without info only when the name is a link; the local status then serves the
    // directory check, so a link to a directory fails with EISDIR.
    struct stat status;
    bool followed = false;
    int fd = OpenReadableFile(path, info != nullptr ? *info : status, &followed);
    direct = fd >= 0 && !followed;
    return fd;
  }

  int OpenOutput(const std::string& path, int flags, bool create, bool truncate,
                 bool& created) override {
    created = false;
    // Only the first attempt may rely on CertainlyAbsent, since an EEXIST below proves the name is
    // there. Attempts 0 to 2 go round again on EEXIST and attempt 3 returns it, which bounds the
    // loop.
    for (int attempt = 0;; ++attempt) {
      struct stat info;
      bool absent = attempt == 0 && CertainlyAbsent(path);
      // The comma expression imitates a failed open; info stays unset then and is read only when
      // fd is valid.
      int fd = absent ? (errno = ENOENT, -1) : OpenFollowingSafeLinks(path, flags, info);
      if (fd >= 0) {
        if (truncate && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
          int error = errno;
          ::close(fd);
          errno = error;
          return -1;
        }
        return fd;
      }
      if (errno != ENOENT || !create) return -1;
      // O_EXCL makes this call create the file or fail, so a successful open here always means a
      // new file.
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      // A name that appeared in between is opened as an existing one.
      if (fd < 0 && errno == EEXIST && attempt < 3) continue;
      created = fd >= 0;
      if (created) NoteNameMade(path);
      return fd;
    }
  }

  std::size_t ReadRoom(const std::string&, std::size_t wanted) override { return wanted; }

  ssize_t Read(const std::string&, int fd, void* into, std::size_t n, int64_t at) override {
    return at < 0 ? ::read(fd, into, n) : ::pread(fd, into, n, at);
  }

  ssize_t Write(const std::string&, int fd, const void* from, std::size_t n, int64_t at) override {
    return at < 0 ? ::write(fd, from, n) : ::pwrite(fd, from, n, at);
  }

  ssize_t Copy(const std::string&, int from, int64_t offset, int to, int64_t at,
               std::size_t n) override {
    // The call advances these copies and leaves the positions of both descriptors alone.
    off64_t source = offset;
    off64_t destination = at;
    ssize_t put = ::copy_file_range(from, &source, to, &destination, n, 0);
    // These errors lead to the buffered copy. EBADF is among them because the kernel gives it for
    // a destination opened with O_APPEND; a truly bad descriptor fails again below.
    if (put >= 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                     errno != EBADF)) {
      return put;
    }
    // Not between these two files: one piece through a buffer.
    auto piece = std::make_unique_for_overwrite<unsigned char[]>(std::min(n, kPiece));
    ssize_t got = ::pread(from, piece.get(), std::min(n, kPiece), offset);
    if (got <= 0) return got;
    // pwrite may take less than asked, so the piece is finished before its size is returned. A
    // failure gives -1 even if part was written.
    for (ssize_t done = 0; done < got;) {
      ssize_t wrote =
          ::pwrite(to, piece.get() + done, static_cast<std::size_t>(got - done), at + done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        if (wrote == 0) errno = ENOSPC;
        return -1;
      }
      done += wrote;
    }
    return got;
  }

  int Sync(const std::string&, int fd) override { return ::fsync(fd); }

  int Truncate(const std::string&, int fd, int64_t length) override {
    return ::ftruncate(fd, length);
  }

  int Close(const std::string&, int fd) override { return ::close(fd); }

  int SetMode(const std::string&, int fd, mode_t mode) override { return ::fchmod(fd, mode); }

  int Rename(const std::string& from, const std::string& to) override {
    // The old name stays listed: a rename between two links of one file
    // removes nothing.
    if (::rename(from.c_str(), to.c_str()) != 0) return -1;
    NoteNameMade(to);
    return 0;
  }

  // Both names exist before and after a swap, so there is nothing to note.
  int Exchange(const std::string& from, const std::string& to) override {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
  }

  int Link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    NoteNameMade(to);
    return 0;
  }

  int Unlink(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return -1;
    NoteNameGone(path);
    return 0;
  }

  int SyncDirectory(const std::string& directory) override {
    // The locked game directory is open already.
    int locked = LockedDirectoryDescriptor(directory);
    // This descriptor belongs to the lock and must not be closed here.
    if (locked >= 0) return ::fsync(locked);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int synced = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    return synced;
  }
};

struct FileSystemState {
  RealFileSystem real;
  FileSystem* memoryInputs = nullptr;
  FileSystem* faultSeam = nullptr;
};

// Streams closed at the end of the process still use it.
static_assert(std::is_trivially_destructible_v<FileSystemState>);

FileSystemState& State() {
  static FileSystemState state;
  return state;
}

}  // namespace

int OpenReadableFile(const std::string& path, struct stat& info, bool* followed) {
  int fd = OpenFollowingSafeLinks(path, O_RDONLY | O_CLOEXEC, info, followed);
  // A read-only open of a directory succeeds, hence the check afterwards.
  if (fd < 0 || !S_ISDIR(info.st_mode)) return fd;
  ::close(fd);
  errno = EISDIR;
  return -1;
}

// The pointer is kept, not owned: a layer must live until it is replaced or removed.
void InstallFileSystemLayer(FileSystemLevel level, FileSystem* layer) {
  (level == FileSystemLevel::MemoryInputs ? State().memoryInputs : State().faultSeam) = layer;
}

FileSystem& System() {
  FileSystemState& state = State();
  if (state.memoryInputs != nullptr) return *state.memoryInputs;
  return SystemBelow(FileSystemLevel::MemoryInputs);
}

// A layer reaches downwards through this; calling System() instead could lead back to itself.
FileSystem& SystemBelow(FileSystemLevel level) {
  FileSystemState& state = State();
  if (level == FileSystemLevel::MemoryInputs && state.faultSeam != nullptr) return *state.faultSeam;
  return state.real;
}

bool CopyBetweenFiles(int from, int64_t offset, int to, int64_t at, int64_t n,
                      const std::string& path) {
  // Each round goes on where the last stopped. When every call uses the buffer, 200000 bytes take
  // four: three of 65536 and one of 3392. With n of zero or less nothing is copied and the result
  // is true.
  for (int64_t done = 0; done < n;) {
    ssize_t put =
        System().Copy(path, from, offset + done, to, at + done, static_cast<std::size_t>(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;  // the source ended early
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace quillmore
