// The staged save: every file a save replaces lands, or none does.
//
// Between BeginStagedSave and the end of the save, a file opened to replace
// its contents is written, flushed and synced to its temporary file by
// HostStream::Close(), which then hands the pair (temporary file, target) to
// this module instead of renaming. CommitStagedSave renames every staged file
// into place in the order they were staged and syncs each directory once;
// when a rename fails, the files already renamed get their old contents back
// (the old file is kept under the temporary name by an exchange, or by a
// hard link where the filesystem cannot exchange), so every target is as it
// was. AbortStagedSave, and a fatal stop, remove every temporary file and
// leave every target untouched.
//
// The window that remains: a crash (power loss, SIGKILL) between two renames
// of CommitStagedSave leaves the targets renamed so far new and the rest old.
#ifndef QUILLMORE_RUNTIME_STAGING_H_
#define QUILLMORE_RUNTIME_STAGING_H_

#include <string>

namespace quillmore {

// Starts staging replaced files. REQUIRES: no staged save is open.
void BeginStagedSave();
// True between BeginStagedSave and CommitStagedSave or AbortStagedSave.
bool StagedSaveOpen();
// Called by HostStream::Close() for a replaced file whose temporary file is
// complete and synced. A second staging of the same target supersedes the
// first (its temporary file is removed).
void StageReplacement(const std::string& temporary, const std::string& target);
// Renames every staged file into place and syncs the directories. 1 when
// every file landed; 0 (reported) when one could not, after every target
// got its old contents back. Either way the staged save is closed.
int CommitStagedSave();
// Removes every staged temporary file; the targets keep their contents.
void AbortStagedSave();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_STAGING_H_
