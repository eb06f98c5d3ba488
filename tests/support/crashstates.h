// Test support: the directory states a power cut could leave, built from the
// record of a run that quillmore-trace (tests/tools/quillmore_trace.cpp)
// wrote.
//
// The record is turned into operations: changes of names (grouped into one
// atomic operation where they share a file, as a rename or an exchange
// does), changes of a file's bytes, syncs of a file and syncs of the
// directory. A power cut keeps what was synced: a file's bytes as of its last
// sync, and the names as of the directory's last sync. Each later operation
// may have reached the disk or not, independently of the others. The states
// are bounded: at every point the seam was asked about (a cut point), each
// of the last `window` operations not yet made durable is lost or kept,
// those before them kept (as a kill keeps them), and one more state keeps
// only what was made durable. Identical states are checked once.
//
// Nothing here knows the files of a game: names and bytes are only what the
// record shows.
#ifndef QUILLMORE_TESTS_SUPPORT_CRASHSTATES_H_
#define QUILLMORE_TESTS_SUPPORT_CRASHSTATES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillmore::testing {

struct CrashOperation {
  enum class Kind { Names, Data, SyncFile, SyncDirectory };
  Kind kind = Kind::Names;
  // Names: each name with the file it refers to afterwards (0: removed),
  // applied together.
  std::vector<std::pair<std::string, uint64_t>> entries;
  // Data, SyncFile: the file.
  uint64_t inode = 0;
  // Data: the bytes from offset on, and the size after the change (taken
  // when resized, else the file grows as far as the bytes reach).
  uint64_t offset = 0;
  std::string bytes;
  uint64_t size = 0;
  bool resized = false;
  std::string label;  // what it did, for messages
};

// A point the seam was asked about: the operations before it had been done.
struct CrashCut {
  std::string label;  // "before Rename 'pdata.hst'", or "after the run"
  std::size_t done = 0;
};

struct CrashTrace {
  std::map<std::string, uint64_t> startNames;     // the directory as the run found it
  std::map<uint64_t, std::string> startContents;  // the bytes of its files
  std::vector<CrashOperation> operations;
  std::vector<CrashCut> cuts;  // in order; the last one is the end of the run
  // The directory as the run left it ("as in the page cache").
  std::map<std::string, std::string> FinalFiles() const;
};

// Parses a record; paths in labels are shown relative to directory. false
// with error set when the record is not complete.
bool ParseCrashTrace(const std::string& record, const std::string& directory, CrashTrace& trace,
                     std::string& error);

// One state a power cut could leave.
struct CrashState {
  std::size_t cut = 0;  // where the power went
  // Unsynced operations of the window, each with whether it reached the disk.
  std::vector<std::pair<std::size_t, bool>> choices;
  std::size_t keptBefore = 0;                // unsynced operations before the window, all kept
  bool onlyDurable = false;                  // every unsynced operation lost
  std::map<std::string, std::size_t> files;  // name -> index of its contents in the pool
  // name -> the first name (in order) of the same file: names of one file
  // are hard links of each other.
  std::map<std::string, std::string> linkedTo;
  std::size_t alsoReached = 0;  // other choices that gave the same state
};

struct CrashStates {
  std::vector<CrashState> states;     // distinct, in the order first reached
  std::vector<std::string> contents;  // the pool of distinct file contents
  std::size_t built = 0;              // states built before identical ones were merged
  std::map<std::string, std::string> Files(const CrashState& state) const;
  // Writes the state's files into directory, the names of one file as hard
  // links; false with error set when that fails. The files are new files:
  // their inode numbers and times are not those of the run.
  bool Write(const CrashState& state, const std::string& directory, std::string& error) const;
  // "cut 12 of 40 (before Sync 'pdata.hst.tmp.x'): op 30 (rename ...) lost; ..."
  std::string Describe(const CrashTrace& trace, const CrashState& state) const;
};

// Every cut with each of the last `window` unsynced operations lost or kept,
// and with only what was durable; files named in ignored are left out.
CrashStates PowerLossStates(const CrashTrace& trace, int window,
                            const std::set<std::string>& ignored);

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_SUPPORT_CRASHSTATES_H_
