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

uint64_t Step(uint64_t hash, const unsigned char* bytes) {
  hash = (hash ^ WordAt(bytes)) * kPrime;
  return hash ^ (hash >> 29);
}

}  // namespace

uint64_t Checksum(const unsigned char* bytes, std::size_t n, uint64_t hash) {
  // Each word depends on the one before: four to a turn, so that the loop
  // itself costs little beside them.
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    hash = Step(hash, bytes + i);
    hash = Step(hash, bytes + i + 8);
    hash = Step(hash, bytes + i + 16);
    hash = Step(hash, bytes + i + 24);
  }
  for (; i + 8 <= n; i += 8) hash = Step(hash, bytes + i);
  for (; i < n; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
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

}  // namespace quillmore
