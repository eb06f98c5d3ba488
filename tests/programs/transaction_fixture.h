// What the transaction tests share: a sample game with an existing message
// pair before and after clean runs, snapshots without the log, the names a
// save leaves only while it is unfinished, and runs of quillmore-faults.
#ifndef QUILLMORE_TESTS_PROGRAMS_TRANSACTION_FIXTURE_H_
#define QUILLMORE_TESTS_PROGRAMS_TRANSACTION_FIXTURE_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {

using Snapshot = std::map<std::string, Bytes>;

inline Snapshot FilesOf(const std::string& directory) {
  return Contents(WithoutLog(SnapshotDirectory(directory)));
}

// A pair that already holds messages messages, each "!!" to player 1, so
// that the run appends in place.
inline void WriteExistingPair(const TempDir& dir, int messages = 1) {
  Bytes pointers, texts;
  AppendLE16(pointers, static_cast<uint16_t>(messages));
  for (int i = 0; i < messages; ++i) {
    AppendLE16(pointers, 1);
    AppendLE32(pointers, static_cast<uint32_t>(1 + 3 * i));
    AppendLE16(pointers, 3);
    texts.insert(texts.end(), {46, 46, 26});
  }
  WriteFile(dir.File("messpnt.ext"), pointers);
  WriteFile(dir.File("mess.ext"), texts);
}

// Names a save leaves only while it is unfinished: temporary files and old
// copies ("<file>.quillmore-XXXXXX") and the commit record.
inline bool IsLeftOfASave(const std::string& name) {
  return name.find(".quillmore-") != std::string::npos || name.rfind("quillmore.commit", 0) == 0;
}

inline Snapshot WithoutLeftovers(Snapshot files) {
  std::erase_if(files, [](const auto& file) { return IsLeftOfASave(file.first); });
  return files;
}

// The game before a run, after a clean run, and after a second clean run,
// with the reports switched on. With severalFiles the save replaces three
// files: "pdata.hst", a new "cloakc.hst" and "wormhole.txt" (whose first
// line is written back in its columns). Without pair, the run creates the
// message files; with it, the pair holds messages messages before the run.
struct Game {
  TempDir original;
  Snapshot old;
  Snapshot updated;
  Snapshot twice;
  explicit Game(bool severalFiles = false, bool pair = true, int messages = 1) {
    WriteGame(original);
    if (pair) WriteExistingPair(original, messages);
    if (severalFiles) {
      std::filesystem::remove(original.File("cloakc.hst"));
      std::string wormholes = ReadTextFile(original.File("wormhole.txt"));
      WriteTextFile(original.File("wormhole.txt"), " " + wormholes);
    }
    old = FilesOf(original.path());
    TempDir clean;
    CopyDirectory(original.path(), clean.path());
    ProgramResult result = RunAddon(clean.path());
    EXPECT_EQ(result.status, 0) << result.out;
    updated = FilesOf(clean.path());
    result = RunAddon(clean.path());
    EXPECT_EQ(result.status, 0) << result.out;
    twice = FilesOf(clean.path());
  }
  void CopyTo(const TempDir& dir) const { CopyDirectory(original.path(), dir.path()); }
};

inline bool HasTemporaryFile(const std::string& directory) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (IsLeftOfASave(entry.path().filename().string())) return true;
  }
  return false;
}

inline ProgramResult RunWithFault(const TempDir& game, const char* kind, int at) {
  return RunAddon(
      game.path(), {}, "quillmore-faults",
      {std::string("QUILLMORE_FAULT_KIND=") + kind, "QUILLMORE_FAULT_AT=" + std::to_string(at)});
}

inline bool Reached(const ProgramResult& result) {
  return result.err.find("fault injected") != std::string::npos;
}

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_PROGRAMS_TRANSACTION_FIXTURE_H_
