#include "runtime/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "runtime/directorylisting.h"
#include "runtime/filesystem.h"
#include "runtime/gamelock.h"
#include "runtime/linkrule.h"
#include "runtime/ownership.h"
#include "runtime/writeback.h"

namespace quillmore {
namespace {

constexpr const char* kTemporaryInfix = kReplacementInfix;
constexpr std::size_t kTemporarySuffixLength = kReplacementSuffixLength;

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
  // Asked of the system once, where first needed.
  bool maskKnown = false;
  mode_t mask = 0;  // the file mode creation mask
  // Directories whose default ACL was looked for: true where one is (or
  // may be), which gives new files other modes than the mask would.
  std::vector<std::pair<std::string, bool>> defaultAcls;
  uint64_t nameBits = 0;  // where the temporary files' names are drawn from
};

ReplacementState& State() {
  static ReplacementState state;
  return state;
}

std::string_view BaseNameOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// True for "<base>.quillmore-XXXXXX", the name of a temporary file of base.
bool IsTemporaryOf(const std::string& name, std::string_view base) {
  std::size_t infix = std::strlen(kTemporaryInfix);
  if (name.size() != base.size() + infix + kTemporarySuffixLength) return false;
  if (name.compare(0, base.size(), base) != 0) return false;
  if (name.compare(base.size(), infix, kTemporaryInfix) != 0) return false;
  return IsReplacementSuffix(name.c_str() + base.size() + infix);
}

TemporaryListing& ListTemporaries(std::string_view directory) {
  for (TemporaryListing& listing : State().listings) {
    if (listing.directory == directory) return listing;
  }
  TemporaryListing& listing = State().listings.emplace_back();
  listing.directory = directory;
  if (ListedNamesContaining(listing.directory, kTemporaryInfix, listing.names)) return listing;
  if (DIR* dir = ::opendir(listing.directory.c_str())) {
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
  TemporaryListing& listing = ListTemporaries(DirectoryViewOf(target));
  if (listing.names.empty()) return;
  std::string_view base = BaseNameOf(target);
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

mode_t CreationMask() {
  ReplacementState& state = State();
  if (!state.maskKnown) {
    state.mask = ::umask(0);
    ::umask(state.mask);
    state.maskKnown = true;
  }
  return state.mask;
}

// True unless the directory certainly has no default ACL (a file made in
// a directory with one takes its modes from it, not from the mask).
bool MayHaveDefaultAcl(const std::string& directory) {
  for (const auto& [known, may] : State().defaultAcls) {
    if (known == directory) return may;
  }
  constexpr char kDefaultAcl[] = "system.posix_acl_default";
  int locked = LockedDirectoryDescriptor(directory);
  ssize_t size = locked >= 0 ? ::fgetxattr(locked, kDefaultAcl, nullptr, 0)
                             : ::getxattr(directory.c_str(), kDefaultAcl, nullptr, 0);
  bool may = size >= 0 || (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
  State().defaultAcls.emplace_back(directory, may);
  return may;
}

// Where the temporary files' names start, different in every process: the
// clock. (Not the random bytes the system hands each program: the C
// library takes its stack guard from them, and names in the game
// directory must give nothing of it away.)
uint64_t NameSeed() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) << 30) ^ static_cast<uint64_t>(now.tv_nsec);
}

// Makes a new file at pattern, whose last six characters become letters
// or digits no file there has, with the mode given (less the mask, as the
// system applies it). The descriptor, or -1 with errno.
int CreateTemporary(std::string& pattern, mode_t mode) {
  static constexpr char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  ReplacementState& state = State();
  if (state.nameBits == 0) {
    int here = 0;
    state.nameBits = NameSeed() ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&here));
  }
  std::size_t from = pattern.size() - kTemporarySuffixLength;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // splitmix64: every draw gives six fresh characters.
    uint64_t bits = state.nameBits += 0x9e3779b97f4a7c15ull;
    bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ull;
    bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebull;
    bits ^= bits >> 31;
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) {
      pattern[from + i] = kCharacters[bits % 62];
      bits /= 62;
    }
    int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

std::string_view DirectoryViewOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string DirectoryOf(const std::string& path) { return std::string(DirectoryViewOf(path)); }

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
  target_ = path;
  // The file itself, opened once to be read and compared (the load opened
  // the same name to read it). A symbolic link, or a file that cannot be
  // read, is judged on what the link rule opens (O_PATH: neither read nor
  // write permission needed, nothing started on a device): a link to
  // nothing, or one a root run may not follow, ends the run.
  bool followed = false;
  bool direct = false;
  int found = -1;
  if (CertainlyAbsent(path)) {
    errno = ENOENT;
  } else {
    found = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (found >= 0 && ::fstat(found, &old_) != 0) {
      ::close(found);
      found = -1;
      errno = EIO;
    }
    direct = found >= 0;
    if (!direct && errno != ENOENT) found = OpenFollowingSafeLinks(path, O_PATH, old_, &followed);
  }
  exists_ = found >= 0;
  if (!exists_ && mustExist) return false;
  if (!exists_ && errno != ENOENT) return false;
  // The descriptor kept to compare: the direct one of a regular file.
  int readable = direct && S_ISREG(old_.st_mode) ? found : -1;
  if (exists_ && readable < 0) ::close(found);
  auto refuse = [readable](int error) {
    if (readable >= 0) ::close(readable);
    errno = error;
    return false;
  };
  // A symbolic link stays a link: its target receives the new contents.
  if (followed) {
    target_ = ResolvedPathOfOpenedFile(path, old_);
    if (target_.empty()) return false;
  }
  if (exists_) {
    if (S_ISDIR(old_.st_mode)) return refuse(EISDIR);
    if (old_.st_nlink > 1) {
      links_ = static_cast<unsigned long>(old_.st_nlink);
      return refuse(EMLINK);
    }
    // What the user may not write in place is not replaced either. The
    // owner of a file whose mode lets its owner write may (and root may).
    uid_t user = EffectiveUser();
    bool ownerMayWrite = old_.st_uid == user && (old_.st_mode & S_IWUSR) != 0;
    if (user != 0 && !ownerMayWrite &&
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      return refuse(errno);
    }
    oldSize_ = old_.st_size;
    if (readable >= 0) {
      oldFd_ = readable;
    } else if (S_ISREG(old_.st_mode)) {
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
  if (!comparing_) return Diverge(0, nullptr);
  return true;
}

bool Replacement::Fail(const char* operation) {
  failedOperation_ = operation;
  return false;
}

std::size_t Replacement::ReadTarget(unsigned char* room, int64_t at, int64_t to) {
  std::size_t piece =
      static_cast<std::size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(kRoom)));
  for (;;) {
    ssize_t got = ::pread(oldFd_, room, piece, at);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

bool Replacement::SumTarget(RunningChecksum& sum, int64_t to) {
  unsigned char room[kRoom];
  while (sum.size() < to) {
    std::size_t got = ReadTarget(room, sum.size(), to);
    // Not as long as it was: the save reads the files themselves.
    if (got == 0) return false;
    sum.Add(room, got);
  }
  return true;
}

void Replacement::SumAtDivergence(int64_t upTo, unsigned char* room, const unsigned char* written,
                                  std::size_t writtenSize, std::size_t equal, std::size_t piece) {
  int error = errno;
  // The bytes before upTo are the same in both (their compare's reads are
  // gone): read once more, and only when there are any. The write's equal
  // bytes are both contents' too.
  RunningChecksum common;
  bool prefixRead = upTo == 0 || SumTarget(common, upTo);
  newKnown_ = newKnown_ && prefixRead && given_ == upTo;
  if (!prefixRead) {
    errno = error;
    return;
  }
  const unsigned char* fresh = written;
  if (equal > 0) {
    common.Add(written, equal);
    fresh += equal;
  }
  oldSum_ = common;
  std::size_t freshLeft = 0;
  if (newKnown_) {
    newSum_ = common;
    freshLeft = writtenSize - equal;
  }
  // The target's bytes from there: the piece the compare read, then the
  // rest, read once into the same room; each beside the write's bytes at
  // the same place, while there are any.
  oldKnown_ = true;
  for (std::size_t held = piece;; held = 0) {
    if (held == 0) {
      if (oldSum_.size() >= oldSize_) break;
      // Not as long as it was: the save reads the file itself.
      held = ReadTarget(room, oldSum_.size(), oldSize_);
      if (held == 0) {
        oldKnown_ = false;
        break;
      }
    }
    const unsigned char* old = room;
    std::size_t both = std::min(held, freshLeft);
    if (both > 0) {
      RunningChecksum::AddPair(oldSum_, old, newSum_, fresh, both);
      fresh += both;
      freshLeft -= both;
    }
    oldSum_.Add(old + both, held - both);
  }
  if (freshLeft > 0) newSum_.Add(fresh, freshLeft);
  errno = error;
}

bool Replacement::Diverge(int64_t upTo, unsigned char* room, const unsigned char* written,
                          std::size_t writtenSize, std::size_t equal, std::size_t piece) {
  if (oldFd_ >= 0) SumAtDivergence(upTo, room, written, writtenSize, equal, piece);
  // The temporary file of a new file is made with 0666, less the mask as
  // the system applies it, unless a default ACL of the directory would
  // give it other modes; any other is made private and given its mode
  // after its owner.
  std::string directory = exists_ ? std::string() : DirectoryOf(target_);
  bool setMode = exists_ || MayHaveDefaultAcl(directory);
  std::string pattern;
  pattern.reserve(target_.size() + std::strlen(kTemporaryInfix) + kTemporarySuffixLength);
  pattern.append(target_).append(kTemporaryInfix).append(kTemporarySuffixLength, 'X');
  int fd = CreateTemporary(pattern, setMode ? 0600 : 0666);
  if (fd < 0) return Fail("create a temporary file for");
  NoteNameMade(pattern);
  ReplacementState& state = State();
  if (!state.exitHandlerRegistered) {
    state.exitHandlerRegistered = true;
    std::atexit(RemovePendingTemporaries);
    state.pending.reserve(4);
  }
  state.pending.push_back(pattern);
  fd_ = fd;
  temporary_ = std::move(pattern);
  // The temporary file of a new file is the new file: its directory's owner's.
  if (!exists_ && !GiveCreatedFileToDirectoryOwner(fd, directory)) {
    return Fail("set the owner of");
  }
  // The owner and group first: changing them may clear the mode's set-id
  // bits. Asked for even where they seem the process's own: in a directory
  // with the set-group-id bit a new file takes the directory's group.
  if (exists_ && ::fchown(fd, old_.st_uid, old_.st_gid) != 0) {
    if (errno != EPERM) return Fail("set the owner of");
    (void)::fchown(fd, static_cast<uid_t>(-1), old_.st_gid);
  }
  if (setMode) {
    mode_t mode = exists_ ? (old_.st_mode & 07777) : 0666 & ~CreationMask();
    if (System().SetMode(target_, fd, mode) != 0) return Fail("set the mode of");
  }
  bool copied = upTo == 0 || CopyBetweenFiles(oldFd_, 0, fd_, 0, upTo, target_);
  if (oldFd_ >= 0) ::close(oldFd_);
  oldFd_ = -1;
  comparing_ = false;
  return copied || Fail("write");
}

int Replacement::Compare(const unsigned char* bytes, std::size_t n, int64_t at) {
  // Where the compare stops, what it read of the target: the piece in room
  // after the equal bytes.
  unsigned char room[kRoom];
  std::size_t equal = 0;
  std::size_t piece = 0;
  if (at == same_ && at + static_cast<int64_t>(n) <= oldSize_) {
    while (equal < n) {
      piece = std::min(n - equal, kRoom);
      ssize_t got = ::pread(oldFd_, room, piece, at + static_cast<int64_t>(equal));
      if (got < 0 && errno == EINTR) continue;
      if (got != static_cast<ssize_t>(piece)) piece = 0;
      if (piece == 0 || std::memcmp(room, bytes + equal, piece) != 0) break;
      equal += piece;
    }
    if (equal == n) {
      same_ += static_cast<int64_t>(n);
      given_ += static_cast<int64_t>(n);
      return 1;
    }
  }
  return Diverge(same_, room, bytes, n, equal, piece) ? 0 : -1;
}

bool Replacement::DivergeHere() {
  unsigned char room[kRoom];
  return Diverge(same_, room);
}

bool Replacement::Write(const unsigned char* bytes, std::size_t n, int64_t at) {
  // Bytes out of order: the temporary file is read for its sum.
  if (at != given_) newKnown_ = false;
  if (comparing_) {
    // Where the compare stops, the sums take this write's bytes beside the
    // target's.
    int compared = Compare(bytes, n, at);
    if (compared != 0) return compared > 0;
  } else if (newKnown_) {
    newSum_.Add(bytes, n);
  }
  if (newKnown_) given_ += static_cast<int64_t>(n);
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
  if (comparing_ && !DivergeHere()) return false;
  return CopyBetweenFiles(fd, offset, fd_, at, n, target_) || Fail("write");
}

Replacement::Result Replacement::Finish(bool keepOpen, bool syncLater) {
  if (comparing_ && same_ == oldSize_) {
    ::close(oldFd_);
    oldFd_ = -1;
    comparing_ = false;
    return Result::Unchanged;
  }
  // Shorter than the target: the equal bytes are all there is.
  if (comparing_ && !DivergeHere()) return Result::Failed;
  // The system takes the set-id bits of a file written by a user other than
  // root (the group's one where the group may execute it): a target that has
  // them gets its mode once more, after the last write.
  if (exists_ && (old_.st_mode & (S_ISUID | S_ISGID)) != 0 &&
      System().SetMode(target_, fd_, old_.st_mode & 07777) != 0) {
    Fail("set the mode of");
    return Result::Failed;
  }
  if (syncLater) {
    StartWriteback(fd_);
    return Result::Ready;
  }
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

bool Replacement::SyncNow() { return System().Sync(target_, fd_) == 0 || Fail("sync"); }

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
