/*
 * Finds a file by trying a name as given and then upper-cased, in the game directory, the root
 * directory or both, game first. The caller's attempt does the opening and reports through its
 * return value and errno; the search moves on only when errno says the name is absent. The two
 * directories are process-wide state, both "." until set, and PlacesTried words the message for a
 * search that found nothing.
 */
#include "runtime/lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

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

Lookup LookUpIn(const std::string& directory, const char* name, PathAttempt attempt) {
  Require(name != nullptr);
  // Both paths in one buffer: the name is upper-cased in place for the
  // second.
  Lookup lookup;
  std::string& path = lookup.path;
  std::size_t length = std::strlen(name);
  // Room for the whole path up front, so appending the name needs no second allocation.
  path.reserve(directory.size() + 1 + length);
  path.assign(directory);
  path += '/';
  std::size_t start = path.size();
  path.append(name, length);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // Without a letter a to z the second spelling would be the same path, so "MAP1.DAT" is tried
      // once.
      if (std::none_of(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(),
                       [](char c) { return c >= 'a' && c <= 'z'; })) {
        break;
      }
      // Starts past the slash, so the directory keeps its case: "saves/map.dat" becomes
      // "saves/MAP.DAT".
      UpperCaseInPlace(path.data() + start);
    }
    // An attempt that fails must leave path as it was, since the second pass edits it from start,
    // and must set errno.
    if (attempt(path)) {
      lookup.end = Lookup::End::Found;
      return lookup;
    }
    // Any other error, such as EACCES, ends the search, so an unreadable file is not passed over
    // for another copy.
    if (errno != ENOENT && errno != ENOTDIR) {
      lookup.end = Lookup::End::Failed;
      return lookup;
    }
  }
  // The last path tried is named upper-cased, as the host spells it.
  lookup.end = Lookup::End::Absent;
  return lookup;
}

Lookup LookUp(const char* name, FilePlace place, PathAttempt attempt) {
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
    // Directories spelled alike are named once, as with both at ".".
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
