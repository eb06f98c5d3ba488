// quillmore-faults: the add-on with an I/O fault injected, for the tests.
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
//   open   an open of a file for update fails with EMFILE (too many open
//          files), as it may for a moment.
// When the fault was reached, the line "fault injected at K" goes to
// standard error at the end of the process (not for kill).
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "addon/entry.h"
#include "runtime/files.h"

namespace {

enum class Kind { Write, Read, Short, Kill, Open };

Kind kind = Kind::Write;
long faultAt = -1;
long operations = 0;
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
    case Kind::Read:
      return operation == IoOperation::Read;
    case Kind::Short:
      return operation == IoOperation::ShortRead;
    case Kind::Kill:
      return operation != IoOperation::ShortRead && operation != IoOperation::Open;
    case Kind::Open:
      return operation == IoOperation::Open;
  }
  return false;
}

bool InjectFault(quillmore::IoOperation operation, const std::string& path) {
  if (!Counts(operation, path)) return false;
  if (operations++ != faultAt) return false;
  if (kind == Kind::Kill) {
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
  injected = true;
  return true;
}

void ReportInjection() {
  if (injected) std::fprintf(stderr, "fault injected at %ld\n", faultAt);
}

}  // namespace

int main(int argc, char** argv) {
  const char* at = std::getenv("QUILLMORE_FAULT_AT");
  if (at != nullptr) faultAt = std::strtol(at, nullptr, 10);
  const char* kindName = std::getenv("QUILLMORE_FAULT_KIND");
  if (kindName != nullptr) {
    if (std::strcmp(kindName, "read") == 0) kind = Kind::Read;
    if (std::strcmp(kindName, "short") == 0) kind = Kind::Short;
    if (std::strcmp(kindName, "kill") == 0) kind = Kind::Kill;
    if (std::strcmp(kindName, "open") == 0) kind = Kind::Open;
  }
  if (kind == Kind::Open) quillmore::SetIoFaultError(EMFILE);
  std::atexit(ReportInjection);
  quillmore::SetIoFaultHook(InjectFault);
  return quillmore::RunQuillmore(argc, argv);
}
