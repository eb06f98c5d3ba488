#include "runtime/openfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "runtime/diagnostics.h"
#include "runtime/directorylisting.h"
#include "runtime/filesystem.h"
#include "runtime/ownership.h"
#include "runtime/prefault.h"
#include "runtime/replacement.h"

namespace quillmore {
namespace {

// The room a whole read starts with when the file's size is not known.
constexpr std::size_t kFirstRoom = 64 * 1024;

// The room a file read without its status starts with: such inputs are
// mostly far smaller, and one larger is asked for its size once it fills it.
constexpr std::size_t kRoomWithoutStatus = 16 * 1024;

// The path under which a file of place is written: the name as given, or
// its upper-case form when only that one exists, so a file found under its
// upper-case name is written back under it.
std::string ExistingPath(const char* name, FilePlace place) {
  struct stat info;
  Lookup found = LookUp(name, place, [&](const std::string& path) {
    if (!CertainlyAbsent(path)) return ::lstat(path.c_str(), &info) == 0;
    errno = ENOENT;
    return false;
  });
  return found.end == Lookup::End::Absent ? NamedPath(name, place) : found.path;
}

// Opens an existing file under the name that exists, as the lookup rule
// finds it; closed with errno ENOENT when none does (path then names the
// file as named).
HostStream OpenExisting(const char* name, FilePlace place, HostStream::Mode mode, std::string& path,
                        HostStream::Refusal* refusal) {
  HostStream stream;
  Lookup found = LookUp(name, place, [&](const std::string& candidate) {
    stream = HostStream::OpenForWriting(candidate, mode, false, true, refusal);
    return static_cast<bool>(stream);
  });
  path = found.end == Lookup::End::Absent ? NamedPath(name, place) : found.path;
  return stream;
}

}  // namespace

HostStream HostStream::OpenForReading(const std::string& path, OpenOptions options) {
  HostStream stream;
  stream.ReadWholeFile(path, options);
  return stream;
}

bool HostStream::ReadWholeFile(const std::string& path, OpenOptions options) {
  return ReadWhole(path, options, nullptr);
}

bool HostStream::ReadWholeFile(std::string&& path, OpenOptions options) {
  return ReadWhole(path, options, &path);
}

bool HostStream::ReadWhole(const std::string& path, OpenOptions options, std::string* taken) {
  Require(mode_ == Mode::Closed);
  FileSystem& system = System();
  bool withStatus = !options.has(OpenOption::NoStatus);
  struct stat info {};
  bool direct = false;
  int fd = system.OpenInput(path, withStatus ? &info : nullptr, direct);
  if (fd < 0) return false;
  // The whole file, read until the system says it ended: a read may return
  // fewer bytes than asked for at any time. Room for one byte more than
  // the size lets the end show in the call after the last bytes; a file
  // read without its status is given that room when it fills the first.
  std::size_t capacity = !withStatus             ? kRoomWithoutStatus
                         : S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1
                                                 : kFirstRoom;
  HeapBytes data = AllocateBytes(capacity);
  // A file of known size fills its room whole: its pages are asked for at
  // once rather than faulted in one by one as the read reaches them.
  if (withStatus && S_ISREG(info.st_mode)) PrefaultForWriting(data.get(), capacity);
  std::size_t used = 0;
  bool asked = false;  // the size, once the first room is full
  for (;;) {
    if (used == capacity) {
      std::size_t larger = capacity * 2;
      struct stat now;
      if (!withStatus && !asked && ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
          static_cast<std::size_t>(now.st_size) >= capacity) {
        larger = static_cast<std::size_t>(now.st_size) + 1;
      }
      asked = true;
      HeapBytes grown = AllocateBytes(larger);
      std::memcpy(grown.get(), data.get(), used);
      data = std::move(grown);
      capacity = larger;
    }
    std::size_t wanted = system.ReadRoom(path, capacity - used);
    ssize_t got = system.Read(path, fd, data.get() + used, wanted, -1);
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // A file read without its status mostly fills a small part of its room:
  // the rest goes back to the heap for the blocks after it.
  if (!withStatus && used < capacity) CutBytes(data, used);
  if (taken != nullptr) {
    path_ = std::move(*taken);
  } else {
    path_ = path;
  }
  mode_ = Mode::Read;
  data_ = std::move(data);
  dataSize_ = used;
  position_ = 0;
  readFailed_ = false;
  writeFailed_ = false;
  openedDirectly_ = withStatus && direct;
  openedInfo_ = info;
  return true;
}

HostStream HostStream::OpenForWriting(const std::string& path, Mode mode, bool truncate,
                                      bool mustExist, Refusal* refusal) {
  if (mode == Mode::Replace) {
    auto replacement = std::make_unique<Replacement>();
    if (!replacement->Open(path, mustExist)) {
      if (refusal != nullptr) refusal->links = replacement->links();
      return HostStream();
    }
    return OfReplacement(std::move(replacement));
  }
  // A file written in place (the log) has its whole buffer before the file
  // is opened: once the file is there, every line it takes, an
  // out-of-memory report among them, needs no memory. Without memory for
  // the buffer the process ends with the out-of-memory banner, having made
  // no file.
  std::vector<unsigned char> room;
  if (mode == Mode::InPlace && !ReserveWriteBuffer(room)) OutOfMemoryBanner();
  int flags = O_CLOEXEC;
  if (mode == Mode::Append) flags |= O_WRONLY | O_APPEND;
  if (mode == Mode::InPlace) flags |= O_WRONLY;
  if (mode == Mode::Update) flags |= O_RDWR;
  bool emptied = mode == Mode::InPlace || (mode == Mode::Update && truncate && !mustExist);
  bool create = mode != Mode::Update || emptied;
  bool created = false;
  // Opening a directory for writing fails by itself (EISDIR).
  int fd = System().OpenOutput(path, flags, create, emptied, created);
  if (fd < 0) return HostStream();
  if (created && !GiveCreatedFileToDirectoryOwner(fd, DirectoryOf(path))) {
    // A file the game's owner could not write is not left behind.
    int error = errno;
    ::unlink(path.c_str());
    ::close(fd);
    ReportFatal("cannot set the owner of '%s': %s", path.c_str(), std::strerror(error));
  }
  int64_t position = 0;
  if (mode == Mode::Append) {
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return HostStream();
    }
    position = info.st_size;
  }
  HostStream stream = OfDescriptor(path, mode, fd, position);
  stream.pending_ = std::move(room);
  return stream;
}

bool LookForInputFile(const char* name, FilePlace place, OpenOptions options, PathAttempt open) {
  Lookup found = LookUp(name, place, open);
  if (found.end == Lookup::End::Found) return true;
  if (found.end == Lookup::End::Failed) {
    ReportFatal("unable to read '%s': %s", found.path.c_str(), std::strerror(errno));
  }
  if (options.has(OpenOption::ReportMissing)) ReportError("%s", PlacesTried(name, place).c_str());
  if (options.has(OpenOption::MayFail)) return false;
  ReportFatal("unable to open '%s' for reading", found.path.c_str());
}

HostStream OpenInputFile(const char* name, FilePlace place, OpenOptions options) {
  HostStream stream;
  LookForInputFile(name, place, options, [&](std::string& path) {
    return stream.ReadWholeFile(std::move(path), options);
  });
  return stream;
}

HostStream OpenOutputFile(const char* name, FilePlace place, OpenOptions options) {
  Require(name != nullptr && place != FilePlace::Either);
  HostStream::Mode mode = options.has(OpenOption::Append)    ? HostStream::Mode::Append
                          : options.has(OpenOption::InPlace) ? HostStream::Mode::InPlace
                                                             : HostStream::Mode::Replace;
  std::string path;
  HostStream stream;
  HostStream::Refusal refusal;
  if (mode == HostStream::Mode::Replace) {
    // The file as named, or upper-cased, or else a new one as named; each
    // attempt looks at its file once.
    stream = OpenExisting(name, place, mode, path, &refusal);
    if (!stream && errno == ENOENT) {
      stream = HostStream::OpenForWriting(path, mode, true, false, &refusal);
    }
  } else {
    path = ExistingPath(name, place);
    stream = HostStream::OpenForWriting(path, mode, true);
  }
  if (!stream && errno == EMLINK && mode == HostStream::Mode::Replace) {
    ReportFatal(
        "unable to open '%s' for writing: it has %lu hard links, which replacing it "
        "would split",
        path.c_str(), refusal.links);
  }
  if (!stream)
    ReportFatal("unable to open '%s' for writing: %s", path.c_str(), std::strerror(errno));
  return stream;
}

HostStream OpenUpdateFile(const char* name, FilePlace place, OpenOptions options) {
  Require(name != nullptr && place != FilePlace::Either);
  std::string path;
  HostStream stream;
  if (options.has(OpenOption::KeepContents)) {
    stream = OpenExisting(name, place, HostStream::Mode::Update, path, nullptr);
  } else {
    path = ExistingPath(name, place);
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
