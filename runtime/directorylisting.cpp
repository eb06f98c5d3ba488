#include "runtime/directorylisting.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quillmore {
namespace {

struct ListingState {
  bool listed = false;
  std::string directory;
  std::vector<std::string> entries;  // as the directory spells them, "." and ".." left out
};

ListingState& State() {
  static ListingState state;
  return state;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal ignoring ASCII case; an entry with a byte outside ASCII matches
// every name, since a filesystem that folds case by Unicode may fold it
// into an ASCII letter (the Kelvin sign into "k").
bool MayEqual(const std::string& entry, const char* name, std::size_t length) {
  for (char c : entry) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  if (entry.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (LowerAscii(entry[i]) != LowerAscii(name[i])) return false;
  }
  return true;
}

// The name of path in the listed directory; nullptr when path is not
// directory, "/" and one name.
const char* ListedNameOf(const ListingState& state, const std::string& path) {
  if (!state.listed) return nullptr;
  const std::string& directory = state.directory;
  if (path.size() <= directory.size() + 1 || path.compare(0, directory.size(), directory) != 0 ||
      path[directory.size()] != '/') {
    return nullptr;
  }
  const char* name = path.c_str() + directory.size() + 1;
  return std::strchr(name, '/') == nullptr ? name : nullptr;
}

}  // namespace

bool AbsentFrom(const std::vector<std::string>& entries, const char* name) {
  std::size_t length = std::strlen(name);
  return std::none_of(entries.begin(), entries.end(),
                      [&](const std::string& entry) { return MayEqual(entry, name, length); });
}

void ListLockedDirectory(const std::string& directory, int fd) {
  ListingState& state = State();
  state = ListingState{};
  // Room for a few hundred names a call; the buffer is kept for no call.
  alignas(8) static char buffer[32 * 1024];
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      state.entries.clear();
      return;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      unsigned short length;
      std::memcpy(&length, buffer + at + offsetof(struct dirent64, d_reclen), sizeof length);
      const char* name = buffer + at + offsetof(struct dirent64, d_name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
        state.entries.emplace_back(name);
      }
      at += length;
    }
  }
  state.directory = directory;
  state.listed = true;
}

void ForgetDirectoryListing() { State() = ListingState{}; }

bool CertainlyAbsent(const std::string& path) {
  const ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  return name != nullptr && *name != '\0' && AbsentFrom(state.entries, name);
}

void NoteNameMade(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  if (std::find(state.entries.begin(), state.entries.end(), name) == state.entries.end()) {
    state.entries.emplace_back(name);
  }
}

void NoteNameGone(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  state.entries.erase(std::remove(state.entries.begin(), state.entries.end(), name),
                      state.entries.end());
}

bool ListedNamesContaining(const std::string& directory, const char* part,
                           std::vector<std::string>& names) {
  const ListingState& state = State();
  if (!state.listed || directory != state.directory) return false;
  for (const std::string& entry : state.entries) {
    if (entry.find(part) != std::string::npos) names.push_back(entry);
  }
  return true;
}

}  // namespace quillmore
