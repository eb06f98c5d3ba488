// A sample game with the reports on and a pair that already holds a
// message, as it is before a run and as a clean run leaves it, for the tests
// that compare a disturbed run with a clean one.
#ifndef QUILLMORE_TESTS_PROGRAMS_SAVED_GAME_H_
#define QUILLMORE_TESTS_PROGRAMS_SAVED_GAME_H_

#include <map>
#include <string>

#include "tests/programs/game_fixture.h"

namespace quillmore::testing {

using GameFiles = std::map<std::string, Bytes>;

// The contents of every file of a directory but the log (a file left
// behind, a temporary one included, makes two of them differ).
inline GameFiles GameFilesOf(const std::string& directory) {
  return Contents(WithoutLog(SnapshotDirectory(directory)));
}

// A pair that holds messages messages, each "!!" to player 1, so that the
// run appends in place.
inline void WriteExistingPair(const TempDir& dir, int messages) {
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

struct SavedGame {
  TempDir original;
  GameFiles old;
  GameFiles updated;
  explicit SavedGame(int messages = 1) {
    WriteGame(original);
    WriteExistingPair(original, messages);
    old = GameFilesOf(original.path());
    TempDir clean;
    CopyDirectory(original.path(), clean.path());
    ProgramResult result = RunAddon(clean.path());
    EXPECT_EQ(result.status, 0) << result.out;
    updated = GameFilesOf(clean.path());
  }
  void CopyTo(const TempDir& dir) const { CopyDirectory(original.path(), dir.path()); }
};

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_PROGRAMS_SAVED_GAME_H_
