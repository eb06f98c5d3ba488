// Test support: temporary game directories, whole files, and running the
// built programs as subprocesses.
#ifndef QUILLMORE_TESTS_SUPPORT_TESTING_H_
#define QUILLMORE_TESTS_SUPPORT_TESTING_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillmore::testing {

using Bytes = std::vector<unsigned char>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteTextFile(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);  // empty when missing
std::string ReadTextFile(const std::string& path);
bool FileExists(const std::string& path);
// Modification time in nanoseconds, -1 when missing.
int64_t ModificationTime(const std::string& path);
// Sets the modification time of path to an old value (to see whether a later run touches it).
void SetOldModificationTime(const std::string& path);

// Every regular file of a directory with its contents and modification time.
struct FileSnapshot {
  Bytes contents;
  int64_t modified;
  bool operator==(const FileSnapshot&) const = default;
};
std::map<std::string, FileSnapshot> SnapshotDirectory(const std::string& directory);

// n bytes drawn from a generator seeded with seed (the same seed, the same bytes).
Bytes RandomBytes(std::size_t n, unsigned seed);

// One line of CSV split into its fields; a quoted field loses its quotes and
// a doubled quote inside it stands for one.
std::vector<std::string> SplitCsvLine(const std::string& line);

// Little-endian helpers for building fixtures.
void PutLE16(Bytes& bytes, std::size_t offset, uint16_t value);
void PutLE32(Bytes& bytes, std::size_t offset, uint32_t value);
void AppendLE16(Bytes& bytes, uint16_t value);
void AppendLE32(Bytes& bytes, uint32_t value);

struct ProgramResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended the program, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error
};

// True when the program could not start at all: status 127 (the exec
// failed, or the C library could not set the program up), or a signal before
// it wrote anything (under a tight address-space limit a statically linked
// program may get SIGSEGV while the system still sets it up, which no
// program can prevent).
bool CouldNotStart(const ProgramResult& result);

// Path of a built program: QUILLMORE_BUILD_DIR "/" name.
std::string ProgramPath(const std::string& name);
// Runs a program with arguments (argv[0] is the program path) in directory
// cwd, with extra environment entries "NAME=value" added (or "NAME" alone to
// remove a variable).
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& cwd = ".",
                         const std::vector<std::string>& environment = {});

// What the child is made before the program starts: another user (needs
// root) and a limit on its address space (setrlimit RLIMIT_AS).
struct ChildSetup {
  int uid = -1;  // -1: as the test
  int gid = -1;
  long long addressSpace = 0;  // bytes; 0: no limit
};
// With another user, the program run is a ReachableProgram copy of program:
// the build folder may lie in a checkout that user cannot enter (a home
// directory of mode 0700), so argv[0] is then the copy's path.
ProgramResult RunProgram(const ChildSetup& setup, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& cwd = ".",
                         const std::vector<std::string>& environment = {});

// A copy of a program (a built program needs nothing beside itself) in a
// fresh directory under the system's temporary directory that every user may
// enter, mode 0755, the copy mode 0755; removed with the object.
class ReachableProgram {
 public:
  explicit ReachableProgram(const std::string& program);
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_SUPPORT_TESTING_H_
