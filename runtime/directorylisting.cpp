#include "runtime/directorylisting.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "runtime/memory.h"

namespace quillmore {
namespace {

struct ListingState {
  bool listed = false;
  std::string directory;
  std::vector<std::string> entries;  // as the directory spells them, "." and ".." left out
  // FoldedHash of each entry, in the same order.
  std::vector<uint32_t> hashes;
  // The entries by their hashes, open-addressed (a power of two of slots,
  // at most half of them used; hash 0: an empty slot): a name is compared
  // only with the entries of its hash, and one whose hash is not there is
  // absent without comparing a byte.
  struct Slot {
    uint32_t hash;
    uint32_t entry;  // index in entries
  };
  std::vector<Slot> slots;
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

// A hash of name equal for names equal ignoring ASCII case (of its bytes
// with bit 0x20 set, which folds the letters, eight at a time), never 0;
// with its length, and whether a byte lies outside ASCII.
uint32_t FoldedHash(const char* name, std::size_t& length, bool& foreign) {
  constexpr uint64_t kFold = 0x2020202020202020u;
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  length = std::strlen(name);
  uint64_t hash = length;
  uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t word;
    std::memcpy(&word, name + at, 8);
    bits |= word;
    hash = (hash ^ (word | kFold)) * kMultiplier;
  }
  if (at < length) {
    // The last bytes, the rest of the word zero (bit 0x20 set in all of it).
    uint64_t word = 0;
    std::memcpy(&word, name + at, length - at);
    bits |= word;
    hash = (hash ^ (word | kFold)) * kMultiplier;
  }
  foreign = (bits & 0x8080808080808080u) != 0;
  uint32_t folded = static_cast<uint32_t>((hash ^ (hash >> 29)) >> 32);
  return folded != 0 ? folded : 1;
}

uint32_t FoldedHash(const char* name) {
  std::size_t length;
  bool foreign;
  return FoldedHash(name, length, foreign);
}

// Equal ignoring ASCII case, for entries all in ASCII. Mostly a name is
// spelled as its entry.
bool EqualFolded(const std::string& entry, const char* name, std::size_t length) {
  if (entry.size() != length) return false;
  if (std::memcmp(entry.data(), name, length) == 0) return true;
  for (std::size_t i = 0; i < length; ++i) {
    if (LowerAscii(entry[i]) != LowerAscii(name[i])) return false;
  }
  return true;
}

void InsertSlot(ListingState& state, std::size_t entry) {
  std::vector<ListingState::Slot>& slots = state.slots;
  std::size_t mask = slots.size() - 1;
  uint32_t hash = state.hashes[entry];
  std::size_t at = hash & mask;
  while (slots[at].hash != 0) at = (at + 1) & mask;
  slots[at] = {hash, static_cast<uint32_t>(entry)};
}

// Calls match with the index of each entry of hash until it gives true;
// true then.
template <typename Match>
bool AnyOfHash(const ListingState& state, uint32_t hash, Match match) {
  const std::vector<ListingState::Slot>& slots = state.slots;
  if (slots.empty()) return false;
  std::size_t mask = slots.size() - 1;
  for (std::size_t at = hash & mask; slots[at].hash != 0; at = (at + 1) & mask) {
    if (slots[at].hash == hash && match(slots[at].entry)) return true;
  }
  return false;
}

// Makes the set of the hashes again, with room for twice as many.
void RebuildSlots(ListingState& state) {
  std::size_t size = 64;
  while (size < 4 * state.hashes.size()) size *= 2;
  state.slots.assign(size, ListingState::Slot{0, 0});
  for (std::size_t entry = 0; entry < state.hashes.size(); ++entry) InsertSlot(state, entry);
}

// Adds an entry; with slots, to the set as well.
void AddEntry(ListingState& state, const char* name, bool slots) {
  std::size_t length;
  bool foreign;
  uint32_t hash = FoldedHash(name, length, foreign);
  state.entries.emplace_back(name, length);
  state.hashes.push_back(hash);
  if (foreign) ++state.foreign;
  if (!slots) return;
  if (2 * state.hashes.size() > state.slots.size()) {
    RebuildSlots(state);
  } else {
    InsertSlot(state, state.hashes.size() - 1);
  }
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
  // Room for a few hundred names a call, on the heap: given back at once,
  // its pages hold the blocks allocated next instead of staying apart.
  constexpr std::size_t kRoom = 32 * 1024;
  HeapBytes room = AllocateBytes(kRoom);
  char* buffer = reinterpret_cast<char*>(room.get());
  state.entries.reserve(64);
  state.hashes.reserve(64);
  for (;;) {
    ssize_t got = ::getdents64(fd, buffer, kRoom);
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
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) AddEntry(state, name, false);
      at += length;
    }
  }
  RebuildSlots(state);
  state.directory = directory;
  state.listed = true;
}

void ForgetDirectoryListing() { State() = ListingState{}; }

bool CertainlyAbsent(const std::string& path) {
  const ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr || *name == '\0' || state.foreign != 0) return false;
  std::size_t length;
  bool foreign;
  uint32_t hash = FoldedHash(name, length, foreign);
  // No entry is outside ASCII: an entry may equal name only ignoring case.
  return !AnyOfHash(state, hash, [&](std::size_t entry) {
    return EqualFolded(state.entries[entry], name, length);
  });
}

void NoteNameMade(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  // An entry spelled as name has its hash.
  if (AnyOfHash(state, FoldedHash(name),
                [&](std::size_t entry) { return state.entries[entry] == name; })) {
    return;
  }
  AddEntry(state, name, true);
}

void NoteNameGone(const std::string& path) {
  ListingState& state = State();
  const char* name = ListedNameOf(state, path);
  if (name == nullptr) return;
  std::size_t length;
  bool foreign;
  uint32_t hash = FoldedHash(name, length, foreign);
  if (!AnyOfHash(state, hash, [&](std::size_t entry) { return state.entries[entry] == name; })) {
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    if (state.hashes[i] == hash && state.entries[i] == name) {
      if (foreign) --state.foreign;
      continue;
    }
    if (kept != i) {
      state.entries[kept] = std::move(state.entries[i]);
      state.hashes[kept] = state.hashes[i];
    }
    ++kept;
  }
  if (kept == state.entries.size()) return;
  state.entries.resize(kept);
  state.hashes.resize(kept);
  RebuildSlots(state);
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
