// Streamed input: a file read through a small window while its descriptor
// stays open, for a reader that interprets only parts of a large file.
//
// Only the bytes a reader asks for pass through memory: a read that goes on
// where the last one ended fills the window ahead, one after a skip takes
// little more than it needs, and a large read goes straight into the
// caller's buffer. The first fill at the start takes a file under 64 KiB
// whole (its size and a byte more, its pages made present at once when it
// is large, runtime/prefault.h), and once a read met the end of the file no
// read past it asks the system again. The parts the reader skipped can
// later be copied to a written file by the kernel
// (HostStream::WriteFromFile with Descriptor()), so a file streamed from is
// always the one that was read: it is never opened again by name, and
// renaming another file over it changes nothing.
// Movable, not copyable; the descriptor is closed by Close or destruction.
#ifndef QUILLMORE_RUNTIME_STREAMEDINPUT_H_
#define QUILLMORE_RUNTIME_STREAMEDINPUT_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/openoptions.h"

namespace quillmore {

class StreamedInput {
 public:
  StreamedInput() = default;
  ~StreamedInput();
  StreamedInput(StreamedInput&& other) noexcept;
  StreamedInput& operator=(StreamedInput&& other) noexcept;
  StreamedInput(const StreamedInput&) = delete;
  StreamedInput& operator=(const StreamedInput&) = delete;

  // Opens a file for reading, looked for as OpenInputFile does (as named,
  // then upper-cased, in the directories of place). Without MayFail
  // an absent file ends the process with "unable to open '%s' for reading";
  // with it the result is closed. A directory is never opened.
  // REQUIRES: name given.
  static StreamedInput Open(const char* name, FilePlace place, OpenOptions options = {});
  // Opens the file at path; closed (errno set) when it cannot be opened.
  static StreamedInput OpenPath(const std::string& path);

  explicit operator bool() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // True when the file opened was the file named itself on disk (no link
  // followed, not a layer's stand-in), the status its open gave in info.
  bool OpenedDirectly(struct stat& info) const {
    info = openedInfo_;
    return openedDirectly_;
  }
  // The open descriptor, for copying parts of the file; -1 when closed.
  int Descriptor() const { return fd_; }

  // Reads up to n bytes at the current position and moves past them; fewer
  // than n means the end of the file or a read error (ReadFailed(), which
  // the reader reports after its own message).
  std::size_t Read(void* destination, std::size_t n);
  // The next bytes where the window holds them, up to n of them (got tells
  // how many; fewer only as Read gives fewer), moving past them; valid until
  // the next read or seek. The window is filled for them as for Read.
  // nullptr (got 0, nothing read) when n is larger than the window.
  const unsigned char* ReadInPlace(std::size_t n, std::size_t& got) {
    // Mostly the window holds them already.
    if (window_ != nullptr && position_ >= windowStart_ &&
        position_ + static_cast<int64_t>(n) <= windowStart_ + static_cast<int64_t>(windowSize_)) {
      const unsigned char* bytes = window_.get() + (position_ - windowStart_);
      got = n;
      position_ += static_cast<int64_t>(n);
      return bytes;
    }
    return FillAndReadInPlace(n, got);
  }
  // Moves to an absolute position, which may lie past the end (reads there
  // give nothing); false for a negative one or a closed stream.
  bool Seek(int64_t position);
  int64_t Tell() const { return position_; }
  // Length of the file when it was opened.
  int64_t Length() const { return length_; }
  bool ReadFailed() const { return readFailed_; }
  // The system's error of the first read that failed; 0 when none did.
  int ReadError() const { return readError_; }
  // Closes the descriptor; reading afterwards gives nothing.
  void Close();

 private:
  const unsigned char* FillAndReadInPlace(std::size_t n, std::size_t& got);
  // Fills the window from position_; ahead bytes at most.
  void Refill(std::size_t ahead);
  // pread until n bytes or the end; the number read.
  std::size_t ReadAt(unsigned char* destination, std::size_t n, int64_t at);

  int fd_ = -1;
  std::string path_;
  int64_t length_ = 0;
  int64_t position_ = 0;
  bool readFailed_ = false;
  int readError_ = 0;
  std::unique_ptr<unsigned char[]> window_;
  int64_t windowStart_ = 0;  // file position of window_[0]
  std::size_t windowSize_ = 0;
  // Where a read met the end of the file (a read there gave nothing): no
  // read at or past it asks the system again.
  int64_t end_ = INT64_MAX;
  bool openedDirectly_ = false;
  struct stat openedInfo_ {};
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_STREAMEDINPUT_H_
