/*
 * Gives the tests temporary directories, whole-file reads and writes, directory snapshots,
 * little-endian byte building and a way to run programs and collect their output. Both RunProgram
 * forms end in RunChild, which forks, applies the requested limits and identity in the child, and
 * drains both output pipes in the parent before waiting for the exit status. When a user ID is
 * set, the program is first copied to a directory that user can enter. Setup failures in the
 * parent throw, while those in the child show up as exit statuses.
 */
#include "tests/support/testing.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace quillmore::testing {

TempDir::TempDir() {
  // A TMPDIR that is set but empty counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmore-test-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so path_ can only be taken afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened reads as empty; use FileExists to tell the two apart.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadTextFile(const std::string& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Nanoseconds since the epoch, or -1 when the path cannot be examined.
int64_t ModificationTime(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void SetOldModificationTime(const std::string& path) {
  // Sets access and modification time to one fixed moment in the past, so a later write is visible
  // as a changed time even where the file system's clock is coarse.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::map<std::string, FileSnapshot> SnapshotDirectory(const std::string& directory) {
  std::map<std::string, FileSnapshot> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // Subdirectories are neither listed nor entered.
    if (!entry.is_regular_file()) continue;
    std::string path = entry.path().string();
    files[entry.path().filename().string()] = FileSnapshot{ReadFile(path), ModificationTime(path)};
  }
  return files;
}

std::vector<std::string> SplitCsvLine(const std::string& line) {
  // Starts with one field, so an empty line yields a single empty field rather than none.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // A doubled quote inside quotes stands for one quote character and must be tested before the
    // plain quote, which would end the quoting. The line a,"b,""c""" gives the fields a and b,"c".
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Low byte first: 0x1234 is stored as 34 12. An offset past the end grows the buffer, filling the
// gap with zeros; the appending forms rely on this growth.
void PutLE16(Bytes& bytes, std::size_t offset, uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset] = static_cast<unsigned char>(value);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void PutLE32(Bytes& bytes, std::size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void AppendLE16(Bytes& bytes, uint16_t value) { PutLE16(bytes, bytes.size(), value); }
void AppendLE32(Bytes& bytes, uint32_t value) { PutLE32(bytes, bytes.size(), value); }

std::string ProgramPath(const std::string& name) {
  return std::string(QUILLMORE_BUILD_DIR) + "/" + name;
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  Bytes bytes(n);
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every
  // platform.
  std::mt19937 random(seed);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

bool CouldNotStart(const ProgramResult& result) {
  // 127 is the status RunChild's child exits with when execve fails. A signal before any output
  // also counts, as when a tight address-space limit kills the program while it loads.
  return result.status == 127 || (result.signal != 0 && result.out.empty() && result.err.empty());
}

ReachableProgram::ReachableProgram(const std::string& program) {
  // mkdtemp creates the directory for its owner alone, so other users need this before they can
  // reach the copy.
  if (::chmod(dir_.path().c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
  path_ = dir_.File(std::filesystem::path(program).filename().string());
  std::filesystem::copy_file(program, path_);
  if (::chmod(path_.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
}

namespace {

ProgramResult RunChild(const ChildSetup& setup, const std::string& program,
                       const std::vector<std::string>& arguments, const std::string& cwd,
                       const std::vector<std::string>& environment) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : environment) {
    std::string name = change.substr(0, change.find('='));
    // Comparing up to and including the equals sign keeps longer names: a change to PATH leaves
    // PATHEXT alone. A change without an equals sign only removes the variable.
    std::erase_if(
        env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // Done before the user changes, so cwd is entered with the caller's rights. Distinct statuses
    // tell the failures apart: 126 here, 125 for identity or limits, 127 for execve.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // Groups must be dropped before setuid, because afterwards the process no longer has the
    // privilege to change them.
    if (setup.gid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(setup.gid) != 0)) ::_exit(125);
    if (setup.uid >= 0 && ::setuid(setup.uid) != 0) ::_exit(125);
    if (setup.addressSpace > 0) {
      struct rlimit limit = {static_cast<rlim_t>(setup.addressSpace),
                             static_cast<rlim_t>(setup.addressSpace)};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProgramResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are read as data arrives: reading one to its end first could leave the child
  // blocked on the other once that was full. The parent closed its own write ends above, as
  // otherwise the reads would never see the end of the output.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe is ignored while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& cwd, const std::vector<std::string>& environment) {
  return RunChild(ChildSetup{}, program, arguments, cwd, environment);
}

ProgramResult RunProgram(const ChildSetup& setup, const std::string& program,
                         const std::vector<std::string>& arguments, const std::string& cwd,
                         const std::vector<std::string>& environment) {
  if (setup.uid < 0) return RunChild(setup, program, arguments, cwd, environment);
  // The copy must outlive the run; its directory is removed only after RunChild has returned.
  ReachableProgram copy(program);
  return RunChild(setup, copy.path(), arguments, cwd, environment);
}

}  // namespace quillmore::testing
