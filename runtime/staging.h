// The staged save: every file a save replaces lands, or none does, and a
// run stopped at any point leaves what the next run needs to tell which.
//
// Between BeginStagedSave and the end of the save, a file opened to replace
// its contents is written, flushed and synced to its temporary file by
// HostStream::Close(), which then hands the pair (temporary file, target) to
// this module instead of renaming. The commit record (runtime/commitrecord.h)
// is made durable before the first change the save makes to what the host
// sees, the reports' hidden bytes included: by RecordStagedSave when the
// reports are appended to existing files, else once by CommitStagedSave.
// CommitStagedSave renames every staged file into place in the order they
// were staged and syncs each directory once; each rename keeps a way back
// (the old file under the temporary name by an exchange, or under a hard
// link where the filesystem cannot exchange; a target that did not exist is
// known from the record, not from the rename's answer). FinishStagedSave,
// after the reports are counted, removes the record and then the old
// copies; for a save without reports the record's removal is the commit
// point. AbortStagedSave, after any failure, gives every target already
// renamed its old contents back and removes the temporary files and the
// record; a take-back that fails never removes the old contents: they stay
// under the name the error states, and the record is kept so that the next
// run puts them back.
//
// The renames, the directories' syncs and every take-back allocate no
// memory (names, directories and the message buffer are prepared before
// the first rename), and a fatal stop before the commit point is undone by
// the save sequence's exit handler through AbortStagedSave.
#ifndef QUILLMORE_RUNTIME_STAGING_H_
#define QUILLMORE_RUNTIME_STAGING_H_

#include <string>

#include "runtime/commitrecord.h"

namespace quillmore {

// Starts staging replaced files. REQUIRES: no staged save is open.
void BeginStagedSave();
// True while replaced files are staged (until CommitStagedSave starts).
bool StagedSaveOpen();
// True from BeginStagedSave until the save's commit point (or its abort):
// a stop then must take the save back.
bool StagedSaveUnfinished();
// True once every file landed in a save with reports: their count is then
// the commit point.
bool StagedSaveAwaitsCount();
// Called by HostStream::Close() for a replaced file whose temporary file is
// complete and synced. A second staging of the same target supersedes the
// first (its temporary file is removed).
void StageReplacement(const std::string& temporary, const std::string& target);
// Writes the commit record of the staged files and of the message pair
// when the pair has a file the save appends to (nothing when there is
// neither). 1, or 0 (reported).
int RecordStagedSave(const MessagePairUndo& pair);
// Renames every staged file into place and syncs the directories (first
// writing the record, or recording files staged after RecordStagedSave
// wrote it). 1 when every file
// landed; 0 (reported) when one could not: then AbortStagedSave.
int CommitStagedSave();
// After the reports were counted: removes the record and the old copies.
// 1 when the save is committed (a copy that could not be removed is a
// warning); 0 (reported) when a save without reports could not remove its
// record: then AbortStagedSave.
int FinishStagedSave();
// Gives every renamed target its old contents back and removes the
// temporary files and the record (kept when an old copy could not be put
// back). The staged save is closed.
void AbortStagedSave();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_STAGING_H_
