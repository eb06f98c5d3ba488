#include "runtime/staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/replacement.h"

namespace quillmore {
namespace {

// How a renamed file can get its old contents back.
enum class Landing {
  Exchanged,  // the old file now lies under the temporary name
  Linked,     // the old file is kept under the backup name
  Created,    // there was no old file
  Final,      // the filesystem allowed neither: no way back
};

struct StagedFile {
  std::string temporary;
  std::string target;
  Landing landing = Landing::Final;
  std::string backup;  // Linked only
};

struct StagingState {
  bool open = false;
  std::vector<StagedFile> files;
};

StagingState& State() {
  static StagingState state;
  return state;
}

// A free name beside the target to keep the old file under.
std::string BackupName(const std::string& target) {
  std::string pattern = target + ".tmp.XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return {};
  ::close(fd);
  ::unlink(pattern.c_str());
  return pattern;
}

// Renames the staged file over its target, keeping a way back.
bool Land(StagedFile& file) {
  if (IoFaultInjected(IoOperation::Rename, file.target)) return false;
  if (::renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, file.target.c_str(),
                  RENAME_EXCHANGE) == 0) {
    file.landing = Landing::Exchanged;
    return true;
  }
  if (errno == ENOENT) {
    if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) return false;
    file.landing = Landing::Created;
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A filesystem that cannot exchange: a hard link keeps the old file.
  file.backup = BackupName(file.target);
  if (!file.backup.empty() && ::link(file.target.c_str(), file.backup.c_str()) == 0) {
    file.landing = Landing::Linked;
  } else {
    file.backup.clear();
    file.landing = Landing::Final;
  }
  if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    if (!file.backup.empty()) ::unlink(file.backup.c_str());
    return false;
  }
  return true;
}

// Gives a landed target its old contents back.
void TakeBack(const StagedFile& file) {
  switch (file.landing) {
    case Landing::Exchanged:
      if (::renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, file.target.c_str(),
                      RENAME_EXCHANGE) == 0) {
        ::unlink(file.temporary.c_str());
      }
      break;
    case Landing::Linked:
      ::rename(file.backup.c_str(), file.target.c_str());
      break;
    case Landing::Created:
      ::unlink(file.target.c_str());
      break;
    case Landing::Final:
      ReportError("'%s' could not be given its old contents back", file.target.c_str());
      break;
  }
}

// Removes what a landed file leaves beside it (its old contents).
void Settle(const StagedFile& file) {
  if (file.landing == Landing::Exchanged) ::unlink(file.temporary.c_str());
  if (file.landing == Landing::Linked) ::unlink(file.backup.c_str());
  ForgetPendingTemporary(file.temporary);
}

bool SyncDirectory(const std::string& directory) {
  if (IoFaultInjected(IoOperation::SyncDirectory, directory)) return false;
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

void RemoveTemporaries(std::vector<StagedFile>& files, std::size_t from) {
  for (std::size_t i = from; i < files.size(); ++i) {
    ::unlink(files[i].temporary.c_str());
    ForgetPendingTemporary(files[i].temporary);
  }
}

}  // namespace

void BeginStagedSave() {
  Require(!State().open);
  State().open = true;
  State().files.clear();
}

bool StagedSaveOpen() { return State().open; }

void StageReplacement(const std::string& temporary, const std::string& target) {
  Require(State().open);
  auto& files = State().files;
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it->target == target) {
      ::unlink(it->temporary.c_str());
      ForgetPendingTemporary(it->temporary);
      files.erase(it);
      break;
    }
  }
  files.push_back(StagedFile{temporary, target, Landing::Final, {}});
}

int CommitStagedSave() {
  StagingState& state = State();
  Require(state.open);
  state.open = false;
  std::vector<StagedFile>& files = state.files;
  std::size_t landed = 0;
  bool ok = true;
  for (; landed < files.size(); ++landed) {
    if (!Land(files[landed])) {
      ReportError("cannot replace '%s': %s", files[landed].target.c_str(), std::strerror(errno));
      ok = false;
      break;
    }
  }
  if (ok) {
    std::vector<std::string> directories;
    for (const StagedFile& file : files) {
      std::string directory = DirectoryOf(file.target);
      bool seen = false;
      for (const std::string& d : directories) seen = seen || d == directory;
      if (!seen) directories.push_back(directory);
    }
    for (const std::string& directory : directories) {
      if (!SyncDirectory(directory)) {
        ReportError("cannot sync directory '%s': %s", directory.c_str(), std::strerror(errno));
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    for (std::size_t i = landed; i-- > 0;) TakeBack(files[i]);
    RemoveTemporaries(files, 0);
    files.clear();
    return 0;
  }
  for (const StagedFile& file : files) Settle(file);
  files.clear();
  return 1;
}

void AbortStagedSave() {
  StagingState& state = State();
  state.open = false;
  RemoveTemporaries(state.files, 0);
  state.files.clear();
}

}  // namespace quillmore
