// The system calls of file access behind one interface, as layers.
//
// Every operation on the files of a game that the fault seam watches
// (runtime/faultseam.h), and the opening of files, goes through System():
// the real system with the layers installed over it, from the top: the
// in-memory inputs (runtime/memoryinputs.h) while a set is installed, the
// fault seam while a hook is set. A layer changes what it is for and
// passes everything else to the layer below it. Operations are named by the
// path they act on (a rename, link or exchange by the name it makes), as
// the seam is told; each returns what its system call returns (-1 with
// errno on failure). Calls no layer changes (status, the link rule's hops,
// a replacement's comparing reads, the removal of a run's own temporary
// files) are made on the system directly.
#ifndef QUILLMORE_RUNTIME_FILESYSTEM_H_
#define QUILLMORE_RUNTIME_FILESYSTEM_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmore {

// The system and its layers are never destroyed through this interface, and
// their destructors are trivial: a stream closed by a static destructor at
// the end of the process still reaches them.
class FileSystem {
 public:
  // Opens an input file for reading, links followed under the rules of
  // runtime/linkrule.h (which may end the process), with its status in
  // info; direct tells it is the file named itself on disk (no link
  // followed, not a layer's stand-in). -1 with errno when it cannot be
  // opened or is a directory (EISDIR). Without info (nullptr) the status is
  // not asked for where no link is met: a directory is then opened too, and
  // its first read fails (EISDIR).
  virtual int OpenInput(const std::string& path, struct stat* info, bool& direct) = 0;
  // Opens a file for writing with flags (O_WRONLY or O_RDWR, O_APPEND; no
  // O_CREAT, O_TRUNC): an existing file as the link rule judges it,
  // emptied only then with truncate; with create, where the name holds
  // neither a file nor a link, a new file made without following any link
  // (created tells). -1 with errno.
  virtual int OpenOutput(const std::string& path, int flags, bool create, bool truncate,
                         bool& created) = 0;
  // How many of wanted bytes the next read of the input file at path asks for.
  virtual std::size_t ReadRoom(const std::string& path, std::size_t wanted) = 0;
  // Reads up to n bytes at offset at (at the descriptor's position when at
  // is negative).
  virtual ssize_t Read(const std::string& path, int fd, void* into, std::size_t n, int64_t at) = 0;
  // Writes up to n bytes at offset at (at the end of an appended file when
  // at is negative).
  virtual ssize_t Write(const std::string& path, int fd, const void* from, std::size_t n,
                        int64_t at) = 0;
  // Copies up to n bytes of from (at offset) to to (at at), in the kernel
  // where the two files allow it, else one piece through a buffer; the
  // count copied (0: the source ended).
  virtual ssize_t Copy(const std::string& path, int from, int64_t offset, int to, int64_t at,
                       std::size_t n) = 0;
  virtual int Sync(const std::string& path, int fd) = 0;
  virtual int Truncate(const std::string& path, int fd, int64_t length) = 0;
  // Closes fd in any case; -1 when the close failed.
  virtual int Close(const std::string& path, int fd) = 0;
  // Gives the open file its mode bits.
  virtual int SetMode(const std::string& path, int fd, mode_t mode) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Swaps the two names (renameat2 RENAME_EXCHANGE).
  virtual int Exchange(const std::string& from, const std::string& to) = 0;
  // Makes to a hard link of from.
  virtual int Link(const std::string& from, const std::string& to) = 0;
  virtual int Unlink(const std::string& path) = 0;
  // Makes the names of the directory durable (fsync of the directory: of
  // the game lock's descriptor where the lock holds one for it,
  // runtime/gamelock.h).
  virtual int SyncDirectory(const std::string& directory) = 0;

 protected:
  ~FileSystem() = default;
};

// A layer over the one below it: every operation passes to it unless the
// layer overrides it.
class FileSystemLayer : public FileSystem {
 public:
  int OpenInput(const std::string& path, struct stat* info, bool& direct) override {
    return Below().OpenInput(path, info, direct);
  }
  int OpenOutput(const std::string& path, int flags, bool create, bool truncate,
                 bool& created) override {
    return Below().OpenOutput(path, flags, create, truncate, created);
  }
  std::size_t ReadRoom(const std::string& path, std::size_t wanted) override {
    return Below().ReadRoom(path, wanted);
  }
  ssize_t Read(const std::string& path, int fd, void* into, std::size_t n, int64_t at) override {
    return Below().Read(path, fd, into, n, at);
  }
  ssize_t Write(const std::string& path, int fd, const void* from, std::size_t n,
                int64_t at) override {
    return Below().Write(path, fd, from, n, at);
  }
  ssize_t Copy(const std::string& path, int from, int64_t offset, int to, int64_t at,
               std::size_t n) override {
    return Below().Copy(path, from, offset, to, at, n);
  }
  int Sync(const std::string& path, int fd) override { return Below().Sync(path, fd); }
  int Truncate(const std::string& path, int fd, int64_t length) override {
    return Below().Truncate(path, fd, length);
  }
  int Close(const std::string& path, int fd) override { return Below().Close(path, fd); }
  int SetMode(const std::string& path, int fd, mode_t mode) override {
    return Below().SetMode(path, fd, mode);
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Below().Rename(from, to);
  }
  int Exchange(const std::string& from, const std::string& to) override {
    return Below().Exchange(from, to);
  }
  int Link(const std::string& from, const std::string& to) override {
    return Below().Link(from, to);
  }
  int Unlink(const std::string& path) override { return Below().Unlink(path); }
  int SyncDirectory(const std::string& directory) override {
    return Below().SyncDirectory(directory);
  }

 protected:
  ~FileSystemLayer() = default;
  // The layer below: the system as the layers under this one make it.
  virtual FileSystem& Below() = 0;
};

// The layers, from the top. Installing nullptr removes one.
enum class FileSystemLevel { MemoryInputs, FaultSeam };
void InstallFileSystemLayer(FileSystemLevel level, FileSystem* layer);
// The system as the installed layers make it.
FileSystem& System();
// The system under the layer at level (the layers below it only).
FileSystem& SystemBelow(FileSystemLevel level);

// The real system's input open (RealFileSystem::OpenInput), for the readers
// of files that are never held in memory (the message pair's lengths, the
// save's fingerprints).
// followed, when given, tells whether a link was followed.
int OpenReadableFile(const std::string& path, struct stat& info, bool* followed = nullptr);

// Copies n bytes of file from (at offset) to file to (at offset at) through
// System().Copy, piece by piece. false with errno, a source that ends early
// included (EIO).
bool CopyBetweenFiles(int from, int64_t offset, int to, int64_t at, int64_t n,
                      const std::string& path);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_FILESYSTEM_H_
