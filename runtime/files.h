// File access: the game and root directories, and the three ways every file
// of the system is opened.
//
// A path is the directory, "/" and the file name. Input files are looked for
// as named and then with the name upper-cased, in the game directory and/or
// the root directory; a file found under its upper-case name is also written
// back under it. A file that exists but cannot be read is an error, never an
// absent file. A file opened to replace its contents goes through a
// Replacement (a temporary file beside it, see runtime/replacement.h);
// Close() syncs and renames it over the old file (or, during a staged save,
// leaves the rename to the save), so a failed or interrupted save never
// leaves a half-written host file, and a file written back unchanged is
// left in place.
// HostStream is buffered: reading takes the whole file, read until the system
// reports its end; writing collects the bytes and hands them to the system in
// large pieces (a piece at least as large as the buffer straight from the
// caller).
//
// Every file is opened under the rules of runtime/linkrule.h (a symbolic
// link to nothing is an error; run as root, a link is followed only when
// safe), judged on the descriptor opened; a file is emptied only once
// judged, and a new file is made only where the name holds nothing (never
// through a link) and is given its directory's owner (runtime/ownership.h).
#ifndef QUILLMORE_RUNTIME_FILES_H_
#define QUILLMORE_RUNTIME_FILES_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/openoptions.h"
#include "runtime/replacement.h"

namespace quillmore {

// The two directories, both "." at start.
const std::string& GameDirectory();
const std::string& RootDirectory();
void SetGameDirectory(const std::string& directory);
void SetRootDirectory(const std::string& directory);

// Replaces every lower-case letter a to z by its capital, in place; returns text.
char* UpperCaseInPlace(char* text);

// An open file. Movable, not copyable. Destroying a stream that was opened to
// replace a file without a successful Close() leaves the old file untouched.
class HostStream {
 public:
  enum class Mode { Closed, Read, Replace, Append, Update, InPlace };

  HostStream() = default;
  ~HostStream();
  HostStream(HostStream&& other) noexcept;
  HostStream& operator=(HostStream&& other) noexcept;
  HostStream(const HostStream&) = delete;
  HostStream& operator=(const HostStream&) = delete;

  explicit operator bool() const { return mode_ != Mode::Closed; }
  Mode mode() const { return mode_; }
  // The path the stream names (the target for a replaced file).
  const std::string& path() const { return path_; }

  // Reads up to n bytes at the current position; returns the number read.
  // Fewer than n means the end of the file or a read error (ReadFailed()).
  std::size_t Read(void* destination, std::size_t n);
  // fgets: reads up to size - 1 characters, stopping after a line feed, and
  // terminates them. nullptr when nothing could be read.
  char* ReadLine(char* buffer, int size);
  // True at the end of the data (nothing more to read).
  bool AtEnd();
  // True when the system reported an error while the file was read.
  bool ReadFailed() const { return readFailed_; }
  // A stream opened for reading hands over the bytes of the whole file and
  // is closed, so a reader can keep parts of a large file without copying
  // them; empty for any other stream.
  std::vector<unsigned char> TakeContents();
  // A stream opened for reading: the next bytes of the file where they are
  // held, up to n of them (got tells how many), moving past them; valid
  // until the stream is closed. nullptr (got 0) for any other stream.
  const unsigned char* ReadInPlace(std::size_t n, std::size_t& got);

  // Writes n bytes at the current position; false when the stream refuses
  // them (after a failure every later write is refused too). The first
  // failure of a stream is reported with the system's reason.
  bool Write(const void* source, std::size_t n);
  bool WriteFailed() const { return writeFailed_; }
  // Hands buffered bytes to the system.
  bool Flush();
  // Flush, then makes the file's contents durable (fsync).
  bool Sync();
  // A stream written in place: cuts the file to length bytes (and leaves
  // the position there).
  bool Truncate(int64_t length);
  // After a failure, drops what is buffered and accepts writes again, so
  // that old bytes can be put back.
  void Recover();

  // Moves to an absolute position (whence as for fseek); false on failure.
  bool Seek(int64_t offset, int whence = 0);
  int64_t Tell() const;
  // Length of the file in bytes, buffered writes included.
  int64_t Length();

  // Finishes the stream: writes what is buffered, closes the file and, for a
  // replaced file, renames the temporary file over the target. A replaced
  // file whose new bytes equal its old ones is left in place untouched. Returns 1 when
  // every write, the flush, the close and the rename succeeded; 0 otherwise,
  // in which case a replaced file keeps its old contents. Closing a closed
  // stream returns 1.
  int Close();

  // Opens a stream; used by the Open*File operations. On failure returns a
  // closed stream and leaves errno set.
  static HostStream OpenForReading(const std::string& path);
  static HostStream OpenForWriting(const std::string& path, Mode mode, bool truncate);
  // The same; with mustExist an absent file gives a closed stream (ENOENT)
  // instead of being made.
  static HostStream OpenForWriting(const std::string& path, Mode mode, bool truncate,
                                   bool mustExist);

  // Writes n bytes of the open file fd, from offset, at the current
  // position, in the kernel where it can (bytes of a replaced file's own
  // old contents that stay where they are cost nothing); false on failure,
  // a source that ends early included (the stream then refuses further
  // writes).
  bool WriteFromFile(int fd, int64_t offset, int64_t n);

 private:
  void Abandon();
  // Hands n bytes to the system at file position at (appended in Append mode).
  bool WriteOut(const unsigned char* bytes, std::size_t n, int64_t at);
  bool FlushWrites();
  // Marks the stream failed and reports the first failure of an operation.
  void WriteFailure(const char* operation);

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<Replacement> replacement_;  // Replace only
  // Read: the whole file, dataSize_ bytes (not zero-filled before reading).
  std::unique_ptr<unsigned char[]> data_;
  std::size_t dataSize_ = 0;
  std::vector<unsigned char> pending_;  // bytes written but not yet handed to the system
  int64_t pendingStart_ = 0;            // file position of pending_[0]
  std::size_t expectedSize_ = 4096;     // the room pending_ starts with
  int64_t position_ = 0;
  int64_t writtenEnd_ = 0;  // Replace: the end of the bytes written
  bool readFailed_ = false;
  bool writeFailed_ = false;
};

// Opens path for reading, with its status in info; -1 with errno set when
// it cannot be opened or is a directory (EISDIR). A symbolic link is
// followed under the rules of runtime/linkrule.h (which may end the process).
int OpenReadableFile(const std::string& path, struct stat& info);

// Looks for an input file in the places and the order OpenInputFile tries
// (as named, then upper-cased; the game directory, then the root directory
// as the place says), calling open with each path until it gives true; true
// then. A path that exists but cannot be opened (open gave false with errno
// other than ENOENT or ENOTDIR) ends the process with
// "unable to read '%s': %s". When no place has the file: with MayFail false
// (after the not-found message with ReportMissing), without it the process
// ends with "unable to open '%s' for reading" naming the last path tried.
bool LookForInputFile(const char* name, FilePlace place, OpenOptions options,
                      const std::function<bool(const std::string& path)>& open);

// Opens a file for reading; a closed stream only with MayFail. Without
// MayFail an absent file ends the process with
// "unable to open '%s' for reading" naming the last path tried.
// REQUIRES: name given.
HostStream OpenInputFile(const char* name, FilePlace place, OpenOptions options = {});
// Opens a file for writing: replaced on Close, or appended to with
// Append, or written into in place with InPlace; never fails ("unable to
// open '%s' for writing: %s").
// REQUIRES: name given; place not Either.
HostStream OpenOutputFile(const char* name, FilePlace place, OpenOptions options = {});
// Opens a file for reading and writing in place: existing with KeepContents,
// otherwise created empty. A closed stream only with MayFail; otherwise
// "unable to open '%s' for update: %s" ends the process.
// REQUIRES: name given; place not Either.
HostStream OpenUpdateFile(const char* name, FilePlace place, OpenOptions options = {});
// Length of an open stream; leaves it positioned at its start.
int32_t FileLength(HostStream& stream);

// Test seam for I/O faults: called before each system read of an input
// file, each write, sync, truncation, close and rename of a written file,
// each mode change of a replacement and each sync of a directory; returning true makes that
// operation fail (errno EIO, or the error SetIoFaultError chose). Before each read the seam is
// also asked with ShortRead: true makes the read ask the system for fewer bytes than there is
// room for, as a signal or a network filesystem may. Exchange is asked before a rename that
// swaps two names, Rename before a plain one; Unlink and Link before removing a name and before
// making a hard link; Lock before taking a lock; Open before a file is opened for update.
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
void SetIoFaultHook(IoFaultHook hook);
// The errno an injected fault leaves (EIO until set; 0 restores EIO).
void SetIoFaultError(int error);
// True when the seam makes this operation fail; sets errno to EIO then.
bool IoFaultInjected(IoOperation operation, const std::string& path);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_FILES_H_
