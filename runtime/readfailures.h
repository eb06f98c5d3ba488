// Failed reads: the line that follows a reader's own failure message and
// names the file it read, by the path it was opened under (so as it is on
// disk: the upper-case name when that is what exists), with the reason.
//
// Every reader of the system that can fail on a short or unreadable file
// reports through these operations, so the lines keep one form:
//   'g/hullspec.dat' holds 3 bytes, needs 6300 (105 hull records of 60 bytes)
//   'g/auxdata.hst': block 2, the relation matrix, at offset 62 declares 200 bytes, needs 338
//   'g/pdata.hst': Input/output error
// Each goes through ReportError ("Error: " prefix, log and console). A file
// the run cannot do without is opened here too, so that a missing one is
// told with the places tried before the fatal line.
#ifndef QUILLMORE_RUNTIME_READFAILURES_H_
#define QUILLMORE_RUNTIME_READFAILURES_H_

#include <cstdint>
#include <string>

#include "runtime/files.h"

namespace quillmore {

// "'<path>' holds <found> bytes, needs <needed> (<what>)": the file is
// shorter than its reader needs; what says what the needed bytes hold.
void ReportShortFile(const std::string& path, int64_t found, int64_t needed,
                     const std::string& what);
// "'<path>': <reason>".
void ReportFileFault(const std::string& path, const std::string& reason);
// "'<path>': <the system's text for error>".
void ReportReadError(const std::string& path, int error);

// Opens a file of the game directory that the run cannot do without, for
// reading, looked for as named and then upper-cased. A missing file is told with the places tried
// ("mines.hst: not found in 'g' (also tried MINES.HST)"), then ends the
// process with "unable to open '%s' for reading" naming the last path tried.
// Reads NoStatus of options.
// REQUIRES: name given.
HostStream OpenRequiredGameFile(const char* name, OpenOptions options = {});

// "<count> <what> of <size> bytes", the usual what of ReportShortFile.
std::string RecordsOf(int64_t count, const char* what, int64_t size);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_READFAILURES_H_
