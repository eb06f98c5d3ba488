// The extra blocks of the auxiliary data keep the bytes of the file they
// were read from: they stay valid over a second load, and a stream that
// does not hold its file whole gives each block a copy of its own.
#include <gtest/gtest.h>

#include <string>

#include "hostfiles/auxdata.h"
#include "runtime/files.h"
#include "runtime/turnstamp.h"
#include "tests/support/module_test.h"

namespace quillmore {
namespace {

using testing::Bytes;

const std::string kStampText = "03-14-202712:00:01";
constexpr uint16_t kTurn = 42;

Bytes Stamp() {
  Bytes bytes(kStampText.begin(), kStampText.end());
  testing::AppendLE16(bytes, kTurn);
  return bytes;
}

Bytes Filled(std::size_t n, unsigned char first) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(first + i * 7);
  return bytes;
}

// A version 4 file: the header, then the blocks given (no standard ones).
Bytes AuxFile(const std::vector<std::pair<uint16_t, Bytes>>& blocks) {
  Bytes file = {4, 0};
  Bytes stamp = Stamp();
  file.insert(file.end(), stamp.begin(), stamp.end());
  file.resize(file.size() + 16);
  for (const auto& [type, data] : blocks) {
    testing::AppendLE16(file, type);
    testing::AppendLE16(file, static_cast<uint16_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
  }
  return file;
}

Bytes BlockBytes(uint16_t type) {
  const AuxExtraBlock* block = FindAuxBlock(type);
  if (block == nullptr) return {};
  return Bytes(AuxBlockData(block), AuxBlockData(block) + AuxBlockSize(block));
}

class AuxBlocksTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    GameDirectoryTest::SetUp();
    testing::WriteFile(File("nextturn.hst"), Stamp());
    ReadTurnStamps();
  }
};

TEST_F(AuxBlocksTest, BlocksOfAnEarlierLoadKeepTheirBytes) {
  const Bytes seven = Filled(300, 1);
  const Bytes nine = Filled(65535, 2);
  testing::WriteFile(File("auxdata.hst"), AuxFile({{7, seven}, {9, nine}}));
  ASSERT_EQ(LoadAuxData(), 1);
  testing::WriteFile(File("auxdata.hst"), AuxFile({{8, Filled(40, 3)}}));
  ASSERT_EQ(LoadAuxData(), 1);
  // The first file's buffer is long released by its stream; the blocks
  // still hold its bytes.
  EXPECT_EQ(BlockBytes(7), seven);
  EXPECT_EQ(BlockBytes(9), nine);
  EXPECT_EQ(BlockBytes(8), Filled(40, 3));
}

TEST_F(AuxBlocksTest, StreamReadAsItGoesGivesEachBlockACopy) {
  const Bytes seven = Filled(300, 4);
  const Bytes eleven = Filled(5, 5);
  Bytes file = AuxFile({{7, seven}, {1, Filled(501, 6)}, {11, eleven}});
  testing::WriteFile(File("auxdata.hst"), file);
  {
    HostStream stream = OpenUpdateFile("auxdata.hst", InGameDir + KeepContents);
    ASSERT_EQ(ReadAuxDataFile(stream), 1);
    EXPECT_EQ(stream.Close(), 1);
  }
  testing::WriteFile(File("auxdata.hst"), {});  // the copies do not need the file
  EXPECT_EQ(BlockBytes(7), seven);
  EXPECT_EQ(BlockBytes(11), eleven);

  // Written back after the standard blocks, each with its own header.
  HostStream out = OpenOutputFile("auxdata.hst", InGameDir);
  ASSERT_EQ(WriteAuxDataFile(out), 1);
  ASSERT_EQ(out.Close(), 1);
  Bytes written = testing::ReadFile(File("auxdata.hst"));
  Bytes tail = AuxFile({{7, seven}, {11, eleven}});
  tail.erase(tail.begin(), tail.begin() + 38);
  ASSERT_GE(written.size(), tail.size());
  EXPECT_EQ(Bytes(written.end() - static_cast<std::ptrdiff_t>(tail.size()), written.end()), tail);
}

}  // namespace
}  // namespace quillmore
