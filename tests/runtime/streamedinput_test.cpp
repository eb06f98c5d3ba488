// Streamed input: every mix of reads (copied or in place) and moves gives
// the file's bytes, the file is looked for as every input file is, and the
// descriptor stays the file that was opened even when another file takes
// its name.
#include "runtime/streamedinput.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/prefault.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

using testing::RandomBytes;

class StreamedInputTest : public testing::GameAndRootDirectoryTest {
 protected:
  StreamedInputTest() : GameAndRootDirectoryTest(OnFatal::kThrow) {}
};

TEST_F(StreamedInputTest, ReadsAndMovesGiveTheFilesBytes) {
  const Bytes file = RandomBytes(300000, 1);
  testing::WriteFile(File("data.hst"), file);
  StreamedInput input = StreamedInput::Open("data.hst", FilePlace::Game);
  ASSERT_TRUE(input);
  EXPECT_EQ(input.Length(), static_cast<int64_t>(file.size()));
  std::mt19937 random(2);
  const std::size_t sizes[] = {0, 1, 4, 255, 256, 4096, 16383, 16384, 16385, 70000};
  std::size_t position = 0;
  for (int step = 0; step < 3000; ++step) {
    if (random() % 3 == 0) {
      // Anywhere, past the end included.
      position = random() % (file.size() + 1000);
      ASSERT_TRUE(input.Seek(static_cast<int64_t>(position)));
    }
    std::size_t n = sizes[random() % std::size(sizes)];
    Bytes got(n);
    std::size_t read = 0;
    if (random() % 2 == 0) {
      read = input.Read(got.data(), n);
    } else {
      // In the window, for as much as it holds; nothing at all for more.
      const unsigned char* held = input.ReadInPlace(n, read);
      if (n > 16384) {
        ASSERT_EQ(held, nullptr) << step;
        ASSERT_EQ(read, 0u) << step;
        ASSERT_EQ(input.Tell(), static_cast<int64_t>(position)) << step;
        continue;
      }
      ASSERT_NE(held, nullptr) << step;
      std::copy(held, held + read, got.begin());
    }
    std::size_t expected = position < file.size() ? std::min(n, file.size() - position) : 0;
    ASSERT_EQ(read, expected) << step;
    ASSERT_TRUE(
        std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(read),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min(position, file.size()))))
        << step;
    position += read;
    ASSERT_EQ(input.Tell(), static_cast<int64_t>(position));
  }
  EXPECT_FALSE(input.ReadFailed());
  EXPECT_FALSE(input.Seek(-1));
  input.Close();
  unsigned char byte;
  EXPECT_EQ(input.Read(&byte, 1), 0u);
}

TEST_F(StreamedInputTest, FilesAreLookedForAsInputFilesAre) {
  testing::WriteFile(File("UPPER.HST"), {1});
  testing::WriteFile(root_.File("rooted.hst"), {2, 3});
  unsigned char bytes[2] = {};
  StreamedInput upper = StreamedInput::Open("upper.hst", FilePlace::Game);
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper.Read(bytes, 2), 1u);
  EXPECT_EQ(bytes[0], 1);
  StreamedInput rooted = StreamedInput::Open("rooted.hst", FilePlace::Either);
  ASSERT_TRUE(rooted);
  EXPECT_EQ(rooted.Read(bytes, 2), 2u);
  EXPECT_EQ(bytes[1], 3);
  EXPECT_FALSE(StreamedInput::Open("rooted.hst", FilePlace::Game, OpenOption::MayFail));
  // A directory where the file belongs is an error, never an absent file.
  ::mkdir(File("folder.hst").c_str(), 0755);
  std::string refused = testing::OutputOf([] {
    EXPECT_THROW(StreamedInput::Open("folder.hst", FilePlace::Game, OpenOption::MayFail),
                 testing::FatalStop);
  });
  EXPECT_EQ(refused, "Error: unable to read '" + File("folder.hst") + "': Is a directory\n");
  std::string output = testing::OutputOf(
      [] { EXPECT_THROW(StreamedInput::Open("absent.hst", FilePlace::Game), testing::FatalStop); });
  EXPECT_NE(output.find("unable to open '" + File("ABSENT.HST") + "' for reading"),
            std::string::npos)
      << output;
}

TEST_F(StreamedInputTest, TheFileOpenedStaysTheOneRead) {
  const Bytes old = RandomBytes(50000, 3);
  testing::WriteFile(File("data.hst"), old);
  StreamedInput input = StreamedInput::Open("data.hst", FilePlace::Game);
  ASSERT_TRUE(input);
  testing::WriteFile(File("other.hst"), RandomBytes(50000, 4));
  ASSERT_EQ(::rename(File("other.hst").c_str(), File("data.hst").c_str()), 0);
  Bytes got(old.size());
  ASSERT_TRUE(input.Seek(0));
  EXPECT_EQ(input.Read(got.data(), got.size()), old.size());
  EXPECT_TRUE(got == old);
  // Moved, the descriptor goes along and stays open.
  StreamedInput moved = std::move(input);
  EXPECT_FALSE(input);
  EXPECT_GE(moved.Descriptor(), 0);
  ASSERT_TRUE(moved.Seek(10));
  unsigned char byte = 0;
  EXPECT_EQ(moved.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, old[10]);
}

int systemReads = 0;
bool CountReads(IoOperation operation, const std::string&) {
  if (operation == IoOperation::Read) ++systemReads;
  return false;
}

class StreamedReadsTest : public StreamedInputTest {
 protected:
  ~StreamedReadsTest() override { SetIoFaultHook(nullptr); }
  // Opens a file of these bytes, counting the system's reads from then on.
  StreamedInput OpenCountingReads(const char* name, const Bytes& bytes) {
    testing::WriteFile(File(name), bytes);
    StreamedInput input = StreamedInput::Open(name, FilePlace::Game);
    systemReads = 0;
    SetIoFaultHook(CountReads);
    return input;
  }
};

// A file under 64 KiB is read whole at the start, its end found by one more
// read, and nothing read afterwards asks the system again; a larger one is
// read through its window, and after a skip little more than a header.
TEST_F(StreamedReadsTest, ASmallFileIsReadWholeAtTheStart) {
  const Bytes small = RandomBytes(33169, 5);
  StreamedInput input = OpenCountingReads("small.hst", small);
  ASSERT_TRUE(input);
  unsigned char two[2];
  EXPECT_EQ(input.Read(two, 2), 2u);
  EXPECT_EQ(systemReads, 2) << "the bytes and the end";
  ASSERT_TRUE(input.Seek(20000));
  std::size_t got = 0;
  const unsigned char* held = input.ReadInPlace(100, got);
  ASSERT_EQ(got, 100u);
  EXPECT_TRUE(std::equal(held, held + 100, small.begin() + 20000));
  ASSERT_TRUE(input.Seek(static_cast<int64_t>(small.size()) - 3));
  unsigned char tail[10];
  EXPECT_EQ(input.Read(tail, sizeof tail), 3u);
  EXPECT_EQ(input.Read(tail, sizeof tail), 0u);
  ASSERT_TRUE(input.Seek(static_cast<int64_t>(small.size()) + 100));
  EXPECT_EQ(input.Read(tail, sizeof tail), 0u);
  input.ReadInPlace(4, got);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(systemReads, 2);
  EXPECT_FALSE(input.ReadFailed());

  const Bytes large = RandomBytes(300000, 6);
  StreamedInput big = OpenCountingReads("large.hst", large);
  ASSERT_TRUE(big);
  EXPECT_EQ(big.Read(two, 2), 2u);
  ASSERT_TRUE(big.Seek(10000));
  unsigned char header[8];
  EXPECT_EQ(big.Read(header, sizeof header), sizeof header);
  EXPECT_TRUE(std::equal(header, header + 8, large.begin() + 10000));
  EXPECT_EQ(systemReads, 1) << "the window at the start";
  ASSERT_TRUE(big.Seek(200000));
  EXPECT_EQ(big.Read(header, sizeof header), sizeof header);
  EXPECT_TRUE(std::equal(header, header + 8, large.begin() + 200000));
  EXPECT_EQ(systemReads, 2);
}

// A file read whole at the start gives its bytes with the same two reads
// whether its window is large enough to have its pages made present first
// or not.
TEST_F(StreamedReadsTest, AWholeFileGivesItsBytesWithOrWithoutItsPagesMadePresent) {
  const std::size_t sizes[] = {kPrefaultAtLeast - 2, kPrefaultAtLeast - 1, kPrefaultAtLeast, 33169,
                               65534};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes file = RandomBytes(size, static_cast<int>(size % 97));
    StreamedInput input = OpenCountingReads("whole.hst", file);
    ASSERT_TRUE(input);
    Bytes got;
    unsigned char piece[1000];
    while (std::size_t n = input.Read(piece, sizeof piece)) got.insert(got.end(), piece, piece + n);
    EXPECT_TRUE(got == file);
    EXPECT_EQ(systemReads, 2) << "the bytes and the end";
    SetIoFaultHook(nullptr);
  }
}

}  // namespace
}  // namespace quillmore
