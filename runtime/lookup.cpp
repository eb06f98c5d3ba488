#include "runtime/lookup.h"

#include <cerrno>

#include "runtime/diagnostics.h"
#include "runtime/uppercase.h"

namespace quillmore {
namespace {

struct LookupState {
  std::string gameDirectory = ".";
  std::string rootDirectory = ".";
};

LookupState& State() {
  static LookupState state;
  return state;
}

// The directories of place in their order; nullptr for one it lacks.
struct Directories {
  const std::string* list[2] = {nullptr, nullptr};
};

Directories DirectoriesOf(FilePlace place) {
  Directories directories;
  if (place != FilePlace::Root) directories.list[0] = &GameDirectory();
  if (place != FilePlace::Game) directories.list[1] = &RootDirectory();
  return directories;
}

}  // namespace

const std::string& GameDirectory() { return State().gameDirectory; }
const std::string& RootDirectory() { return State().rootDirectory; }
void SetGameDirectory(const std::string& directory) { State().gameDirectory = directory; }
void SetRootDirectory(const std::string& directory) { State().rootDirectory = directory; }

std::string JoinPath(const std::string& directory, const char* name) {
  std::string path = directory;
  path += '/';
  path += name;
  return path;
}

std::string NamedPath(const char* name, FilePlace place) {
  return JoinPath(place == FilePlace::Root ? RootDirectory() : GameDirectory(), name);
}

Lookup LookUpIn(const std::string& directory, const char* name,
                const std::function<bool(const std::string& path)>& attempt) {
  Require(name != nullptr);
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  Lookup lookup;
  for (const char* candidate : {name, upper.c_str()}) {
    if (candidate != name && upper == name) break;
    lookup.path = JoinPath(directory, candidate);
    if (attempt(lookup.path)) {
      lookup.end = Lookup::End::Found;
      return lookup;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      lookup.end = Lookup::End::Failed;
      return lookup;
    }
  }
  // The last path tried is named upper-cased, as the host spells it.
  lookup.path = JoinPath(directory, upper.c_str());
  lookup.end = Lookup::End::Absent;
  return lookup;
}

Lookup LookUp(const char* name, FilePlace place,
              const std::function<bool(const std::string& path)>& attempt) {
  Require(name != nullptr);
  Lookup lookup;
  for (const std::string* directory : DirectoriesOf(place).list) {
    if (directory == nullptr) continue;
    lookup = LookUpIn(*directory, name, attempt);
    if (lookup.end != Lookup::End::Absent) return lookup;
  }
  return lookup;
}

std::string PlacesTried(const char* name, FilePlace place) {
  Directories directories = DirectoriesOf(place);
  const std::string* const* list = directories.list;
  std::string places = std::string(name) + ": not found in '";
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    if (list[i] == nullptr) continue;
    if (i == 1 && list[0] != nullptr && *list[0] == *list[1]) continue;
    if (!first) places += "' or '";
    places += *list[i];
    first = false;
  }
  places += "'";
  std::string upper = name;
  UpperCaseInPlace(upper.data());
  if (upper != name) places += " (also tried " + upper + ")";
  return places;
}

}  // namespace quillmore
