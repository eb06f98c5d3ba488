// Leaving a file in place at the save, when the save would write back the
// very bytes its load read.
//
// A module whose table the run did not change, and whose load proved that
// its encoder gives the file's bytes back, may skip the save of that file.
// The save of an unchanged file writes nothing (runtime/replacement.h), but
// opening it for the replacement still refuses a directory, a file with
// several hard links, one the user may not write, and removes the temporary
// files a killed run left of it. LoadedFile keeps what the load's open
// learned of the file; LeaveInPlace decides from it, without a system call,
// whether opening it again could do anything but find it unchanged, and
// does what that open would have done. Where the answer is not certain (a
// link was followed, the status says several links, not a regular file, no
// write permission known), it says no, and the module saves as it always
// did, meeting every refusal at the same step with the same message.
#ifndef QUILLMORE_RUNTIME_UNCHANGEDFILE_H_
#define QUILLMORE_RUNTIME_UNCHANGEDFILE_H_

#include <sys/stat.h>

#include "runtime/files.h"
#include "runtime/keptinput.h"
#include "runtime/streamedinput.h"

namespace quillmore {

// What the load's open learned of the game directory's file name; known
// only for a file read whole that was the file itself on disk, found as
// named or upper-cased (upperCase). Plain data: it lives in module tables.
struct LoadedFile {
  bool known;
  bool upperCase;
  struct stat info;
};

// What the read stream of the game directory's file name tells of its file.
LoadedFile LoadedFileOf(const HostStream& stream, const char* name);
// The same for a streamed input of the game directory's file name.
LoadedFile LoadedFileOf(const StreamedInput& input, const char* name);
// The same for a kept input of the game directory's file name.
LoadedFile LoadedFileOf(const KeptInput& input, const char* name);

// True when opening the loaded file name for a replacement would open this
// very file and refuse nothing: its stale temporary files are then removed,
// as that open removes them, and the caller leaves the file as it is. False
// when the save must open it as always.
bool LeaveInPlace(const char* name, const LoadedFile& file);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_UNCHANGEDFILE_H_
