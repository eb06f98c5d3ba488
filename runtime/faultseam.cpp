/*
 * Makes chosen file operations fail on request, so that error paths can be exercised. Setting a
 * hook installs a layer in the file system, and clearing it takes the layer out again. While it is
 * in, a watched operation first asks IoFaultInjected, which runs the hook and leaves the chosen
 * errno; without a fault the call goes on to the level below. The hook, the errno and the layer
 * live in one static state.
 */
#include "runtime/faultseam.h"

#include <fcntl.h>

#include <cerrno>
#include <type_traits>

#include "runtime/filesystem.h"

namespace quillmore {
namespace {

// The seam's layer: each watched operation fails when the hook says so.
class FaultSeam final : public FileSystemLayer {
 public:
  int OpenOutput(const std::string& path, int flags, bool create, bool truncate,
                 bool& created) override {
    // The access mode is a value, not a flag bit, hence the mask before the comparison. An
    // injected fault leaves created untouched.
    if ((flags & O_ACCMODE) == O_RDWR && IoFaultInjected(IoOperation::Open, path)) return -1;
    return Below().OpenOutput(path, flags, create, truncate, created);
  }
  std::size_t ReadRoom(const std::string& path, std::size_t wanted) override {
    wanted = Below().ReadRoom(path, wanted);
    // Half, rounded up: 4096 becomes 2048 and 1 stays 1, so a read is not cut to zero bytes, which
    // would look like the end of the file.
    return IoFaultInjected(IoOperation::ShortRead, path) ? (wanted + 1) / 2 : wanted;
  }
  ssize_t Read(const std::string& path, int fd, void* into, std::size_t n, int64_t at) override {
    if (IoFaultInjected(IoOperation::Read, path)) return -1;
    return Below().Read(path, fd, into, n, at);
  }
  ssize_t Write(const std::string& path, int fd, const void* from, std::size_t n,
                int64_t at) override {
    if (IoFaultInjected(IoOperation::Write, path)) return -1;
    return Below().Write(path, fd, from, n, at);
  }
  ssize_t Copy(const std::string& path, int from, int64_t offset, int to, int64_t at,
               std::size_t n) override {
    // Asked as Write, so a hook that fails writes also catches bytes copied from file to file.
    if (IoFaultInjected(IoOperation::Write, path)) return -1;
    return Below().Copy(path, from, offset, to, at, n);
  }
  int Sync(const std::string& path, int fd) override {
    if (IoFaultInjected(IoOperation::Sync, path)) return -1;
    return Below().Sync(path, fd);
  }
  int Truncate(const std::string& path, int fd, int64_t length) override {
    if (IoFaultInjected(IoOperation::Truncate, path)) return -1;
    return Below().Truncate(path, fd, length);
  }
  int Close(const std::string& path, int fd) override {
    if (!IoFaultInjected(IoOperation::Close, path)) return Below().Close(path, fd);
    // The real close may change errno, so the injected error is kept across it.
    int error = errno;
    Below().Close(path, fd);
    errno = error;
    return -1;
  }
  int SetMode(const std::string& path, int fd, mode_t mode) override {
    if (IoFaultInjected(IoOperation::Permissions, path)) return -1;
    return Below().SetMode(path, fd, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (IoFaultInjected(IoOperation::Rename, to)) return -1;
    return Below().Rename(from, to);
  }
  int Exchange(const std::string& from, const std::string& to) override {
    if (IoFaultInjected(IoOperation::Exchange, to)) return -1;
    return Below().Exchange(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    if (IoFaultInjected(IoOperation::Link, to)) return -1;
    return Below().Link(from, to);
  }
  int Unlink(const std::string& path) override {
    if (IoFaultInjected(IoOperation::Unlink, path)) return -1;
    return Below().Unlink(path);
  }
  int SyncDirectory(const std::string& directory) override {
    if (IoFaultInjected(IoOperation::SyncDirectory, directory)) return -1;
    return Below().SyncDirectory(directory);
  }

 private:
  FileSystem& Below() override { return SystemBelow(FileSystemLevel::FaultSeam); }
};

struct FaultSeamState {
  IoFaultHook hook = nullptr;
  int error = EIO;
  FaultSeam layer;
};

// With nothing to destroy at exit, the state stays usable for streams closed during static
// destruction.
static_assert(std::is_trivially_destructible_v<FaultSeamState>);

FaultSeamState& State() {
  static FaultSeamState state;
  return state;
}

}  // namespace

void SetIoFaultHook(IoFaultHook hook) {
  State().hook = hook;
  InstallFileSystemLayer(FileSystemLevel::FaultSeam, hook != nullptr ? &State().layer : nullptr);
}

// An errno of 0 would make a failed call report success as its reason.
void SetIoFaultError(int error) { State().error = error != 0 ? error : EIO; }

bool IoFaultInjected(IoOperation operation, const std::string& path) {
  if (State().hook != nullptr && State().hook(operation, path)) {
    // Set after the hook has run, so nothing the hook does can disturb it.
    errno = State().error;
    return true;
  }
  return false;
}

}  // namespace quillmore
