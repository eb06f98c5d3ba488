// The save transaction: every file a save replaces lands, or none does, and
// a run stopped at any point leaves what the next run needs to tell which.
//
// The save sequence makes one transaction and hands it to each writer. A
// writer opens its file through OpenReplaced; the stream is written,
// flushed and synced to its temporary file by HostStream::Close(), which
// then hands the pair (temporary file, target) to its transaction instead
// of renaming (a stream opened without a transaction renames at once).
// Commit then, in this order: makes the commit record durable
// (runtime/commitrecord.h) before the first change the save makes to what
// the host sees, the reports' hidden bytes included (before the
// before-commit step when that step appends to existing files of the pair,
// else once, after it, naming the files it made too); runs the
// before-commit step (the message pair written where the host does not see
// it yet); passes the last safe point (the sequence's BeginCommit,
// runtime/signals.h); renames every staged file into place in the order they were staged and
// syncs each directory once; runs the after-commit step (the reports
// counted: with reports, that is the commit point); removes the record
// (without reports, the commit point) and then the old copies. Each rename
// keeps a way back (the old file under the temporary name by an exchange,
// or under a hard link where the filesystem cannot exchange; a target that
// did not exist is known from the record, not from the rename's answer).
//
// The state says what a failure must undo, and TakeBack is its one path,
// after a failed writer, a failed commit or (from the save sequence's exit
// handler) a fatal stop: before the commit point it gives the step's
// writes and every target already renamed their old contents back and
// removes the temporary files and the record; from the commit point on it
// does nothing. A take-back that fails never removes the old contents: they
// stay under the name the error states, and the record is kept so that the
// next run puts them back. The renames, the directories' syncs and every
// take-back allocate no memory (names, directories and the message buffer
// are prepared before the first rename).
#ifndef QUILLMORE_RUNTIME_SAVETRANSACTION_H_
#define QUILLMORE_RUNTIME_SAVETRANSACTION_H_

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/commitrecord.h"
#include "runtime/files.h"
#include "runtime/replacement.h"

namespace quillmore {

class SaveTransaction;
namespace save_internal {
struct StagedFile;
}

// The part of a save that is no replaced file (the message pair), around
// the commit of the files. Any member may be left out.
struct SaveSteps {
  // What the commit record needs to take the part back in a later run.
  void (*describe)(MessagePairUndo& undo) = nullptr;
  // After the record, before the first rename: 1, or 0 (reported).
  int (*beforeCommit)(SaveTransaction& save) = nullptr;
  // Right after beforeCommit: the last point at which a stop still finds
  // nothing changed (from there on the save's run holds its stop signals).
  void (*lastSafePoint)() = nullptr;
  // After every file landed; with a described part its success is the
  // commit point. 1, or 0 (reported).
  int (*afterCommit)() = nullptr;
  // True from beforeCommit's write until afterCommit made it visible (or
  // it was taken back): a stop in between takes the save back.
  bool (*written)() = nullptr;
  // Gives back what beforeCommit wrote, and forgets the part.
  void (*takeBack)() = nullptr;
};

class SaveTransaction {
 public:
  enum class State {
    Staged,      // files are handed over; nothing the host sees has changed
    Committing,  // the renames have begun; the commit point is ahead
    Committed,   // past the commit point
    TakenBack,   // everything has its old contents back (or is kept for the next run)
  };

  SaveTransaction();
  explicit SaveTransaction(const SaveSteps& steps);
  // Takes the save back unless it was committed.
  ~SaveTransaction();
  SaveTransaction(const SaveTransaction&) = delete;
  SaveTransaction& operator=(const SaveTransaction&) = delete;

  State state() const { return state_; }

  // Opens the game directory's file name to replace it as OpenOutputFile
  // does (never fails); the stream's finished replacement goes to this
  // transaction. REQUIRES: Staged; the stream is closed before the
  // transaction commits or ends.
  HostStream OpenReplaced(const char* name);
  // Commits the save as described above. 1 when it is committed; 0
  // (reported) otherwise, and the caller then calls TakeBack. REQUIRES: Staged.
  int Commit();
  // The one way back from a failure in any state (see above); afterwards
  // TakenBack, or Committed when the commit point had passed.
  void TakeBack();

 private:
  friend class HostStream;

  // Called by HostStream::Close() for a replaced file whose temporary file
  // is complete, with what its replacement knows of the old and new
  // contents (what it does not know is read from the files for the record).
  // syncFd, when not -1, is the temporary file, its write-out started and
  // now the transaction's: it is synced with the others right before the
  // record (a failure reported under the stream's path, shown); -1 where
  // the file is synced already. A second staging of the same target
  // supersedes the first (its temporary file is removed). REQUIRES: Staged.
  void Stage(const std::string& temporary, const std::string& target, const ReplacementSums& sums,
             int syncFd = -1, const std::string& shown = std::string());
  // Syncs and closes every staged temporary file not yet synced. true, or
  // false (reported).
  bool SyncStaged();
  // Learns what the record needs of the files staged since it was written.
  bool Prepare();
  // Writes the record of the staged files and of the pair (nothing when
  // there is neither). 1, or 0 (reported).
  int WriteRecord();
  // Renames every staged file into place and syncs the directories. 1, or
  // 0 (reported).
  int Land();
  // Removes the record and the old copies. 1, or 0 (reported) when a save
  // without reports could not remove its record.
  int Finish();

  SaveSteps steps_;
  State state_ = State::Staged;
  std::vector<save_internal::StagedFile> files_;
  std::size_t recorded_ = 0;  // files_[0, recorded_) are in the record as it stands
  bool recordWritten_ = false;
  std::string recordPath_;
  std::string newRecordPath_;  // where the record is written before its rename
  MessagePairUndo pair_;
  // Each staged directory once (pointing into files_: made anew with them).
  std::vector<const std::string*> directories_;
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_SAVETRANSACTION_H_
