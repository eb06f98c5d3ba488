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
#include "runtime/linkrule.h"
#include "runtime/memoryinputs.h"
#include "runtime/ownership.h"
#include "runtime/replacement.h"
#include "runtime/staging.h"

namespace quillmore {
namespace {

// Bytes collected before a written stream hands them to the system.
constexpr std::size_t kWriteChunk = 64 * 1024;
struct FileState {
  std::string gameDirectory = ".";
  std::string rootDirectory = ".";
  IoFaultHook faultHook = nullptr;
  int faultError = EIO;
  // Hard links of the last file a replacement refused for them.
  unsigned long refusedLinks = 0;
};

FileState& State() {
  static FileState state;
  return state;
}

std::string JoinPath(const std::string& directory, const char* name) {
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

// The path under which a file of the directory is written: the name as
// given, or its upper-case form when only that one exists, so a file found
// under its upper-case name is written back under it.
std::string ExistingPath(const std::string& directory, const char* name) {
  std::string path = JoinPath(directory, name);
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) return path;
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  if (upper == name) return path;
  std::string upperPath = JoinPath(directory, upper.c_str());
  if (::lstat(upperPath.c_str(), &info) == 0) return upperPath;
  return path;
}

}  // namespace

const std::string& GameDirectory() { return State().gameDirectory; }
const std::string& RootDirectory() { return State().rootDirectory; }
void SetGameDirectory(const std::string& directory) { State().gameDirectory = directory; }
void SetRootDirectory(const std::string& directory) { State().rootDirectory = directory; }
void SetIoFaultHook(IoFaultHook hook) { State().faultHook = hook; }
void SetIoFaultError(int error) { State().faultError = error != 0 ? error : EIO; }

bool IoFaultInjected(IoOperation operation, const std::string& path) {
  if (State().faultHook != nullptr && State().faultHook(operation, path)) {
    errno = State().faultError;
    return true;
  }
  return false;
}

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
    replacement_ = std::move(other.replacement_);
    data_ = std::move(other.data_);
    dataSize_ = other.dataSize_;
    pending_ = std::move(other.pending_);
    pendingStart_ = other.pendingStart_;
    writtenEnd_ = other.writtenEnd_;
    expectedSize_ = other.expectedSize_;
    position_ = other.position_;
    readFailed_ = other.readFailed_;
    writeFailed_ = other.writeFailed_;
    other.mode_ = Mode::Closed;
    other.fd_ = -1;
    other.dataSize_ = 0;
  }
  return *this;
}

int OpenReadableFile(const std::string& path, struct stat& info) {
  int fd = OpenFollowingSafeLinks(path, O_RDONLY | O_CLOEXEC, info);
  if (fd < 0 || !S_ISDIR(info.st_mode)) return fd;
  ::close(fd);
  errno = EISDIR;
  return -1;
}

namespace {

// Opens a file for writing with flags (no O_CREAT, O_TRUNC): an existing
// file as OpenFollowingSafeLinks judges it, emptied only then with truncate;
// with create, where the name holds neither a file nor a link, a new file,
// made without following any link and given its directory's owner (a
// failure to give it ends the process).
int OpenWritableFile(const std::string& path, int flags, bool create, bool truncate) {
  for (int attempt = 0;; ++attempt) {
    struct stat info;
    int fd = OpenFollowingSafeLinks(path, flags, info);
    if (fd >= 0) {
      if (truncate && S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
      }
      return fd;
    }
    if (errno != ENOENT || !create) return -1;
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A name that appeared in between is opened as an existing one.
    if (fd < 0 && errno == EEXIST && attempt < 3) continue;
    if (fd < 0) return -1;
    if (!GiveCreatedFileToDirectoryOwner(fd, DirectoryOf(path))) {
      // A file the game's owner could not write is not left behind.
      int error = errno;
      ::unlink(path.c_str());
      ::close(fd);
      ReportFatal("cannot set the owner of '%s': %s", path.c_str(), std::strerror(error));
    }
    return fd;
  }
}

}  // namespace

HostStream HostStream::OpenForReading(const std::string& path) {
  if (MemoryInputsInstalled()) {
    const std::string* held = FindMemoryInput(path);
    if (held == nullptr) return HostStream();
    HostStream stream;
    stream.path_ = path;
    stream.mode_ = Mode::Read;
    stream.dataSize_ = held->size();
    stream.data_ = std::make_unique_for_overwrite<unsigned char[]>(held->size() + 1);
    std::memcpy(stream.data_.get(), held->data(), held->size());
    return stream;
  }
  struct stat info;
  int fd = OpenReadableFile(path, info);
  if (fd < 0) return HostStream();
  HostStream stream;
  stream.path_ = path;
  // The whole file, read until the system says it ended: a read may return
  // fewer bytes than asked for at any time. Room for one byte more than
  // the size lets the end show in the call after the last bytes.
  std::size_t capacity =
      S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : kWriteChunk;
  std::unique_ptr<unsigned char[]> data = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      std::size_t larger = capacity * 2;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(larger);
      std::memcpy(grown.get(), data.get(), used);
      data = std::move(grown);
      capacity = larger;
    }
    std::size_t wanted = capacity - used;
    if (IoFaultInjected(IoOperation::ShortRead, path)) wanted = (wanted + 1) / 2;
    ssize_t got =
        IoFaultInjected(IoOperation::Read, path) ? -1 : ::read(fd, data.get() + used, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      errno = error;
      return HostStream();
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  stream.mode_ = Mode::Read;
  stream.data_ = std::move(data);
  stream.dataSize_ = used;
  return stream;
}

const unsigned char* HostStream::ReadInPlace(std::size_t n, std::size_t& got) {
  got = 0;
  if (mode_ != Mode::Read) return nullptr;
  std::size_t at = std::min(static_cast<std::size_t>(std::max<int64_t>(position_, 0)), dataSize_);
  got = std::min(n, dataSize_ - at);
  position_ = static_cast<int64_t>(at + got);
  return data_.get() + at;
}

std::vector<unsigned char> HostStream::TakeContents() {
  if (mode_ != Mode::Read) return {};
  std::vector<unsigned char> contents(data_.get(), data_.get() + dataSize_);
  data_.reset();
  dataSize_ = 0;
  position_ = 0;
  mode_ = Mode::Closed;
  return contents;
}

HostStream HostStream::OpenForWriting(const std::string& path, Mode mode, bool truncate) {
  return OpenForWriting(path, mode, truncate, false);
}

HostStream HostStream::OpenForWriting(const std::string& path, Mode mode, bool truncate,
                                      bool mustExist) {
  HostStream stream;
  stream.path_ = path;
  if (mode == Mode::Replace) {
    auto replacement = std::make_unique<Replacement>();
    if (!replacement->Open(path, mustExist)) {
      if (errno == EMLINK) State().refusedLinks = replacement->links();
      return HostStream();
    }
    // The new contents are mostly as long as the old.
    if (replacement->oldSize() > 0) {
      stream.expectedSize_ =
          static_cast<std::size_t>(std::min<int64_t>(replacement->oldSize(), kWriteChunk));
    }
    stream.path_ = replacement->target();
    stream.replacement_ = std::move(replacement);
  } else {
    int flags = O_CLOEXEC;
    if (mode == Mode::Append) flags |= O_WRONLY | O_APPEND;
    if (mode == Mode::InPlace) flags |= O_WRONLY;
    if (mode == Mode::Update) flags |= O_RDWR;
    bool emptied = mode == Mode::InPlace || (mode == Mode::Update && truncate && !mustExist);
    bool create = mode != Mode::Update || emptied;
    if (mode == Mode::Update && IoFaultInjected(IoOperation::Open, path)) return HostStream();
    // Opening a directory for writing fails by itself (EISDIR).
    int fd = OpenWritableFile(path, flags, create, emptied);
    if (fd < 0) return HostStream();
    stream.fd_ = fd;
    if (mode == Mode::Append) {
      struct stat info;
      if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return HostStream();
      }
      stream.position_ = info.st_size;
    }
    // The log's buffer is taken whole at its first line, so later lines,
    // an out-of-memory report among them, need no memory.
    if (mode == Mode::InPlace) stream.expectedSize_ = kWriteChunk;
  }
  stream.mode_ = mode;
  return stream;
}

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
    int error = errno;
    ReportError("cannot %s '%s': %s", operation, path_.c_str(), std::strerror(error));
    errno = error;
  }
  writeFailed_ = true;
}

bool HostStream::WriteOut(const unsigned char* bytes, std::size_t n, int64_t at) {
  if (writeFailed_) return false;
  if (mode_ == Mode::Replace) {
    if (!replacement_->Write(bytes, n, at)) WriteFailure(replacement_->failedOperation());
    writtenEnd_ = std::max(writtenEnd_, at + static_cast<int64_t>(n));
    return !writeFailed_;
  }
  std::size_t done = 0;
  while (done < n && !writeFailed_) {
    if (IoFaultInjected(IoOperation::Write, path_)) {
      WriteFailure("write");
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
  FlushWrites();
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = IoFaultInjected(IoOperation::Read, path_)
                      ? -1
                      : ::pread(fd_, static_cast<unsigned char*>(destination) + done, n - done,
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
  if (mode_ != Mode::Read || size <= 1 || position_ >= static_cast<int64_t>(dataSize_)) {
    return nullptr;
  }
  std::size_t start = static_cast<std::size_t>(position_);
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
    return position_ >= static_cast<int64_t>(dataSize_) && !readFailed_;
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

bool HostStream::Sync() {
  if (mode_ == Mode::Closed || mode_ == Mode::Read) return false;
  if (!FlushWrites()) return false;
  if (IoFaultInjected(IoOperation::Sync, path_) || ::fsync(fd_) != 0) WriteFailure("sync");
  return !writeFailed_;
}

bool HostStream::Truncate(int64_t length) {
  if (mode_ != Mode::Update && mode_ != Mode::InPlace) return false;
  if (!FlushWrites()) return false;
  if (IoFaultInjected(IoOperation::Truncate, path_) || ::ftruncate(fd_, length) != 0) {
    WriteFailure("truncate");
    return false;
  }
  position_ = length;
  return true;
}

void HostStream::Recover() {
  pending_.clear();
  writeFailed_ = false;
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
  if (mode_ == Mode::Read) return static_cast<int64_t>(dataSize_);
  if (mode_ == Mode::Closed) return 0;
  FlushWrites();
  if (mode_ == Mode::Replace) return writtenEnd_;
  struct stat info;
  if (::fstat(fd_, &info) != 0) return 0;
  return info.st_size;
}

int HostStream::Close() {
  if (mode_ == Mode::Closed) return 1;
  if (mode_ == Mode::Read) {
    mode_ = Mode::Closed;
    data_.reset();
    dataSize_ = 0;
    return 1;
  }
  bool ok = FlushWrites();
  if (mode_ == Mode::Replace) {
    Replacement::Result result = ok ? replacement_->Finish() : Replacement::Result::Failed;
    if (ok && result == Replacement::Result::Failed) WriteFailure(replacement_->failedOperation());
    if (result == Replacement::Result::Ready) {
      if (StagedSaveOpen()) {
        // The staged save renames it with the other files, or removes it.
        replacement_->HandOver();
      } else if (!replacement_->RenameNow()) {
        WriteFailure(replacement_->failedOperation());
        result = Replacement::Result::Failed;
      }
    }
    replacement_->Abandon();
    replacement_.reset();
    mode_ = Mode::Closed;
    return result == Replacement::Result::Failed ? 0 : 1;
  }
  bool closed = !IoFaultInjected(IoOperation::Close, path_);
  if (::close(fd_) != 0) closed = false;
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
  if (!FlushWrites()) return false;
  // An appended file takes the bytes at its end whatever the position says.
  bool copied = mode_ == Mode::Replace ? replacement_->CopyFrom(fd, offset, n, position_)
                                       : CopyBetweenFiles(fd, offset, fd_, position_, n, path_);
  if (!copied) {
    WriteFailure(mode_ == Mode::Replace ? replacement_->failedOperation() : "write");
    return false;
  }
  position_ += n;
  if (mode_ == Mode::Replace) writtenEnd_ = std::max(writtenEnd_, position_);
  return true;
}

namespace {

// The places an input file is looked for, as the not-found message names them.
std::string PlacesTried(const char* name, const std::string* directories[2]) {
  std::string places = std::string(name) + ": not found in '";
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    if (directories[i] == nullptr) continue;
    if (i == 1 && directories[0] != nullptr && *directories[0] == *directories[1]) continue;
    if (!first) places += "' or '";
    places += *directories[i];
    first = false;
  }
  places += "'";
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  if (upper != name) places += " (also tried " + upper + ")";
  return places;
}

}  // namespace

bool LookForInputFile(const char* name, FilePlace place, OpenOptions options,
                      const std::function<bool(const std::string& path)>& open) {
  Require(name != nullptr);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  std::string lastPath;
  const std::string* directories[2] = {nullptr, nullptr};
  if (place != FilePlace::Root) directories[0] = &GameDirectory();
  if (place != FilePlace::Game) directories[1] = &RootDirectory();
  // A file that is there but cannot be read is an error, never an absent file.
  auto attempt = [&](const std::string& path) {
    if (open(path)) return true;
    if (errno != ENOENT && errno != ENOTDIR) {
      ReportFatal("unable to read '%s': %s", path.c_str(), std::strerror(errno));
    }
    return false;
  };
  for (const std::string* directory : directories) {
    if (directory == nullptr) continue;
    lastPath = JoinPath(*directory, name);
    if (attempt(lastPath)) return true;
    lastPath = JoinPath(*directory, upper.c_str());
    if (upper != name && attempt(lastPath)) return true;
  }
  if (options.has(OpenOption::MayFail)) {
    if (options.has(OpenOption::ReportMissing))
      ReportError("%s", PlacesTried(name, directories).c_str());
    return false;
  }
  ReportFatal("unable to open '%s' for reading", lastPath.c_str());
}

HostStream OpenInputFile(const char* name, FilePlace place, OpenOptions options) {
  HostStream stream;
  LookForInputFile(name, place, options, [&](const std::string& path) {
    stream = HostStream::OpenForReading(path);
    return static_cast<bool>(stream);
  });
  return stream;
}

namespace {

const std::string& OutputDirectory(FilePlace place) {
  Require(place != FilePlace::Either);
  return place == FilePlace::Game ? GameDirectory() : RootDirectory();
}

std::string OutputPath(const char* name, FilePlace place) {
  Require(name != nullptr);
  return ExistingPath(OutputDirectory(place), name);
}

// Opens an existing file as named, or else under its upper-case name;
// closed with errno ENOENT when neither exists (path then names the last
// tried).
HostStream OpenExisting(const char* name, FilePlace place, HostStream::Mode mode,
                        std::string& path) {
  Require(name != nullptr);
  path = JoinPath(OutputDirectory(place), name);
  HostStream stream = HostStream::OpenForWriting(path, mode, false, true);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  if (stream || errno != ENOENT || upper == name) return stream;
  std::string upperPath = JoinPath(OutputDirectory(place), upper.c_str());
  stream = HostStream::OpenForWriting(upperPath, mode, false, true);
  if (stream || errno != ENOENT) path = upperPath;
  return stream;
}

}  // namespace

HostStream OpenOutputFile(const char* name, FilePlace place, OpenOptions options) {
  HostStream::Mode mode = options.has(OpenOption::Append)    ? HostStream::Mode::Append
                          : options.has(OpenOption::InPlace) ? HostStream::Mode::InPlace
                                                             : HostStream::Mode::Replace;
  std::string path;
  HostStream stream;
  if (mode == HostStream::Mode::Replace) {
    // The file as named, or upper-cased, or else a new one as named; each
    // attempt looks at its file once.
    stream = OpenExisting(name, place, mode, path);
    if (!stream && errno == ENOENT) {
      path = JoinPath(OutputDirectory(place), name);
      stream = HostStream::OpenForWriting(path, mode, true);
    }
  } else {
    path = OutputPath(name, place);
    stream = HostStream::OpenForWriting(path, mode, true);
  }
  if (!stream && errno == EMLINK && mode == HostStream::Mode::Replace) {
    ReportFatal(
        "unable to open '%s' for writing: it has %lu hard links, which replacing it "
        "would split",
        path.c_str(), State().refusedLinks);
  }
  if (!stream)
    ReportFatal("unable to open '%s' for writing: %s", path.c_str(), std::strerror(errno));
  return stream;
}

HostStream OpenUpdateFile(const char* name, FilePlace place, OpenOptions options) {
  std::string path;
  HostStream stream;
  if (options.has(OpenOption::KeepContents)) {
    stream = OpenExisting(name, place, HostStream::Mode::Update, path);
  } else {
    path = OutputPath(name, place);
    stream = HostStream::OpenForWriting(path, HostStream::Mode::Update, true);
  }
  if (!stream && !options.has(OpenOption::MayFail)) {
    ReportFatal("unable to open '%s' for update: %s", path.c_str(), std::strerror(errno));
  }
  return stream;
}

int32_t FileLength(HostStream& stream) {
  int64_t length = stream.Length();
  stream.Seek(0);
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
}

}  // namespace quillmore
