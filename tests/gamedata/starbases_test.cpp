/*
 * Tests loading, saving and existence queries for the 500-record starbase table of "bdata.hst",
 * and the descriptor that maps a 156-byte record to a struct. Most cases build the file in memory
 * from a seeded generator, write it into the fixture's directory, load it and compare the words,
 * the printed text or the saved bytes. The load hands out the two words framing the records, and
 * the caller passes them back to the save. A save needs a load before it, and one case checks that
 * it is refused otherwise.
 */
#include "gamedata/starbases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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
using testing::OutputOf;

constexpr std::size_t kRecordSize = 156;
// A load succeeds from this length on, because the trailing word may be missing.
constexpr std::size_t kRecordsEnd = 2 + 500 * kRecordSize;  // 78002
constexpr std::size_t kFileSize = kRecordsEnd + 2;          // 78004
constexpr const char* kReadError = "Error: Can't read file 'bdata.hst'\n";
constexpr const char* kWriteError = "Error: Can't write to file 'bdata.hst'\n";

// A starbases file of random bytes: record p holds number p and owner
// ownerOf(p), framed by the two words.
Bytes MakeStarbasesFile(uint16_t leading, uint16_t trailing,
                        const std::function<uint16_t(int)>& ownerOf, unsigned seed = 1) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  Bytes file;
  testing::AppendLE16(file, leading);
  for (int p = 1; p <= 500; ++p) {
    std::size_t start = file.size();
    for (std::size_t i = 0; i < kRecordSize; ++i)
      file.push_back(static_cast<unsigned char>(random()));
    // Number and owner go in after the random fill because they overwrite its first four bytes.
    testing::PutLE16(file, start, static_cast<uint16_t>(p));
    testing::PutLE16(file, start + 2, ownerOf(p));
  }
  testing::AppendLE16(file, trailing);
  return file;
}

// What saving writes: the words given, existing starbases as read, every
// other position as its number followed by zeros.
Bytes ExpectedSave(const Bytes& file, uint16_t leading, uint16_t trailing) {
  Bytes expected;
  testing::AppendLE16(expected, leading);
  for (int p = 1; p <= 500; ++p) {
    // Record p starts after the leading word and p - 1 records: record 1 at 2, record 2 at 158,
    // record 500 at 77846.
    std::size_t start = 2 + static_cast<std::size_t>(p - 1) * kRecordSize;
    Bytes record(kRecordSize, 0);
    // Bytes 2 and 3 are the owner. Both are tested, since an owner such as 0x0100 has a zero low
    // byte.
    if ((file[start + 2] | file[start + 3]) != 0) {
      record.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                    file.begin() + static_cast<std::ptrdiff_t>(start + kRecordSize));
    } else {
      testing::PutLE16(record, 0, static_cast<uint16_t>(p));
    }
    expected.insert(expected.end(), record.begin(), record.end());
  }
  testing::AppendLE16(expected, trailing);
  return expected;
}

// A nonzero owner for every position, so that all 500 count as starbases.
uint16_t EveryBase(int) { return 5; }

class StarbasesTest : public testing::GameDirectoryTest {
 protected:
  std::string BasesPath() const { return dir_.File("bdata.hst"); }
  // The result starts at -1, which is neither the success nor the failure value. Printed text is
  // captured in any case but reaches the caller only through out, so a test that leaves out null
  // does not check it.
  int Load(uint16_t& leading, uint16_t& trailing, std::string* out = nullptr) {
    int result = -1;
    std::string text = OutputOf([&] { result = LoadStarbasesFile(leading, trailing); });
    if (out != nullptr) *out = text;
    return result;
  }
};

TEST(StarbaseDescriptorTest, RecordIs156BytesIn78Fields) {
  // Each array element counts as a field of its own, and 78 fields of two bytes make the 156.
  EXPECT_EQ(kStarbaseDescriptor.count, 78);
  EXPECT_EQ(RecordDiskSize(kStarbaseDescriptor), kRecordSize);
}

TEST(StarbaseDescriptorTest, FieldsSitAtTheirOffsets) {
  // Each word holds its own byte offset, so a decoded value tells where it was read from: engines
  // begins at 16, and engines[8] must give 16 + 2 * 8 = 32.
  Bytes bytes(kRecordSize);
  for (std::size_t i = 0; i < kRecordSize; i += 2)
    testing::PutLE16(bytes, i, static_cast<uint16_t>(i));
  StarbaseRecord base{};
  ASSERT_EQ(DecodeRecord(kStarbaseDescriptor, &base, bytes), 1);
  EXPECT_EQ(base.number, 0);
  EXPECT_EQ(base.owner, 2u);
  EXPECT_EQ(base.word4, 4);
  EXPECT_EQ(base.word6, 6);
  EXPECT_EQ(base.techLevels[0], 8);
  EXPECT_EQ(base.techLevels[3], 14);
  EXPECT_EQ(base.engines[0], 16);
  EXPECT_EQ(base.engines[8], 32);
  EXPECT_EQ(base.hulls[0], 34);
  EXPECT_EQ(base.hulls[19], 72);
  EXPECT_EQ(base.storage1[0], 74);
  EXPECT_EQ(base.storage2[0], 94);
  EXPECT_EQ(base.storage3[9], 132);
  EXPECT_EQ(base.word134, 134);
  EXPECT_EQ(base.shipNumber, 136);
  EXPECT_EQ(base.word138, 138u);
  EXPECT_EQ(base.mission, 140u);
  EXPECT_EQ(base.buildOrder[0], 142);
  EXPECT_EQ(base.buildOrder[5], 152);
  EXPECT_EQ(base.finalWord, 154);
  // Filled with 0xEE so that a byte the encoder skipped would differ from the input.
  Bytes encoded(kRecordSize, 0xEE);
  EncodeRecord(kStarbaseDescriptor, &base, encoded);
  EXPECT_EQ(encoded, bytes);
}

TEST_F(StarbasesTest, EveryFileShorterThan500RecordsFails) {
  Bytes file = MakeStarbasesFile(0x0102, 0x0304, EveryBase);
  ASSERT_EQ(file.size(), kFileSize);
  std::string expectedOut;
  // One capture spans the whole loop. Comparing it with the collected text shows that each length
  // printed its own lines, in order, and nothing more.
  std::string out = OutputOf([&] {
    for (std::size_t length : testing::TruncatedLengths(kRecordsEnd, kRecordSize)) {
      SCOPED_TRACE(length);
      testing::WriteFile(BasesPath(), testing::Prefix(file, length));
      uint16_t leading = 0, trailing = 0;
      EXPECT_EQ(LoadStarbasesFile(leading, trailing), 0);
      // Told once, within the leading word too.
      expectedOut +=
          kReadError +
          testing::ShortFileLine(BasesPath(), length, kRecordsEnd,
                                 "a 2-byte leading word and 500 starbase records of 156 bytes");
    }
  });
  EXPECT_EQ(out, expectedOut);
}

TEST_F(StarbasesTest, TrailingWordIsOptional) {
  struct Case {
    std::size_t length;
    uint16_t trailing;
  };
  // 0xBEEF on disk is EF BE; with one byte only the low byte arrives.
  const Case cases[] = {
      {kRecordsEnd, 0}, {kRecordsEnd + 1, 0x00EF}, {kFileSize, 0xBEEF}, {kFileSize + 40, 0xBEEF}};
  Bytes file = MakeStarbasesFile(0x0102, 0xBEEF, EveryBase);
  // The 40 bytes of 0x77 past the trailing word must change neither word.
  file.resize(kFileSize + 40, 0x77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    testing::WriteFile(BasesPath(), testing::Prefix(file, c.length));
    // A value no case expects, so the 0 for a file ending at the records has to come from the load
    // itself.
    uint16_t leading = 0, trailing = 0x9999;
    std::string out;
    EXPECT_EQ(Load(leading, trailing, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(leading, 0x0102);
    EXPECT_EQ(trailing, c.trailing);
  }
}

TEST_F(StarbasesTest, MissingFileIsNamed) {
  uint16_t leading = 0, trailing = 0;
  std::string out;
  EXPECT_EQ(Load(leading, trailing, &out), 0);
  EXPECT_EQ(out, testing::NotFoundLine("bdata.hst", dir_.path()));
}

TEST_F(StarbasesTest, CanonicalFileComesBackIdentically) {
  // Existing starbases hold anything; the others only their position number.
  Bytes file =
      MakeStarbasesFile(0xA1B2, 0xC3D4, [](int p) -> uint16_t { return p % 4 ? 0x0A00 + p : 0; });
  // Every fourth record is zeroed from its owner to its end, the form in which the save writes an
  // empty position. Record 4 starts at 470, so bytes 472 to 625 become zero. Random bytes left
  // there would be dropped by the save and the files would differ.
  for (int p = 4; p <= 500; p += 4) {
    std::size_t start = 2 + static_cast<std::size_t>(p - 1) * kRecordSize;
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(start + 2),
              file.begin() + static_cast<std::ptrdiff_t>(start + kRecordSize), 0);
  }
  testing::WriteFile(BasesPath(), file);
  uint16_t leading = 0, trailing = 0;
  ASSERT_EQ(Load(leading, trailing), 1);
  EXPECT_TRUE(StarbaseExists(1));
  EXPECT_FALSE(StarbaseExists(4));
  std::string out =
      OutputOf([&] { EXPECT_EQ(testing::SaveAlone(SaveStarbasesFile, leading, trailing), 1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(testing::ReadFile(BasesPath()), file);
}

TEST_F(StarbasesTest, RecordsWithoutOwnerAreBlankedAndTheFrameRestored) {
  // Owner 0 with other data set: no starbase, written as number and zeros.
  // Missing trailing word: written back as 0; surplus bytes are dropped.
  Bytes full = MakeStarbasesFile(0x1357, 0x2468, [](int p) -> uint16_t { return p % 3 ? 0 : 1; });
  // Owner 1 sits at every third position, so 166 records survive and 334 are blanked, whichever
  // length is loaded.
  const std::size_t lengths[] = {kRecordsEnd, kFileSize, kFileSize + 100};
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    // Restarting the runtime keeps the table of the previous length out of this round.
    RuntimeStop();
    RuntimeStart();
    Bytes file = full;
    file.resize(length, 0x33);
    testing::WriteFile(BasesPath(), file);
    uint16_t leading = 0, trailing = 0;
    ASSERT_EQ(Load(leading, trailing), 1);
    ASSERT_EQ(testing::SaveAlone(SaveStarbasesFile, leading, trailing), 1);
    Bytes saved = testing::ReadFile(BasesPath());
    EXPECT_EQ(saved.size(), kFileSize);
    // The expectation comes from the full file, as the cut or padded copy has the same records.
    // Only the trailing word depends on the length.
    EXPECT_EQ(saved, ExpectedSave(full, 0x1357, length == kRecordsEnd ? 0 : 0x2468));
  }
}

TEST_F(StarbasesTest, StarbaseExistsNeverAsserts) {
  EXPECT_FALSE(StarbaseExists(1));  // nothing read yet
  testing::WriteFile(BasesPath(),
                     MakeStarbasesFile(0, 0, [](int p) -> uint16_t { return p == 500; }));
  uint16_t leading = 0, trailing = 0;
  ASSERT_EQ(Load(leading, trailing), 1);
  EXPECT_TRUE(StarbaseExists(500));
  // 0 and 501 lie just outside the range, -5 and 100000 far outside, while 1 and 499 are valid
  // positions without an owner. All must answer false.
  for (int b : {-5, 0, 1, 499, 501, 100000}) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(StarbaseExists(b));
  }
}

TEST_F(StarbasesTest, SavingBeforeReadingIsRefused) {
  // Two marker bytes that a save would replace, so the last check shows that the refusal left the
  // disk alone.
  testing::WriteFile(BasesPath(), Bytes{9, 9});
  std::string out = OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveStarbasesFile, 1, 2), 0); });
  EXPECT_EQ(out, "Error: Cannot write bases file without first reading it.\n\n");
  EXPECT_EQ(testing::ReadFile(BasesPath()), (Bytes{9, 9}));
}

TEST_F(StarbasesTest, FailedWriteReportsAndKeepsTheOldFile) {
  Bytes file = MakeStarbasesFile(1, 2, EveryBase);
  // A byte after the trailing word, which the save drops: it has something
  // to replace (a file it would write back unchanged is left in place).
  file.push_back(0);
  testing::WriteFile(BasesPath(), file);
  uint16_t leading = 0, trailing = 0;
  ASSERT_EQ(Load(leading, trailing), 1);
  // Were the file allowed to stay, the save would never reach the operations made to fail below.
  ASSERT_FALSE(StarbasesFileMayStay(leading, trailing));
  // Each step of replacing the file fails in turn. The old file survives every round, so the table
  // loaded once serves all four.
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    testing::FailOperationOn(operation, "bdata.hst");
    // Starts at the success value, so the 0 expected below must come from the save.
    int result = 1;
    std::string out =
        OutputOf([&] { result = testing::SaveAlone(SaveStarbasesFile, leading, trailing); });
    // The hook is removed before the file is read back, so the fault cannot touch the check or the
    // next round.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(testing::SaveFailureLines(operation, BasesPath(), kWriteError)),
              std::string::npos)
        << out;
    EXPECT_EQ(testing::ReadFile(BasesPath()), file);
  }
}

}  // namespace
}  // namespace quillmore
