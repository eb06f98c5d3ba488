#include "runtime/savetransaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/filesystem.h"
#include "runtime/lookup.h"
#include "runtime/openfiles.h"
#include "runtime/replacement.h"

namespace quillmore {
namespace save_internal {

// Where a staged file's old contents are while it is renamed.
enum class Landing {
  None,       // not renamed (or given its old contents back)
  Exchanged,  // the old file now lies under the temporary name
  Linked,     // the old file is kept under the backup name
  Created,    // there was no old file
};

// What the record tells of it (backup: the hard link's name where
// exchanging fails), and how far it landed.
struct StagedFile : CommitRecordFile {
  std::string directory;
  ReplacementSums known;  // what its replacement knew of the target and the contents
  int syncFd = -1;        // the temporary file, open until the transaction has synced it
  std::string shown;      // the path a failure of that sync is reported under
  bool linked = false;    // backup is a hard link of the old file
  bool unkept = false;    // neither an exchange nor a hard link could keep the old file
  Landing landing = Landing::None;
};

}  // namespace save_internal

namespace {

using save_internal::Landing;
using save_internal::StagedFile;

// The backup name beside a temporary file: its six characters each changed
// (letters move by 13, digits by 5), so it is never the temporary file's
// own name, not even where names ignore case, and of the pattern no
// operator writes.
std::string BackupName(const std::string& temporary) {
  std::string backup = temporary;
  for (std::size_t i = backup.size() - kReplacementSuffixLength; i < backup.size(); ++i) {
    char& c = backup[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    } else if (c >= '0' && c <= '9') {
      c = static_cast<char>('0' + (c - '0' + 5) % 10);
    }
  }
  return backup;
}

// Renames the staged file over its target, keeping a way back. Allocates
// nothing.
bool LandFile(StagedFile& file) {
  if (!file.existed) {
    if (System().Rename(file.temporary, file.target) != 0) return false;
    file.landing = Landing::Created;
    ForgetPendingTemporary(file.temporary);
    return true;
  }
  if (System().Exchange(file.temporary, file.target) == 0) {
    file.landing = Landing::Exchanged;
    // The temporary name now holds the old contents: no exit handler removes them.
    ForgetPendingTemporary(file.temporary);
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A filesystem that cannot exchange: a hard link keeps the old file.
  if (System().Link(file.target, file.backup) != 0) {
    file.unkept = true;
    return false;
  }
  file.linked = true;
  // The link reaches the disk before the rename may: a power cut never
  // leaves the new file without the old one kept.
  if (!SyncDirectoryOf(file.directory)) return false;
  if (System().Rename(file.temporary, file.target) != 0) return false;
  file.landing = Landing::Linked;
  ForgetPendingTemporary(file.temporary);
  return true;
}

bool Unlink(const std::string& path) { return System().Unlink(path) == 0; }

// Gives a target its old contents back. false (reported) when it could not:
// the old contents then stay where the message says. Allocates nothing.
bool TakeBackFile(StagedFile& file) {
  switch (file.landing) {
    case Landing::None:
      break;
    case Landing::Exchanged:
    case Landing::Linked: {
      const std::string& copy = file.landing == Landing::Exchanged ? file.temporary : file.backup;
      if (System().Rename(copy, file.target) != 0) {
        ReportError(
            "cannot give '%s' its old contents back: %s; they are kept in '%s', and the next run "
            "puts them back",
            file.target.c_str(), std::strerror(errno), copy.c_str());
        return false;
      }
      if (file.landing == Landing::Linked) file.linked = false;
      break;
    }
    case Landing::Created:
      if (!Unlink(file.target) && errno != ENOENT) {
        ReportError(
            "cannot remove '%s', which the failed save created: %s; the next run removes it",
            file.target.c_str(), std::strerror(errno));
        return false;
      }
      break;
  }
  file.landing = Landing::None;
  // Renamed or not, the target holds its old file: a hard link left of it
  // would make the next run refuse the file.
  if (file.linked) {
    if (!Unlink(file.backup) && errno != ENOENT) {
      ReportError("cannot remove '%s', a second name of '%s': %s; the next run removes it",
                  file.backup.c_str(), file.target.c_str(), std::strerror(errno));
      return false;
    }
    file.linked = false;
  }
  return true;
}

}  // namespace

SaveTransaction::SaveTransaction() = default;

SaveTransaction::SaveTransaction(const SaveSteps& steps) : steps_(steps) {}

SaveTransaction::~SaveTransaction() { TakeBack(); }

HostStream SaveTransaction::OpenReplaced(const char* name) {
  Require(state_ == State::Staged);
  HostStream stream = OpenOutputFile(name, FilePlace::Game);
  stream.save_ = this;
  return stream;
}

void SaveTransaction::Stage(const std::string& temporary, const std::string& target,
                            const ReplacementSums& sums, int syncFd, const std::string& shown) {
  Require(state_ == State::Staged);
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->target == target) {
      if (it->syncFd >= 0) ::close(it->syncFd);
      ::unlink(it->temporary.c_str());
      ForgetPendingTemporary(it->temporary);
      // The record as it stands names the superseded file: all is recorded anew.
      recorded_ = 0;
      files_.erase(it);
      break;
    }
  }
  if (files_.empty()) files_.reserve(4);  // a save replaces a few files
  StagedFile& file = files_.emplace_back();
  file.temporary = temporary;
  file.target = target;
  file.known = sums;
  file.syncFd = syncFd;
  if (syncFd >= 0) file.shown = shown;
}

bool SaveTransaction::SyncStaged() {
  // Each file is synced even after another failed, as each writer once
  // synced its own.
  bool synced = true;
  for (StagedFile& file : files_) {
    if (file.syncFd < 0) continue;
    const int fd = file.syncFd;
    file.syncFd = -1;
    const char* failed = nullptr;
    if (System().Sync(file.target, fd) != 0) failed = "sync";
    int error = errno;
    if (System().Close(file.target, fd) != 0 && failed == nullptr) {
      failed = "close";
      error = errno;
    }
    if (failed != nullptr) {
      ReportError("cannot %s '%s': %s", failed, file.shown.c_str(), std::strerror(error));
      errno = error;
      synced = false;
    }
  }
  return synced;
}

bool SaveTransaction::Prepare() {
  for (std::size_t i = recorded_; i < files_.size(); ++i) {
    StagedFile& file = files_[i];
    // What the replacement did not take from the bytes it had is read from
    // the files.
    const ReplacementSums& known = file.known;
    file.existed = known.existed;
    // A file that did not exist has no old contents: 0 and 0 in the record.
    file.oldSize = known.existed ? known.oldSize : 0;
    file.oldSum = known.existed ? known.oldSum : 0;
    file.newSize = known.newSize;
    file.newSum = known.newSum;
    if ((file.existed && !known.oldKnown &&
         !FingerprintFile(file.target, file.oldSize, file.oldSum)) ||
        (!known.newKnown && !FingerprintFile(file.temporary, file.newSize, file.newSum))) {
      ReportError("cannot replace '%s': %s", file.target.c_str(), std::strerror(errno));
      return false;
    }
    file.backup = BackupName(file.temporary);
    file.directory = DirectoryOf(file.target);
  }
  directories_.clear();
  for (const StagedFile& file : files_) {
    bool seen = false;
    for (const std::string* d : directories_) seen = seen || *d == file.directory;
    if (!seen) directories_.push_back(&file.directory);
  }
  return true;
}

int SaveTransaction::WriteRecord() {
  if (!Prepare()) return 0;
  recorded_ = files_.size();
  if (files_.empty() && !pair_.present) return 1;
  // The temporary files' names reach the disk before the record that names them.
  for (const std::string* directory : directories_) {
    if (*directory == GameDirectory()) continue;
    if (!SyncDirectoryOf(*directory)) {
      ReportError("cannot sync directory '%s': %s", directory->c_str(), std::strerror(errno));
      return 0;
    }
  }
  std::vector<const CommitRecordFile*> entries;
  entries.reserve(files_.size());
  for (const StagedFile& file : files_) entries.push_back(&file);
  recordPath_ = CommitRecordPath();
  newRecordPath_ = recordPath_ + kNewCommitRecordSuffix;
  // The temporary files are synced while the record's own bytes are on
  // their way out too, all before the record is.
  if (!WriteCommitRecord(entries, pair_, [this] { return SyncStaged(); })) return 0;
  recordWritten_ = true;
  return 1;
}

int SaveTransaction::Land() {
  // The record, written here once unless the before-commit step appends to
  // existing files of the pair; files staged after it join it first.
  if ((!recordWritten_ || recorded_ != files_.size()) && !WriteRecord()) return 0;
  // What the renames and the take-back may report needs no memory from here.
  ReserveDiagnostics();
  state_ = State::Committing;
  for (StagedFile& file : files_) {
    if (!LandFile(file)) {
      if (file.unkept) {
        ReportError(
            "cannot replace '%s': its old contents can be kept neither by exchanging the names "
            "nor by a hard link: %s",
            file.target.c_str(), std::strerror(errno));
      } else {
        ReportError("cannot replace '%s': %s", file.target.c_str(), std::strerror(errno));
      }
      return 0;
    }
  }
  for (const std::string* directory : directories_) {
    if (!SyncDirectoryOf(*directory)) {
      ReportError("cannot sync directory '%s': %s", directory->c_str(), std::strerror(errno));
      return 0;
    }
  }
  return 1;
}

int SaveTransaction::Finish() {
  // With reports, their count was the commit point; without, the record's
  // removal is, and only then must the removal reach the disk before the run
  // ends. After the count a removal lost to a power cut leaves the record of
  // a save that landed and was counted: the next run finishes its clean-up,
  // as after a run stopped right before the removal.
  if (pair_.present) state_ = State::Committed;
  if (recordWritten_ && !RemoveCommitRecord(recordPath_, !pair_.present)) {
    int error = errno;
    if (!pair_.present) {
      ReportError("cannot remove the commit record '%s': %s", recordPath_.c_str(),
                  std::strerror(error));
      return 0;
    }
    ReportWarning(
        "cannot remove the commit record '%s': %s; the save is complete, and the next run "
        "removes it",
        recordPath_.c_str(), std::strerror(error));
  }
  // The save is committed: its old copies go.
  state_ = State::Committed;
  for (StagedFile& file : files_) {
    const std::string* copy = file.landing == Landing::Exchanged ? &file.temporary
                              : file.landing == Landing::Linked  ? &file.backup
                                                                 : nullptr;
    if (copy != nullptr && !Unlink(*copy) && errno != ENOENT) {
      ReportWarning("cannot remove '%s', the old copy of '%s': %s; the next run removes it",
                    copy->c_str(), file.target.c_str(), std::strerror(errno));
    }
  }
  return 1;
}

int SaveTransaction::Commit() {
  Require(state_ == State::Staged);
  if (steps_.describe != nullptr) steps_.describe(pair_);
  // Needed before the before-commit step only where it appends to the pair's
  // existing files; else Land writes it once, naming the pair's new files too.
  bool appendsInPlace = !pair_.texts.empty() || !pair_.pointers.empty();
  if ((appendsInPlace && !WriteRecord()) ||
      (steps_.beforeCommit != nullptr && !steps_.beforeCommit(*this))) {
    return 0;
  }
  if (steps_.lastSafePoint != nullptr) steps_.lastSafePoint();
  return Land() && (steps_.afterCommit == nullptr || steps_.afterCommit()) && Finish();
}

void SaveTransaction::TakeBack() {
  // A described part made visible is the commit point, also where a fatal
  // stop came before afterCommit returned: the save stands, and the record
  // it leaves tells the next run to finish the clean-up.
  if (state_ == State::Committing && pair_.present && steps_.written != nullptr &&
      !steps_.written()) {
    state_ = State::Committed;
  }
  if (state_ == State::Committed || state_ == State::TakenBack) return;
  if (steps_.takeBack != nullptr) steps_.takeBack();
  bool restored = true;
  for (std::size_t i = files_.size(); i-- > 0;) restored = TakeBackFile(files_[i]) && restored;
  for (StagedFile& file : files_) {
    if (file.syncFd >= 0) ::close(file.syncFd);
    file.syncFd = -1;
    // A temporary file still holding old contents is kept for the next run.
    if (file.landing != Landing::Exchanged) ::unlink(file.temporary.c_str());
    ForgetPendingTemporary(file.temporary);
  }
  if (recordWritten_ && restored) RemoveCommitRecord(recordPath_, false);
  // A record stopped while it was written: the save it was for renamed nothing.
  if (!recordPath_.empty()) {
    if (!recordWritten_) ::unlink(recordPath_.c_str());
    ::unlink(newRecordPath_.c_str());
  }
  state_ = State::TakenBack;
}

}  // namespace quillmore
