// The 64-bit checksum of the commit record (runtime/commitrecord.h): over
// the record's own bytes, so that a damaged record is never acted on, and
// over the old and new contents of each file the save replaces, so that
// the recovery tells them apart. Its values are part of the record's
// format: a record written by an earlier run must check the same.
//
// Eight bytes (little-endian) are taken at a time, the bytes after the last
// whole word one by one; a checksum continued over pieces equals the whole
// one when every piece but the last is a multiple of eight bytes long.
// RunningChecksum takes pieces of any length (the bytes a save writes or
// reads, as they come) and gives the checksum of all of them at once.
//
// Each word's step waits for the one before it, so one checksum runs at
// the speed of that chain, not of the processor; two independent ones
// (the old and new contents of a replaced file) are taken side by side in
// one loop (ChecksumPair, RunningChecksum::AddPair), at about the time of
// one, with the same values as one after the other.
#ifndef QUILLMORE_RUNTIME_CHECKSUM_H_
#define QUILLMORE_RUNTIME_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace quillmore {

// The checksum of no bytes, where every checksum starts.
inline constexpr uint64_t kChecksumStart = 1469598103934665603ull;

// The checksum of bytes[0, n), continued from hash.
uint64_t Checksum(const unsigned char* bytes, std::size_t n, uint64_t hash = kChecksumStart);
// hashA = Checksum(a, n, hashA) and hashB = Checksum(b, n, hashB), at once.
void ChecksumPair(const unsigned char* a, uint64_t& hashA, const unsigned char* b, uint64_t& hashB,
                  std::size_t n);

// The checksum and length of bytes given in order, in pieces of any length:
// value() equals Checksum over all of them at once.
class RunningChecksum {
 public:
  void Add(const unsigned char* bytes, std::size_t n);
  // a.Add(bytesA, n) and b.Add(bytesB, n), side by side where both stand
  // at the same place in a word (as two sums continued from one do).
  static void AddPair(RunningChecksum& a, const unsigned char* bytesA, RunningChecksum& b,
                      const unsigned char* bytesB, std::size_t n);
  uint64_t value() const { return Checksum(tail_, tailSize_, hash_); }
  int64_t size() const { return size_; }

 private:
  uint64_t hash_ = kChecksumStart;  // over the whole words before tail_
  unsigned char tail_[8] = {};      // the bytes after the last whole word
  std::size_t tailSize_ = 0;
  int64_t size_ = 0;
};

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_CHECKSUM_H_
