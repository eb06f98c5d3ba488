#include "runtime/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/filesystem.h"
#include "runtime/lookup.h"
#include "runtime/replacement.h"

namespace quillmore {
namespace {

// Where a staged file's old contents are while it is renamed.
enum class Landing {
  None,       // not renamed (or given its old contents back)
  Exchanged,  // the old file now lies under the temporary name
  Linked,     // the old file is kept under the backup name
  Created,    // there was no old file
};

enum class Phase {
  Closed,
  Staging,    // replaced files are handed over
  Renaming,   // the first rename may have been made
  Renamed,    // every file landed; the reports are not counted yet
  Committed,  // past the commit point: only the clean-up remains
};

struct StagedFile {
  std::string temporary;
  std::string target;
  std::string backup;  // the hard link's name where exchanging fails
  std::string directory;
  bool existed = false;
  int64_t oldSize = 0;
  uint64_t oldSum = 0;
  int64_t newSize = 0;
  uint64_t newSum = 0;
  bool linked = false;  // backup is a hard link of the old file
  bool unkept = false;  // neither an exchange nor a hard link could keep the old file
  Landing landing = Landing::None;
};

struct StagingState {
  Phase phase = Phase::Closed;
  std::vector<StagedFile> files;
  std::size_t recorded = 0;  // files[0, recorded) are in the record as it stands
  bool recordWritten = false;
  std::string recordPath;
  std::string newRecordPath;  // where the record is written before its rename
  MessagePairUndo pair;
  // Each staged directory once (pointing into files: made anew with them).
  std::vector<const std::string*> directories;
};

StagingState& State() {
  static StagingState state;
  return state;
}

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

// Learns what the record needs of the files staged since it was written.
bool Prepare(StagingState& state) {
  for (std::size_t i = state.recorded; i < state.files.size(); ++i) {
    StagedFile& file = state.files[i];
    struct stat info;
    file.existed = ::lstat(file.target.c_str(), &info) == 0;
    if ((!file.existed && errno != ENOENT) ||
        (file.existed && !FingerprintFile(file.target, file.oldSize, file.oldSum)) ||
        !FingerprintFile(file.temporary, file.newSize, file.newSum)) {
      ReportError("cannot replace '%s': %s", file.target.c_str(), std::strerror(errno));
      return false;
    }
    file.backup = BackupName(file.temporary);
    file.directory = DirectoryOf(file.target);
  }
  state.directories.clear();
  for (const StagedFile& file : state.files) {
    bool seen = false;
    for (const std::string* d : state.directories) seen = seen || *d == file.directory;
    if (!seen) state.directories.push_back(&file.directory);
  }
  return true;
}

int WriteRecord(StagingState& state) {
  if (!Prepare(state)) return 0;
  state.recorded = state.files.size();
  if (state.files.empty() && !state.pair.present) return 1;
  // The temporary files' names reach the disk before the record that names them.
  for (const std::string* directory : state.directories) {
    if (*directory == GameDirectory()) continue;
    if (!SyncDirectoryOf(*directory)) {
      ReportError("cannot sync directory '%s': %s", directory->c_str(), std::strerror(errno));
      return 0;
    }
  }
  CommitRecord record;
  for (const StagedFile& file : state.files) {
    record.files.push_back(CommitRecordFile{file.target, file.temporary, file.backup, file.existed,
                                            file.oldSize, file.oldSum, file.newSize, file.newSum});
  }
  record.pair = state.pair;
  state.recordPath = CommitRecordPath();
  state.newRecordPath = state.recordPath + kNewCommitRecordSuffix;
  if (!WriteCommitRecord(record)) return 0;
  state.recordWritten = true;
  return 1;
}

// Renames the staged file over its target, keeping a way back. Allocates
// nothing.
bool Land(StagedFile& file) {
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
bool TakeBack(StagedFile& file) {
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

void Close(StagingState& state) {
  state.phase = Phase::Closed;
  state.files.clear();
  state.directories.clear();
  state.recorded = 0;
  state.recordWritten = false;
  state.recordPath.clear();
  state.newRecordPath.clear();
  state.pair = MessagePairUndo{};
}

}  // namespace

void BeginStagedSave() {
  Require(State().phase == Phase::Closed);
  Close(State());
  State().phase = Phase::Staging;
}

bool StagedSaveOpen() { return State().phase == Phase::Staging; }

bool StagedSaveUnfinished() {
  return State().phase != Phase::Closed && State().phase != Phase::Committed;
}

bool StagedSaveAwaitsCount() { return State().phase == Phase::Renamed && State().pair.present; }

void StageReplacement(const std::string& temporary, const std::string& target) {
  StagingState& state = State();
  Require(state.phase == Phase::Staging);
  auto& files = state.files;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->target == target) {
      ::unlink(it->temporary.c_str());
      ForgetPendingTemporary(it->temporary);
      // The record as it stands names the superseded file: all is recorded anew.
      state.recorded = 0;
      files.erase(it);
      break;
    }
  }
  StagedFile& file = files.emplace_back();
  file.temporary = temporary;
  file.target = target;
}

int RecordStagedSave(const MessagePairUndo& pair) {
  StagingState& state = State();
  Require(state.phase == Phase::Staging);
  state.pair = pair;
  return WriteRecord(state);
}

int CommitStagedSave() {
  StagingState& state = State();
  Require(state.phase == Phase::Staging);
  if (state.recorded != state.files.size() && !WriteRecord(state)) return 0;
  // What the renames and the take-back may report needs no memory from here.
  ReserveDiagnostics();
  state.phase = Phase::Renaming;
  for (StagedFile& file : state.files) {
    if (!Land(file)) {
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
  for (const std::string* directory : state.directories) {
    if (!SyncDirectoryOf(*directory)) {
      ReportError("cannot sync directory '%s': %s", directory->c_str(), std::strerror(errno));
      return 0;
    }
  }
  state.phase = Phase::Renamed;
  return 1;
}

int FinishStagedSave() {
  StagingState& state = State();
  Require(state.phase == Phase::Renamed);
  // With reports, their count was the commit point; without, the record's
  // removal is.
  if (state.pair.present) state.phase = Phase::Committed;
  if (state.recordWritten && !RemoveCommitRecord(state.recordPath, true)) {
    int error = errno;
    if (!state.pair.present) {
      ReportError("cannot remove the commit record '%s': %s", state.recordPath.c_str(),
                  std::strerror(error));
      return 0;
    }
    ReportWarning(
        "cannot remove the commit record '%s': %s; the save is complete, and the next run "
        "removes it",
        state.recordPath.c_str(), std::strerror(error));
  }
  // The save is committed: its old copies go.
  state.phase = Phase::Committed;
  for (StagedFile& file : state.files) {
    const std::string* copy = file.landing == Landing::Exchanged ? &file.temporary
                              : file.landing == Landing::Linked  ? &file.backup
                                                                 : nullptr;
    if (copy != nullptr && !Unlink(*copy) && errno != ENOENT) {
      ReportWarning("cannot remove '%s', the old copy of '%s': %s; the next run removes it",
                    copy->c_str(), file.target.c_str(), std::strerror(errno));
    }
  }
  Close(state);
  return 1;
}

void AbortStagedSave() {
  StagingState& state = State();
  bool restored = true;
  for (std::size_t i = state.files.size(); i-- > 0;)
    restored = TakeBack(state.files[i]) && restored;
  for (StagedFile& file : state.files) {
    // A temporary file still holding old contents is kept for the next run.
    if (file.landing != Landing::Exchanged) ::unlink(file.temporary.c_str());
    ForgetPendingTemporary(file.temporary);
  }
  if (state.recordWritten && restored) RemoveCommitRecord(state.recordPath, false);
  // A record stopped while it was written: the save it was for renamed nothing.
  if (!state.recordPath.empty()) {
    if (!state.recordWritten) ::unlink(state.recordPath.c_str());
    ::unlink(state.newRecordPath.c_str());
  }
  Close(state);
}

}  // namespace quillmore
