// quillmore-faults: the add-on with an I/O fault injected, for the tests.
//
// QUILLMORE_FAULT_AT=k picks the k-th operation (counting from 0) of the
// kind QUILLMORE_FAULT_KIND names:
//   write  (the default) a write, sync, truncation, close, exchange, rename,
//          link or unlink of a written file, or a sync of a directory,
//          fails; the log's own writes are not counted;
//   rename an exchange or rename fails;
//   read   a read of an input file fails;
//   short  a read of an input file asks for fewer bytes than there is room
//          for (the run must still read the whole file);
//   kill   the process is killed (SIGKILL) just before the operation: any
//          operation the seam sees but an open, the log's included;
//   fatal  the run stops as when memory runs out ("out of memory", status
//          255) just before the operation: any operation but a read, an
//          open or the log's;
//   open   an open of a file for update fails with EMFILE (too many open
//          files), as it may for a moment.
// QUILLMORE_FAULT_COUNT=n (default 1) makes the n operations from the k-th
// on fail (write, rename, read). QUILLMORE_NO_EXCHANGE=1 makes every
// exchange fail with EINVAL, as on a filesystem that cannot exchange two
// names (a network filesystem); those are not counted.
// When the fault was reached, the line "fault injected at K after R
// renames" goes to standard error at the end of the process (not for
// kill); R counts the exchanges and renames of files other than the
// commit record that were let through before it.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addon/entry.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

namespace {

enum class Kind { Write, Rename, Read, Short, Kill, Fatal, Open };

Kind kind = Kind::Write;
long faultAt = -1;
long faultCount = 1;
bool noExchange = false;
long operations = 0;
long renames = 0;
long renamesBefore = 0;
bool injected = false;

bool IsLog(const std::string& path) {
  return path.size() >= 13 && path.compare(path.size() - 13, 13, "quillmore.log") == 0;
}

bool Counts(quillmore::IoOperation operation, const std::string& path) {
  using quillmore::IoOperation;
  switch (kind) {
    case Kind::Write:
      return operation != IoOperation::Read && operation != IoOperation::ShortRead &&
             operation != IoOperation::Open && !IsLog(path);
    case Kind::Rename:
      return operation == IoOperation::Exchange || operation == IoOperation::Rename;
    case Kind::Read:
      return operation == IoOperation::Read;
    case Kind::Short:
      return operation == IoOperation::ShortRead;
    case Kind::Kill:
      return operation != IoOperation::ShortRead && operation != IoOperation::Open;
    case Kind::Fatal:
      return operation != IoOperation::Read && operation != IoOperation::ShortRead &&
             operation != IoOperation::Open && !IsLog(path);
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
  if (kind == Kind::Fatal) {
    faultCount = 0;  // once: the exit handlers' operations go as usual
    quillmore::ReportFatal("out of memory");
  }
  quillmore::SetIoFaultError(kind == Kind::Open ? EMFILE : 0);
  return true;
}

void ReportInjection() {
  if (injected)
    std::fprintf(stderr, "fault injected at %ld after %ld renames\n", faultAt, renamesBefore);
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
  if (kindName != nullptr) {
    if (std::strcmp(kindName, "rename") == 0) kind = Kind::Rename;
    if (std::strcmp(kindName, "read") == 0) kind = Kind::Read;
    if (std::strcmp(kindName, "short") == 0) kind = Kind::Short;
    if (std::strcmp(kindName, "kill") == 0) kind = Kind::Kill;
    if (std::strcmp(kindName, "fatal") == 0) kind = Kind::Fatal;
    if (std::strcmp(kindName, "open") == 0) kind = Kind::Open;
  }
  std::atexit(ReportInjection);
  quillmore::SetIoFaultHook(InjectFault);
  return quillmore::RunQuillmore(argc, argv);
}
