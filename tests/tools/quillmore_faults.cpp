// quillmore-faults: the add-on with a write fault injected, for the tests.
//
// QUILLMORE_FAULT_AT=k makes the k-th write, sync, close or rename of a
// written host file fail (counting from 0; the log is not counted). When the
// fault was reached, the line "fault injected at K" goes to standard error at
// the end of the process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "addon/entry.h"
#include "runtime/files.h"

namespace {

long faultAt = -1;
long operations = 0;
bool injected = false;

bool InjectFault(quillmore::IoOperation, const std::string& path) {
  if (path.size() >= 13 && path.compare(path.size() - 13, 13, "quillmore.log") == 0) return false;
  if (operations++ != faultAt) return false;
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
  std::atexit(ReportInjection);
  quillmore::SetIoFaultHook(InjectFault);
  return quillmore::RunQuillmore(argc, argv);
}
