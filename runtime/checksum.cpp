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

// Checksums of Lanes runs of n bytes each, side by side in one loop:
// hash[k] = Checksum(bytes[k], n, hash[k]). Each word depends on the one
// before it in its own run only, so the processor overlaps the runs' steps.
template <std::size_t Lanes>
void Checksums(const unsigned char* const (&bytes)[Lanes], uint64_t (&hash)[Lanes], std::size_t n) {
  std::size_t end = n & ~std::size_t{7};
  std::size_t i = 0;
  if (end > 0) {
    uint64_t x[Lanes];
    for (std::size_t k = 0; k < Lanes; ++k) x[k] = hash[k] ^ WordAt(bytes[k]);
    // Several words of each run to a turn, so that the loop itself costs
    // little beside them.
    constexpr std::size_t kTurn = 8 * (Lanes == 1 ? 4 : 2);
    for (; i + kTurn + 8 <= end; i += kTurn) {
#pragma GCC unroll 4
      for (std::size_t at = 8; at <= kTurn; at += 8) {
#pragma GCC unroll 2
        for (std::size_t k = 0; k < Lanes; ++k) x[k] = Next(Mix(x[k]), WordAt(bytes[k] + i + at));
      }
    }
    for (; i + 16 <= end; i += 8) {
#pragma GCC unroll 2
      for (std::size_t k = 0; k < Lanes; ++k) x[k] = Next(Mix(x[k]), WordAt(bytes[k] + i + 8));
    }
    for (std::size_t k = 0; k < Lanes; ++k) hash[k] = Last(Mix(x[k]));
    i = end;
  }
  for (; i < n; ++i) {
    for (std::size_t k = 0; k < Lanes; ++k) hash[k] = (hash[k] ^ bytes[k][i]) * kPrime;
  }
}

}  // namespace

uint64_t Checksum(const unsigned char* bytes, std::size_t n, uint64_t hash) {
  const unsigned char* const runs[1] = {bytes};
  uint64_t hashes[1] = {hash};
  Checksums(runs, hashes, n);
  return hashes[0];
}

void ChecksumPair(const unsigned char* a, uint64_t& hashA, const unsigned char* b, uint64_t& hashB,
                  std::size_t n) {
  const unsigned char* const runs[2] = {a, b};
  uint64_t hashes[2] = {hashA, hashB};
  Checksums(runs, hashes, n);
  hashA = hashes[0];
  hashB = hashes[1];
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
