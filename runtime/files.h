// The stream every file of the system is read and written through.
//
// A HostStream is opened by the operations of runtime/openfiles.h (or by
// path, with OpenForReading and OpenForWriting, defined there too) and
// holds one of six modes. Reading takes the whole file, read until the
// system reports its end; writing collects the bytes and hands them to the
// system in large pieces (a piece at least as large as the buffer straight
// from the caller), through runtime/filesystem.h. A replaced file is
// written to a Replacement (runtime/replacement.h); Close() syncs and
// renames it over the old file (or, for a stream a save transaction gave
// out, hands it to the transaction, runtime/savetransaction.h), and a file
// written back unchanged is left in place.
#ifndef QUILLMORE_RUNTIME_FILES_H_
#define QUILLMORE_RUNTIME_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/openoptions.h"
#include "runtime/replacement.h"

namespace quillmore {

class SaveTransaction;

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
  // A file read whole: true when it was the file named itself on disk (no
  // link followed, not a layer's stand-in), the status its open gave in info.
  bool OpenedDirectly(struct stat& info) const {
    info = openedInfo_;
    return openedDirectly_;
  }
  // A stream opened for reading: the next bytes of the file where they are
  // held, up to n of them (got tells how many), moving past them; valid
  // until the stream is closed. nullptr (got 0) for any other stream.
  const unsigned char* ReadInPlace(std::size_t n, std::size_t& got);
  // The same bytes, for a holder of the stream that changes them where they
  // are (they are the stream's own, never the file's).
  unsigned char* ReadInPlaceToChange(std::size_t n, std::size_t& got);

  // Writes n bytes at the current position; false when the stream refuses
  // them (after a failure every later write is refused too). The first
  // failure of a stream is reported with the system's reason.
  bool Write(const void* source, std::size_t n);
  // The same, handing the bytes to the system straight from source (after
  // what is buffered before them) instead of copying them into the buffer:
  // for a caller whose bytes are the file's whole contents.
  bool WriteThrough(const void* source, std::size_t n);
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
  // replaced file, renames the temporary file over the target (or hands it
  // to the stream's save transaction). A replaced
  // file whose new bytes equal its old ones is left in place untouched. Returns 1 when
  // every write, the flush, the close and the rename succeeded; 0 otherwise,
  // in which case a replaced file keeps its old contents. Closing a closed
  // stream returns 1.
  int Close() { return CloseKeeping(nullptr); }
  // Close() of a replaced file whose temporary file stays open: when it was
  // renamed or handed to the save, kept becomes a stream in place (Update)
  // over it, under the target's name, which holds that file once it has
  // been renamed, so that it can be written again without being opened
  // again. A file left in place unchanged keeps none.
  int CloseKeepingOpen(HostStream& kept) { return CloseKeeping(&kept); }

  // What a refused open tells besides errno: the hard links of a file a
  // replacement refuses for them (EMLINK).
  struct Refusal {
    unsigned long links = 0;
  };
  // Opens a stream at path (runtime/openfiles.cpp); used by the Open*File
  // operations. On failure returns a closed stream and leaves errno set
  // (and refusal filled, when given). With mustExist an absent file gives a
  // closed stream (ENOENT) instead of being made.
  // OpenForReading reads NoStatus.
  static HostStream OpenForReading(const std::string& path, OpenOptions options = {});
  // OpenForReading into this closed stream, which then holds the file's
  // whole contents: false, the stream left closed and errno set, when the
  // file cannot be read.
  bool ReadWholeFile(const std::string& path, OpenOptions options = {});
  // The same, the stream taking path for its own when the file is read
  // (path left as it was when not).
  bool ReadWholeFile(std::string&& path, OpenOptions options = {});
  static HostStream OpenForWriting(const std::string& path, Mode mode, bool truncate,
                                   bool mustExist = false, Refusal* refusal = nullptr);
  // Streams over what was opened, for the open operations: a replacement,
  // or a descriptor (Append, InPlace, Update) at position.
  static HostStream OfReplacement(std::unique_ptr<Replacement> replacement);
  static HostStream OfDescriptor(const std::string& path, Mode mode, int fd, int64_t position);

  // Writes n bytes of the open file fd, from offset, at the current
  // position, in the kernel where it can (bytes of a replaced file's own
  // old contents that stay where they are cost nothing); false on failure,
  // a source that ends early included (the stream then refuses further
  // writes).
  bool WriteFromFile(int fd, int64_t offset, int64_t n);

 private:
  friend class SaveTransaction;

  void Abandon();
  // ReadWholeFile; on success path_ is taken from taken when given.
  bool ReadWhole(const std::string& path, OpenOptions options, std::string* taken);
  // Hands n bytes to the system at file position at (appended in Append mode).
  int CloseKeeping(HostStream* kept);
  bool WriteOut(const unsigned char* bytes, std::size_t n, int64_t at);
  bool FlushWrites();
  // Gives room the whole buffer of a written stream; false, room left
  // empty, when there is no memory for it.
  static bool ReserveWriteBuffer(std::vector<unsigned char>& room);
  // Marks the stream failed and reports the first failure of an operation.
  void WriteFailure(const char* operation);

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  std::string path_;
  std::unique_ptr<Replacement> replacement_;  // Replace only
  SaveTransaction* save_ = nullptr;           // Replace only: the transaction it belongs to
  // Read: the whole file, dataSize_ bytes (not zero-filled before reading).
  HeapBytes data_;
  std::size_t dataSize_ = 0;
  std::vector<unsigned char> pending_;  // bytes written but not yet handed to the system
  int64_t pendingStart_ = 0;            // file position of pending_[0]
  std::size_t expectedSize_ = 4096;     // the room pending_ starts with
  int64_t position_ = 0;
  int64_t writtenEnd_ = 0;  // Replace: the end of the bytes written
  bool readFailed_ = false;
  bool openedDirectly_ = false;  // Read only: see OpenedDirectly
  struct stat openedInfo_ {};
  bool writeFailed_ = false;
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_FILES_H_
