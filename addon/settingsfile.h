// The add-on's settings file: where it is looked for, and how a missing one
// is told.
//
// A relative name lies in the game directory and is looked for as given,
// then upper-cased, as every input file is. An absolute name (one that
// begins with "/") is the path itself: it is opened exactly as given,
// neither joined to the game directory nor upper-cased. A file that is not
// there ends the process with two lines: the places tried
// ("quillmore.src: not found in 'g' (also tried QUILLMORE.SRC)", or
// "'/abs/x.src': No such file or directory"), then
// "unable to open '%s' for reading" with the last path tried. A file that
// is there but cannot be read ends it with "unable to read '%s': %s".
#ifndef QUILLMORE_ADDON_SETTINGSFILE_H_
#define QUILLMORE_ADDON_SETTINGSFILE_H_

#include "runtime/files.h"

namespace quillmore {

// The settings file named, open for reading as text; never a closed stream.
// REQUIRES: name given.
HostStream OpenSettingsFile(const char* name);

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_SETTINGSFILE_H_
