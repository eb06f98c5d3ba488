#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/diagnostics.h"

namespace quillmore {
namespace {

// Bytes collected before a written stream hands them to the system.
constexpr std::size_t kWriteChunk = 64 * 1024;

struct FileState {
  std::string gameDirectory = ".";
  std::string rootDirectory = ".";
  IoFaultHook faultHook = nullptr;
  // Temporary files of replaced files not yet renamed into place; a fatal
  // stop removes them so the old files stay as they were.
  std::vector<std::string> pendingTemporaries;
  bool exitHandlerRegistered = false;
};

FileState& State() {
  static FileState state;
  return state;
}

void RemovePendingTemporaries() {
  for (const std::string& path : State().pendingTemporaries) ::unlink(path.c_str());
  State().pendingTemporaries.clear();
}

void ForgetTemporary(const std::string& path) {
  auto& list = State().pendingTemporaries;
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

// True when the test seam makes this operation fail (errno is then EIO).
bool Injected(IoOperation operation, const std::string& path) {
  if (State().faultHook != nullptr && State().faultHook(operation, path)) {
    errno = EIO;
    return true;
  }
  return false;
}

std::string JoinPath(const std::string& directory, const char* name) {
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

// The file a replacement must land on: a symbolic link stays a link and its
// target receives the new contents, as when the file was written in place.
std::string ReplacementTarget(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string target = resolved;
      std::free(resolved);
      return target;
    }
  }
  return path;
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

const std::string& GameDirectory() { return State().gameDirectory; }
const std::string& RootDirectory() { return State().rootDirectory; }
void SetGameDirectory(const std::string& directory) { State().gameDirectory = directory; }
void SetRootDirectory(const std::string& directory) { State().rootDirectory = directory; }
void SetIoFaultHook(IoFaultHook hook) { State().faultHook = hook; }

char* UpperCaseInPlace(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  return text;
}

HostStream::~HostStream() {
  if (mode_ == Mode::Replace) {
    Abandon();
  } else {
    Close();
  }
}

HostStream::HostStream(HostStream&& other) noexcept { *this = std::move(other); }

HostStream& HostStream::operator=(HostStream&& other) noexcept {
  if (this != &other) {
    if (mode_ == Mode::Replace) {
      Abandon();
    } else {
      Close();
    }
    mode_ = other.mode_;
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    tempPath_ = std::move(other.tempPath_);
    data_ = std::move(other.data_);
    pending_ = std::move(other.pending_);
    pendingStart_ = other.pendingStart_;
    expectedSize_ = other.expectedSize_;
    position_ = other.position_;
    readFailed_ = other.readFailed_;
    writeFailed_ = other.writeFailed_;
    other.mode_ = Mode::Closed;
    other.fd_ = -1;
  }
  return *this;
}

HostStream HostStream::OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HostStream();
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return HostStream();
  }
  HostStream stream;
  stream.mode_ = Mode::Read;
  stream.path_ = path;
  // The whole file in one request; one byte more tells a regular file ended.
  bool regular = S_ISREG(info.st_mode);
  std::size_t used = 0;
  stream.data_.resize(regular ? static_cast<std::size_t>(info.st_size) + 1 : kWriteChunk);
  for (;;) {
    if (used == stream.data_.size()) stream.data_.resize(stream.data_.size() * 2);
    std::size_t wanted = stream.data_.size() - used;
    ssize_t got = ::read(fd, stream.data_.data() + used, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      stream.readFailed_ = true;
      break;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (regular && static_cast<std::size_t>(got) < wanted) break;
  }
  stream.data_.resize(used);
  ::close(fd);
  return stream;
}

const unsigned char* HostStream::ReadInPlace(std::size_t n, std::size_t& got) {
  got = 0;
  if (mode_ != Mode::Read) return nullptr;
  std::size_t at =
      std::min(static_cast<std::size_t>(std::max<int64_t>(position_, 0)), data_.size());
  got = std::min(n, data_.size() - at);
  position_ = static_cast<int64_t>(at + got);
  return data_.data() + at;
}

std::vector<unsigned char> HostStream::TakeContents() {
  if (mode_ != Mode::Read) return {};
  std::vector<unsigned char> contents = std::move(data_);
  data_.clear();
  position_ = 0;
  mode_ = Mode::Closed;
  return contents;
}

HostStream HostStream::OpenForWriting(const std::string& path, Mode mode, bool truncate) {
  HostStream stream;
  stream.path_ = path;
  if (mode == Mode::Replace) {
    std::string target = ReplacementTarget(path);
    struct stat info;
    bool exists = ::stat(target.c_str(), &info) == 0;
    mode_t permissions = exists ? (info.st_mode & 07777) : NewFileMode();
    // The new contents are mostly as long as the old.
    if (exists && info.st_size > 0) {
      stream.expectedSize_ = static_cast<std::size_t>(std::min<int64_t>(info.st_size, kWriteChunk));
    }
    std::string pattern = target + ".tmp.XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return HostStream();
    ::fchmod(fd, permissions);
    if (!State().exitHandlerRegistered) {
      State().exitHandlerRegistered = true;
      std::atexit(RemovePendingTemporaries);
    }
    State().pendingTemporaries.push_back(pattern);
    stream.fd_ = fd;
    stream.path_ = target;
    stream.tempPath_ = pattern;
  } else {
    int flags = O_CLOEXEC;
    if (mode == Mode::Append) flags |= O_WRONLY | O_CREAT | O_APPEND;
    if (mode == Mode::InPlace) flags |= O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == Mode::Update) flags |= O_RDWR | (truncate ? O_CREAT | O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return HostStream();
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return HostStream();
    }
    stream.fd_ = fd;
    if (mode == Mode::Append) stream.position_ = info.st_size;
  }
  stream.mode_ = mode;
  return stream;
}

void HostStream::Abandon() {
  if (mode_ == Mode::Closed) return;
  if (fd_ >= 0) ::close(fd_);
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    ForgetTemporary(tempPath_);
  }
  fd_ = -1;
  mode_ = Mode::Closed;
  pending_.clear();
}

bool HostStream::WriteOut(const unsigned char* bytes, std::size_t n, int64_t at) {
  std::size_t done = 0;
  while (done < n && !writeFailed_) {
    if (Injected(IoOperation::Write, path_)) {
      writeFailed_ = true;
      break;
    }
    ssize_t put;
    if (mode_ == Mode::Append) {
      put = ::write(fd_, bytes + done, n - done);
    } else {
      put = ::pwrite(fd_, bytes + done, n - done, at + static_cast<int64_t>(done));
    }
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      writeFailed_ = true;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return !writeFailed_;
}

bool HostStream::FlushWrites() {
  if (pending_.empty()) return !writeFailed_;
  WriteOut(pending_.data(), pending_.size(), pendingStart_);
  pending_.clear();
  return !writeFailed_;
}

std::size_t HostStream::Read(void* destination, std::size_t n) {
  if (mode_ == Mode::Read) {
    if (position_ >= static_cast<int64_t>(data_.size())) return 0;
    std::size_t available = data_.size() - static_cast<std::size_t>(position_);
    std::size_t count = std::min(n, available);
    if (count == 0) return 0;
    std::memcpy(destination, data_.data() + position_, count);
    position_ += static_cast<int64_t>(count);
    return count;
  }
  if (mode_ != Mode::Update) return 0;
  FlushWrites();
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, static_cast<unsigned char*>(destination) + done, n - done,
                          position_ + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) readFailed_ = true;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

char* HostStream::ReadLine(char* buffer, int size) {
  if (mode_ != Mode::Read || size <= 1 || position_ >= static_cast<int64_t>(data_.size())) {
    return nullptr;
  }
  std::size_t start = static_cast<std::size_t>(position_);
  std::size_t limit = std::min(data_.size(), start + static_cast<std::size_t>(size - 1));
  // The line ends after its line feed, or at the limit.
  const void* feed = std::memchr(data_.data() + start, '\n', limit - start);
  std::size_t end =
      feed != nullptr
          ? static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - data_.data()) + 1
          : limit;
  std::memcpy(buffer, data_.data() + start, end - start);
  buffer[end - start] = '\0';
  position_ = static_cast<int64_t>(end);
  return buffer;
}

bool HostStream::AtEnd() {
  if (mode_ == Mode::Read) {
    return position_ >= static_cast<int64_t>(data_.size()) && !readFailed_;
  }
  return position_ >= Length();
}

bool HostStream::Write(const void* source, std::size_t n) {
  if (mode_ == Mode::Closed || mode_ == Mode::Read || writeFailed_) return false;
  if (n == 0) return true;
  if (!pending_.empty() && position_ != pendingStart_ + static_cast<int64_t>(pending_.size())) {
    if (!FlushWrites()) return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(source);
  if (n >= kWriteChunk) {
    // A piece as large as the buffer goes to the system straight from the
    // caller's bytes, after what is buffered before it.
    if (!FlushWrites()) return false;
    bool written = WriteOut(bytes, n, position_);
    position_ += static_cast<int64_t>(n);
    return written;
  }
  // The buffer never grows beyond one chunk: what it holds goes out first.
  if (pending_.size() + n > kWriteChunk && !FlushWrites()) return false;
  if (pending_.empty()) {
    pendingStart_ = position_;
    // Room for what the file is likely to take, within one chunk.
    pending_.reserve(std::min(kWriteChunk, std::max(n, expectedSize_)));
  }
  pending_.insert(pending_.end(), bytes, bytes + n);
  position_ += static_cast<int64_t>(n);
  if (pending_.size() == kWriteChunk) return FlushWrites();
  return true;
}

bool HostStream::Flush() {
  if (mode_ == Mode::Closed || mode_ == Mode::Read) return mode_ == Mode::Read;
  return FlushWrites();
}

bool HostStream::Seek(int64_t offset, int whence) {
  if (mode_ == Mode::Closed) return false;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = position_;
  if (whence == SEEK_END) base = Length();
  if (base + offset < 0) return false;
  if (mode_ != Mode::Read && !FlushWrites()) return false;
  position_ = base + offset;
  return true;
}

int64_t HostStream::Tell() const { return position_; }

int64_t HostStream::Length() {
  if (mode_ == Mode::Read) return static_cast<int64_t>(data_.size());
  if (mode_ == Mode::Closed) return 0;
  FlushWrites();
  struct stat info;
  if (::fstat(fd_, &info) != 0) return 0;
  return info.st_size;
}

int HostStream::Close() {
  if (mode_ == Mode::Closed) return 1;
  if (mode_ == Mode::Read) {
    mode_ = Mode::Closed;
    data_.clear();
    data_.shrink_to_fit();
    return 1;
  }
  bool ok = FlushWrites();
  if (mode_ == Mode::Replace) {
    if (ok && (Injected(IoOperation::Sync, path_) || ::fsync(fd_) != 0)) ok = false;
  }
  bool closed = !Injected(IoOperation::Close, path_);
  if (::close(fd_) != 0) closed = false;
  fd_ = -1;
  ok = ok && closed;
  if (mode_ == Mode::Replace) {
    if (ok &&
        (Injected(IoOperation::Rename, path_) || ::rename(tempPath_.c_str(), path_.c_str()) != 0)) {
      ok = false;
    }
    if (!ok) ::unlink(tempPath_.c_str());
    ForgetTemporary(tempPath_);
  }
  mode_ = Mode::Closed;
  return ok ? 1 : 0;
}

HostStream OpenInputFile(const char* name, unsigned flags) {
  Require(name != nullptr && (flags & (InGameDir | InRootDir | InEitherDir)) != 0);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  std::string lastPath;
  const std::string* directories[2] = {nullptr, nullptr};
  if (flags & (InGameDir | InEitherDir)) directories[0] = &GameDirectory();
  if (flags & (InRootDir | InEitherDir)) directories[1] = &RootDirectory();
  for (const std::string* directory : directories) {
    if (directory == nullptr) continue;
    lastPath = JoinPath(*directory, name);
    HostStream stream = HostStream::OpenForReading(lastPath);
    if (stream) return stream;
    lastPath = JoinPath(*directory, upper.c_str());
    if (upper != name) {
      stream = HostStream::OpenForReading(lastPath);
      if (stream) return stream;
    }
  }
  if (flags & MayFail) return HostStream();
  ReportFatal("unable to open '%s' for reading", lastPath.c_str());
}

namespace {

std::string OutputPath(const char* name, unsigned flags) {
  Require(name != nullptr && (flags & (InGameDir | InRootDir)) != 0 && (flags & InEitherDir) == 0);
  return JoinPath((flags & InGameDir) ? GameDirectory() : RootDirectory(), name);
}

}  // namespace

HostStream OpenOutputFile(const char* name, unsigned flags) {
  std::string path = OutputPath(name, flags);
  HostStream::Mode mode = (flags & AppendData)     ? HostStream::Mode::Append
                          : (flags & WriteInPlace) ? HostStream::Mode::InPlace
                                                   : HostStream::Mode::Replace;
  HostStream stream = HostStream::OpenForWriting(path, mode, true);
  if (!stream)
    ReportFatal("unable to open '%s' for writing: %s", path.c_str(), std::strerror(errno));
  return stream;
}

HostStream OpenUpdateFile(const char* name, unsigned flags) {
  std::string path = OutputPath(name, flags);
  HostStream stream =
      HostStream::OpenForWriting(path, HostStream::Mode::Update, (flags & KeepContents) == 0);
  if (!stream && !(flags & MayFail)) {
    ReportFatal("unable to open '%s' for update: %s", path.c_str(), std::strerror(errno));
  }
  return stream;
}

int32_t FileLength(HostStream& stream) {
  int64_t length = stream.Length();
  stream.Seek(0);
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
}

bool HostStream::WriteFromFile(int fd, int64_t offset, int64_t n) {
  if (mode_ == Mode::Closed || mode_ == Mode::Read || writeFailed_ || n < 0 || offset < 0) {
    return false;
  }
  if (!FlushWrites()) return false;
  int64_t done = 0;
  // An appended file has no position of its own to copy to.
  bool inKernel = mode_ != Mode::Append;
  std::unique_ptr<unsigned char[]> buffer;
  while (done < n && !writeFailed_) {
    std::size_t wanted = static_cast<std::size_t>(std::min<int64_t>(n - done, kWriteChunk));
    if (inKernel) {
      if (Injected(IoOperation::Write, path_)) {
        writeFailed_ = true;
        break;
      }
      off64_t from = offset + done;
      off64_t to = position_ + done;
      ssize_t put = ::copy_file_range(fd, &from, fd_, &to, static_cast<std::size_t>(n - done), 0);
      if (put > 0) {
        done += put;
      } else if (put < 0 && errno == EINTR) {
        continue;
      } else if (put < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == EBADF)) {
        inKernel = false;  // not between these two files: through the buffer
      } else {
        writeFailed_ = true;  // a read error, or the source ended early
      }
      continue;
    }
    if (buffer == nullptr) buffer = std::make_unique_for_overwrite<unsigned char[]>(kWriteChunk);
    ssize_t got = ::pread(fd, buffer.get(), wanted, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteOut(buffer.get(), static_cast<std::size_t>(got), position_ + done)) {
      writeFailed_ = true;
      break;
    }
    done += got;
  }
  if (!writeFailed_) position_ += n;
  return !writeFailed_;
}

}  // namespace quillmore
