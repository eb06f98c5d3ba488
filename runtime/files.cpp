#include "runtime/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/staging.h"

namespace quillmore {
namespace {

// Bytes collected before a written stream hands them to the system.
constexpr std::size_t kWriteChunk = 64 * 1024;
// What a replacement's temporary file adds to the target's name: ".tmp."
// and the six characters mkostemp chooses.
constexpr char kTemporaryInfix[] = ".tmp.";
constexpr std::size_t kTemporarySuffixLength = 6;

// The names of one directory that look like temporary files of a
// replacement, listed once per run.
struct TemporaryListing {
  std::string directory;
  std::vector<std::string> names;
};

struct FileState {
  std::string gameDirectory = ".";
  std::string rootDirectory = ".";
  IoFaultHook faultHook = nullptr;
  // Temporary files of replaced files not yet renamed into place; a fatal
  // stop removes them so the old files stay as they were.
  std::vector<std::string> pendingTemporaries;
  bool exitHandlerRegistered = false;
  std::vector<TemporaryListing> temporaryListings;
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

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for "<base>.tmp.XXXXXX", the name of a temporary file of base.
bool IsTemporaryOf(const std::string& name, const std::string& base) {
  std::size_t infix = sizeof kTemporaryInfix - 1;
  if (name.size() != base.size() + infix + kTemporarySuffixLength) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(base.size(), infix, kTemporaryInfix) != 0) return false;
  for (std::size_t i = base.size() + infix; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

TemporaryListing& ListTemporaries(const std::string& directory) {
  for (TemporaryListing& listing : State().temporaryListings) {
    if (listing.directory == directory) return listing;
  }
  TemporaryListing& listing = State().temporaryListings.emplace_back();
  listing.directory = directory;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strstr(entry->d_name, kTemporaryInfix) != nullptr) {
        listing.names.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return listing;
}

// A run that was killed during its save leaves temporary files of the files
// it replaced; the game directory's lock makes them no other run's.
void RemoveStaleTemporaries(const std::string& target) {
  TemporaryListing& listing = ListTemporaries(DirectoryOf(target));
  std::string base = BaseNameOf(target);
  auto stale = [&](const std::string& name) {
    if (!IsTemporaryOf(name, base)) return false;
    std::string path = JoinPath(listing.directory, name.c_str());
    const auto& pending = State().pendingTemporaries;
    if (std::find(pending.begin(), pending.end(), path) != pending.end()) return false;
    ::unlink(path.c_str());
    return true;
  };
  listing.names.erase(std::remove_if(listing.names.begin(), listing.names.end(), stale),
                      listing.names.end());
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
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

// Gives a new temporary file the owner, group and mode of the file it
// replaces. Changing the owner needs privileges: where they are lacking the
// file keeps the group if it may, and the runner as owner.
bool CopyOwnerAndMode(int fd, const std::string& path, bool exists, const struct stat& old) {
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM) return false;
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
  }
  mode_t permissions = exists ? (old.st_mode & 07777) : NewFileMode();
  return !IoFaultInjected(IoOperation::Permissions, path) && ::fchmod(fd, permissions) == 0;
}

}  // namespace

const std::string& GameDirectory() { return State().gameDirectory; }
const std::string& RootDirectory() { return State().rootDirectory; }
void SetGameDirectory(const std::string& directory) { State().gameDirectory = directory; }
void SetRootDirectory(const std::string& directory) { State().rootDirectory = directory; }
void SetIoFaultHook(IoFaultHook hook) { State().faultHook = hook; }

bool IoFaultInjected(IoOperation operation, const std::string& path) {
  if (State().faultHook != nullptr && State().faultHook(operation, path)) {
    errno = EIO;
    return true;
  }
  return false;
}

void RemovePendingTemporaries() {
  for (const std::string& path : State().pendingTemporaries) ::unlink(path.c_str());
  State().pendingTemporaries.clear();
}

void ForgetPendingTemporary(const std::string& path) {
  auto& list = State().pendingTemporaries;
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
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
    tempPath_ = std::move(other.tempPath_);
    data_ = std::move(other.data_);
    dataSize_ = other.dataSize_;
    pending_ = std::move(other.pending_);
    pendingStart_ = other.pendingStart_;
    writtenEnd_ = other.writtenEnd_;
    oldSize_ = other.oldSize_;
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

HostStream HostStream::OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HostStream();
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = errno;
    if (error == 0 || S_ISDIR(info.st_mode)) error = EISDIR;
    ::close(fd);
    errno = error;
    return HostStream();
  }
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
  HostStream stream;
  stream.path_ = path;
  if (mode == Mode::Replace) {
    // A symbolic link stays a link: its target receives the new contents.
    std::string target = path;
    struct stat info;
    bool exists = ::lstat(path.c_str(), &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
      if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
      }
      exists = ::stat(target.c_str(), &info) == 0;
    }
    if (!exists && errno != ENOENT) return HostStream();
    if (exists) {
      if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return HostStream();
      }
      // A rename would split the links; writing into the file would change
      // every linked name with no way back.
      if (info.st_nlink > 1) {
        State().refusedLinks = static_cast<unsigned long>(info.st_nlink);
        errno = EMLINK;
        return HostStream();
      }
      // What the user may not write in place is not replaced either.
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return HostStream();
      stream.oldSize_ = info.st_size;
      // The new contents are mostly as long as the old.
      if (info.st_size > 0) {
        stream.expectedSize_ =
            static_cast<std::size_t>(std::min<int64_t>(info.st_size, kWriteChunk));
      }
    }
    RemoveStaleTemporaries(target);
    std::string pattern = target + kTemporaryInfix + std::string(kTemporarySuffixLength, 'X');
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return HostStream();
    if (!CopyOwnerAndMode(fd, target, exists, info)) {
      int error = errno;
      ::close(fd);
      ::unlink(pattern.c_str());
      errno = error;
      return HostStream();
    }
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
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      int error = errno;
      if (error == 0 || S_ISDIR(info.st_mode)) error = EISDIR;
      ::close(fd);
      errno = error;
      return HostStream();
    }
    stream.fd_ = fd;
    if (mode == Mode::Append) stream.position_ = info.st_size;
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
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    ForgetPendingTemporary(tempPath_);
  }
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
  if (mode_ != Mode::Append) writtenEnd_ = std::max(writtenEnd_, at + static_cast<int64_t>(done));
  return !writeFailed_;
}

bool HostStream::SameAsTarget() const {
  if (oldSize_ < 0 || writtenEnd_ != oldSize_) return false;
  int old = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (old < 0) return false;
  constexpr std::size_t kPiece = 64 * 1024;
  auto fresh = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
  auto kept = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
  bool same = true;
  for (int64_t at = 0; same && at < oldSize_;) {
    std::size_t n = static_cast<std::size_t>(std::min<int64_t>(kPiece, oldSize_ - at));
    ssize_t a = ::pread(fd_, fresh.get(), n, at);
    ssize_t b = ::pread(old, kept.get(), n, at);
    if (a <= 0 || a != b) {
      same = false;
      break;
    }
    same = std::memcmp(fresh.get(), kept.get(), static_cast<std::size_t>(a)) == 0;
    at += a;
  }
  // The old file must not be longer than the size it had when opened.
  if (same) {
    unsigned char probe;
    same = ::pread(old, &probe, 1, oldSize_) == 0;
  }
  ::close(old);
  return same;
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
  if (mode_ == Mode::Replace && ok && SameAsTarget()) {
    // Nothing changes: the old file stays as it is, mode, owner and time.
    ::close(fd_);
    fd_ = -1;
    ::unlink(tempPath_.c_str());
    ForgetPendingTemporary(tempPath_);
    mode_ = Mode::Closed;
    return 1;
  }
  if (mode_ == Mode::Replace && ok) {
    if (IoFaultInjected(IoOperation::Sync, path_) || ::fsync(fd_) != 0) WriteFailure("sync");
    ok = !writeFailed_;
  }
  bool closed = !IoFaultInjected(IoOperation::Close, path_);
  if (::close(fd_) != 0) closed = false;
  fd_ = -1;
  // Only a replacement's close decides whether its bytes land; a file
  // written in place was synced by its writer where that mattered.
  if (ok && !closed && mode_ == Mode::Replace) {
    WriteFailure("close");
    ok = false;
  }
  if (mode_ == Mode::Replace) {
    if (ok && StagedSaveOpen()) {
      // The staged save renames it with the other files, or removes it.
      StageReplacement(tempPath_, path_);
      mode_ = Mode::Closed;
      return 1;
    }
    if (ok && (IoFaultInjected(IoOperation::Rename, path_) ||
               ::rename(tempPath_.c_str(), path_.c_str()) != 0)) {
      WriteFailure("rename");
      ok = false;
    }
    if (!ok) ::unlink(tempPath_.c_str());
    ForgetPendingTemporary(tempPath_);
  }
  mode_ = Mode::Closed;
  return ok ? 1 : 0;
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

HostStream OpenInputFile(const char* name, unsigned flags) {
  Require(name != nullptr && (flags & (InGameDir | InRootDir | InEitherDir)) != 0);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  std::string lastPath;
  const std::string* directories[2] = {nullptr, nullptr};
  if (flags & (InGameDir | InEitherDir)) directories[0] = &GameDirectory();
  if (flags & (InRootDir | InEitherDir)) directories[1] = &RootDirectory();
  // A file that is there but cannot be read is an error, never an absent file.
  auto attempt = [&](const std::string& path) {
    HostStream stream = HostStream::OpenForReading(path);
    if (!stream && errno != ENOENT && errno != ENOTDIR) {
      ReportFatal("unable to read '%s': %s", path.c_str(), std::strerror(errno));
    }
    return stream;
  };
  for (const std::string* directory : directories) {
    if (directory == nullptr) continue;
    lastPath = JoinPath(*directory, name);
    HostStream stream = attempt(lastPath);
    if (stream) return stream;
    lastPath = JoinPath(*directory, upper.c_str());
    if (upper != name) {
      stream = attempt(lastPath);
      if (stream) return stream;
    }
  }
  if (flags & MayFail) {
    if (flags & ReportMissing) ReportError("%s", PlacesTried(name, directories).c_str());
    return HostStream();
  }
  ReportFatal("unable to open '%s' for reading", lastPath.c_str());
}

namespace {

std::string OutputPath(const char* name, unsigned flags) {
  Require(name != nullptr && (flags & (InGameDir | InRootDir)) != 0 && (flags & InEitherDir) == 0);
  return ExistingPath((flags & InGameDir) ? GameDirectory() : RootDirectory(), name);
}

}  // namespace

HostStream OpenOutputFile(const char* name, unsigned flags) {
  std::string path = OutputPath(name, flags);
  HostStream::Mode mode = (flags & AppendData)     ? HostStream::Mode::Append
                          : (flags & WriteInPlace) ? HostStream::Mode::InPlace
                                                   : HostStream::Mode::Replace;
  HostStream stream = HostStream::OpenForWriting(path, mode, true);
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

}  // namespace quillmore
