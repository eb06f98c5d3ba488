/*
 * Serves input opens from a caller's map: the bytes found for a path are copied into an anonymous
 * memory file, whose descriptor is handed out. Installing a set stores its pointer and puts the
 * one static layer in place, and that layer's opens read the same pointer through FindMemoryInput.
 */
#include "runtime/memoryinputs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include "runtime/diagnostics.h"
#include "runtime/filesystem.h"

namespace quillmore {
namespace {

// The layer of the held inputs: an input file is a memory file holding the
// bytes held for its path (so streamed reads have a descriptor too).
class MemoryInputLayer final : public FileSystemLayer {
 public:
  int OpenInput(const std::string& path, struct stat* info, bool& direct) override {
    direct = false;
    const std::string* held = FindMemoryInput(path);
    // errno is ENOENT here, so a lookup goes on to its next path.
    if (held == nullptr) return -1;
    int fd = ::memfd_create("memory input", MFD_CLOEXEC);
    // A short write counts as a failure. Writing leaves the offset at the end, so without the seek
    // back the first read would give no bytes.
    if (fd < 0 || ::write(fd, held->data(), held->size()) != static_cast<ssize_t>(held->size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0 || (info != nullptr && ::fstat(fd, info) != 0)) {
      if (fd >= 0) ::close(fd);
      // Any errno but ENOENT and ENOTDIR makes the lookup end as Failed instead of passing the
      // file off as absent.
      errno = EIO;
      return -1;
    }
    return fd;
  }

 private:
  FileSystem& Below() override { return SystemBelow(FileSystemLevel::MemoryInputs); }
};

struct MemoryInputsState {
  const MemoryInputs* inputs = nullptr;
  MemoryInputLayer layer;
};

// With no destructor to run at exit, the static state stays usable until the process ends.
static_assert(std::is_trivially_destructible_v<MemoryInputsState>);

MemoryInputsState& State() {
  static MemoryInputsState state;
  return state;
}

}  // namespace

void InstallMemoryInputs(const MemoryInputs* inputs) {
  State().inputs = inputs;
  InstallFileSystemLayer(FileSystemLevel::MemoryInputs,
                         inputs != nullptr ? &State().layer : nullptr);
}

bool MemoryInputsInstalled() { return State().inputs != nullptr; }

const std::string* FindMemoryInput(const std::string& path) {
  Require(State().inputs != nullptr);
  auto found = State().inputs->find(path);
  if (found != State().inputs->end()) return &found->second;
  errno = ENOENT;
  return nullptr;
}

}  // namespace quillmore
