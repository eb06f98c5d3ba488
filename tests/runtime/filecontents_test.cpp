// A file read whole handed over or read in place, and large writes that go
// to the system straight from the caller's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "tests/support/module_test.h"

namespace quillmore {
namespace {

using testing::Bytes;

// Each byte is i * seed + i / 512, cut to eight bits. With the odd seeds used here the product
// alone repeats every 256 bytes; the second term steps once per 512, so misplaced blocks show.
// With seed 7, byte 0 is 0 and byte 512 is 3584 + 1, which is cut to 1.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * seed + (i >> 9));
  return bytes;
}

class FileContentsTest : public testing::GameDirectoryTest {};

TEST_F(FileContentsTest, ReadStreamHoldsTheWholeFileWhereverThePosition) {
  Bytes file = Pattern(70000, 7);
  testing::WriteFile(File("data.bin"), file);
  HostStream stream = OpenInputFile("data.bin", FilePlace::Game);
  unsigned char first[3];
  ASSERT_EQ(stream.Read(first, 3), 3u);
  ASSERT_TRUE(stream.Seek(0));
  std::size_t got = 0;
  // Asks for ten bytes more than the file has; got reports the 70000 there are. The bytes are
  // compared before Close, while the stream that gave the pointer is still open.
  const unsigned char* held = stream.ReadInPlace(file.size() + 10, got);
  ASSERT_EQ(got, file.size());
  EXPECT_EQ(Bytes(held, held + got), file);
  EXPECT_TRUE(stream.AtEnd());
  EXPECT_EQ(stream.Close(), 1);
  EXPECT_FALSE(stream);

  // A written stream holds nothing to read.
  HostStream out = OpenOutputFile("other.bin", FilePlace::Game);
  // The refusal is a null pointer and a zero count, not an error: the stream remains usable and
  // closes with success.
  EXPECT_EQ(out.ReadInPlace(10, got), nullptr);
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(out);
  EXPECT_EQ(out.Close(), 1);
}

TEST_F(FileContentsTest, ReadingInPlaceMovesOnAndStopsAtTheEnd) {
  Bytes file = Pattern(100, 3);
  testing::WriteFile(File("data.bin"), file);
  HostStream stream = OpenInputFile("data.bin", FilePlace::Game);
  std::size_t got = 0;
  const unsigned char* bytes = stream.ReadInPlace(60, got);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(got, 60u);
  EXPECT_EQ(Bytes(bytes, bytes + got), Bytes(file.begin(), file.begin() + 60));
  EXPECT_EQ(stream.Tell(), 60);
  bytes = stream.ReadInPlace(60, got);
  EXPECT_EQ(got, 40u);
  EXPECT_EQ(Bytes(bytes, bytes + got), Bytes(file.begin() + 60, file.end()));
  EXPECT_TRUE(stream.AtEnd());
  stream.ReadInPlace(1, got);
  EXPECT_EQ(got, 0u);
  // A position past the end (Seek allows it) gives nothing either.
  ASSERT_TRUE(stream.Seek(500));
  stream.ReadInPlace(1, got);
  EXPECT_EQ(got, 0u);

  HostStream update = OpenUpdateFile("data.bin", FilePlace::Game, OpenOption::KeepContents);
  EXPECT_EQ(update.ReadInPlace(10, got), nullptr);
  EXPECT_EQ(got, 0u);
}

// Small and large pieces, in order and after a seek, land where they belong.
TEST_F(FileContentsTest, LargeWritesMixWithBufferedOnes) {
  Bytes large = Pattern(200000, 5);
  Bytes chunk = Pattern(65536, 11);
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "replace");
    HostStream out = update ? OpenUpdateFile("out.bin", FilePlace::Game)
                            : OpenOutputFile("out.bin", FilePlace::Game);
    ASSERT_TRUE(out.Write("head", 4));
    ASSERT_TRUE(out.Write(large.data(), large.size()));
    ASSERT_TRUE(out.Write("mid", 3));
    ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
    // Goes back over the last two bytes of "head", making it "heXY", after larger writes have
    // followed it. Without the seek to the end afterwards, "tail" would land at offset 4, over the
    // large block.
    ASSERT_TRUE(out.Seek(2));
    ASSERT_TRUE(out.Write("XY", 2));
    ASSERT_TRUE(out.Seek(0, SEEK_END));
    ASSERT_TRUE(out.Write("tail", 4));
    // The overwrite adds nothing: 4 + 200000 + 3 + 65536 + 4 = 265547.
    EXPECT_EQ(out.Length(), static_cast<int64_t>(4 + large.size() + 3 + chunk.size() + 4));
    ASSERT_EQ(out.Close(), 1);

    Bytes expected = {'h', 'e', 'X', 'Y'};
    expected.insert(expected.end(), large.begin(), large.end());
    expected.insert(expected.end(), {'m', 'i', 'd'});
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(testing::ReadFile(File("out.bin")), expected);
  }
}

// Pieces just below, at and above a page, and larger ones after small ones,
// land in order; written again, equal pieces leave the file in place and a
// piece that differs anywhere replaces it.
TEST_F(FileContentsTest, PiecesAroundAPageLandInOrderAndAreComparedWithTheOldFile) {
  // The first two pieces end at offset 4097, one byte past a page, so the page-sized piece after
  // them starts unaligned. Each piece gets its own seed, so even the two adjacent ones of 8132
  // bytes differ and a swap shows.
  const std::size_t sizes[] = {2, 4095, 4096, 1, 4097, 8132, 8132, 3, 65535, 8132, 1177};
  Bytes expected;
  std::vector<Bytes> pieces;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    pieces.push_back(Pattern(sizes[i], static_cast<unsigned>(2 * i + 3)));
    expected.insert(expected.end(), pieces.back().begin(), pieces.back().end());
  }
  // The length check uses expected for changed pieces too, which holds because a change never
  // alters a piece's size.
  auto write = [&](const std::vector<Bytes>& all, bool update) {
    HostStream out = update ? OpenUpdateFile("out.bin", FilePlace::Game)
                            : OpenOutputFile("out.bin", FilePlace::Game);
    for (const Bytes& piece : all) EXPECT_TRUE(out.Write(piece.data(), piece.size()));
    EXPECT_EQ(out.Length(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(out.Close(), 1);
  };
  for (bool update : {true, false}) {
    SCOPED_TRACE(update ? "update" : "replace");
    write(pieces, update);
    EXPECT_EQ(testing::ReadFile(File("out.bin")), expected);
  }

  // Ageing the file makes a rewrite visible: a new file would carry the current time, while one
  // left in place keeps the old.
  testing::SetOldModificationTime(File("out.bin"));
  int64_t old = testing::ModificationTime(File("out.bin"));
  write(pieces, false);
  EXPECT_EQ(testing::ModificationTime(File("out.bin")), old);
  for (std::size_t piece : {1u, 5u, 9u, 10u}) {
    SCOPED_TRACE("a byte differs in piece " + std::to_string(piece));
    std::vector<Bytes> changed = pieces;
    changed[piece][changed[piece].size() / 2] ^= 0x40;
    write(changed, false);
    Bytes file = testing::ReadFile(File("out.bin"));
    // The comparison below reads at running offsets without a bounds check, so the size must match
    // first.
    ASSERT_EQ(file.size(), expected.size());
    std::size_t at = 0;
    for (const Bytes& bytes : changed) {
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + at));
      at += bytes.size();
    }
    // Puts the original bytes back, so that the next round again differs in one byte only.
    write(pieces, false);
  }
  EXPECT_EQ(testing::ReadFile(File("out.bin")), expected);
}

// Returning true makes the operation fail. Only writes are refused, whatever the path.
bool FailWrites(IoOperation operation, const std::string&) {
  return operation == IoOperation::Write;
}

TEST_F(FileContentsTest, RefusedLargeWriteKeepsTheOldFile) {
  testing::WriteFile(File("out.bin"), {9, 9});
  Bytes large = Pattern(100000, 13);
  HostStream out = OpenOutputFile("out.bin", FilePlace::Game);
  // Accepted before the hook is set, so the refusal starts with the large write. That one fails in
  // the call itself, and the failure sticks: the one-byte write after it is refused and Close
  // returns 0.
  ASSERT_TRUE(out.Write("head", 4));
  SetIoFaultHook(FailWrites);
  EXPECT_FALSE(out.Write(large.data(), large.size()));
  EXPECT_TRUE(out.WriteFailed());
  EXPECT_FALSE(out.Write("x", 1));
  EXPECT_EQ(out.Close(), 0);
  // Only EXPECTs stand between setting and clearing the hook, so this line is reached even when a
  // check fails.
  SetIoFaultHook(nullptr);
  EXPECT_EQ(testing::ReadFile(File("out.bin")), (Bytes{9, 9}));
}

}  // namespace
}  // namespace quillmore
