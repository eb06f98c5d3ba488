#include "runtime/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/directorylisting.h"
#include "runtime/filesystem.h"
#include "runtime/linkrule.h"
#include "runtime/ownership.h"

namespace quillmore {
namespace {

constexpr const char* kTemporaryInfix = kReplacementInfix;
constexpr std::size_t kTemporarySuffixLength = kReplacementSuffixLength;
// Bytes compared or copied through user space at a time.
constexpr std::size_t kPiece = 64 * 1024;

// The names of one directory that look like temporary files of a
// replacement, listed once per process.
struct TemporaryListing {
  std::string directory;
  std::vector<std::string> names;
};

struct ReplacementState {
  std::vector<std::string> pending;  // temporary files not yet renamed or removed
  bool exitHandlerRegistered = false;
  std::vector<TemporaryListing> listings;
  bool identityKnown = false;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t newFileMode = 0;
};

ReplacementState& State() {
  static ReplacementState state;
  return state;
}

std::string BaseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True for "<base>.quillmore-XXXXXX", the name of a temporary file of base.
bool IsTemporaryOf(const std::string& name, const std::string& base) {
  std::size_t infix = std::strlen(kTemporaryInfix);
  if (name.size() != base.size() + infix + kTemporarySuffixLength) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(base.size(), infix, kTemporaryInfix) != 0) return false;
  return IsReplacementSuffix(name.c_str() + base.size() + infix);
}

TemporaryListing& ListTemporaries(const std::string& directory) {
  for (TemporaryListing& listing : State().listings) {
    if (listing.directory == directory) return listing;
  }
  TemporaryListing& listing = State().listings.emplace_back();
  listing.directory = directory;
  if (ListedNamesContaining(directory, kTemporaryInfix, listing.names)) return listing;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strstr(entry->d_name, kTemporaryInfix) != nullptr) {
        listing.names.emplace_back(entry->d_name);
      }
    }
    ::closedir(dir);
  }
  return listing;
}

}  // namespace

// A run that was killed during its save leaves temporary files of the
// files it replaced.
void RemoveStaleTemporaries(const std::string& target) {
  TemporaryListing& listing = ListTemporaries(DirectoryOf(target));
  std::string base = BaseNameOf(target);
  auto stale = [&](const std::string& name) {
    if (!IsTemporaryOf(name, base)) return false;
    std::string path = listing.directory + "/" + name;
    const auto& pending = State().pending;
    if (std::find(pending.begin(), pending.end(), path) != pending.end()) return false;
    ::unlink(path.c_str());
    return true;
  };
  listing.names.erase(std::remove_if(listing.names.begin(), listing.names.end(), stale),
                      listing.names.end());
}

namespace {

void KnowIdentity() {
  ReplacementState& state = State();
  if (state.identityKnown) return;
  state.identityKnown = true;
  state.uid = EffectiveUser();
  state.gid = ::getegid();
  mode_t mask = ::umask(0);
  ::umask(mask);
  state.newFileMode = 0666 & ~mask;
}

bool SameFile(int a, int b) {
  struct stat first, second;
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

bool IsReplacementSuffix(const char* suffix) {
  for (std::size_t i = 0; i < kReplacementSuffixLength; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(suffix[i]))) return false;
  }
  return suffix[kReplacementSuffixLength] == '\0';
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void RemovePendingTemporaries() {
  for (const std::string& path : State().pending) ::unlink(path.c_str());
  State().pending.clear();
}

void ForgetPendingTemporary(const std::string& path) {
  auto& list = State().pending;
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

Replacement::~Replacement() { Abandon(); }

bool Replacement::Open(const std::string& path, bool mustExist) {
  KnowIdentity();
  target_ = path;
  // Judged on the file opened (O_PATH: neither read nor write permission
  // needed, nothing started on a device): a link to nothing, or one a root
  // run may not follow, ends the run.
  bool followed = false;
  int found = CertainlyAbsent(path) ? (errno = ENOENT, -1)
                                    : OpenFollowingSafeLinks(path, O_PATH, old_, &followed);
  exists_ = found >= 0;
  if (!exists_ && mustExist) return false;
  if (!exists_ && errno != ENOENT) return false;
  if (exists_) ::close(found);
  // A symbolic link stays a link: its target receives the new contents.
  if (followed) {
    target_ = ResolvedPathOfOpenedFile(path, old_);
    if (target_.empty()) return false;
  }
  if (exists_) {
    if (S_ISDIR(old_.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (old_.st_nlink > 1) {
      links_ = static_cast<unsigned long>(old_.st_nlink);
      errno = EMLINK;
      return false;
    }
    // What the user may not write in place is not replaced either. The
    // owner of a file whose mode lets its owner write may (and root may).
    bool ownerMayWrite = old_.st_uid == State().uid && (old_.st_mode & S_IWUSR) != 0;
    if (State().uid != 0 && !ownerMayWrite &&
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
    oldSize_ = old_.st_size;
    if (S_ISREG(old_.st_mode)) {
      // The same file again, now to read: anything else in its place ends the run.
      oldFd_ = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      struct stat opened;
      bool changed = oldFd_ < 0 ? errno == ELOOP || errno == ENOENT
                                : ::fstat(oldFd_, &opened) != 0 || opened.st_dev != old_.st_dev ||
                                      opened.st_ino != old_.st_ino;
      if (changed) ReportChangedWhileOpened(target_);
    }
    comparing_ = oldFd_ >= 0;
  }
  RemoveStaleTemporaries(target_);
  if (!comparing_) return Diverge(0);
  return true;
}

bool Replacement::Fail(const char* operation) {
  failedOperation_ = operation;
  return false;
}

void Replacement::SumOld(int64_t upTo) {
  if (!oldStarted_) {
    // The bytes before upTo equal the new ones, which were summed already.
    oldSum_ = newKnown_ && newSum_.size() == upTo ? newSum_ : RunningChecksum{};
  }
  oldStarted_ = true;
  if (scratch_ == nullptr) scratch_ = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
  while (oldSum_.size() < oldSize_) {
    std::size_t piece = static_cast<std::size_t>(
        std::min<int64_t>(oldSize_ - oldSum_.size(), static_cast<int64_t>(kPiece)));
    ssize_t got = ::pread(oldFd_, scratch_.get(), piece, oldSum_.size());
    if (got < 0 && errno == EINTR) continue;
    // Not as long as it was: the save reads the file itself for its sum.
    if (got <= 0) return;
    oldSum_.Add(scratch_.get(), static_cast<std::size_t>(got));
  }
  oldKnown_ = oldSum_.size() == oldSize_;
}

bool Replacement::Diverge(int64_t upTo) {
  if (oldFd_ >= 0) {
    int error = errno;
    SumOld(upTo);
    errno = error;
  }
  std::string pattern = target_ + kTemporaryInfix + std::string(kTemporarySuffixLength, 'X');
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail("create a temporary file for");
  NoteNameMade(pattern);
  ReplacementState& state = State();
  if (!state.exitHandlerRegistered) {
    state.exitHandlerRegistered = true;
    std::atexit(RemovePendingTemporaries);
  }
  state.pending.push_back(pattern);
  fd_ = fd;
  temporary_ = pattern;
  // The temporary file of a new file is the new file: its directory's owner's.
  if (!exists_ && !GiveCreatedFileToDirectoryOwner(fd, DirectoryOf(target_))) {
    return Fail("set the owner of");
  }
  // The owner and group first: changing them may clear the mode's set-id bits.
  if (exists_ && (old_.st_uid != state.uid || old_.st_gid != state.gid)) {
    if (::fchown(fd, old_.st_uid, old_.st_gid) != 0) {
      if (errno != EPERM) return Fail("set the owner of");
      (void)::fchown(fd, static_cast<uid_t>(-1), old_.st_gid);
    }
  }
  mode_t mode = exists_ ? (old_.st_mode & 07777) : state.newFileMode;
  if (System().SetMode(target_, fd, mode) != 0) {
    return Fail("set the mode of");
  }
  bool copied = upTo == 0 || CopyBetweenFiles(oldFd_, 0, fd_, 0, upTo, target_);
  if (oldFd_ >= 0) ::close(oldFd_);
  oldFd_ = -1;
  comparing_ = false;
  return copied || Fail("write");
}

bool Replacement::Write(const unsigned char* bytes, std::size_t n, int64_t at) {
  // Bytes out of order: the temporary file is read for its sum.
  if (at != newSum_.size()) newKnown_ = false;
  if (comparing_ && at == same_ && at + static_cast<int64_t>(n) <= oldSize_) {
    if (scratch_ == nullptr) scratch_ = std::make_unique_for_overwrite<unsigned char[]>(kPiece);
    std::size_t equal = 0;
    while (equal < n) {
      std::size_t piece = std::min(n - equal, kPiece);
      ssize_t got = ::pread(oldFd_, scratch_.get(), piece, at + static_cast<int64_t>(equal));
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(piece) ||
          std::memcmp(scratch_.get(), bytes + equal, piece) != 0) {
        // What the compare read of the target is summed once: the bytes
        // up to the piece equal the new ones.
        if (got == static_cast<ssize_t>(piece) && newKnown_ && newSum_.size() == at) {
          oldSum_ = newSum_;
          oldSum_.Add(bytes, equal);
          oldSum_.Add(scratch_.get(), piece);
          oldStarted_ = true;
        }
        break;
      }
      equal += piece;
    }
    if (equal == n) {
      same_ += static_cast<int64_t>(n);
      if (newKnown_) newSum_.Add(bytes, n);
      return true;
    }
  }
  if (comparing_ && !Diverge(same_)) return false;
  if (newKnown_) newSum_.Add(bytes, n);
  for (std::size_t done = 0; done < n;) {
    ssize_t put =
        System().Write(target_, fd_, bytes + done, n - done, at + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return Fail("write");
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool Replacement::CopyFrom(int fd, int64_t offset, int64_t n, int64_t at) {
  // Bytes that never pass through here: the temporary file is read for its sum.
  newKnown_ = false;
  // Bytes of the target itself, to where they already are.
  if (comparing_ && at == same_ && offset == at && at + n <= oldSize_ && SameFile(fd, oldFd_)) {
    same_ += n;
    return true;
  }
  if (comparing_ && !Diverge(same_)) return false;
  return CopyBetweenFiles(fd, offset, fd_, at, n, target_) || Fail("write");
}

Replacement::Result Replacement::Finish(bool keepOpen) {
  if (comparing_ && same_ == oldSize_) {
    ::close(oldFd_);
    oldFd_ = -1;
    comparing_ = false;
    return Result::Unchanged;
  }
  // Shorter than the target: the equal bytes are all there is.
  if (comparing_ && !Diverge(same_)) return Result::Failed;
  if (System().Sync(target_, fd_) != 0) {
    Fail("sync");
    return Result::Failed;
  }
  if (keepOpen) return Result::Ready;
  bool closed = System().Close(target_, fd_) == 0;
  fd_ = -1;
  if (!closed) {
    Fail("close");
    return Result::Failed;
  }
  return Result::Ready;
}

bool Replacement::RenameNow() {
  if (System().Rename(temporary_, target_) != 0) {
    int error = errno;
    Abandon();
    errno = error;
    return Fail("rename");
  }
  ForgetPendingTemporary(temporary_);
  temporary_.clear();
  return true;
}

ReplacementSums Replacement::sums() const {
  return ReplacementSums{exists_,   oldKnown_,      oldSum_.size(), oldSum_.value(),
                         newKnown_, newSum_.size(), newSum_.value()};
}

void Replacement::HandOver() { temporary_.clear(); }

void Replacement::Abandon() {
  if (oldFd_ >= 0) ::close(oldFd_);
  oldFd_ = -1;
  comparing_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    ForgetPendingTemporary(temporary_);
    temporary_.clear();
  }
}

}  // namespace quillmore
