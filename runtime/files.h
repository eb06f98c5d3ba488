// File access: the game and root directories, and the three ways every file
// of the system is opened.
//
// A path is the directory, "/" and the file name. Input files are looked for
// as named and then with the name upper-cased, in the game directory and/or
// the root directory. A file opened to replace its contents is written to a
// temporary file beside it and renamed over the old file only when Close()
// succeeds, so a failed or interrupted save never leaves a half-written host
// file. HostStream is buffered: reading takes the whole file in one request,
// writing collects the bytes and hands them to the system in large pieces
// (a piece at least as large as the buffer straight from the caller).
#ifndef QUILLMORE_RUNTIME_FILES_H_
#define QUILLMORE_RUNTIME_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmore {

// Open flags, combined by addition.
enum OpenFlag : unsigned {
  InGameDir = 1,
  InRootDir = 2,
  InEitherDir = 4,
  KeepContents = 16,
  AppendData = 32,
  TextMode = 64,
  MayFail = 128,
  // Output only: write straight into the file instead of replacing it on
  // Close (the log, which must stay readable after a fatal stop).
  WriteInPlace = 256,
};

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
  // them (after a failure every later write is refused too).
  bool Write(const void* source, std::size_t n);
  bool WriteFailed() const { return writeFailed_; }
  // Hands buffered bytes to the system.
  bool Flush();

  // Moves to an absolute position (whence as for fseek); false on failure.
  bool Seek(int64_t offset, int whence = 0);
  int64_t Tell() const;
  // Length of the file in bytes, buffered writes included.
  int64_t Length();

  // Finishes the stream: writes what is buffered, closes the file and, for a
  // replaced file, renames the temporary file over the target. Returns 1 when
  // every write, the flush, the close and the rename succeeded; 0 otherwise,
  // in which case a replaced file keeps its old contents. Closing a closed
  // stream returns 1.
  int Close();

  // Opens a stream; used by the Open*File operations. On failure returns a
  // closed stream and leaves errno set.
  static HostStream OpenForReading(const std::string& path);
  static HostStream OpenForWriting(const std::string& path, Mode mode, bool truncate);

  // Appends n bytes of the open file fd from offset to the written stream,
  // in the kernel where it can (copy_file_range), else through a buffer;
  // false on failure, a source that ends early included (the stream then
  // refuses further writes).
  bool WriteFromFile(int fd, int64_t offset, int64_t n);

 private:
  void Abandon();
  // Hands n bytes to the system at file position at (appended in Append mode).
  bool WriteOut(const unsigned char* bytes, std::size_t n, int64_t at);
  bool FlushWrites();

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  std::string path_;
  std::string tempPath_;
  std::vector<unsigned char> data_;     // Read: the whole file
  std::vector<unsigned char> pending_;  // bytes written but not yet handed to the system
  int64_t pendingStart_ = 0;            // file position of pending_[0]
  std::size_t expectedSize_ = 4096;     // the room pending_ starts with
  int64_t position_ = 0;
  bool readFailed_ = false;
  bool writeFailed_ = false;
};

// Opens a file for reading; a closed stream only with MayFail. Without
// MayFail an absent file ends the process with
// "unable to open '%s' for reading" naming the last path tried.
// REQUIRES: name given; InGameDir, InRootDir or InEitherDir set.
HostStream OpenInputFile(const char* name, unsigned flags);
// Opens a file for writing: replaced on Close, or appended to with
// AppendData; never fails ("unable to open '%s' for writing: %s").
// REQUIRES: name given; InGameDir or InRootDir set, InEitherDir not.
HostStream OpenOutputFile(const char* name, unsigned flags);
// Opens a file for reading and writing in place: existing with KeepContents,
// otherwise created empty. A closed stream only with MayFail; otherwise
// "unable to open '%s' for update: %s" ends the process.
HostStream OpenUpdateFile(const char* name, unsigned flags);
// Length of an open stream; leaves it positioned at its start.
int32_t FileLength(HostStream& stream);

// Test seam for write faults: called before each system write, sync, close
// and rename of a written file; returning true makes that operation fail.
enum class IoOperation { Write, Sync, Close, Rename };
using IoFaultHook = bool (*)(IoOperation operation, const std::string& path);
void SetIoFaultHook(IoFaultHook hook);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_FILES_H_
