#include "addon/settingsfile.h"

#include <cerrno>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/readfailures.h"

namespace quillmore {

HostStream OpenSettingsFile(const char* name) {
  Require(name != nullptr);
  if (name[0] != '/') return OpenRequiredGameFile(name, OpenOption::NoStatus);
  HostStream stream = HostStream::OpenForReading(name, OpenOption::NoStatus);
  if (stream) return stream;
  int error = errno;
  // As for every input file: one that is there but cannot be read is no
  // missing file.
  if (error != ENOENT && error != ENOTDIR) {
    ReportFatal("unable to read '%s': %s", name, std::strerror(error));
  }
  ReportReadError(name, error);
  ReportFatal("unable to open '%s' for reading", name);
}

}  // namespace quillmore
