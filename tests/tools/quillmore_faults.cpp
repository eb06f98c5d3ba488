// quillmore-faults: the add-on with an I/O fault injected, for the tests
// (QUILLMORE_FAULT_PROGRAM=preview runs the preview instead).
//
// QUILLMORE_FAULT_AT=k picks the k-th operation (counting from 0) of the
// kind QUILLMORE_FAULT_KIND names:
//   write  (the default) a write, sync, truncation, close, exchange, rename,
//          link or unlink of a written file, or a sync of a directory,
//          fails; the log's own writes and the locks are not counted;
//   rename an exchange or rename fails;
//   read   a read of an input file fails;
//   short  a read of an input file asks for fewer bytes than there is room
//          for (the run must still read the whole file);
//   kill   the process is killed (SIGKILL) just before the operation: any
//          operation the seam sees but an open, the log's included;
//   fatal  the run stops as when memory runs out ("out of memory", status
//          255) just before the operation: any operation but a read, a lock,
//          an open or the log's;
//   signal the stop signal QUILLMORE_FAULT_SIGNAL names (TERM, the default,
//          INT or HUP) is sent to the process just before the operation (of
//          those kill counts), which then goes ahead: the signal arrives
//          exactly there, as a real one may;
//   lockfail  every flock of the game directory fails with EBADF, as on a
//          network filesystem (QUILLMORE_FAULT_AT is not used);
//   nolock every lock fails with EBADF, the lock file's included;
//   open   an open of a file for update fails with EMFILE (too many open
//          files), as it may for a moment.
// QUILLMORE_FAULT_COUNT=n (default 1) makes the n operations from the k-th
// on fail (write, rename, read). QUILLMORE_NO_EXCHANGE=1 makes every
// exchange fail with EINVAL, as on a filesystem that cannot exchange two
// names (a network filesystem); those are not counted.
// When the fault was reached, the line "fault injected at K after R
// renames" goes to standard error at the end of the process (not for
// kill); R counts the exchanges and renames of files other than the
// commit record that were let through before it. For signal the line
// "signal raised before OPERATION of 'PATH'" follows.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addon/entry.h"
#include "addon/preview.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/gamelock.h"

namespace {

enum class Kind { Write, Rename, Read, Short, Kill, Fatal, Signal, LockFail, NoLock, Open };

struct KindName {
  const char* name;
  Kind kind;
};
constexpr KindName kKinds[] = {
    {"write", Kind::Write},   {"rename", Kind::Rename},     {"read", Kind::Read},
    {"short", Kind::Short},   {"kill", Kind::Kill},         {"fatal", Kind::Fatal},
    {"signal", Kind::Signal}, {"lockfail", Kind::LockFail}, {"nolock", Kind::NoLock},
    {"open", Kind::Open},
};

struct SignalName {
  const char* name;
  int number;
};
constexpr SignalName kSignals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};

// The operations' names, in the order of IoOperation.
constexpr const char* kOperationNames[] = {
    "read",   "short read",     "permissions", "write",  "sync", "truncate", "close",
    "rename", "directory sync", "exchange",    "unlink", "link", "lock",     "open",
};

Kind kind = Kind::Write;
int signalNumber = SIGTERM;
long faultAt = -1;
long faultCount = 1;
bool noExchange = false;
long operations = 0;
long renames = 0;
long renamesBefore = 0;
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
             operation != IoOperation::Lock && operation != IoOperation::Open && !IsLog(path);
    case Kind::Rename:
      return operation == IoOperation::Exchange || operation == IoOperation::Rename;
    case Kind::Read:
      return operation == IoOperation::Read;
    case Kind::Short:
      return operation == IoOperation::ShortRead;
    case Kind::Kill:
    case Kind::Signal:
      return operation != IoOperation::ShortRead && operation != IoOperation::Open;
    case Kind::Fatal:
      return operation != IoOperation::Read && operation != IoOperation::ShortRead &&
             operation != IoOperation::Lock && operation != IoOperation::Open && !IsLog(path);
    case Kind::LockFail:
      return operation == IoOperation::Lock && !EndsWith(path, quillmore::kGameLockFileName);
    case Kind::NoLock:
      return operation == IoOperation::Lock;
    case Kind::Open:
      return operation == IoOperation::Open;
  }
  return false;
}

bool InjectFault(quillmore::IoOperation operation, const std::string& path) {
  if (noExchange && operation == quillmore::IoOperation::Exchange) {
    quillmore::SetIoFaultError(EINVAL);
    return true;
  }
  bool renaming = (operation == quillmore::IoOperation::Exchange ||
                   operation == quillmore::IoOperation::Rename) &&
                  path.find("quillmore.commit") == std::string::npos;
  if (!Counts(operation, path)) {
    if (renaming) ++renames;
    return false;
  }
  if (kind == Kind::LockFail || kind == Kind::NoLock) {
    if (!injected) faultAt = operations;
    ++operations;
    injected = true;
    quillmore::SetIoFaultError(EBADF);
    return true;
  }
  long index = operations++;
  if (index < faultAt || index >= faultAt + faultCount) {
    if (renaming) ++renames;
    return false;
  }
  if (!injected) renamesBefore = renames;
  if (kind == Kind::Kill) {
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
  injected = true;
  if (kind == Kind::Signal) {
    signalledAt = std::string(kOperationNames[static_cast<int>(operation)]) + " of '" + path + "'";
    ::raise(signalNumber);
    if (renaming) ++renames;
    return false;
  }
  if (kind == Kind::Fatal) {
    faultCount = 0;  // once: the exit handlers' operations go as usual
    quillmore::ReportFatal("out of memory");
  }
  quillmore::SetIoFaultError(kind == Kind::Open ? EMFILE : 0);
  return true;
}

void ReportInjection() {
  if (!injected) return;
  std::fprintf(stderr, "fault injected at %ld after %ld renames\n", faultAt, renamesBefore);
  if (kind == Kind::Signal) std::fprintf(stderr, "signal raised before %s\n", signalledAt.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const char* at = std::getenv("QUILLMORE_FAULT_AT");
  if (at != nullptr) faultAt = std::strtol(at, nullptr, 10);
  const char* count = std::getenv("QUILLMORE_FAULT_COUNT");
  if (count != nullptr) faultCount = std::strtol(count, nullptr, 10);
  const char* exchange = std::getenv("QUILLMORE_NO_EXCHANGE");
  noExchange = exchange != nullptr && std::strcmp(exchange, "1") == 0;
  const char* kindName = std::getenv("QUILLMORE_FAULT_KIND");
  for (const KindName& known : kKinds) {
    if (kindName != nullptr && std::strcmp(kindName, known.name) == 0) kind = known.kind;
  }
  const char* signalName = std::getenv("QUILLMORE_FAULT_SIGNAL");
  for (const SignalName& known : kSignals) {
    if (signalName != nullptr && std::strcmp(signalName, known.name) == 0)
      signalNumber = known.number;
  }
  std::atexit(ReportInjection);
  quillmore::SetIoFaultHook(InjectFault);
  const char* program = std::getenv("QUILLMORE_FAULT_PROGRAM");
  if (program != nullptr && std::strcmp(program, "preview") == 0)
    return quillmore::RunQuillmorePreview(argc, argv);
  return quillmore::RunQuillmore(argc, argv);
}
