// Starting the write-out of a file's new bytes before its sync.
//
// A save syncs several new files (the temporary files of the replaced
// files and the commit record) before it renames any of them. Synced one
// after the other, each sync waits for a write-out and a journal commit of
// its own. When every file has first been told to start writing out its
// bytes, the first sync finds them all on their way and its commit covers
// them, and the syncs after it have little left to wait for. Each file is
// still synced before anything names it: this only changes when the disk
// starts on the bytes, never what is promised or in which order.
//
// It is a hint only: where the system has no such call, or the call
// fails, nothing happens and the sync does all the work as before.
// Nothing the program writes or reports depends on it.
#ifndef QUILLMORE_RUNTIME_WRITEBACK_H_
#define QUILLMORE_RUNTIME_WRITEBACK_H_

namespace quillmore {

// Asks the system to start writing out the written bytes of the open file
// fd, without waiting for them.
void StartWriteback(int fd);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_WRITEBACK_H_
