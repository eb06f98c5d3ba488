// The 64-bit checksum of the commit record (runtime/commitrecord.h): over
// the record's own bytes, so that a damaged record is never acted on, and
// over the old and new contents of each file the save replaces, so that
// the recovery tells them apart. Its values are part of the record's
// format: a record written by an earlier run must check the same.
//
// Eight bytes (little-endian) are taken at a time, the bytes after the last
// whole word one by one; a checksum continued over pieces equals the whole
// one when every piece but the last is a multiple of eight bytes long.
#ifndef QUILLMORE_RUNTIME_CHECKSUM_H_
#define QUILLMORE_RUNTIME_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace quillmore {

// The checksum of no bytes, where every checksum starts.
inline constexpr uint64_t kChecksumStart = 1469598103934665603ull;

// The checksum of bytes[0, n), continued from hash.
uint64_t Checksum(const unsigned char* bytes, std::size_t n, uint64_t hash = kChecksumStart);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_CHECKSUM_H_
