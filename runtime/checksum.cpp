#include "runtime/checksum.h"

#include <bit>
#include <cstring>

namespace quillmore {
namespace {

constexpr uint64_t kPrime = 1099511628211ull;

// The little-endian word at bytes, in one load.
uint64_t WordAt(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// One word's step, taken as (hash ^ word) * kPrime with the shift's xor
// after it. The loops below carry x = hash ^ word instead of hash: the
// next word is then xored in beside the shift, not after it, which takes a
// step off every word's chain (the same value: xor is associative). The
// empty statement keeps the compiler from putting the two xors back in the
// first order.
uint64_t Mix(uint64_t x) { return x * kPrime; }
uint64_t Next(uint64_t mixed, uint64_t word) {
  uint64_t x = mixed ^ word;
#if defined(__GNUC__)
  __asm__("" : "+r"(x));
#endif
  return x ^ (mixed >> 29);
}
uint64_t Last(uint64_t mixed) { return mixed ^ (mixed >> 29); }

}  // namespace

uint64_t Checksum(const unsigned char* bytes, std::size_t n, uint64_t hash) {
  std::size_t words = n / 8;
  std::size_t i = 0;
  if (words > 0) {
    // Each word depends on the one before: four to a turn, so that the
    // loop itself costs little beside them.
    uint64_t x = hash ^ WordAt(bytes);
    std::size_t end = 8 * words;
    for (; i + 40 <= end; i += 32) {
      x = Next(Mix(x), WordAt(bytes + i + 8));
      x = Next(Mix(x), WordAt(bytes + i + 16));
      x = Next(Mix(x), WordAt(bytes + i + 24));
      x = Next(Mix(x), WordAt(bytes + i + 32));
    }
    for (; i + 16 <= end; i += 8) x = Next(Mix(x), WordAt(bytes + i + 8));
    hash = Last(Mix(x));
    i = end;
  }
  for (; i < n; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

void ChecksumPair(const unsigned char* a, uint64_t& hashA, const unsigned char* b, uint64_t& hashB,
                  std::size_t n) {
  std::size_t words = n / 8;
  std::size_t i = 0;
  if (words > 0) {
    // Two chains side by side: each step of one waits for the one before
    // it, not for the other's, so the processor runs them overlapped.
    uint64_t x = hashA ^ WordAt(a);
    uint64_t y = hashB ^ WordAt(b);
    std::size_t end = 8 * words;
    for (; i + 24 <= end; i += 16) {
      x = Next(Mix(x), WordAt(a + i + 8));
      y = Next(Mix(y), WordAt(b + i + 8));
      x = Next(Mix(x), WordAt(a + i + 16));
      y = Next(Mix(y), WordAt(b + i + 16));
    }
    for (; i + 16 <= end; i += 8) {
      x = Next(Mix(x), WordAt(a + i + 8));
      y = Next(Mix(y), WordAt(b + i + 8));
    }
    hashA = Last(Mix(x));
    hashB = Last(Mix(y));
    i = end;
  }
  for (; i < n; ++i) {
    hashA = (hashA ^ a[i]) * kPrime;
    hashB = (hashB ^ b[i]) * kPrime;
  }
}

void RunningChecksum::Add(const unsigned char* bytes, std::size_t n) {
  size_ += static_cast<int64_t>(n);
  if (tailSize_ > 0) {
    std::size_t taken = n < 8 - tailSize_ ? n : 8 - tailSize_;
    std::memcpy(tail_ + tailSize_, bytes, taken);
    tailSize_ += taken;
    bytes += taken;
    n -= taken;
    if (tailSize_ < 8) return;
    hash_ = Checksum(tail_, 8, hash_);
    tailSize_ = 0;
  }
  std::size_t words = n & ~std::size_t{7};
  hash_ = Checksum(bytes, words, hash_);
  tailSize_ = n - words;
  if (tailSize_ > 0) std::memcpy(tail_, bytes + words, tailSize_);
}

void RunningChecksum::AddPair(RunningChecksum& a, const unsigned char* bytesA, RunningChecksum& b,
                              const unsigned char* bytesB, std::size_t n) {
  // Side by side only where both stand at the same place in a word (as two
  // sums continued from one do); else one after the other.
  if (a.tailSize_ != b.tailSize_ || &a == &b) {
    a.Add(bytesA, n);
    b.Add(bytesB, n);
    return;
  }
  std::size_t fill = a.tailSize_ == 0 ? 0 : 8 - a.tailSize_;
  if (n <= fill) {
    a.Add(bytesA, n);
    b.Add(bytesB, n);
    return;
  }
  // The words the tails make up first, then the whole words together.
  a.Add(bytesA, fill);
  b.Add(bytesB, fill);
  bytesA += fill;
  bytesB += fill;
  n -= fill;
  std::size_t words = n & ~std::size_t{7};
  ChecksumPair(bytesA, a.hash_, bytesB, b.hash_, words);
  a.size_ += static_cast<int64_t>(words);
  b.size_ += static_cast<int64_t>(words);
  a.Add(bytesA + words, n - words);
  b.Add(bytesB + words, n - words);
}

}  // namespace quillmore
