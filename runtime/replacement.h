// Replacing a file, for the streams that replace their file's contents.
//
// The new contents go to a temporary file "<target>.quillmore-XXXXXX" beside the
// target (a symbolic link is followed to it), which takes the target's
// mode, owner and group (the owner where the user may set it). While the
// new bytes equal the target's, nothing is written: the temporary file is
// made at the first byte that differs, with the equal bytes before it
// copied in the kernel, so a file written back unchanged is left in place
// untouched (no temporary file, no sync, no rename), and bytes copied from
// the target itself to where they already are cost nothing. A finished
// temporary file is synced before anyone renames it: at once, or by the
// save transaction it is handed to, together with the other files.
//
// A target the user may not write, or one with several hard links, is
// refused: a rename would split the links, and writing into the file could
// not be undone if the save then failed. Temporary files of the target that
// a killed run left behind are removed (the game directory's lock makes
// them no other run's, and a run first lets the commit record of an
// interrupted save put back the old copies kept under such names); only
// that pattern is removed, never a name an operator would write. Temporary
// files still pending when the process ends are removed by an exit
// handler, so the targets stay as they were.
//
// The target is judged on what was opened (runtime/linkrule.h): a link to
// nothing, or one a root run may not follow, ends the run; the temporary
// file of a new file is given its directory's owner (runtime/ownership.h).
//
// A replacement knows the length and checksum (runtime/checksum.h) of the
// contents it wrote and, for a target that existed, of the target's, from
// the bytes it already had in hand: the new bytes as they are given (the
// compared ones included), and the old bytes the compare read, the rest of
// the target read once where the compare stopped early. A save's commit
// record takes them from there (ReplacementSums); where the bytes did not
// all pass through (written out of order, copied from a file), the sum is
// not known and the file itself is read for it.
#ifndef QUILLMORE_RUNTIME_REPLACEMENT_H_
#define QUILLMORE_RUNTIME_REPLACEMENT_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/checksum.h"

namespace quillmore {

// What a replacement knows of the old and new contents (see above).
struct ReplacementSums {
  bool existed = false;   // the target existed when it was opened
  bool oldKnown = false;  // oldSize and oldSum are the target's
  int64_t oldSize = 0;
  uint64_t oldSum = 0;
  bool newKnown = false;  // newSize and newSum are the temporary file's
  int64_t newSize = 0;
  uint64_t newSum = 0;
};

class Replacement {
 public:
  enum class Result { Unchanged, Ready, Failed };

  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Prepares replacing the file at path (making it when absent, unless
  // mustExist). false with errno set on refusal: ENOENT for an absent file
  // that must exist, EISDIR for a directory, EMLINK for a file with several
  // hard links (links() tells how many), EACCES for a file the user may not
  // write.
  bool Open(const std::string& path, bool mustExist = false);
  const std::string& target() const { return target_; }
  unsigned long links() const { return links_; }
  // The target's size when it exists, else -1.
  int64_t oldSize() const { return oldSize_; }

  // Puts n bytes at offset at of the new contents. false with errno set
  // and failedOperation() naming what failed.
  bool Write(const unsigned char* bytes, std::size_t n, int64_t at);
  // Puts n bytes of the open file fd, from offset, at offset at.
  bool CopyFrom(int fd, int64_t offset, int64_t n, int64_t at);
  // Ends the writing: Unchanged when the new contents are the target's
  // (nothing was written), Ready when the temporary file holds them, synced
  // and closed (with keepOpen synced and still open), Failed otherwise
  // (errno, failedOperation()). With syncLater a Ready temporary file is
  // not synced but open, its write-out started (runtime/writeback.h): the
  // caller takes its descriptor and syncs it before anything names it.
  Result Finish(bool keepOpen = false, bool syncLater = false);
  // The open temporary file of a replacement finished with keepOpen or
  // syncLater, now the caller's to close.
  int ReleaseDescriptor() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Syncs the open temporary file of a replacement finished with
  // syncLater. false with errno set and failedOperation() "sync".
  bool SyncNow();
  // The open temporary file's descriptor (-1 when it is not open).
  int descriptor() const { return fd_; }
  // The temporary file of a Ready replacement.
  const std::string& temporary() const { return temporary_; }
  // The contents' lengths and checksums, as far as known (a Ready
  // replacement).
  ReplacementSums sums() const;
  // Renames a Ready temporary file over the target now; on failure it is
  // removed (errno, failedOperation()).
  bool RenameNow();
  // Lets go of a Ready temporary file, which the caller handed to a save
  // transaction: the transaction renames or removes it from now on.
  void HandOver();
  // Removes the temporary file, if any; the target stays as it is.
  void Abandon();
  const char* failedOperation() const { return failedOperation_; }

 private:
  // The target is read a piece at a time into a room on the stack of the
  // call that reads (pages the process has touched already, where a fresh
  // block would take a page fault for each of its pages): a piece more
  // costs a read of the system, far less than a page fault.
  static constexpr std::size_t kRoom = 16 * 1024;

  // The compare of a write while the new bytes still equal the target's:
  // 1 when they are equal there too (nothing to write), 0 when it stopped
  // and the temporary file is made (the sums took the write's bytes), -1
  // on failure.
  int Compare(const unsigned char* bytes, std::size_t n, int64_t at);
  // Makes the temporary file, holding the first upTo bytes of the target;
  // room (kRoom bytes) is where the target is read for its sum. From a
  // write at upTo (writtenSize bytes at written) whose compare stopped
  // there: its first equal bytes are the target's, and piece bytes of the
  // target after them are in room; the sums take the write's bytes too
  // (see SumAtDivergence).
  bool Diverge(int64_t upTo, unsigned char* room, const unsigned char* written = nullptr,
               std::size_t writtenSize = 0, std::size_t equal = 0, std::size_t piece = 0);
  // Diverge at same_ with a room of its own.
  bool DivergeHere();
  // Takes both sums as far as the compare stopped at upTo (see Diverge),
  // reading the target's other bytes once, and the old and new bytes at
  // the same places side by side.
  void SumAtDivergence(int64_t upTo, unsigned char* room, const unsigned char* written,
                       std::size_t writtenSize, std::size_t equal, std::size_t piece);
  // Continues sum with the target's bytes up to to; false where they could
  // not all be read.
  bool SumTarget(RunningChecksum& sum, int64_t to);
  // Reads the target's bytes from at (before to) into room, as many as
  // fit: the count read, 0 where none could be.
  std::size_t ReadTarget(unsigned char* room, int64_t at, int64_t to);
  bool Fail(const char* operation);

  std::string target_;
  std::string temporary_;
  int fd_ = -1;     // the temporary file
  int oldFd_ = -1;  // the target, while the new bytes still equal it
  bool comparing_ = false;
  bool exists_ = false;
  struct stat old_ {};
  int64_t oldSize_ = -1;
  int64_t same_ = 0;  // the new contents' first same_ bytes equal the target's
  unsigned long links_ = 0;
  // The new contents while they come in order (given_ bytes so far), summed
  // once they differ from the target's (the equal bytes before are summed
  // then), and the target's, once the compare stopped.
  bool newKnown_ = true;
  int64_t given_ = 0;
  RunningChecksum newSum_;
  RunningChecksum oldSum_;
  bool oldKnown_ = false;
  const char* failedOperation_ = "write";
};

// What a replacement's temporary file (and an old copy a save transaction
// keeps) adds to the target's name: the infix and six letters or digits.
inline constexpr char kReplacementInfix[] = ".quillmore-";
inline constexpr std::size_t kReplacementSuffixLength = 6;
// True when suffix is six letters or digits and nothing more.
bool IsReplacementSuffix(const char* suffix);

// The directory part of a path ("." for a plain name).
std::string DirectoryOf(const std::string& path);
// The same, as a view (of path, or of a constant).
std::string_view DirectoryViewOf(std::string_view path);

// Pending temporary files of replacements: a fatal stop removes them so the
// old files stay as they were. Used by the save transaction, which forgets a
// temporary file as soon as it has been renamed (its name may then hold
// the old contents).
void ForgetPendingTemporary(const std::string& path);
// Removes the temporary files a killed run left of the file at path, as
// opening it for a replacement does.
void RemoveStaleTemporaries(const std::string& path);
void RemovePendingTemporaries();

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_REPLACEMENT_H_
