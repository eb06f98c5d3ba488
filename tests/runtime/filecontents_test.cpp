// A file read whole handed over or read in place, and large writes that go
// to the system straight from the caller's bytes.
#include <gtest/gtest.h>

#include <string>

#include "runtime/files.h"
#include "tests/support/module_test.h"

namespace quillmore {
namespace {

using testing::Bytes;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * seed + (i >> 9));
  return bytes;
}

class FileContentsTest : public testing::GameDirectoryTest {};

TEST_F(FileContentsTest, ReadStreamHandsOverTheWholeFileAndCloses) {
  Bytes file = Pattern(70000, 7);
  testing::WriteFile(File("data.bin"), file);
  HostStream stream = OpenInputFile("data.bin", InGameDir);
  unsigned char first[3];
  ASSERT_EQ(stream.Read(first, 3), 3u);
  EXPECT_EQ(stream.TakeContents(), file);  // the whole file, wherever the position
  EXPECT_FALSE(stream);
  EXPECT_TRUE(stream.TakeContents().empty());
  EXPECT_EQ(stream.Close(), 1);

  HostStream out = OpenOutputFile("other.bin", InGameDir);
  EXPECT_TRUE(out.TakeContents().empty());
  EXPECT_TRUE(out);
  EXPECT_EQ(out.Close(), 1);
}

TEST_F(FileContentsTest, ReadingInPlaceMovesOnAndStopsAtTheEnd) {
  Bytes file = Pattern(100, 3);
  testing::WriteFile(File("data.bin"), file);
  HostStream stream = OpenInputFile("data.bin", InGameDir);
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

  HostStream update = OpenUpdateFile("data.bin", InGameDir + KeepContents);
  EXPECT_EQ(update.ReadInPlace(10, got), nullptr);
  EXPECT_EQ(got, 0u);
}

// Small and large pieces, in order and after a seek, land where they belong.
TEST_F(FileContentsTest, LargeWritesMixWithBufferedOnes) {
  Bytes large = Pattern(200000, 5);
  Bytes chunk = Pattern(65536, 11);
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "replace");
    HostStream out =
        update ? OpenUpdateFile("out.bin", InGameDir) : OpenOutputFile("out.bin", InGameDir);
    ASSERT_TRUE(out.Write("head", 4));
    ASSERT_TRUE(out.Write(large.data(), large.size()));
    ASSERT_TRUE(out.Write("mid", 3));
    ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
    ASSERT_TRUE(out.Seek(2));
    ASSERT_TRUE(out.Write("XY", 2));
    ASSERT_TRUE(out.Seek(0, SEEK_END));
    ASSERT_TRUE(out.Write("tail", 4));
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

bool FailWrites(IoOperation operation, const std::string&) {
  return operation == IoOperation::Write;
}

TEST_F(FileContentsTest, RefusedLargeWriteKeepsTheOldFile) {
  testing::WriteFile(File("out.bin"), {9, 9});
  Bytes large = Pattern(100000, 13);
  HostStream out = OpenOutputFile("out.bin", InGameDir);
  ASSERT_TRUE(out.Write("head", 4));
  SetIoFaultHook(FailWrites);
  EXPECT_FALSE(out.Write(large.data(), large.size()));
  EXPECT_TRUE(out.WriteFailed());
  EXPECT_FALSE(out.Write("x", 1));
  EXPECT_EQ(out.Close(), 0);
  SetIoFaultHook(nullptr);
  EXPECT_EQ(testing::ReadFile(File("out.bin")), (Bytes{9, 9}));
}

}  // namespace
}  // namespace quillmore
