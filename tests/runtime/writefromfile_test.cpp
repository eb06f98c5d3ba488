// Copying part of an open file into a written stream: it lands at the
// stream's position between the bytes written before and after, in every
// kind of written stream; a source that ends early or a refused write fails
// it, and a replaced file then keeps its old contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;

using testing::RandomBytes;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t n) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int writeCalls = 0;
int failAtWrite = -1;
bool CountWrites(IoOperation operation, const std::string& path) {
  if (operation != IoOperation::Write || path.find("out.hst") == std::string::npos) return false;
  return writeCalls++ == failAtWrite;
}

class WriteFromFileTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    GameDirectoryTest::SetUp();
    testing::WriteFile(File("source.hst"), source);
    fd = ::open(File("source.hst").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    writeCalls = 0;
    failAtWrite = -1;
  }
  void TearDown() override {
    ::close(fd);
    GameDirectoryTest::TearDown();
  }
  const Bytes source = RandomBytes(1 << 20, 5);
  int fd = -1;
};

TEST_F(WriteFromFileTest, CopiesLandBetweenTheWrittenBytesInEveryMode) {
  const Bytes before = RandomBytes(1000, 6);
  const Bytes after = RandomBytes(70000, 7);
  struct Case {
    OpenOptions options;
    std::size_t offset;
    std::size_t n;
  };
  const Case cases[] = {{{}, 0, source.size()},
                        {{}, 12345, 3},
                        {{}, 999, 200000},
                        {OpenOption::Append, 70000, 300000},
                        {OpenOption::InPlace, 1, 65536},
                        {{}, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.n));
    std::remove(File("out.hst").c_str());
    SetIoFaultHook(CountWrites);
    writeCalls = 0;
    HostStream out = OpenOutputFile("out.hst", FilePlace::Game, c.options);
    ASSERT_TRUE(out.Write(before.data(), before.size()));
    ASSERT_TRUE(out.WriteFromFile(fd, static_cast<int64_t>(c.offset), static_cast<int64_t>(c.n)));
    EXPECT_EQ(out.Tell(), static_cast<int64_t>(before.size() + c.n));
    ASSERT_TRUE(out.Write(after.data(), after.size()));
    ASSERT_EQ(out.Close(), 1);
    SetIoFaultHook(nullptr);
    EXPECT_TRUE(testing::ReadFile(File("out.hst")) ==
                Joined(Joined(before, Slice(source, c.offset, c.n)), after));
    // The hook saw the buffered bytes, the copy (when there was one) and the rest.
    EXPECT_GE(writeCalls, c.n > 0 ? 3 : 2);
  }
}

TEST_F(WriteFromFileTest, ASourceEndingEarlyOrARefusedWriteFailsAndTheOldFileStays) {
  const Bytes old = RandomBytes(100, 8);
  // No fault, the buffered bytes refused, the copy refused.
  for (int fault : {-1, 0, 1}) {
    SCOPED_TRACE(fault);
    testing::WriteFile(File("out.hst"), old);
    SetIoFaultHook(CountWrites);
    writeCalls = 0;
    failAtWrite = fault;
    HostStream out = OpenOutputFile("out.hst", FilePlace::Game);
    out.Write(old.data(), 10);
    // Without a fault the copy fails where the source ends.
    int64_t n = fault < 0 ? static_cast<int64_t>(source.size()) + 1 : 1000;
    EXPECT_FALSE(out.WriteFromFile(fd, 0, n));
    EXPECT_TRUE(out.WriteFailed());
    EXPECT_FALSE(out.Write(old.data(), 1));
    EXPECT_EQ(out.Close(), 0);
    SetIoFaultHook(nullptr);
    EXPECT_TRUE(testing::ReadFile(File("out.hst")) == old);
  }
  // A read stream takes no copy.
  HostStream in = OpenInputFile("source.hst", FilePlace::Game);
  EXPECT_FALSE(in.WriteFromFile(fd, 0, 1));
}

}  // namespace
}  // namespace quillmore
