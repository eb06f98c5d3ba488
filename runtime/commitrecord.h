// The save's commit record: what a run that was stopped in the middle of
// its save leaves for the next run, so that the game is never left mixed.
//
// Before the save transaction renames its first file, it makes the record
// "quillmore.commit" in the game directory durable (written whole to
// "quillmore.commit.new", synced, renamed into place, the directory
// synced). The record names every file the save replaces, whether it
// existed, the length and checksum of its old and of its new contents, and
// the two names an old copy can be kept under beside it
// (the exchanged temporary file, or a hard link); and of the message pair
// the old lengths, the old bytes behind the old count, the old count and
// the new count. The save removes it once the new count is written (or,
// for a save without reports, its removal is the commit point).
//
// A run that finds a record at start-up (RecoverInterruptedSave, after the
// game lock is taken and before anything is read) decides by the count of
// "messpnt.ext": when it is the record's new count the save had landed and
// only its clean-up is finished (the old copies removed); otherwise the
// save is undone: every file whose new contents landed gets its old copy
// back by a rename, new files go, and the pair gets its old length and
// bytes. Which name holds what is told by the contents' lengths and
// checksums, never guessed, so the recovery can itself be interrupted and
// run again. Anything the
// record does not account for (a file changed since) stops the run with
// the names of the old copies, and the record is kept for the operator.
#ifndef QUILLMORE_RUNTIME_COMMITRECORD_H_
#define QUILLMORE_RUNTIME_COMMITRECORD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmore {

inline constexpr char kCommitRecordName[] = "quillmore.commit";
// The record is written under its name and this suffix, then renamed.
inline constexpr char kNewCommitRecordSuffix[] = ".new";

// One file the save replaces.
struct CommitRecordFile {
  std::string target;
  std::string temporary;  // target + kReplacementInfix + six characters
  std::string backup;     // the same form; the hard link's name where exchanging fails
  bool existed = false;
  // The contents each name may hold, told apart by length and checksum (a
  // power cut, or a copy of the directory, may give the files new inodes).
  int64_t oldSize = 0;  // existed only
  uint64_t oldSum = 0;
  int64_t newSize = 0;  // the temporary file's
  uint64_t newSum = 0;
};

// The message pair as the save found it.
struct MessagePairUndo {
  bool present = false;  // reports are queued: the new count is the commit point
  std::string texts;     // the path of "mess.ext" when it existed
  std::string pointers;  // the path of "messpnt.ext" when it existed
  int64_t textsLength = 0;
  int64_t pointersLength = 0;
  int64_t keptFrom = 0;  // the pointer file's bytes from here to its length are put back
  std::string kept;      // filled by WriteCommitRecord
  uint16_t oldCount = 0;
  uint16_t newCount = 0;
};

struct CommitRecord {
  std::vector<CommitRecordFile> files;
  MessagePairUndo pair;
};

// Writes the record durably (replacing an earlier one of this save). Every
// system call goes through the I/O fault seam. 1, or 0 (reported).
int WriteCommitRecord(CommitRecord& record);
// The same, of the files given where they are (a save transaction's own).
// beforeSync, when given, is called once the record's bytes are written and
// on their way out, before the record is synced: the save syncs its
// temporary files there, so that the system writes them out together. 1,
// or 0 (reported, also when beforeSync returns false, which reports its own
// failure).
int WriteCommitRecord(const std::vector<const CommitRecordFile*>& files, MessagePairUndo& pair,
                      const std::function<bool()>& beforeSync = nullptr);
// The record's path in GameDirectory().
std::string CommitRecordPath();
// Removes the record at path; with sync the removal is made durable (the
// game directory synced). Allocates nothing. 1, or 0 with errno set.
int RemoveCommitRecord(const std::string& path, bool sync);
// The length and checksum of the file at path. 1, or 0 with errno set.
int FingerprintFile(const std::string& path, int64_t& size, uint64_t& sum);
// Syncs a directory through the fault seam: 1, or 0 with errno set.
int SyncDirectoryOf(const std::string& directory);

// At the start of a run, with the game directory locked: undoes or finishes
// an interrupted save, saying so in one line. A record that cannot be
// carried out ends the process (status 255), keeping the record.
void RecoverInterruptedSave();
// For the programs that only read the game: "" without a record, else a
// line saying what the next run does with the interrupted save.
std::string InterruptedSaveNote(const std::string& directory);
// The note for GameDirectory() as a warning (nothing without a record).
void WarnOfInterruptedSave();
// body followed by the checksum a record ends with (for the fuzz target,
// so that its inputs reach the record's reader).
std::string SealCommitRecord(std::string_view body);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_COMMITRECORD_H_
