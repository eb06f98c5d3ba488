// quillmore-trace: the add-on with every file operation of its run recorded,
// for the power-loss crash test.
//
// QUILLMORE_TRACE_DIR names the game directory to watch and
// QUILLMORE_TRACE_FILE the file the record goes to (outside that directory).
// The record holds what the directory held "as in the page cache" at each
// point the fault seam is asked about (every operation but reads), and every
// successful fsync/fdatasync with what it made durable: the tool is linked
// with those calls wrapped, so a sync is placed by the descriptor it was
// given, whatever path the seam was told; a file written through a
// descriptor opened with O_SYNC or O_DSYNC counts as synced at each entry.
// Nothing is ever made to fail.
//
// The record, one entry a line (names and paths as <length>:<bytes>):
//   N <inode> <name>     the name now refers to the inode (0: the name is gone)
//   D <inode> <size>     the inode now holds these size bytes (they follow the
//                        line, then a line feed)
//   H <operation> <path> the seam is asked about the operation (before it runs)
//   F <inode>            the inode's contents were synced
//   Y                    the watched directory was synced
//   S                    the directory as the run found it ends here
//   E                    the process ended (after every other exit handler)
// N and D lines give what changed since the entry before them. An inode that
// was seen once is kept open until the end, so its number is never reused by
// a later file of the run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "addon/entry.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);

namespace {

using quillmore::IoOperation;

struct Inode {
  int fd = -1;  // held open so the number stays this file's
  std::string contents;
  bool told = false;  // a D line gave its contents
};

struct Tracer {
  std::string directory;
  dev_t device = 0;
  ino_t directoryInode = 0;
  std::FILE* out = nullptr;
  std::map<std::string, ino_t> names;  // as at the last entry
  std::map<ino_t, Inode> inodes;
  bool busy = false;  // the tracer's own calls are not traced
};

Tracer& State() {
  static Tracer tracer;
  return tracer;
}

const char* OperationName(IoOperation operation) {
  switch (operation) {
    case IoOperation::Read:
      return "Read";
    case IoOperation::ShortRead:
      return "ShortRead";
    case IoOperation::Permissions:
      return "Permissions";
    case IoOperation::Write:
      return "Write";
    case IoOperation::Sync:
      return "Sync";
    case IoOperation::Truncate:
      return "Truncate";
    case IoOperation::Close:
      return "Close";
    case IoOperation::Rename:
      return "Rename";
    case IoOperation::SyncDirectory:
      return "SyncDirectory";
    case IoOperation::Exchange:
      return "Exchange";
    case IoOperation::Unlink:
      return "Unlink";
    case IoOperation::Link:
      return "Link";
    case IoOperation::Lock:
      return "Lock";
    case IoOperation::Open:
      return "Open";
  }
  return "Unknown";
}

[[noreturn]] void Stop(const char* what) {
  std::fprintf(stderr, "quillmore-trace: %s: %s\n", what, std::strerror(errno));
  std::_Exit(70);
}

void PutText(const std::string& text) {
  std::fprintf(State().out, "%zu:", text.size());
  std::fwrite(text.data(), 1, text.size(), State().out);
}

std::string ReadAll(int fd) {
  std::string bytes;
  struct stat info;
  if (::fstat(fd, &info) != 0) Stop("cannot look at a watched file");
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// Writes what changed in the directory since the last entry.
void Snapshot() {
  Tracer& tracer = State();
  std::map<std::string, ino_t> now;
  DIR* dir = ::opendir(tracer.directory.c_str());
  if (dir == nullptr) Stop("cannot list the watched directory");
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    std::string path = tracer.directory + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    now[name] = info.st_ino;
    if (tracer.inodes.count(info.st_ino) == 0) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) Stop("cannot open a watched file");
      tracer.inodes[info.st_ino].fd = fd;
    }
  }
  ::closedir(dir);
  for (const auto& [name, inode] : tracer.names) {
    if (now.count(name) == 0) {
      std::fprintf(tracer.out, "N 0 ");
      PutText(name);
      std::fputc('\n', tracer.out);
    }
  }
  for (const auto& [name, inode] : now) {
    auto was = tracer.names.find(name);
    if (was != tracer.names.end() && was->second == inode) continue;
    std::fprintf(tracer.out, "N %llu ", static_cast<unsigned long long>(inode));
    PutText(name);
    std::fputc('\n', tracer.out);
  }
  tracer.names = now;
  // Contents of every file the directory names (a file's other name outside
  // it is not watched).
  for (const auto& [name, inode] : now) {
    Inode& file = tracer.inodes[inode];
    std::string contents = ReadAll(file.fd);
    if (file.told && contents == file.contents) continue;
    file.told = true;
    file.contents = contents;
    std::fprintf(tracer.out, "D %llu %zu\n", static_cast<unsigned long long>(inode),
                 contents.size());
    std::fwrite(contents.data(), 1, contents.size(), tracer.out);
    std::fputc('\n', tracer.out);
  }
}

// Files the run writes through a descriptor opened with O_SYNC or O_DSYNC:
// what reached them is durable at once (their F lines follow each entry).
void SyncedByOpening() {
  Tracer& tracer = State();
  DIR* dir = ::opendir("/proc/self/fdinfo");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = std::atoi(entry->d_name);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_DSYNC) == 0 || (flags & O_ACCMODE) == O_RDONLY) continue;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == tracer.device) {
      std::fprintf(tracer.out, "F %llu\n", static_cast<unsigned long long>(info.st_ino));
    }
  }
  ::closedir(dir);
}

bool Observe(IoOperation operation, const std::string& path) {
  Tracer& tracer = State();
  // Reads and opens change nothing on disk.
  if (operation == IoOperation::Read || operation == IoOperation::ShortRead ||
      operation == IoOperation::Open)
    return false;
  if (tracer.busy || tracer.out == nullptr) return false;
  int error = errno;
  tracer.busy = true;
  Snapshot();
  SyncedByOpening();
  std::fprintf(tracer.out, "H %s ", OperationName(operation));
  PutText(path);
  std::fputc('\n', tracer.out);
  tracer.busy = false;
  errno = error;
  return false;
}

// After a successful sync of fd: what it made durable.
void Synced(int fd) {
  Tracer& tracer = State();
  if (tracer.busy || tracer.out == nullptr) return;
  int error = errno;
  tracer.busy = true;
  struct stat info;
  if (::fstat(fd, &info) == 0) {
    Snapshot();
    if (S_ISDIR(info.st_mode) && info.st_dev == tracer.device &&
        info.st_ino == tracer.directoryInode) {
      std::fprintf(tracer.out, "Y\n");
    } else if (S_ISREG(info.st_mode) && info.st_dev == tracer.device) {
      std::fprintf(tracer.out, "F %llu\n", static_cast<unsigned long long>(info.st_ino));
    }
  }
  tracer.busy = false;
  errno = error;
}

void Finish() {
  Tracer& tracer = State();
  if (tracer.out == nullptr) return;
  tracer.busy = true;
  Snapshot();
  SyncedByOpening();
  std::fprintf(tracer.out, "E\n");
  if (std::fclose(tracer.out) != 0) Stop("cannot write the record");
  tracer.out = nullptr;
}

}  // namespace

extern "C" int __wrap_fsync(int fd) {
  int result = __real_fsync(fd);
  if (result == 0) Synced(fd);
  return result;
}

extern "C" int __wrap_fdatasync(int fd) {
  int result = __real_fdatasync(fd);
  if (result == 0) Synced(fd);
  return result;
}

int main(int argc, char** argv) {
  const char* directory = std::getenv("QUILLMORE_TRACE_DIR");
  const char* record = std::getenv("QUILLMORE_TRACE_FILE");
  if (directory == nullptr || record == nullptr) {
    std::fprintf(stderr, "quillmore-trace: set QUILLMORE_TRACE_DIR and QUILLMORE_TRACE_FILE\n");
    return 2;
  }
  Tracer& tracer = State();
  tracer.directory = directory;
  struct stat info;
  if (::stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) Stop("cannot watch the directory");
  tracer.device = info.st_dev;
  tracer.directoryInode = info.st_ino;
  tracer.out = std::fopen(record, "wb");
  if (tracer.out == nullptr) Stop("cannot create the record");
  Snapshot();
  std::fprintf(tracer.out, "S\n");
  // Registered first, so it runs after every exit handler of the run.
  std::atexit(Finish);
  quillmore::SetIoFaultHook(Observe);
  return quillmore::RunQuillmore(argc, argv);
}
