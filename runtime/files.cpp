/*
 * Reads and writes host files through one stream type whose mode decides the path. A Read stream
 * serves bytes held in memory, a Replace stream hands its bytes to a Replacement that takes the
 * target's name at the close, and the others work on a descriptor. Written bytes gather in one
 * pending block, which goes out before a step that depends on the file itself, such as a seek, a
 * sync or a length. The first failed write is remembered, and later writes are refused until
 * Recover.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/diagnostics.h"
#include "runtime/filesystem.h"
#include "runtime/replacement.h"
#include "runtime/savetransaction.h"

namespace quillmore {
namespace {

// Bytes collected before a written stream hands them to the system.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

HostStream::~HostStream() {
  // A replacement never closed explicitly is dropped, so half-written contents do not take the
  // target's place; other modes still write out what is pending.
  if (mode_ == Mode::Replace) {
    Abandon();
  } else {
    Close();
  }
}

HostStream::HostStream(HostStream&& other) noexcept { *this = std::move(other); }

HostStream& HostStream::operator=(HostStream&& other) noexcept {
  if (this != &other) {
    // What this stream holds is settled first, while its own mode, descriptor and replacement are
    // still there to be used.
    if (mode_ == Mode::Replace) {
      Abandon();
    } else {
      Close();
    }
    mode_ = other.mode_;
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    replacement_ = std::move(other.replacement_);
    save_ = other.save_;
    data_ = std::move(other.data_);
    dataSize_ = other.dataSize_;
    pending_ = std::move(other.pending_);
    pendingStart_ = other.pendingStart_;
    writtenEnd_ = other.writtenEnd_;
    expectedSize_ = other.expectedSize_;
    position_ = other.position_;
    readFailed_ = other.readFailed_;
    openedDirectly_ = other.openedDirectly_;
    openedInfo_ = other.openedInfo_;
    writeFailed_ = other.writeFailed_;
    // The source must end up closed and without a descriptor, or its destructor would close the
    // file that now belongs here.
    other.mode_ = Mode::Closed;
    other.fd_ = -1;
    other.dataSize_ = 0;
    other.save_ = nullptr;
  }
  return *this;
}

const unsigned char* HostStream::ReadInPlace(std::size_t n, std::size_t& got) {
  return ReadInPlaceToChange(n, got);
}

// The pointer leads into the stream's own bytes: it is good only while they are held, and changes
// made through it are what later reads return.
unsigned char* HostStream::ReadInPlaceToChange(std::size_t n, std::size_t& got) {
  got = 0;
  if (mode_ != Mode::Read) return nullptr;
  // A seek may have gone past the end. With 10 bytes held and position 12, at is 10, got is 0 and
  // the position comes back to 10.
  std::size_t at = std::min(static_cast<std::size_t>(std::max<int64_t>(position_, 0)), dataSize_);
  got = std::min(n, dataSize_ - at);
  position_ = static_cast<int64_t>(at + got);
  return data_.get() + at;
}

HostStream HostStream::OfReplacement(std::unique_ptr<Replacement> replacement) {
  HostStream stream;
  // The new contents are mostly as long as the old.
  if (replacement->oldSize() > 0) {
    // Capped at one chunk: an old file of 300 bytes asks for 300, one of 1 MiB for 65536.
    stream.expectedSize_ =
        static_cast<std::size_t>(std::min<int64_t>(replacement->oldSize(), kWriteChunk));
  }
  // Taken before the move on the next line, which leaves replacement empty.
  stream.path_ = replacement->target();
  stream.replacement_ = std::move(replacement);
  stream.mode_ = Mode::Replace;
  return stream;
}

// The stream takes over fd and closes it in the end. Reads and writes pass position_ along with
// each call, so position says where the first one goes.
HostStream HostStream::OfDescriptor(const std::string& path, Mode mode, int fd, int64_t position) {
  HostStream stream;
  stream.path_ = path;
  stream.mode_ = mode;
  stream.fd_ = fd;
  stream.position_ = position;
  // The log's buffer is taken whole (see OpenForWriting), so its lines,
  // an out-of-memory report among them, need no memory.
  if (mode == Mode::InPlace) stream.expectedSize_ = kWriteChunk;
  return stream;
}

bool HostStream::ReserveWriteBuffer(std::vector<unsigned char>& room) {
  // Asked without the new handler, which would report the failure (into
  // a log that cannot take it yet) and end the process.
  std::new_handler handler = std::set_new_handler(nullptr);
  bool reserved = true;
  try {
    room.reserve(kWriteChunk);
  } catch (const std::bad_alloc&) {
    reserved = false;
  }
  // Reached on success and failure alike, so the program's handler is back in place before the
  // caller goes on.
  std::set_new_handler(handler);
  return reserved;
}

// Drops the pending bytes unwritten and reports nothing, unlike a close.
void HostStream::Abandon() {
  if (mode_ == Mode::Closed) return;
  if (fd_ >= 0) ::close(fd_);
  if (replacement_ != nullptr) replacement_->Abandon();
  replacement_.reset();
  fd_ = -1;
  mode_ = Mode::Closed;
  pending_.clear();
}

// The log (written in place) reports nothing: its failures would be
// reported into it.
void HostStream::WriteFailure(const char* operation) {
  if (!writeFailed_ && mode_ != Mode::InPlace) {
    // Reporting may itself change errno, so it is saved for the message and put back for the
    // caller.
    int error = errno;
    ReportError("cannot %s '%s': %s", operation, path_.c_str(), std::strerror(error));
    errno = error;
  }
  // Set in every mode: the log stops taking bytes too, only silently.
  writeFailed_ = true;
}

bool HostStream::WriteOut(const unsigned char* bytes, std::size_t n, int64_t at) {
  if (writeFailed_) return false;
  if (mode_ == Mode::Replace) {
    if (!replacement_->Write(bytes, n, at)) WriteFailure(replacement_->failedOperation());
    // The largest end reached, not the last one: after 100 bytes, rewriting 10 at position 20
    // leaves 100. Length answers from this for a replacement.
    writtenEnd_ = std::max(writtenEnd_, at + static_cast<int64_t>(n));
    return !writeFailed_;
  }
  std::size_t done = 0;
  while (done < n && !writeFailed_) {
    // An appended file takes the bytes at its end.
    ssize_t put = System().Write(path_, fd_, bytes + done, n - done,
                                 mode_ == Mode::Append ? -1 : at + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing sets no errno, so one is supplied for the message; ending here
      // also keeps the loop from spinning.
      if (put == 0) errno = ENOSPC;
      WriteFailure("write");
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return !writeFailed_;
}

bool HostStream::FlushWrites() {
  if (pending_.empty()) return !writeFailed_;
  WriteOut(pending_.data(), pending_.size(), pendingStart_);
  // Cleared after a failure too. Those bytes are lost, and writeFailed_ keeps later ones from
  // landing behind the gap.
  pending_.clear();
  return !writeFailed_;
}

std::size_t HostStream::Read(void* destination, std::size_t n) {
  if (mode_ == Mode::Read) {
    if (position_ >= static_cast<int64_t>(dataSize_)) return 0;
    std::size_t available = dataSize_ - static_cast<std::size_t>(position_);
    std::size_t count = std::min(n, available);
    if (count == 0) return 0;
    std::memcpy(destination, data_.get() + position_, count);
    position_ += static_cast<int64_t>(count);
    return count;
  }
  if (mode_ != Mode::Update) return 0;
  // Bytes still pending must reach the file first, or the read would return the old contents under
  // them.
  FlushWrites();
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = System().Read(path_, fd_, static_cast<unsigned char*>(destination) + done,
                                n - done, position_ + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Only an error marks the stream; a result of 0 is the end of the file. Either way the bytes
    // already read are counted and returned.
    if (got < 0) readFailed_ = true;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

char* HostStream::ReadLine(char* buffer, int size) {
  if (mode_ != Mode::Read || size <= 1 || position_ >= static_cast<int64_t>(dataSize_)) {
    return nullptr;
  }
  std::size_t start = static_cast<std::size_t>(position_);
  // One byte is kept for the terminating zero. With size 5, "abcdef" and a line feed come back as
  // "abcd", then as "ef" with its line feed.
  std::size_t limit = std::min(dataSize_, start + static_cast<std::size_t>(size - 1));
  // The line ends after its line feed, or at the limit.
  const void* feed = std::memchr(data_.get() + start, '\n', limit - start);
  std::size_t end =
      feed != nullptr
          ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - data_.get()) + 1
          : limit;
  std::memcpy(buffer, data_.get() + start, end - start);
  buffer[end - start] = '\0';
  position_ = static_cast<int64_t>(end);
  return buffer;
}

bool HostStream::AtEnd() {
  if (mode_ == Mode::Read) {
    // A stream whose reading failed is not at its end, even with every held byte used, so a loss
    // is not taken for a complete file.
    return position_ >= static_cast<int64_t>(dataSize_) && !readFailed_;
  }
  return position_ >= Length();
}

bool HostStream::Write(const void* source, std::size_t n) {
  if (mode_ == Mode::Closed || mode_ == Mode::Read || writeFailed_) return false;
  if (n == 0) return true;
  // The pending block is one unbroken run. With 20 bytes pending from 100, a write at 120 joins
  // them, while one at 50 sends them out first.
  if (!pending_.empty() && position_ != pendingStart_ + static_cast<int64_t>(pending_.size())) {
    if (!FlushWrites()) return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(source);
  // A piece as large as the buffer goes to the system straight from the
  // caller's bytes.
  if (n >= kWriteChunk) return WriteThrough(source, n);
  // The buffer never grows beyond one chunk: what it holds goes out first.
  if (pending_.size() + n > kWriteChunk && !FlushWrites()) return false;
  // Empty at the start or after a flush: 60000 bytes held and 10000 more would pass 65536, so the
  // 60000 have gone out and a new run starts here.
  if (pending_.empty()) {
    pendingStart_ = position_;
    // Room for what the file is likely to take, within one chunk.
    pending_.reserve(std::min(kWriteChunk, std::max(n, expectedSize_)));
  }
  pending_.insert(pending_.end(), bytes, bytes + n);
  position_ += static_cast<int64_t>(n);
  // A full block goes out at once, so this call reports its failure. Otherwise true means only
  // that the bytes are held, and an error shows at a later flush.
  if (pending_.size() == kWriteChunk) return FlushWrites();
  return true;
}

bool HostStream::WriteThrough(const void* source, std::size_t n) {
  if (mode_ == Mode::Closed || mode_ == Mode::Read || writeFailed_) return false;
  if (n == 0) return true;
  if (!FlushWrites()) return false;
  bool written = WriteOut(static_cast<const unsigned char*>(source), n, position_);
  position_ += static_cast<int64_t>(n);
  return written;
}

bool HostStream::Flush() {
  // A Read stream has nothing to write and counts as flushed; a closed one does not.
  if (mode_ == Mode::Closed || mode_ == Mode::Read) return mode_ == Mode::Read;
  return FlushWrites();
}

bool HostStream::Sync() {
  if (mode_ == Mode::Closed || mode_ == Mode::Read) return false;
  if (!FlushWrites()) return false;
  if (System().Sync(path_, fd_) != 0) WriteFailure("sync");
  return !writeFailed_;
}

bool HostStream::Truncate(int64_t length) {
  if (mode_ != Mode::Update && mode_ != Mode::InPlace) return false;
  // Bytes left pending would be written after the cut and lengthen the file again.
  if (!FlushWrites()) return false;
  if (System().Truncate(path_, fd_, length) != 0) {
    WriteFailure("truncate");
    return false;
  }
  position_ = length;
  return true;
}

// Must come before Truncate or Seek when a failed write is undone, since both refuse while
// writeFailed_ is set. The position and the file stay as they are; putting them back is the
// caller's part.
void HostStream::Recover() {
  pending_.clear();
  writeFailed_ = false;
}

bool HostStream::Seek(int64_t offset, int whence) {
  if (mode_ == Mode::Closed) return false;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = position_;
  if (whence == SEEK_END) base = Length();
  // A refused seek leaves the position alone. Going past the end is allowed, and any whence other
  // than SEEK_CUR or SEEK_END counts from the start.
  if (base + offset < 0) return false;
  if (mode_ != Mode::Read && !FlushWrites()) return false;
  position_ = base + offset;
  return true;
}

int64_t HostStream::Tell() const { return position_; }

int64_t HostStream::Length() {
  if (mode_ == Mode::Read) return static_cast<int64_t>(dataSize_);
  if (mode_ == Mode::Closed) return 0;
  // Makes fstat and writtenEnd_ count the pending bytes, so asking for the length can itself cause
  // a write.
  FlushWrites();
  if (mode_ == Mode::Replace) return writtenEnd_;
  struct stat info;
  if (::fstat(fd_, &info) != 0) return 0;
  return info.st_size;
}

// Gives 1 for success and 0 for failure. With kept, a finished replacement lives on there as an
// Update stream at position 0. kept is emptied first, so it must be another stream, and it stays
// closed on failure and in the other modes.
int HostStream::CloseKeeping(HostStream* kept) {
  if (kept != nullptr) *kept = HostStream();
  if (mode_ == Mode::Closed) return 1;
  if (mode_ == Mode::Read) {
    mode_ = Mode::Closed;
    data_.reset();
    dataSize_ = 0;
    return 1;
  }
  // If the last bytes cannot be written, Finish is not called and the result is Failed, so the new
  // contents are neither staged nor renamed.
  bool ok = FlushWrites();
  if (mode_ == Mode::Replace) {
    // A transaction's file is synced by the transaction, with the others.
    Replacement::Result result =
        ok ? replacement_->Finish(kept != nullptr, save_ != nullptr) : Replacement::Result::Failed;
    if (ok && result == Replacement::Result::Failed) WriteFailure(replacement_->failedOperation());
    // A result that is neither Ready nor Failed stages and renames nothing, yet the close returns
    // 1.
    if (result == Replacement::Result::Ready) {
      if (save_ != nullptr) {
        // The transaction syncs it and renames it with the other files, or
        // removes it; a file kept open here lends it a descriptor of its
        // own, and where there is none to spare it is synced now.
        int syncFd = kept == nullptr ? replacement_->ReleaseDescriptor()
                                     : ::fcntl(replacement_->descriptor(), F_DUPFD_CLOEXEC, 0);
        if (syncFd < 0 && !replacement_->SyncNow()) {
          WriteFailure(replacement_->failedOperation());
          result = Replacement::Result::Failed;
        } else {
          save_->Stage(replacement_->temporary(), replacement_->target(), replacement_->sums(),
                       syncFd, path_);
          // The temporary file now belongs to the transaction; this has to be said before the
          // Abandon below.
          replacement_->HandOver();
        }
      } else if (!replacement_->RenameNow()) {
        WriteFailure(replacement_->failedOperation());
        result = Replacement::Result::Failed;
      }
      if (kept != nullptr && result == Replacement::Result::Ready) {
        *kept = OfDescriptor(path_, Mode::Update, replacement_->ReleaseDescriptor(), 0);
      }
    }
    // Runs after success as well, which is why a descriptor or file passed on has to be released
    // above.
    replacement_->Abandon();
    replacement_.reset();
    save_ = nullptr;
    mode_ = Mode::Closed;
    return result == Replacement::Result::Failed ? 0 : 1;
  }
  bool closed = System().Close(path_, fd_) == 0;
  // Forgotten even when the close failed: Linux has usually freed the number by then, and a second
  // close could hit another file.
  fd_ = -1;
  // Not reported: a file written in place was synced by its writer where
  // that mattered.
  mode_ = Mode::Closed;
  return ok && closed ? 1 : 0;
}

bool HostStream::WriteFromFile(int fd, int64_t offset, int64_t n) {
  if (mode_ == Mode::Closed || mode_ == Mode::Read || writeFailed_ || n < 0 || offset < 0) {
    return false;
  }
  // Pending bytes belong before the copied ones and must go out first.
  if (!FlushWrites()) return false;
  // An appended file takes the bytes at its end whatever the position says.
  bool copied = mode_ == Mode::Replace ? replacement_->CopyFrom(fd, offset, n, position_)
                                       : CopyBetweenFiles(fd, offset, fd_, position_, n, path_);
  if (!copied) {
    WriteFailure(mode_ == Mode::Replace ? replacement_->failedOperation() : "write");
    return false;
  }
  // Moved only after a successful copy and before the end is computed: position 100 and n 50 give
  // 150 for both.
  position_ += n;
  if (mode_ == Mode::Replace) writtenEnd_ = std::max(writtenEnd_, position_);
  return true;
}

}  // namespace quillmore
