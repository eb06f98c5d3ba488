#include "runtime/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quillmore {
namespace {

// The checksum as the commit record has always computed it, byte by byte:
// the reference every faster form must equal.
uint64_t ReferenceChecksum(const unsigned char* bytes, std::size_t n,
                           uint64_t hash = 1469598103934665603ull) {
  constexpr uint64_t kPrime = 1099511628211ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<uint64_t>(bytes[i + b]) << (8 * b);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  for (; i < n; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

TEST(Checksum, StartsWhereTheReferenceStarts) {
  EXPECT_EQ(Checksum(nullptr, 0), ReferenceChecksum(nullptr, 0));
  EXPECT_EQ(Checksum(nullptr, 0), kChecksumStart);
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Checksum(abc, 3), ReferenceChecksum(abc, 3));
}

// Random bytes at every alignment and many lengths (each side of the
// four-word and one-word steps), whole and in pieces where every piece but
// the last is a multiple of eight bytes long.
TEST(Checksum, EqualsTheReferenceAtEveryLengthAlignmentAndSplit) {
  std::mt19937_64 random(20261219);
  std::vector<unsigned char> bytes(70000 + 8);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(random() % 70001);
  lengths.push_back(70000);
  for (std::size_t n : lengths) {
    for (std::size_t align = 0; align < 8; ++align) {
      const unsigned char* at = bytes.data() + align;
      uint64_t expected = ReferenceChecksum(at, n);
      ASSERT_EQ(Checksum(at, n), expected) << "length " << n << ", alignment " << align;
      uint64_t hash = kChecksumStart;
      std::size_t done = 0;
      while (n - done >= 8 && random() % 4 != 0) {
        std::size_t piece = 8 * (1 + random() % (1 + (n - done) / 8 / 2));
        hash = Checksum(at + done, piece, hash);
        done += piece;
      }
      hash = Checksum(at + done, n - done, hash);
      ASSERT_EQ(hash, expected) << "length " << n << ", alignment " << align << ", in pieces";
    }
  }
}

// Pieces of any length, as a save writes and reads them, give the checksum
// of all the bytes at once.
TEST(RunningChecksum, EqualsTheReferenceOverPiecesOfAnyLength) {
  std::mt19937_64 random(20261220);
  std::vector<unsigned char> bytes(140000);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  RunningChecksum none;
  EXPECT_EQ(none.value(), kChecksumStart);
  EXPECT_EQ(none.size(), 0);
  for (int round = 0; round < 400; ++round) {
    std::size_t n = round < 40 ? static_cast<std::size_t>(round) : random() % bytes.size();
    std::size_t align = random() % 8;
    if (n + align > bytes.size()) n = bytes.size() - align;
    const unsigned char* at = bytes.data() + align;
    RunningChecksum sum;
    std::size_t done = 0;
    while (done < n) {
      // Mostly short odd pieces, now and then a long one or an empty one.
      std::size_t most = random() % 5 == 0 ? n - done : 1 + random() % 20;
      std::size_t piece = std::min<std::size_t>(n - done, random() % (most + 1));
      sum.Add(at + done, piece);
      done += piece;
      ASSERT_EQ(sum.size(), static_cast<int64_t>(done));
      if (random() % 8 == 0) {
        ASSERT_EQ(sum.value(), ReferenceChecksum(at, done)) << done;
      }
    }
    ASSERT_EQ(sum.value(), ReferenceChecksum(at, n)) << "length " << n << ", round " << round;
  }
}

// Two checksums taken side by side equal each taken on its own: every
// length each side of the two-word turn, many others, the two runs at
// different alignments and continued from different hashes.
TEST(ChecksumPair, EqualsTheReferenceOnEachSide) {
  std::mt19937_64 random(20261221);
  std::vector<unsigned char> bytes(2 * 70000 + 16);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  for (int i = 0; i < 100; ++i) lengths.push_back(random() % 70001);
  for (std::size_t n : lengths) {
    std::size_t alignA = random() % 8;
    std::size_t alignB = random() % 8;
    const unsigned char* a = bytes.data() + alignA;
    const unsigned char* b = bytes.data() + 70008 + alignB;
    uint64_t startA = random() % 2 == 0 ? kChecksumStart : random();
    uint64_t startB = random();
    uint64_t hashA = startA;
    uint64_t hashB = startB;
    ChecksumPair(a, hashA, b, hashB, n);
    ASSERT_EQ(hashA, ReferenceChecksum(a, n, startA)) << "length " << n << ", alignment " << alignA;
    ASSERT_EQ(hashB, ReferenceChecksum(b, n, startB)) << "length " << n << ", alignment " << alignB;
    // The same bytes on both sides.
    hashA = startA;
    hashB = startA;
    ChecksumPair(a, hashA, a, hashB, n);
    ASSERT_EQ(hashA, ReferenceChecksum(a, n, startA));
    ASSERT_EQ(hashB, hashA);
  }
}

// Two running sums fed side by side, from the same place in a word or from
// different ones, in pieces of any length split anywhere, equal each fed on
// its own.
TEST(RunningChecksum, AddPairEqualsAddOnEachSide) {
  std::mt19937_64 random(20261222);
  std::vector<unsigned char> bytes(2 * 70000);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  for (int round = 0; round < 300; ++round) {
    // Where each side starts: the same bytes taken alone first (as two sums
    // continued from one), or different ones (tails at different places).
    std::size_t leadA = random() % 20;
    std::size_t leadB = round % 2 == 0 ? leadA : random() % 20;
    std::size_t n = round < 40 ? static_cast<std::size_t>(round) : random() % 60000;
    const unsigned char* a = bytes.data() + random() % 8;
    const unsigned char* b = bytes.data() + 70000 + random() % 8;
    RunningChecksum pairA;
    RunningChecksum pairB;
    pairA.Add(a, leadA);
    pairB.Add(b, leadB);
    std::size_t done = 0;
    while (done < n) {
      std::size_t most = random() % 4 == 0 ? n - done : 1 + random() % 40;
      std::size_t piece = std::min<std::size_t>(n - done, random() % (most + 1));
      RunningChecksum::AddPair(pairA, a + leadA + done, pairB, b + leadB + done, piece);
      done += piece;
    }
    ASSERT_EQ(pairA.size(), static_cast<int64_t>(leadA + n));
    ASSERT_EQ(pairB.size(), static_cast<int64_t>(leadB + n));
    ASSERT_EQ(pairA.value(), ReferenceChecksum(a, leadA + n)) << "round " << round;
    ASSERT_EQ(pairB.value(), ReferenceChecksum(b, leadB + n)) << "round " << round;
  }
}

}  // namespace
}  // namespace quillmore
