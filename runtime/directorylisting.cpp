#include "runtime/directorylisting.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quillmore {
namespace {

struct ListingState {
  bool listed = false;
  std::string directory;
  std::vector<std::string> entries;  // as the directory spells them, "." and ".." left out
  // FoldedHash of each entry, in the same order: a name whose hash no entry
  // has is absent without comparing a byte.
  std::vector<uint64_t> hashes;
  // How many entries have a byte outside ASCII (then no name is absent).
  std::size_t foreign = 0;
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

bool HasForeignByte(const std::string& entry) {
  return std::any_of(entry.begin(), entry.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// FNV-1a of the bytes of name with ASCII letters lower-cased, and its
// length: equal for names equal ignoring ASCII case.
uint64_t FoldedHash(const char* name, std::size_t& length) {
  uint64_t hash = 14695981039346656037ull;
  const char* at = name;
  for (; *at != '\0'; ++at) {
    hash ^= static_cast<unsigned char>(LowerAscii(*at));
    hash *= 1099511628211ull;
  }
  length = static_cast<std::size_t>(at - name);
  return hash;
}

uint64_t FoldedHash(const char* name) {
  std::size_t length;
  return FoldedHash(name, length);
}

void AddEntry(ListingState& state, const char* name) {
  state.entries.emplace_back(name);
  state.hashes.push_back(FoldedHash(name));
  if (HasForeignByte(state.entries.back())) ++state.foreign;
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
      state = ListingState{};
      return;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      unsigned short length;
      std::memcpy(&length, buffer + at + offsetof(struct dirent64, d_reclen), sizeof length);
      const char* name = buffer + at + offsetof(struct dirent64, d_name);
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) AddEntry(state, name);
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
  if (name == nullptr || *name == '\0' || state.foreign != 0) return false;
  std::size_t length;
  uint64_t hash = FoldedHash(name, length);
  for (std::size_t i = 0; i < state.hashes.size(); ++i) {
    if (state.hashes[i] == hash && MayEqual(state.entries[i], name, length)) return false;
  }
  return true;
}

void NoteNameMade(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  // An entry spelled as name has its hash.
  uint64_t hash = FoldedHash(name);
  for (std::size_t i = 0; i < state.hashes.size(); ++i) {
    if (state.hashes[i] == hash && state.entries[i] == name) return;
  }
  AddEntry(state, name);
}

void NoteNameGone(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    if (state.entries[i] == name) {
      if (HasForeignByte(state.entries[i])) --state.foreign;
      continue;
    }
    if (kept != i) {
      state.entries[kept] = std::move(state.entries[i]);
      state.hashes[kept] = state.hashes[i];
    }
    ++kept;
  }
  state.entries.resize(kept);
  state.hashes.resize(kept);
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
