#include "runtime/commitrecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "runtime/checksum.h"
#include "runtime/diagnostics.h"
#include "runtime/directorylisting.h"
#include "runtime/filesystem.h"
#include "runtime/lookup.h"
#include "runtime/ownership.h"
#include "runtime/replacement.h"
#include "runtime/writeback.h"

namespace quillmore {
namespace {

constexpr char kMagic[8] = {'Q', 'M', 'C', 'O', 'M', 'M', 'I', 'T'};
constexpr uint32_t kVersion = 1;
// A record is a few hundred bytes; anything far larger is not one.
constexpr int64_t kLargestRecord = 1 << 24;
// Where a path lies: a plain name in the game directory, or an absolute path.
constexpr unsigned char kInGameDirectory = 0;
constexpr unsigned char kAbsolute = 1;

std::string RecordPath(const std::string& directory) { return directory + "/" + kCommitRecordName; }

class Encoder {
 public:
  void Bytes(const void* data, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + n);
  }
  void Number(uint64_t value, int size) {
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
  void Text(std::string_view text) {
    Number(text.size(), 4);
    Bytes(text.data(), text.size());
  }
  // A plain name when the path lies in the game directory, else absolute,
  // so that a later run started from elsewhere finds the same files.
  void Path(const std::string& path) {
    if (path.empty() || DirectoryViewOf(path) == GameDirectory()) {
      std::size_t slash = path.rfind('/');
      Number(kInGameDirectory, 1);
      Text(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1));
      return;
    }
    Number(kAbsolute, 1);
    if (path[0] == '/') {
      Text(path);
      return;
    }
    char* here = ::getcwd(nullptr, 0);
    std::string absolute = here != nullptr ? std::string(here) + "/" + path : path;
    std::free(here);
    Text(absolute);
  }
  // The six characters a replacement's name adds to its target's.
  void Suffix(const std::string& name, const std::string& target) {
    std::size_t from = target.size() + std::strlen(kReplacementInfix);
    Require(name.size() == from + kReplacementSuffixLength &&
            name.compare(0, target.size(), target) == 0);
    Bytes(name.data() + from, kReplacementSuffixLength);
  }
  std::vector<unsigned char> out;
};

class Decoder {
 public:
  Decoder(const unsigned char* data, std::size_t n, const std::string& directory)
      : data_(data), size_(n), directory_(directory) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == size_; }
  uint64_t Number(int size) {
    if (!Take(static_cast<std::size_t>(size))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value |= uint64_t{data_[at_ - size + i]} << (8 * i);
    return value;
  }
  std::string Text() {
    uint64_t n = Number(4);
    if (!Take(n)) return {};
    return std::string(reinterpret_cast<const char*>(data_ + at_ - n), n);
  }
  std::string Path() {
    unsigned char kind = static_cast<unsigned char>(Number(1));
    std::string text = Text();
    if (kind == kInGameDirectory) {
      if (text.empty()) return text;
      // A plain name, never a way out of the directory.
      if (text.find('/') != std::string::npos || text == "." || text == "..") ok_ = false;
      return directory_ + "/" + text;
    }
    if (kind != kAbsolute || text.empty() || text[0] != '/') ok_ = false;
    absolute_ = true;
    return text;
  }
  std::string Suffixed(const std::string& target) {
    if (!Take(kReplacementSuffixLength)) return {};
    std::string suffix(reinterpret_cast<const char*>(data_ + at_ - kReplacementSuffixLength),
                       kReplacementSuffixLength);
    if (!IsReplacementSuffix(suffix.c_str())) ok_ = false;
    return target + kReplacementInfix + suffix;
  }
  bool absolute() const { return absolute_; }

 private:
  bool Take(uint64_t n) {
    if (!ok_ || n > size_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  const std::string& directory_;
  bool ok_ = true;
  bool absolute_ = false;
};

std::vector<unsigned char> Encode(const std::vector<const CommitRecordFile*>& files,
                                  const MessagePairUndo& pair) {
  Encoder e;
  // Room for all of it at once: the fixed fields, the names and the kept bytes.
  std::size_t size = 128 + pair.texts.size() + pair.pointers.size() + pair.kept.size();
  for (const CommitRecordFile* file : files) size += 64 + file->target.size();
  e.out.reserve(size);
  e.Bytes(kMagic, sizeof kMagic);
  e.Number(kVersion, 4);
  e.Number(files.size(), 4);
  for (const CommitRecordFile* entry : files) {
    const CommitRecordFile& file = *entry;
    e.Path(file.target);
    e.Number(file.existed ? 1 : 0, 1);
    e.Number(static_cast<uint64_t>(file.oldSize), 8);
    e.Number(file.oldSum, 8);
    e.Number(static_cast<uint64_t>(file.newSize), 8);
    e.Number(file.newSum, 8);
    e.Suffix(file.temporary, file.target);
    e.Suffix(file.backup, file.target);
  }
  e.Number(pair.present ? 1 : 0, 1);
  e.Path(pair.texts);
  e.Path(pair.pointers);
  e.Number(static_cast<uint64_t>(pair.textsLength), 8);
  e.Number(static_cast<uint64_t>(pair.pointersLength), 8);
  e.Number(static_cast<uint64_t>(pair.keptFrom), 8);
  e.Number(pair.oldCount, 2);
  e.Number(pair.newCount, 2);
  e.Text(pair.kept);
  e.Number(Checksum(e.out.data(), e.out.size()), 8);
  return std::move(e.out);
}

bool Decode(const std::vector<unsigned char>& bytes, const std::string& directory,
            CommitRecord& record, bool& absolute) {
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  std::size_t body = bytes.size() - 8;
  Decoder sum(bytes.data() + body, 8, directory);
  if (sum.Number(8) != Checksum(bytes.data(), body)) return false;
  Decoder d(bytes.data() + sizeof kMagic, body - sizeof kMagic, directory);
  if (d.Number(4) != kVersion) return false;
  uint64_t count = d.Number(4);
  if (count > body) return false;
  for (uint64_t i = 0; i < count && d.ok(); ++i) {
    CommitRecordFile file;
    file.target = d.Path();
    file.existed = d.Number(1) != 0;
    file.oldSize = static_cast<int64_t>(d.Number(8));
    file.oldSum = d.Number(8);
    file.newSize = static_cast<int64_t>(d.Number(8));
    file.newSum = d.Number(8);
    file.temporary = d.Suffixed(file.target);
    file.backup = d.Suffixed(file.target);
    if (file.target.empty() || file.oldSize < 0 || file.newSize < 0) return false;
    record.files.push_back(std::move(file));
  }
  MessagePairUndo& pair = record.pair;
  pair.present = d.Number(1) != 0;
  // The pair lies in the game directory, always: a record naming it
  // anywhere else is not the save's.
  bool outside = d.absolute();
  pair.texts = d.Path();
  pair.pointers = d.Path();
  if (d.absolute() != outside) return false;
  pair.textsLength = static_cast<int64_t>(d.Number(8));
  pair.pointersLength = static_cast<int64_t>(d.Number(8));
  pair.keptFrom = static_cast<int64_t>(d.Number(8));
  pair.oldCount = static_cast<uint16_t>(d.Number(2));
  pair.newCount = static_cast<uint16_t>(d.Number(2));
  pair.kept = d.Text();
  absolute = d.absolute();
  return d.ok() && d.AtEnd() && pair.textsLength >= 0 && pair.pointersLength >= 0 &&
         pair.keptFrom >= 0 &&
         pair.keptFrom + static_cast<int64_t>(pair.kept.size()) ==
             (pair.pointers.empty() ? 0 : pair.pointersLength);
}

bool WriteWhole(int fd, const unsigned char* bytes, std::size_t n, int64_t at,
                const std::string& path) {
  for (std::size_t done = 0; done < n;) {
    ssize_t put = System().Write(path, fd, bytes + done, n - done, at + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool SyncAndClose(int fd, const std::string& path) {
  bool ok = System().Sync(path, fd) == 0;
  int error = errno;
  if (System().Close(path, fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  errno = error;
  return ok;
}

// Reads up to n bytes of fd from offset at into out, until n or the file's
// end: the count read, or -1 (errno, the descriptor closed). With
// faultPath the fault seam is asked before each read.
int64_t ReadAt(int fd, unsigned char* out, std::size_t n, int64_t at,
               const std::string* faultPath = nullptr) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got =
        faultPath != nullptr
            ? System().Read(*faultPath, fd, out + done, n - done, at + static_cast<int64_t>(done))
            : ::pread(fd, out + done, n - done, at + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// Reads the bytes [from, from + n) of path into out. (The save's own reads
// of what it wrote or keeps are not input of the run: the fault seam's
// reads are the loads'.)
bool ReadPart(const std::string& path, int64_t from, int64_t n, std::string& out) {
  out.assign(static_cast<std::size_t>(n), '\0');
  if (n == 0) return true;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int64_t got =
      ReadAt(fd, reinterpret_cast<unsigned char*>(out.data()), static_cast<std::size_t>(n), from);
  if (got < 0) return false;
  ::close(fd);
  if (got < n) errno = EIO;  // the file ended early
  return got == n;
}

// The record of directory: 1 read, 0 none, -1 not readable (errno).
int ReadRecordFile(const std::string& directory, std::vector<unsigned char>& bytes,
                   struct stat& info) {
  std::string path = RecordPath(directory);
  int fd = CertainlyAbsent(path) ? (errno = ENOENT, -1)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // None that can be seen (a directory one may not search included).
    int error = errno;
    if (error == ENOENT || ::lstat(path.c_str(), &info) != 0) return 0;
    errno = error;
    return -1;
  }
  int error = ::fstat(fd, &info) != 0         ? errno
              : !S_ISREG(info.st_mode)        ? EINVAL
              : info.st_size > kLargestRecord ? EFBIG
                                              : 0;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  int64_t got = ReadAt(fd, bytes.data(), bytes.size(), 0, &path);
  if (got < 0) return -1;
  ::close(fd);
  if (got < static_cast<int64_t>(bytes.size())) {
    errno = EIO;  // the file ended early
    return -1;
  }
  return 1;
}

// What a name holds, as far as a record tells.
enum class Holds { Nothing, Old, New, Other };

Holds WhatIsIn(const std::string& path, const CommitRecordFile& file) {
  struct stat info;
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return Holds::Nothing;
  if (!S_ISREG(info.st_mode)) return Holds::Other;
  bool mayBeOld = file.existed && info.st_size == file.oldSize;
  bool mayBeNew = info.st_size == file.newSize;
  if (!mayBeOld && !mayBeNew) return Holds::Other;
  int64_t size = 0;
  uint64_t sum = 0;
  if (!FingerprintFile(path, size, sum)) return Holds::Other;
  if (mayBeOld && size == file.oldSize && sum == file.oldSum) return Holds::Old;
  if (mayBeNew && size == file.newSize && sum == file.newSum) return Holds::New;
  return Holds::Other;
}

bool Exists(const std::string& path) {
  struct stat info;
  return !CertainlyAbsent(path) && ::lstat(path.c_str(), &info) == 0;
}

// The count of "messpnt.ext": its first two bytes; 0 for a file too short
// or absent.
uint16_t CountOf(const std::string& pointers) {
  std::string bytes;
  if (pointers.empty() || !ReadPart(pointers, 0, 2, bytes)) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) |
                               static_cast<unsigned char>(bytes[1]) << 8);
}

// The pointer file the record's count is read from: the one the save found,
// or the one it created under either case.
std::string PointersOf(const CommitRecord& record, const std::string& directory) {
  if (!record.pair.pointers.empty()) return record.pair.pointers;
  for (const char* name : {"messpnt.ext", "MESSPNT.EXT"}) {
    std::string path = directory + "/" + name;
    if (Exists(path)) return path;
  }
  return {};
}

bool Counted(const CommitRecord& record, const std::string& directory) {
  return record.pair.present && CountOf(PointersOf(record, directory)) == record.pair.newCount;
}

bool Unlink(const std::string& path) { return System().Unlink(path) == 0; }

// Carries out a record; what went wrong is reported, and ok() is then false.
class Recovery {
 public:
  explicit Recovery(const CommitRecord& record) : record_(record) {}

  void Finish() {
    for (const CommitRecordFile& file : record_.files) {
      if (!file.existed) continue;
      for (const std::string* copy : {&file.temporary, &file.backup}) {
        if (WhatIsIn(*copy, file) == Holds::Old) Remove(*copy, file.target);
      }
    }
  }

  void Undo() {
    for (const CommitRecordFile& file : record_.files) UndoFile(file);
    UndoPair();
  }

  void SyncDirectories() {
    for (const std::string& directory : directories_) {
      if (!SyncDirectoryOf(directory)) {
        ReportError("cannot sync directory '%s': %s", directory.c_str(), Reason());
        Failed();
      }
    }
  }

  bool ok() const { return ok_; }

 private:
  void Touch(const std::string& path) {
    std::string directory = DirectoryOf(path);
    for (const std::string& d : directories_) {
      if (d == directory) return;
    }
    directories_.push_back(directory);
  }
  // Reported by the caller; the record is then kept.
  void Failed() { ok_ = false; }
  static const char* Reason() { return std::strerror(errno); }
  void Remove(const std::string& path, const std::string& target) {
    Touch(path);
    if (!Unlink(path) && errno != ENOENT) {
      ReportError("cannot remove '%s', left beside '%s' by the interrupted save: %s", path.c_str(),
                  target.c_str(), Reason());
      Failed();
    }
  }

  void UndoFile(const CommitRecordFile& file) {
    Holds target = WhatIsIn(file.target, file);
    if (WhatIsIn(file.temporary, file) == Holds::New) Remove(file.temporary, file.target);
    if (!file.existed) {
      if (target == Holds::New) Remove(file.target, file.target);
      return;
    }
    // The old contents may be under both names (a hard link being made
    // when the run stopped): one is put back, the other removed.
    const std::string* copy = nullptr;
    const std::string* second = nullptr;
    for (const std::string* name : {&file.temporary, &file.backup}) {
      if (WhatIsIn(*name, file) != Holds::Old) continue;
      (copy == nullptr ? copy : second) = name;
    }
    if (second != nullptr) Remove(*second, file.target);
    if (target == Holds::Old) {
      // Not replaced yet (or put back): what remains is a second copy.
      if (copy != nullptr) Remove(*copy, file.target);
      return;
    }
    if (copy == nullptr) {
      ReportError("the old contents of '%s' are in neither '%s' nor '%s'", file.target.c_str(),
                  file.temporary.c_str(), file.backup.c_str());
      Failed();
      return;
    }
    if (target == Holds::Other) {
      ReportError("'%s' was changed after the interrupted save; its old contents are kept in '%s'",
                  file.target.c_str(), copy->c_str());
      Failed();
      return;
    }
    Touch(file.target);
    if (System().Rename(*copy, file.target) != 0) {
      ReportError("cannot put back the old contents of '%s' from '%s': %s", file.target.c_str(),
                  copy->c_str(), Reason());
      Failed();
    }
  }

  void UndoPair() {
    const MessagePairUndo& pair = record_.pair;
    if (!pair.present) return;
    if (!pair.texts.empty()) Cut(pair.texts, pair.textsLength, "", 0);
    if (!pair.pointers.empty()) {
      // The count is still the old one (a count of 0 was written where the
      // file was too short for one).
      uint16_t count = CountOf(pair.pointers);
      if (pair.keptFrom > 0 && count != pair.oldCount) {
        ReportError("'%s' was changed after the interrupted save: it counts %u messages, not %u",
                    pair.pointers.c_str(), static_cast<unsigned>(count),
                    static_cast<unsigned>(pair.oldCount));
        Failed();
        return;
      }
      Cut(pair.pointers, pair.pointersLength, pair.kept, pair.keptFrom);
    }
  }

  // Gives a file of the pair its old length, with kept put back at keptFrom.
  void Cut(const std::string& path, int64_t length, const std::string& kept, int64_t keptFrom) {
    // The file itself, never where a link put in its place since points.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      ReportError("cannot give '%s' back its old length: %s", path.c_str(), Reason());
      Failed();
      if (fd >= 0) ::close(fd);
      return;
    }
    if (info.st_size < length) {
      ::close(fd);
      ReportError("'%s' was changed after the interrupted save: it is shorter than before",
                  path.c_str());
      Failed();
      return;
    }
    bool ok = WriteWhole(fd, reinterpret_cast<const unsigned char*>(kept.data()), kept.size(),
                         keptFrom, path) &&
              System().Truncate(path, fd, length) == 0;
    int error = errno;
    if (!SyncAndClose(fd, path) && ok) {
      error = errno;
      ok = false;
    }
    errno = error;
    if (!ok) {
      ReportError("cannot give '%s' back its old length: %s", path.c_str(), Reason());
      Failed();
    }
  }

  const CommitRecord& record_;
  std::vector<std::string> directories_;
  bool ok_ = true;
};

}  // namespace

std::string SealCommitRecord(std::string_view body) {
  std::string sealed(body);
  uint64_t sum = Checksum(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  for (int i = 0; i < 8; ++i) sealed.push_back(static_cast<char>(sum >> (8 * i)));
  return sealed;
}

int FingerprintFile(const std::string& path, int64_t& size, uint64_t& sum) {
  struct stat info;
  int fd = OpenReadableFile(path, info);
  if (fd < 0) return 0;
  // Room for the whole file and the end after it, in a multiple of eight
  // bytes, never zeroed: what a read fills is all that is summed.
  constexpr std::size_t kLargestPiece = 64 * 1024;
  std::size_t piece = static_cast<uint64_t>(info.st_size) < kLargestPiece
                          ? (static_cast<std::size_t>(info.st_size) + 8) & ~std::size_t{7}
                          : kLargestPiece;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(piece);
  uint64_t hash = kChecksumStart;
  int64_t done = 0;
  // Each piece is filled whole before it is summed (a read may return fewer
  // bytes), so the checksum does not depend on how the reads fell.
  for (;;) {
    int64_t filled = ReadAt(fd, buffer.get(), piece, done);
    if (filled < 0) return 0;
    hash = Checksum(buffer.get(), static_cast<std::size_t>(filled), hash);
    done += filled;
    if (filled < static_cast<int64_t>(piece)) break;
  }
  ::close(fd);
  size = done;
  sum = hash;
  return 1;
}

int SyncDirectoryOf(const std::string& directory) {
  return System().SyncDirectory(directory) == 0 ? 1 : 0;
}

int WriteCommitRecord(CommitRecord& record) {
  std::vector<const CommitRecordFile*> files;
  for (const CommitRecordFile& file : record.files) files.push_back(&file);
  return WriteCommitRecord(files, record.pair);
}

int WriteCommitRecord(const std::vector<const CommitRecordFile*>& files, MessagePairUndo& pair,
                      const std::function<bool()>& beforeSync) {
  pair.kept.clear();
  if (!pair.pointers.empty() &&
      !ReadPart(pair.pointers, pair.keptFrom, pair.pointersLength - pair.keptFrom, pair.kept)) {
    ReportError("unable to read '%s': %s", pair.pointers.c_str(), std::strerror(errno));
    return 0;
  }
  std::vector<unsigned char> bytes = Encode(files, pair);
  std::string path = RecordPath(GameDirectory());
  std::string fresh = path + kNewCommitRecordSuffix;
  const char* failed = "write";
  bool ok = false;
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    NoteNameMade(fresh);
    // Like every file a root run creates in another user's game: that
    // user's, so that the owner's own runs can deal with it.
    failed = "give its directory's owner to";
    ok = GiveCreatedFileToDirectoryOwner(fd, GameDirectory());
    if (ok) {
      failed = "write";
      ok = WriteWhole(fd, bytes.data(), bytes.size(), 0, fresh);
    }
    if (ok && beforeSync) {
      StartWriteback(fd);
      if (!beforeSync()) {
        // Reported there; nothing names the record yet.
        int error = errno;
        System().Close(fresh, fd);
        ::unlink(fresh.c_str());
        errno = error;
        return 0;
      }
    }
    int error = errno;
    if (ok) failed = "sync";
    if (!SyncAndClose(fd, fresh) && ok) {
      error = errno;
      ok = false;
    }
    errno = error;
  }
  if (ok) {
    failed = "rename";
    ok = System().Rename(fresh, path) == 0;
  }
  bool named = ok;
  if (ok) {
    failed = "sync the directory of";
    ok = SyncDirectoryOf(GameDirectory()) == 1;
  }
  if (!ok) {
    int error = errno;
    ReportError("cannot %s the commit record '%s': %s", failed, path.c_str(), std::strerror(error));
    // Nothing was renamed: no record may say otherwise.
    ::unlink(named ? path.c_str() : fresh.c_str());
    errno = error;
    return 0;
  }
  return 1;
}

std::string CommitRecordPath() { return RecordPath(GameDirectory()); }

int RemoveCommitRecord(const std::string& path, bool sync) {
  if (!Unlink(path)) return 0;
  return !sync || SyncDirectoryOf(GameDirectory()) ? 1 : 0;
}

void RecoverInterruptedSave() {
  const std::string& directory = GameDirectory();
  std::string path = RecordPath(directory);
  std::string fresh = path + kNewCommitRecordSuffix;
  // A record that never got its name: the save it was for renamed nothing.
  if (Exists(fresh)) Unlink(fresh);
  std::vector<unsigned char> bytes;
  struct stat info;
  int found = ReadRecordFile(directory, bytes, info);
  if (found == 0) return;
  if (found < 0) {
    ReportFatal("unable to read '%s', the commit record of an interrupted save: %s", path.c_str(),
                std::strerror(errno));
  }
  CommitRecord record;
  bool absolute = false;
  if (!Decode(bytes, directory, record, absolute)) {
    ReportFatal(
        "the commit record '%s' of an interrupted save is damaged; nothing was changed. Check the "
        "game (restore it from a backup if need be), then remove the record",
        path.c_str());
  }
  // Files outside the game directory (reached through links) are acted on
  // only on the word of the run itself, of root, or of the user who owns
  // them: a record another user planted must not make a root run rename
  // files anywhere.
  if (absolute && info.st_uid != 0 && info.st_uid != ::geteuid()) {
    for (const CommitRecordFile& file : record.files) {
      if (DirectoryOf(file.target) == directory) continue;
      for (const std::string* name : {&file.target, &file.temporary, &file.backup}) {
        struct stat owner;
        if (::lstat(name->c_str(), &owner) == 0 && owner.st_uid != info.st_uid) {
          ReportFatal(
              "the commit record '%s' of an interrupted save names '%s', outside the game "
              "directory, which its owner does not own; nothing was changed",
              path.c_str(), name->c_str());
        }
      }
    }
  }
  bool counted = Counted(record, directory);
  Recovery recovery(record);
  if (counted) {
    recovery.Finish();
  } else {
    recovery.Undo();
  }
  recovery.SyncDirectories();
  if (!recovery.ok()) {
    ReportFatal(
        "the interrupted save of an earlier run could not be %s; the commit record '%s' is kept, "
        "and the next run tries again",
        counted ? "finished" : "undone", path.c_str());
  }
  if (!RemoveCommitRecord(path, true)) {
    ReportFatal("cannot remove the commit record '%s': %s", path.c_str(), std::strerror(errno));
  }
  if (counted) {
    ReportWarning(
        "An earlier run was stopped after its save had landed and its reports were sent; its "
        "clean-up is now finished");
  } else {
    ReportWarning(
        "An earlier run was stopped during its save; it is now undone: every file is as it was "
        "before that run, and its reports were not sent");
  }
}

std::string InterruptedSaveNote(const std::string& directory) {
  std::vector<unsigned char> bytes;
  struct stat info;
  int found = ReadRecordFile(directory, bytes, info);
  if (found == 0) return {};
  CommitRecord record;
  bool absolute = false;
  if (found < 0 || !Decode(bytes, directory, record, absolute)) {
    return "the commit record '" + RecordPath(directory) +
           "' of an interrupted save cannot be read; the next run of quillmore stops until it "
           "is dealt with";
  }
  if (Counted(record, directory)) {
    return "an earlier run was stopped after its save had landed and its reports were sent; the "
           "next run of quillmore first finishes its clean-up";
  }
  return "an earlier run was stopped during its save, so the game may be part old, part new; the "
         "next run of quillmore first undoes that save (every file back as it was before it, its "
         "reports not sent)";
}

void WarnOfInterruptedSave() {
  std::string note = InterruptedSaveNote(GameDirectory());
  if (!note.empty()) ReportWarning("%s", note.c_str());
}

}  // namespace quillmore
