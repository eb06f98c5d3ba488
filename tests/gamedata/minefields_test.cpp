/*
 * Checks how minefield records pass between memory and two files, mines.hst with 500 records and
 * extmines.hst with 9500. The first file is required, the second may be absent. A test puts files
 * into the game directory, loads them, in several cases saves them again, and compares bytes and
 * printed text exactly. Saving depends on an earlier load, so Load() comes before Save() except
 * where the refusal itself is tested. The write failure test steers a fault hook through variables
 * at namespace scope and takes the hook out again after each save.
 */
#include "gamedata/minefields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::FatalStop;
using testing::OutputOf;
using testing::Prefix;

constexpr std::size_t kRecordSize = 12;
constexpr std::size_t kMinesSize = 500 * kRecordSize;      // 6000
constexpr std::size_t kExtMinesSize = 9500 * kRecordSize;  // 114000

using testing::RandomBytes;

// OnFatal::kThrow turns a fatal error into a FatalStop exception, which the test of a missing
// mines.hst relies on. Load and Save return the result code and, if asked, hand over the text
// printed during the call.
class MinefieldsTest : public testing::GameDirectoryTest {
 protected:
  MinefieldsTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string MinesPath() const { return dir_.File("mines.hst"); }
  std::string ExtMinesPath() const { return dir_.File("extmines.hst"); }
  int Load(std::string* out = nullptr) {
    // Neither success (1) nor failure (0), so a call that never delivers a result cannot pass for
    // either.
    int result = -1;
    std::string text = OutputOf([&] { result = LoadMinefieldsFiles(); });
    if (out != nullptr) *out = text;
    return result;
  }
  int Save(std::string* out = nullptr) {
    int result = -1;
    std::string text = OutputOf([&] { result = testing::SaveAlone(SaveMinefieldsFiles); });
    if (out != nullptr) *out = text;
    return result;
  }
};

TEST(MinefieldDescriptorTest, RecordIs12BytesIn5Fields) {
  EXPECT_EQ(kMinefieldDescriptor.count, 5);
  EXPECT_EQ(RecordDiskSize(kMinefieldDescriptor), kRecordSize);
  // Little-endian fields at offsets 0, 2, 4, 6 and 10. Only units takes four bytes: 40 42 0F 00 is
  // 0x000F4240, or 1000000.
  const Bytes bytes = {0x10, 0x27, 0xE8, 0x03, 0x0B, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x01, 0x00};
  MinefieldRecord field{};
  ASSERT_EQ(DecodeRecord(kMinefieldDescriptor, &field, bytes), 1);
  EXPECT_EQ(field.x, 10000);
  EXPECT_EQ(field.y, 1000);
  EXPECT_EQ(field.owner, 11u);
  EXPECT_EQ(field.units, 1000000u);
  EXPECT_EQ(field.kind, 1u);
  // The filler 0xEE does not occur in the expected bytes, so a byte the encoder leaves unwritten
  // shows up in the comparison.
  Bytes encoded(kRecordSize, 0xEE);
  EncodeRecord(kMinefieldDescriptor, &field, encoded);
  EXPECT_EQ(encoded, bytes);
}

// Loads after writing each prefix of contents to path; every load must fail
// with exactly the message given, then the line naming the size found and
// the records needed.
void ExpectEveryPrefixFails(const std::string& path, const Bytes& contents,
                            const std::vector<std::size_t>& lengths, const std::string& message) {
  std::string expectedOut;
  // 6000 / 12 gives 500 records for mines.hst, 114000 / 12 gives 9500 for extmines.hst.
  const std::string records =
      std::to_string(contents.size() / kRecordSize) + " minefield records of 12 bytes";
  std::string out = OutputOf([&] {
    for (std::size_t length : lengths) {
      SCOPED_TRACE(length);
      testing::WriteFile(path, Prefix(contents, length));
      EXPECT_EQ(LoadMinefieldsFiles(), 0);
      // Collected in the order of the loads, so the single comparison at the end also catches
      // missing, repeated or additional lines.
      expectedOut += message + testing::ShortFileLine(path, length, contents.size(), records);
    }
  });
  EXPECT_EQ(out, expectedOut);
}

TEST_F(MinefieldsTest, EveryShortMinesFileFails) {
  Bytes mines = RandomBytes(kMinesSize, 1);
  std::vector<std::size_t> lengths;
  // Lengths 0 to 5999 include exact record boundaries: 5988 bytes hold 499 whole records and must
  // fail just the same.
  for (std::size_t length = 0; length < kMinesSize; ++length) lengths.push_back(length);
  ExpectEveryPrefixFails(MinesPath(), mines, lengths, "Error: Can't read file 'mines.hst'\n");
  // The complete file loads silently after all those failures, and without an extmines.hst, whose
  // absence is no error.
  testing::WriteFile(MinesPath(), mines);
  std::string out;
  EXPECT_EQ(Load(&out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(MinefieldsTest, EveryShortExtensionFileFails) {
  // A complete mines.hst has to be there, since without it the load would stop before any
  // complaint about the extension file.
  testing::WriteFile(MinesPath(), RandomBytes(kMinesSize, 1));
  Bytes ext = RandomBytes(kExtMinesSize, 2);
  // Every length in the first two and the last two records, and both sides
  // of every hundredth record boundary.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length < kExtMinesSize; ++length) {
    std::size_t boundary = (length + 1) / kRecordSize;
    // True for one byte before, at and after a boundary: for record 100 these are lengths 1199,
    // 1200 and 1201. With the 24 lengths at either end this makes 330 loads instead of 114000.
    bool nearBoundary = (length + 1) % kRecordSize <= 2 && boundary % 100 == 0;
    if (length < 2 * kRecordSize || length + 2 * kRecordSize >= kExtMinesSize || nearBoundary) {
      lengths.push_back(length);
    }
  }
  ExpectEveryPrefixFails(ExtMinesPath(), ext, lengths, "Error: Can't read file 'extmines.hst'\n");
  testing::WriteFile(ExtMinesPath(), ext);
  std::string out;
  EXPECT_EQ(Load(&out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(MinefieldsTest, MissingMinesFileEndsTheRun) {
  // Also when the extension file is there: the first file is required.
  for (bool withExtension : {false, true}) {
    SCOPED_TRACE(withExtension);
    if (withExtension) testing::WriteFile(ExtMinesPath(), Bytes(kExtMinesSize, 0));
    // EXPECT_THROW sits inside the captured block so that the exception is caught there and the
    // text printed before it can still be compared.
    std::string out = OutputOf([] { EXPECT_THROW(LoadMinefieldsFiles(), FatalStop); });
    EXPECT_EQ(out, testing::NotFoundLine("mines.hst", dir_.path()) + "Error: unable to open '" +
                       dir_.File("MINES.HST") + "' for reading\n");
  }
}

TEST_F(MinefieldsTest, WithoutExtensionFileSavingCreatesAnEmptyOne) {
  Bytes mines = RandomBytes(kMinesSize, 3);
  testing::WriteFile(MinesPath(), mines);
  ASSERT_EQ(Load(), 1);
  std::string out;
  EXPECT_EQ(Save(&out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(testing::ReadFile(MinesPath()), mines);
  // Empty means 9500 records of zeros, not a file of length zero.
  EXPECT_EQ(testing::ReadFile(ExtMinesPath()), Bytes(kExtMinesSize, 0));
}

TEST_F(MinefieldsTest, RecordsComeBackWholeAndSurplusBytesGo) {
  // Random records: most have units 0 yet other fields set, and are kept.
  Bytes mines = RandomBytes(kMinesSize, 4);
  Bytes ext = RandomBytes(kExtMinesSize, 5);
  for (std::size_t start = 0; start < kMinesSize; start += 2 * kRecordSize) {
    // Clears units, the four bytes at offset 6, in every other record of mines.hst, 250 of 500.
    // The other fields stay random, so a load or save that dropped records without units would
    // change the file.
    testing::PutLE32(mines, start + 6, 0);
  }
  // 1 and 11 bytes are less than a record; 500 bytes are 41 whole records and 8 bytes more. None
  // of them may reach the saved files.
  for (std::size_t surplus : {std::size_t{0}, std::size_t{1}, std::size_t{11}, std::size_t{500}}) {
    SCOPED_TRACE(surplus);
    Bytes longMines = mines, longExt = ext;
    longMines.resize(kMinesSize + surplus, 0x66);
    longExt.resize(kExtMinesSize + surplus, 0x77);
    testing::WriteFile(MinesPath(), longMines);
    testing::WriteFile(ExtMinesPath(), longExt);
    ASSERT_EQ(Load(), 1);
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(testing::ReadFile(MinesPath()), mines);
    EXPECT_EQ(testing::ReadFile(ExtMinesPath()), ext);
  }
}

TEST_F(MinefieldsTest, EveryLoadStartsFromAnEmptyTable) {
  testing::WriteFile(MinesPath(), RandomBytes(kMinesSize, 6));
  testing::WriteFile(ExtMinesPath(), RandomBytes(kExtMinesSize, 7));
  ASSERT_EQ(Load(), 1);
  Bytes secondMines = RandomBytes(kMinesSize, 8);
  testing::WriteFile(MinesPath(), secondMines);
  // With the extension file gone, the second load has nothing to put in its 9500 records. Any left
  // over from the first load would appear in the saved file instead of zeros.
  ASSERT_EQ(std::remove(ExtMinesPath().c_str()), 0);
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(Save(), 1);
  EXPECT_EQ(testing::ReadFile(MinesPath()), secondMines);
  EXPECT_EQ(testing::ReadFile(ExtMinesPath()), Bytes(kExtMinesSize, 0));
}

TEST_F(MinefieldsTest, SavingBeforeAnyLoadIsRefused) {
  std::string out;
  EXPECT_EQ(Save(&out), 0);
  EXPECT_EQ(out, "Error: Cannot write minefields file without first reading it.\n\n");
  EXPECT_FALSE(testing::FileExists(MinesPath()));
  EXPECT_FALSE(testing::FileExists(ExtMinesPath()));
}

// The files whose replacement was written to, and the one fault to inject.
std::vector<std::string> writtenFiles;
IoOperation failingOperation;
std::string failingFile;
// Returns true to make the operation fail. Writes are recorded before that decision, so a failing
// write is listed too. Rename stands for Exchange as well, since either may put the new file in
// place.
bool FailOneAndRecordWrites(IoOperation operation, const std::string& path) {
  if (operation == IoOperation::Write) writtenFiles.push_back(path);
  bool failing = operation == failingOperation ||
                 (failingOperation == IoOperation::Rename && operation == IoOperation::Exchange);
  return failing && path.ends_with(failingFile);
}

// A failure of one file does not keep the other from being written (its
// temporary file written to); the save then keeps both old files.
TEST_F(MinefieldsTest, FailedWriteOfOneFileStillWritesTheOther) {
  // A byte after the records of each file, which the save drops: both
  // files are replaced (a file written back unchanged is left in place).
  Bytes newMines = RandomBytes(kMinesSize + 1, 11);
  Bytes newExt = RandomBytes(kExtMinesSize + 1, 12);
  testing::WriteFile(MinesPath(), newMines);
  testing::WriteFile(ExtMinesPath(), newExt);
  ASSERT_EQ(Load(), 1);
  // Confirms the premise: if a file were allowed to stay as it is, the save might not write it and
  // the injected fault would never be met.
  ASSERT_FALSE(MinefieldsFileMayStay(false));
  ASSERT_FALSE(MinefieldsFileMayStay(true));
  // The leading slash matters because the hook compares the end of the path: "mines.hst" alone
  // would also match extmines.hst.
  for (const char* name : {"/mines.hst", "/extmines.hst"}) {
    for (IoOperation operation :
         {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(static_cast<int>(operation));
      // Each pass starts from the same files on disk. The table is loaded just once, above, and
      // stays usable after a failed save.
      testing::WriteFile(MinesPath(), newMines);
      testing::WriteFile(ExtMinesPath(), newExt);
      writtenFiles.clear();
      failingOperation = operation;
      failingFile = name;
      SetIoFaultHook(FailOneAndRecordWrites);
      std::string out;
      EXPECT_EQ(Save(&out), 0);
      // Removed before the checks, so the fault cannot reach the next pass or a later test.
      SetIoFaultHook(nullptr);
      EXPECT_EQ(out, testing::SaveFailureLines(
                         operation, dir_.path() + name,
                         std::string("Error: Can't write file '") + (name + 1) + "'\n"));
      const std::string other = std::string(name) == "/mines.hst" ? ExtMinesPath() : MinesPath();
      EXPECT_NE(std::find(writtenFiles.begin(), writtenFiles.end(), other), writtenFiles.end());
      // Both files must still have their surplus byte. A replacement that went through would have
      // cut it off, for example from 6001 to 6000 bytes.
      EXPECT_EQ(testing::ReadFile(MinesPath()), newMines);
      EXPECT_EQ(testing::ReadFile(ExtMinesPath()), newExt);
    }
  }
}

}  // namespace
}  // namespace quillmore
