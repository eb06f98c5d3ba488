// quillmore-faults: the add-on with an I/O fault injected, for the tests
// (QUILLMORE_FAULT_PROGRAM=preview runs the preview instead).
//
// QUILLMORE_FAULT_AT=k picks the k-th operation (counting from 0) of the
// kind QUILLMORE_FAULT_KIND names:
//   write  (the default) a write, sync, truncation, close or rename of a
//          written file, or a sync of a directory, fails; the log's own
//          writes are not counted;
//   read   a read of an input file fails;
//   short  a read of an input file asks for fewer bytes than there is room
//          for (the run must still read the whole file);
//   kill   the process is killed (SIGKILL) just before the operation: any
//          read, write, sync, truncation, close or rename, the log's
//          included;
//   signal the stop signal QUILLMORE_FAULT_SIGNAL names (TERM, the default,
//          INT or HUP) is sent to the process just before the operation (of
//          those kill counts), which then goes ahead: the signal arrives
//          exactly there, as a real one may;
//   lockfail  every flock of the game directory fails with EBADF, as on a
//          network filesystem (QUILLMORE_FAULT_AT is not used);
//   nolock every lock fails with EBADF, the lock file's included.
// When the fault was reached, the line "fault injected at K" goes to
// standard error at the end of the process (not for kill); for signal it is
// followed by "signal raised before OPERATION of 'PATH'".
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addon/entry.h"
#include "addon/preview.h"
#include "runtime/files.h"
#include "runtime/gamelock.h"

namespace {

enum class Kind { Write, Read, Short, Kill, Signal, LockFail, NoLock };

struct KindName {
  const char* name;
  Kind kind;
};
constexpr KindName kKinds[] = {
    {"write", Kind::Write},   {"read", Kind::Read},     {"short", Kind::Short},
    {"kill", Kind::Kill},     {"signal", Kind::Signal}, {"lockfail", Kind::LockFail},
    {"nolock", Kind::NoLock},
};

struct SignalName {
  const char* name;
  int number;
};
constexpr SignalName kSignals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};

// The operations' names, in the order of IoOperation.
constexpr const char* kOperationNames[] = {
    "read",   "short read",     "permissions", "write",  "sync", "truncate", "close",
    "rename", "directory sync", "exchange",    "unlink", "link", "lock",
};

Kind kind = Kind::Write;
int signalNumber = SIGTERM;
long faultAt = -1;
long operations = 0;
bool injected = false;
std::string signalledAt;  // "OPERATION of 'PATH'"

bool EndsWith(const std::string& path, const std::string& name) {
  return path.size() >= name.size() &&
         path.compare(path.size() - name.size(), name.size(), name) == 0;
}

bool IsLog(const std::string& path) { return EndsWith(path, "quillmore.log"); }

bool Counts(quillmore::IoOperation operation, const std::string& path) {
  using quillmore::IoOperation;
  switch (kind) {
    case Kind::Write:
      return operation != IoOperation::Read && operation != IoOperation::ShortRead &&
             operation != IoOperation::Lock && !IsLog(path);
    case Kind::Read:
      return operation == IoOperation::Read;
    case Kind::Short:
      return operation == IoOperation::ShortRead;
    case Kind::Kill:
    case Kind::Signal:
      return operation != IoOperation::ShortRead;
    case Kind::LockFail:
      return operation == IoOperation::Lock && !EndsWith(path, quillmore::kGameLockFileName);
    case Kind::NoLock:
      return operation == IoOperation::Lock;
  }
  return false;
}

bool InjectFault(quillmore::IoOperation operation, const std::string& path) {
  if (!Counts(operation, path)) return false;
  if (kind == Kind::LockFail || kind == Kind::NoLock) {
    if (!injected) faultAt = operations;
    ++operations;
    injected = true;
    return true;
  }
  if (operations++ != faultAt) return false;
  if (kind == Kind::Kill) {
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
  injected = true;
  if (kind == Kind::Signal) {
    signalledAt = std::string(kOperationNames[static_cast<int>(operation)]) + " of '" + path + "'";
    ::raise(signalNumber);
    return false;
  }
  return true;
}

void ReportInjection() {
  if (!injected) return;
  std::fprintf(stderr, "fault injected at %ld\n", faultAt);
  if (kind == Kind::Signal) std::fprintf(stderr, "signal raised before %s\n", signalledAt.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* at = std::getenv("QUILLMORE_FAULT_AT");
  if (at != nullptr) faultAt = std::strtol(at, nullptr, 10);
  const char* kindName = std::getenv("QUILLMORE_FAULT_KIND");
  for (const KindName& known : kKinds) {
    if (kindName != nullptr && std::strcmp(kindName, known.name) == 0) kind = known.kind;
  }
  const char* signalName = std::getenv("QUILLMORE_FAULT_SIGNAL");
  for (const SignalName& known : kSignals) {
    if (signalName != nullptr && std::strcmp(signalName, known.name) == 0)
      signalNumber = known.number;
  }
  if (kind == Kind::LockFail || kind == Kind::NoLock) quillmore::SetIoFaultError(EBADF);
  std::atexit(ReportInjection);
  quillmore::SetIoFaultHook(InjectFault);
  const char* program = std::getenv("QUILLMORE_FAULT_PROGRAM");
  if (program != nullptr && std::strcmp(program, "preview") == 0)
    return quillmore::RunQuillmorePreview(argc, argv);
  return quillmore::RunQuillmore(argc, argv);
}
