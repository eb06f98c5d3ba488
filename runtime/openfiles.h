// Opening the files of the system: the three ways every file is opened,
// where it is looked for (runtime/lookup.h) and what ends the process.
//
// Input files are looked for as named and then upper-cased, in the
// directories of their place; a file that exists but cannot be read is an
// error, never an absent file. A written or updated file is opened under
// the name that exists (as named, or else upper-cased), or made as named.
// A file opened to replace its contents goes through a Replacement (a
// temporary file beside it, see runtime/replacement.h), so a failed or
// interrupted save never leaves a half-written host file.
//
// Every file is opened under the rules of runtime/linkrule.h (a symbolic
// link to nothing is an error; run as root, a link is followed only when
// safe), judged on the descriptor opened; a file is emptied only once
// judged, and a new file is made only where the name holds nothing (never
// through a link) and is given its directory's owner (runtime/ownership.h;
// a failure to give it ends the process). The system calls go through
// runtime/filesystem.h. The streams below refuse quietly (a closed stream,
// errno set); the operations here decide what a refusal ends.
#ifndef QUILLMORE_RUNTIME_OPENFILES_H_
#define QUILLMORE_RUNTIME_OPENFILES_H_

#include <cstdint>
#include <string>

#include "runtime/files.h"
#include "runtime/lookup.h"
#include "runtime/openoptions.h"

namespace quillmore {

// Looks for an input file in the places and the order of the lookup rule,
// calling open with each path until it gives true; true then. A path that
// exists but cannot be opened (open gave false with errno other than ENOENT
// or ENOTDIR) ends the process with "unable to read '%s': %s". When no
// place has the file, ReportMissing reports the places tried
// ("pdata.hst: not found in 'g' (also tried PDATA.HST)"); then false with
// MayFail, without it the process ends with
// "unable to open '%s' for reading" naming the last path tried.
bool LookForInputFile(const char* name, FilePlace place, OpenOptions options, PathAttempt open);

// Opens a file for reading (reads MayFail, ReportMissing, NoStatus); a closed stream
// only with MayFail, as LookForInputFile says.
// REQUIRES: name given.
HostStream OpenInputFile(const char* name, FilePlace place, OpenOptions options = {});
// Opens a file for writing (reads Append, InPlace): replaced on Close, or
// appended to with Append, or written into in place with InPlace; never
// fails ("unable to open '%s' for writing: %s"; a file a replacement
// refuses for its hard links: "unable to open '%s' for writing: it has %lu
// hard links, which replacing it would split").
// REQUIRES: name given; place not Either.
HostStream OpenOutputFile(const char* name, FilePlace place, OpenOptions options = {});
// Opens a file for reading and writing in place (reads KeepContents,
// MayFail): existing with KeepContents, otherwise created empty. A closed
// stream only with MayFail; otherwise "unable to open '%s' for update: %s"
// ends the process.
// REQUIRES: name given; place not Either.
HostStream OpenUpdateFile(const char* name, FilePlace place, OpenOptions options = {});
// Length of an open stream; leaves it positioned at its start.
int32_t FileLength(HostStream& stream);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_OPENFILES_H_
