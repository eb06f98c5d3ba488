// The extra blocks of the auxiliary data: those the hull functions read are
// held in memory and stay valid over a second load; the others stay in the
// file that was read and are copied from it at the save, even after another
// file has taken its name, and a fault in that copy leaves the old file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "hostfiles/auxdata.h"
#include "runtime/faultseam.h"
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

// The standard blocks as the save writes them, all zero, for a file read
// without any.
Bytes ZeroStandardBlocks() {
  const std::pair<uint16_t, std::size_t> blocks[] = {{1, 501},   {2, 338}, {3, 2000},
                                                     {4, 13000}, {5, 52},  {6, 4000}};
  Bytes bytes;
  for (const auto& [type, size] : blocks) {
    testing::AppendLE16(bytes, type);
    testing::AppendLE16(bytes, static_cast<uint16_t>(size));
    bytes.resize(bytes.size() + size);
  }
  return bytes;
}

// What the save writes for a file of only the given extra blocks.
Bytes SavedFile(const std::vector<std::pair<uint16_t, Bytes>>& blocks) {
  Bytes file = AuxFile({});
  Bytes standard = ZeroStandardBlocks();
  file.insert(file.end(), standard.begin(), standard.end());
  Bytes extras = AuxFile(blocks);
  file.insert(file.end(), extras.begin() + 38, extras.end());
  return file;
}

const std::vector<std::pair<uint16_t, Bytes>> kMixedBlocks = {
    {200, Filled(65535, 4)}, {201, Filled(3, 5)},     {7, Filled(300, 6)},  {202, Filled(999, 7)},
    {1, Filled(501, 8)},     {203, Filled(65535, 9)}, {204, Filled(1, 10)}, {9, Filled(12, 11)},
};

TEST_F(AuxBlocksTest, BlocksLeftInTheFileAreCopiedFromTheFileThatWasRead) {
  Bytes file = AuxFile(kMixedBlocks);
  testing::WriteFile(File("auxdata.hst"), file);
  ASSERT_EQ(LoadAuxData(), 1);
  // Another file takes the name; the save still copies from the one read.
  testing::WriteFile(File("other.hst"), AuxFile({{200, Filled(65535, 99)}}));
  ASSERT_EQ(::rename(File("other.hst").c_str(), File("auxdata.hst").c_str()), 0);
  ASSERT_EQ(testing::SaveAlone(SaveAuxData), 1);
  Bytes expected = SavedFile(kMixedBlocks);
  // Block 1 was standard: its bytes go with the standard blocks.
  std::copy_n(Filled(501, 8).begin(), 501, expected.begin() + 38 + 4);
  std::vector<std::pair<uint16_t, Bytes>> extras = kMixedBlocks;
  extras.erase(extras.begin() + 4);
  Bytes tail = AuxFile(extras);
  tail.erase(tail.begin(), tail.begin() + 38);
  expected.resize(38 + 19953 - 38);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(testing::ReadFile(File("auxdata.hst")) == expected);
  // A block nobody held is read from the file when asked for.
  EXPECT_EQ(BlockBytes(203), Filled(65535, 9));
  EXPECT_EQ(BlockBytes(7), Filled(300, 6));
}

int writesBeforeFault = 0;
bool FailAfterWrites(IoOperation operation, const std::string& path) {
  if (operation != IoOperation::Write || path.find("auxdata.hst") == std::string::npos) {
    return false;
  }
  return writesBeforeFault-- == 0;
}

TEST_F(AuxBlocksTest, AFaultAtAnyWriteOfTheSaveLeavesTheOldFile) {
  std::vector<std::pair<uint16_t, Bytes>> blocks;
  for (uint16_t type = 200; type < 240; ++type) blocks.push_back({type, Filled(65535, 1)});
  blocks.push_back({7, Filled(30, 2)});
  blocks.push_back({240, Filled(10, 3)});
  Bytes file = AuxFile(blocks);
  testing::WriteFile(File("auxdata.hst"), file);
  ASSERT_EQ(LoadAuxData(), 1);
  // Another file is renamed over the one read, so the save has something to
  // replace (a file written back unchanged is left in place); the blocks
  // still come from the file that was read.
  Bytes other = file;
  other.push_back(0);
  testing::WriteFile(File("other.hst"), other);
  ASSERT_EQ(::rename(File("other.hst").c_str(), File("auxdata.hst").c_str()), 0);
  file = other;
  int failed = 0;
  for (;; ++failed) {
    ASSERT_LT(failed, 1000);
    writesBeforeFault = failed;
    SetIoFaultHook(FailAfterWrites);
    std::string output = testing::OutputOf([&] { testing::SaveAlone(SaveAuxData); });
    SetIoFaultHook(nullptr);
    if (output.empty()) break;
    EXPECT_EQ(output, "Error: cannot write '" + File("auxdata.hst") +
                          "': Input/output error\nError: Unable to write to file 'auxdata.hst'\n");
    ASSERT_TRUE(testing::ReadFile(File("auxdata.hst")) == file) << failed;
  }
  // The buffered standard blocks, the copy of the first 40 blocks, the held
  // block and the copy of the last one each took a write at least.
  EXPECT_GE(failed, 4);
  Bytes written = testing::ReadFile(File("auxdata.hst"));
  Bytes tail = AuxFile(blocks);
  tail.erase(tail.begin(), tail.begin() + 38);
  ASSERT_EQ(written.size(), 19953 + tail.size());
  EXPECT_TRUE(Bytes(written.begin() + 19953, written.end()) == tail);
}

}  // namespace
}  // namespace quillmore
