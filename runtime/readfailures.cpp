/*
 * Turns failed reads into error lines: an error number becomes text and takes the general fault
 * line's path, while a short file has its own format; both end in ReportError.
 */
#include "runtime/readfailures.h"

#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"

namespace quillmore {

void ReportShortFile(const std::string& path, int64_t found, int64_t needed,
                     const std::string& what) {
  // The width of int64_t's underlying type varies by platform, so the casts make both counts match
  // %lld.
  ReportError("'%s' holds %lld %s, needs %lld (%s)", path.c_str(), static_cast<long long>(found),
              found == 1 ? "byte" : "bytes", static_cast<long long>(needed), what.c_str());
}

void ReportFileFault(const std::string& path, const std::string& reason) {
  ReportError("'%s': %s", path.c_str(), reason.c_str());
}

void ReportReadError(const std::string& path, int error) {
  ReportFileFault(path, std::strerror(error));
}

HostStream OpenRequiredGameFile(const char* name, OpenOptions options) {
  OpenOptions read = OpenOption::ReportMissing;
  // Any other option the caller passes is dropped, and ReportMissing is set regardless.
  if (options.has(OpenOption::NoStatus)) read = read | OpenOption::NoStatus;
  return OpenInputFile(name, FilePlace::Game, read);
}

std::string RecordsOf(int64_t count, const char* what, int64_t size) {
  return std::to_string(count) + " " + what + " of " + std::to_string(size) + " bytes";
}

}  // namespace quillmore
