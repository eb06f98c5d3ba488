// The test seam for I/O faults: a layer of the file system
// (runtime/filesystem.h) that asks a hook before each operation it watches.
//
// The hook is asked before each system read of an input file, each write,
// sync, truncation, close and rename of a written file, each mode change of
// a replacement and each sync of a directory; returning true makes that
// operation fail (errno EIO, or the error SetIoFaultError chose; a close
// still closes the descriptor). Before each read of an input file the seam
// is also asked with ShortRead: true makes the read ask the system for
// fewer bytes than there is room for, as a signal or a network filesystem
// may. Exchange is asked before a rename that swaps two names, Rename
// before a plain one; Unlink and Link before removing a name and before
// making a hard link; Lock before taking a lock; Open before a file is
// opened for update. Nothing but the tests and their tools sets a hook.
#ifndef QUILLMORE_RUNTIME_FAULTSEAM_H_
#define QUILLMORE_RUNTIME_FAULTSEAM_H_

#include <string>

namespace quillmore {

enum class IoOperation {
  Read,
  ShortRead,
  Permissions,  // giving a replacement's temporary file the old file's mode
  Write,
  Sync,
  Truncate,
  Close,
  Rename,
  SyncDirectory,
  Exchange,
  Unlink,
  Link,
  Lock,
  Open,
};
using IoFaultHook = bool (*)(IoOperation operation, const std::string& path);
// Sets the hook (nullptr: none, the seam's layer is then removed).
void SetIoFaultHook(IoFaultHook hook);
// The errno an injected fault leaves (EIO until set; 0 restores EIO).
void SetIoFaultError(int error);
// True when the seam makes this operation fail; sets errno to EIO then. For
// the operations outside the file system's interface (the game lock's).
bool IoFaultInjected(IoOperation operation, const std::string& path);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_FAULTSEAM_H_
