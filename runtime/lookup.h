// The lookup rule: where a file of the system is looked for.
//
// A file is looked for in the directories of its place (runtime/openoptions.h:
// the game directory, the root directory, or the game directory and then
// the root directory), in each as named and then with its name upper-cased
// (when that differs), so a file found under its upper-case name is also
// written back under it. Nothing else in the system forms these paths: the
// input files, the written files and the updated ones are all found here.
// A path is the directory, "/" and the name; both directories are "." at
// start.
#ifndef QUILLMORE_RUNTIME_LOOKUP_H_
#define QUILLMORE_RUNTIME_LOOKUP_H_

#include <string>
#include <type_traits>

#include "runtime/openoptions.h"

namespace quillmore {

const std::string& GameDirectory();
const std::string& RootDirectory();
void SetGameDirectory(const std::string& directory);
void SetRootDirectory(const std::string& directory);

// The path of name in directory.
std::string JoinPath(const std::string& directory, const char* name);

// The path under which a file of place is made when no path of it has one:
// as named, in the first directory of place.
std::string NamedPath(const char* name, FilePlace place);

// The end of a lookup. Found: try accepted path (path names it, unless try
// took it, see PathAttempt). Absent: every path gave ENOENT or ENOTDIR (path
// names the last tried). Failed: a path is there but try refused it for
// another reason (path names it; errno as try left it).
struct Lookup {
  enum class End { Found, Absent, Failed };
  End end = End::Absent;
  std::string path;
};

// What a lookup tries each path with: a reference to a callable taking the
// path and giving true when it accepts it (a lambda at the call, alive for
// the whole lookup), called without copying or allocating it. The path is
// the lookup's own string: an attempt that accepts it may take it (move it
// away) for what it opened, rather than copy it; the path of that Found
// lookup is then what the attempt left of it. An attempt that refuses a
// path leaves it as it was.
class PathAttempt {
 public:
  template <typename Callable>
  requires(!std::is_same_v<std::remove_cvref_t<Callable>, PathAttempt>)
      PathAttempt(Callable&& callable)  // NOLINT: made from the lambda at the call
      : callable_(static_cast<const void*>(&callable)),
        call_([](const void* callable, std::string& path) {
          return (*static_cast<std::remove_reference_t<Callable>*>(const_cast<void*>(callable)))(
              path);
        }) {}

  bool operator()(std::string& path) const { return call_(callable_, path); }

 private:
  const void* callable_;
  bool (*call_)(const void* callable, std::string& path);
};

// Calls try with each path of name in place, in the order of the rule,
// until one gives true (found) or fails with an errno other than ENOENT and
// ENOTDIR (a file that is there but cannot be had is never an absent one).
// REQUIRES: name given.
Lookup LookUp(const char* name, FilePlace place, PathAttempt attempt);

// The same in one directory (a game directory a program is given).
Lookup LookUpIn(const std::string& directory, const char* name, PathAttempt attempt);

// The not-found text naming the places of name in place:
// "pdata.hst: not found in 'g' or 'r' (also tried PDATA.HST)".
std::string PlacesTried(const char* name, FilePlace place);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_LOOKUP_H_
