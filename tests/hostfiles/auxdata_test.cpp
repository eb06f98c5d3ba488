/*
 * Exercises the loading, querying and saving of "auxdata.hst" against files built byte by byte in
 * a temporary game directory. A seeded model supplies the contents, the canonical builders lay it
 * out as a version 3 or version 4 file, and a test loads that file, checks the values in memory or
 * the messages printed, then saves and compares the bytes on disk. The loaded data are state
 * shared by the whole process, so the common load helper restarts the runtime first, and the turn
 * stamps must be read before the file. The last fixture runs the complete program over a sample
 * game instead of calling the functions.
 */
#include "hostfiles/auxdata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "runtime/turnstamp.h"
#include "tests/programs/game_fixture.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::OutputOf;

// A header cut short, or any cut in a version 3 file, prints this line ahead of the one naming the
// piece. A wrong version or turn prints it after the reason. A cut or missized version 4 block
// gives its own line without this one.
constexpr const char* kReadError = "Error: Unable to read from file 'auxdata.hst'\n";
constexpr const char* kWriteError = "Error: Unable to write to file 'auxdata.hst'\n";
// 2 version bytes, a 20-byte stamp (18 characters and a 16-bit turn) and a 16-byte tail make 38.
constexpr std::size_t kHeaderSize = 38;
// Version 3 has no block headers: 38 + 501 + 338 + 1002 + 13000 + 52 + 1002 + 1002 = 16935.
constexpr std::size_t kVersion3Size = 16935;
// Six standard blocks, each with a 4-byte header: 38 + 6 * 4 + 501 + 338 + 2000 + 13000 + 52 +
// 4000 = 19953. Extra blocks come on top of this.
constexpr std::size_t kVersion4StandardSize = 19953;

// The text and the turn are both compared when a file is loaded, so a difference in either one
// makes the file stale.
struct Stamp {
  std::string text;  // 18 characters
  uint16_t turn;
};

// The fixture writes this stamp to "nextturn.hst", so files built with it count as current unless
// a test also writes "lastturn.hst".
const Stamp kNextStamp{"03-14-202712:00:01", 42};

Bytes StampBytes(const Stamp& stamp) {
  Bytes bytes(stamp.text.begin(), stamp.text.end());
  // Forces the text to 18 bytes, so the turn always lands at offset 18 of the stamp, which is
  // offset 20 of the file.
  bytes.resize(18);
  testing::AppendLE16(bytes, stamp.turn);
  return bytes;
}

// The stamp begins at offset 2 and the tail at offset 22. The builder does not check the tail's
// length, so callers pass 16 bytes to reach the 38 of a real header.
Bytes Header(uint8_t major, uint8_t minor, const Stamp& stamp, const Bytes& tail) {
  Bytes header{major, minor};
  Bytes stampBytes = StampBytes(stamp);
  header.insert(header.end(), stampBytes.begin(), stampBytes.end());
  header.insert(header.end(), tail.begin(), tail.end());
  return header;
}

// A block header with the given size, then the data (which may be shorter).
void AppendBlock(Bytes& file, uint16_t type, uint16_t size, const Bytes& data) {
  // The declared size and the data are independent here, which lets a test declare 600 bytes and
  // supply 500 to imitate a file that ends inside a block.
  testing::AppendLE16(file, type);
  testing::AppendLE16(file, size);
  file.insert(file.end(), data.begin(), data.end());
}
// The declared size is the real one. It is a 16-bit field, so data may hold 65535 bytes at most;
// anything longer would wrap in the cast.
void AppendBlock(Bytes& file, uint16_t type, const Bytes& data) {
  AppendBlock(file, type, static_cast<uint16_t>(data.size()), data);
}

// The generator is passed by reference, so successive calls continue one sequence. Adding or
// reordering calls changes the bytes of every later call with the same generator.
Bytes RandomBytes(std::size_t n, std::mt19937& random) {
  Bytes bytes(n);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// Everything the file holds, as the bytes each item is written with.
struct AuxModel {
  // The zero defaults matter: a default model is what a load leaves when the file has none of the
  // blocks, and the tests build their expected results by changing only the parts a block covers.
  Bytes tail = Bytes(16);
  Bytes block1 = Bytes(501);
  Bytes relations = Bytes(338);
  Bytes shipWords = Bytes(2000);
  Bytes queue = Bytes(13000);
  Bytes activity = Bytes(52);
  Bytes controlWords = Bytes(2000);
  Bytes homeOwners = Bytes(2000);
  std::vector<std::pair<uint16_t, Bytes>> extras;
};

// The same seed gives the same model, because all bytes are drawn from one generator in a fixed
// order. The queue is then patched, since arbitrary bytes there would not survive a version 3
// round trip.
AuxModel RandomModel(unsigned seed) {
  std::mt19937 random(seed);
  AuxModel model;
  model.tail = RandomBytes(16, random);
  model.block1 = RandomBytes(501, random);
  model.relations = RandomBytes(338, random);
  model.shipWords = RandomBytes(2000, random);
  model.queue = RandomBytes(13000, random);
  model.activity = RandomBytes(52, random);
  model.controlWords = RandomBytes(2000, random);
  model.homeOwners = RandomBytes(2000, random);
  // Version 3 holds the hull-given field as 0 or 1; keys all in use.
  for (std::size_t e = 0; e < 500; ++e) {
    // The key is the first word of a 26-byte entry, and a zero key marks a free entry. These run
    // from 1 to 500, so the queue counts as full.
    testing::PutLE16(model.queue, 26 * e, static_cast<uint16_t>(1 + e % 500));
    // Entries 0, 3, 6 and so on have a given hull. Any other nonzero value would be written back
    // as 1 in version 3 and break a byte comparison.
    testing::PutLE16(model.queue, 26 * e + 14, static_cast<uint16_t>(e % 3 == 0));
  }
  return model;
}

uint16_t LE16At(const Bytes& bytes, std::size_t offset) { return GetLE16(bytes.data() + offset); }
uint32_t LE32At(const Bytes& bytes, std::size_t offset) { return GetLE32(bytes.data() + offset); }

// The range from + n must lie within the bytes, as nothing here checks it.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t n) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The file as written: the six standard blocks in order, then the extras.
Bytes CanonicalVersion4(const AuxModel& model, const Stamp& stamp = kNextStamp) {
  Bytes file = Header(4, 0, stamp, model.tail);
  AppendBlock(file, 1, model.block1);
  AppendBlock(file, 2, model.relations);
  AppendBlock(file, 3, model.shipWords);
  AppendBlock(file, 4, model.queue);
  AppendBlock(file, 5, model.activity);
  // Block 6 is two arrays one after the other, 1000 control words and then 1000 home owners, not
  // interleaved pairs. The second half therefore starts at half of the block's size.
  AppendBlock(file, 6, Concat({model.controlWords, model.homeOwners}));
  for (const auto& [type, data] : model.extras) AppendBlock(file, type, data);
  return file;
}

// Ship arrays are cut to ships 0 to 500, which is 501 words or 1002 bytes each. The control words
// and home owners are cut separately, since each is an array of its own in this layout.
Bytes CanonicalVersion3(const AuxModel& model, uint8_t minor = 0, const Stamp& stamp = kNextStamp) {
  return Concat({Header(3, minor, stamp, model.tail), model.block1, model.relations,
                 Slice(model.shipWords, 0, 1002), model.queue, model.activity,
                 Slice(model.controlWords, 0, 1002), Slice(model.homeOwners, 0, 1002)});
}

class AuxDataTest : public testing::GameDirectoryTest {
 protected:
  void SetUp() override {
    GameDirectoryTest::SetUp();
    // The load compares the file's stamp with the one established from this file, so it has to
    // exist before any test loads.
    testing::WriteFile(dir_.File("nextturn.hst"), StampBytes(kNextStamp));
  }
  // As the load sequence does: the turn stamps first, then the file.
  int Load() {
    // The stamp must be known before the load, which refuses a file of another turn.
    ReadTurnStamps();
    return LoadAuxData();
  }
  // Loads the bytes as "auxdata.hst" in a fresh runtime; result and output.
  std::pair<int, std::string> LoadBytes(const Bytes& file, bool restart = true) {
    // Without a restart, values from an earlier load could remain where the new file has no bytes
    // for them, and expectations of zero or of absent blocks would depend on the order of the
    // cases.
    if (restart) {
      RuntimeStop();
      RuntimeStart();
    }
    testing::WriteFile(AuxPath(), file);
    int result = 0;
    std::string output = OutputOf([&] { result = Load(); });
    return {result, output};
  }
  // Loads and saves again; the file then on disk.
  Bytes RoundTrip(const Bytes& file) {
    // The checks are EXPECT and not ASSERT because an ASSERT can only stand in a function
    // returning void. After a failed load the save leaves the file alone, so the caller then sees
    // the input again.
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
    return testing::ReadFile(AuxPath());
  }
  std::string AuxPath() const { return dir_.File("auxdata.hst"); }
  // The line telling that the file, of length bytes, was cut in the piece
  // what, which takes size bytes at offset.
  std::string CutLine(std::size_t length, const std::string& what, std::size_t offset,
                      std::size_t size) const {
    // The length the file would need is the end of the piece, offset + size. For block 4 cut short
    // in its usual place that is 42 + 13000 = 13042.
    return testing::ShortFileLine(
        AuxPath(), length, offset + size,
        what + ": " + std::to_string(size) + " bytes at offset " + std::to_string(offset));
  }
};

// A version 4 block as the lines about a cut file name it.
std::string BlockName(uint16_t type) {
  // Indexed by block type. Types 0 and 1 have no description, and types from 7 up lie outside the
  // table, so they are named by number alone: 4 gives "block 4, the build queue", 106 gives "block
  // 106".
  const char* contents[] = {nullptr,
                            nullptr,
                            "the relation matrix",
                            "the ship words",
                            "the build queue",
                            "the activity levels",
                            "the ship control words and home owners"};
  std::string name = "block " + std::to_string(type);
  // The bound is tested before the index because a type can be as large as 65535.
  if (type < std::size(contents) && contents[type] != nullptr)
    name += std::string(", ") + contents[type];
  return name;
}

// The pieces of a version 3 file in file order: what they hold, offset, size.
struct Version3Piece {
  const char* what;
  std::size_t offset;
  std::size_t size;
};
// The pieces must adjoin without gaps, each offset being the previous offset plus its size, up to
// 15933 + 1002 = 16935. The truncation test looks up every shorter length here and stops if one
// falls in no piece.
constexpr Version3Piece kVersion3Pieces[] = {
    {"the header", 0, 38},
    {"the block 1 bytes", 38, 501},
    {"the relation matrix", 539, 338},
    {"the ship words of ships 0 to 500", 877, 1002},
    {"the build queue", 1879, 13000},
    {"the activity levels", 14879, 52},
    {"the ship control words of ships 0 to 500", 14931, 1002},
    {"the ship home owners of ships 0 to 500", 15933, 1002},
};

// The queue arithmetic throughout these tests rests on this size: 500 entries of 26 bytes fill the
// 13000 bytes of the queue.
TEST(BuildQueueDescriptorTest, EntryIs26BytesIn11Fields) {
  EXPECT_EQ(kBuildQueueDescriptor.count, 11);
  EXPECT_EQ(RecordDiskSize(kBuildQueueDescriptor), 26);
}

TEST_F(AuxDataTest, MissingFileStartsFreshAndIsNotWritten) {
  std::string output = OutputOf([&] { EXPECT_EQ(Load(), 1); });
  EXPECT_EQ(output, "");
  // Values the call would not produce by itself: with no file read it returns 0 and leaves its
  // arguments untouched, so 77 has to remain.
  uint16_t major = 77, minor = 77;
  EXPECT_EQ(GetAuxDataVersion(major, minor), 0);
  EXPECT_EQ(major, 77);
  EXPECT_EQ(AuxBuildQueueCount(), 0);
  EXPECT_EQ(FindAuxBlock(7), nullptr);
  // The save reports success although it writes nothing. Having no file to write back is not an
  // error.
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  EXPECT_FALSE(testing::FileExists(AuxPath()));
}

TEST_F(AuxDataTest, FreshStartIgnoresAnExistingFileAndWritesNothing) {
  Bytes file = CanonicalVersion4(RandomModel(1));
  testing::WriteFile(AuxPath(), file);
  // An old time stamp reveals a rewrite even if the bytes written were identical, which comparing
  // the contents alone would miss.
  testing::SetOldModificationTime(AuxPath());
  int64_t before = testing::ModificationTime(AuxPath());
  StartFreshAuxData();
  EXPECT_TRUE(AuxFresh());
  EXPECT_EQ(AuxShipWord(5), 0);
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  EXPECT_EQ(testing::ReadFile(AuxPath()), file);
  EXPECT_EQ(testing::ModificationTime(AuxPath()), before);
}

TEST_F(AuxDataTest, CanonicalVersion4FileWithExtraBlocksSurvivesByteForByte) {
  AuxModel model = RandomModel(2);
  std::mt19937 random(3);
  // The extras cover the edges: the lowest and highest type, the largest size a 16-bit field can
  // declare, and two blocks of type 9 with a block between them, whose order must be kept.
  model.extras = {{7, RandomBytes(16, random)},      {9, RandomBytes(40, random)},
                  {0, RandomBytes(3, random)},       {9, RandomBytes(8, random)},
                  {106, RandomBytes(65535, random)}, {65535, RandomBytes(1, random)}};
  Bytes file = CanonicalVersion4(model);
  EXPECT_EQ(RoundTrip(file), file);

  // The values as they stood in the file.
  EXPECT_EQ(AuxShipWord(999), LE16At(model.shipWords, 1998));
  // The matrix is 13 by 13 words stored row by row, which gives its 338 bytes. Element (12, 11) is
  // word 167, at byte 334.
  EXPECT_EQ(AuxRelation(12, 11), LE16At(model.relations, 2 * (13 * 12 + 11)));
  // There are 13 levels of 4 bytes, so the last one starts at byte 48 of the 52.
  EXPECT_EQ(static_cast<uint32_t>(AuxActivityLevel(12)), LE32At(model.activity, 48));
  EXPECT_EQ(AuxShipControlWord(999), LE16At(model.controlWords, 1998));
  EXPECT_EQ(AuxShipHomeOwner(0), LE16At(model.homeOwners, 0));
  EXPECT_EQ(AuxBlock1()[500], model.block1[500]);
  EXPECT_EQ(std::memcmp(AuxHeaderTail(), model.tail.data(), 16), 0);
  const BuildQueueEntry& last = AuxBuildQueueEntry(499);
  // The last entry starts at byte 12974 of the queue. Checking its fields one by one at their raw
  // offsets catches a shifted descriptor, which a plain round trip could hide by making the same
  // shift both ways.
  const unsigned char* raw = model.queue.data() + 26 * 499;
  EXPECT_EQ(last.key, 500);
  EXPECT_EQ(last.hull, GetLE16(raw + 2));
  EXPECT_EQ(last.buildValues[4], GetLE16(raw + 12));
  EXPECT_EQ(last.player, GetLE16(raw + 16));
  EXPECT_EQ(static_cast<uint32_t>(last.queuePoints), GetLE32(raw + 18));
  EXPECT_EQ(std::memcmp(last.reserved, raw + 22, 4), 0);
  EXPECT_EQ(AuxBuildQueueCount(), 500);

  // Extra blocks by type: the first of a type, with its own bytes.
  const AuxExtraBlock* nine = FindAuxBlock(9);
  // FindAuxBlock returns the first block of a type, here the one of 40 bytes. The second, of 8
  // bytes, is still held for the save.
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(AuxBlockSize(nine), 40);
  EXPECT_EQ(Bytes(AuxBlockData(nine), AuxBlockData(nine) + 40), model.extras[1].second);
  const AuxExtraBlock* big = FindAuxBlock(106);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(AuxBlockSize(big), 65535);
  EXPECT_EQ(Bytes(AuxBlockData(big), AuxBlockData(big) + 65535), model.extras[4].second);
  EXPECT_NE(FindAuxBlock(0), nullptr);
  EXPECT_NE(FindAuxBlock(65535), nullptr);
  EXPECT_EQ(FindAuxBlock(8), nullptr);
  // The size and data accessors accept the null that a failed lookup returns, so callers may chain
  // them without a test of their own.
  EXPECT_EQ(AuxBlockSize(nullptr), 0);
  EXPECT_EQ(AuxBlockData(nullptr), nullptr);
  uint16_t major = 0, minor = 0;
  EXPECT_EQ(GetAuxDataVersion(major, minor), 1);
  EXPECT_EQ(major, 4);
}

TEST_F(AuxDataTest, CanonicalVersion3FileSurvivesByteForByte) {
  AuxModel model = RandomModel(4);
  // Minor version 7 shows that the minor number is neither checked for version 3 nor reset by the
  // save.
  Bytes file = CanonicalVersion3(model, 7);
  ASSERT_EQ(file.size(), kVersion3Size);
  EXPECT_EQ(RoundTrip(file), file);
  uint16_t major = 0, minor = 0;
  EXPECT_EQ(GetAuxDataVersion(major, minor), 1);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 7);
  // A given hull is held as 65535 in memory.
  EXPECT_EQ(AuxBuildQueueEntry(0).hullGiven, 65535);
  // Entry 0 was stored as 1 and entry 1 as 0. Only nonzero values are widened to 65535, and the
  // save narrows them to 1 again, which is why the bytes survive.
  EXPECT_EQ(AuxBuildQueueEntry(1).hullGiven, 0);
  EXPECT_EQ(AuxBuildQueueCount(), 500);
  // Ship numbers above 500 have no place in a version 3 file.
  EXPECT_EQ(AuxShipWord(500), LE16At(model.shipWords, 1000));
  EXPECT_EQ(AuxShipWord(501), 0);
  EXPECT_EQ(AuxShipHomeOwner(501), 0);
}

TEST_F(AuxDataTest, Version3HullGivenIsWrittenAsOne) {
  AuxModel model = RandomModel(5);
  // Two nonzero values other than 1, in entries 3 and 4. Both are read as a given hull, so their
  // original values are lost and the save writes 1.
  testing::PutLE16(model.queue, 26 * 3 + 14, 7);
  testing::PutLE16(model.queue, 26 * 4 + 14, 65535);
  Bytes written = RoundTrip(CanonicalVersion3(model));
  ASSERT_EQ(written.size(), kVersion3Size);
  std::size_t queueStart = 1879;
  EXPECT_EQ(testing::ReadFile(AuxPath()).size(), kVersion3Size);
  // Entry 3 has this field at 1879 + 78 + 14 = 1971. The low byte comes first, so a stored 1 is
  // the bytes 1, 0.
  EXPECT_EQ(written[queueStart + 26 * 3 + 14], 1);
  EXPECT_EQ(written[queueStart + 26 * 3 + 15], 0);
  EXPECT_EQ(written[queueStart + 26 * 4 + 14], 1);
  EXPECT_EQ(written[queueStart + 26 * 4 + 15], 0);
  // With both fields set to 1 the model describes the expected output, so the last comparison
  // shows that nothing else in the file changed.
  testing::PutLE16(model.queue, 26 * 3 + 14, 1);
  testing::PutLE16(model.queue, 26 * 4 + 14, 1);
  EXPECT_EQ(written, CanonicalVersion3(model));
}

// Files in other shapes are written back in the standard form: each case
// gives the blocks read and the values that result.
TEST_F(AuxDataTest, Version4BlocksAreReadAsTheirSizesAllow) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, Bytes>> blocks;
    // Changes a model that starts as all zero into what the blocks should leave behind. It
    // receives the blocks because their bytes are random and known only once the table is built.
    void (*expect)(AuxModel& model, const std::vector<std::pair<uint16_t, Bytes>>& blocks);
  };
  std::mt19937 random(6);
  auto bytes = [&](std::size_t n) { return RandomBytes(n, random); };
  const std::vector<Case> cases = {
      {"header only", {}, [](AuxModel&, const auto&) {}},
      {"empty block skipped",
       {{7, {}}, {9, Bytes{1, 2}}},
       [](AuxModel& m, const auto& b) { m.extras = {b[1]}; }},
      {"ship words for 0 to 500",
       {{3, bytes(1002)}},
       [](AuxModel& m, const auto& b) {
         // Only words 0 to 500 are covered, so the saved block has its full 2000 bytes with zeros
         // from ship 501 on.
         std::copy(b[0].second.begin(), b[0].second.end(), m.shipWords.begin());
       }},
      {"block 1 of 600 bytes",
       {{1, bytes(600)}, {7, bytes(4)}},
       [](AuxModel& m, const auto& b) {
         // The last 99 of the 600 bytes are dropped. The block of type 7 behind them proves that
         // reading goes on at the declared end of the block and not after byte 501.
         std::copy_n(b[0].second.begin(), 501, m.block1.begin());
         m.extras = {b[1]};
       }},
      {"501 pairs of control words and home owners",
       {{6, bytes(2004)}},
       [](AuxModel& m, const auto& b) {
         // 2004 / 4 gives 501 pairs, so the home owners start at byte 1002. Reading them at the
         // offset of a full block, 2000, would take the wrong bytes.
         std::copy_n(b[0].second.begin(), 1002, m.controlWords.begin());
         std::copy_n(b[0].second.begin() + 1002, 1002, m.homeOwners.begin());
       }},
      {"1002 pairs of control words and home owners",
       {{6, bytes(4008)}},
       [](AuxModel& m, const auto& b) {
         // Each half is 2004 bytes; the last two words of each are skipped.
         std::copy_n(b[0].second.begin(), 2000, m.controlWords.begin());
         // The second half starts at 2004 because the split follows the declared size, even though
         // only 1000 words of each half are kept.
         std::copy_n(b[0].second.begin() + 2004, 2000, m.homeOwners.begin());
       }},
      {"odd size of block 6",
       {{6, bytes(11)}},
       [](AuxModel& m, const auto& b) {
         // Two pairs: the first half is 4 bytes, the fifth and sixth skipped.
         std::copy_n(b[0].second.begin(), 4, m.controlWords.begin());
         // 11 / 4 gives 2 whole pairs: bytes 0 to 3 are control words, 4 to 7 are home owners, and
         // the last three bytes belong to no pair.
         std::copy_n(b[0].second.begin() + 4, 4, m.homeOwners.begin());
       }},
      {"later block overwrites what it covers",
       {{5, bytes(52)}, {5, bytes(9)}},
       [](AuxModel& m, const auto& b) {
         m.activity = b[0].second;
         // 9 bytes hold two whole levels, so 8 bytes are replaced and the ninth is ignored. The
         // other eleven levels keep the values of the first block.
         std::copy_n(b[1].second.begin(), 8, m.activity.begin());
       }},
      {"activity levels beyond 13 skipped",
       {{5, bytes(60)}, {12, bytes(2)}},
       [](AuxModel& m, const auto& b) {
         // 60 bytes would be 15 levels; the 13 that have a place take 52 of them, and the next
         // block must still be found.
         std::copy_n(b[0].second.begin(), 52, m.activity.begin());
         m.extras = {b[1]};
       }},
      {"ship words beyond 999 skipped",
       {{3, bytes(2010)}},
       [](AuxModel& m, const auto& b) {
         std::copy_n(b[0].second.begin(), 2000, m.shipWords.begin());
       }},
      {"relation matrix",
       {{2, bytes(338)}},
       [](AuxModel& m, const auto& b) { m.relations = b[0].second; }},
      {"two blocks of one type keep their order",
       {{9, bytes(5)}, {13, bytes(8)}, {9, bytes(6)}},
       [](AuxModel& m, const auto& b) { m.extras = b; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as all zero, matching the storage after the restart in RoundTrip, so a block read
    // into the wrong place shows up as a difference.
    AuxModel expected;
    Bytes file = Header(4, 0, kNextStamp, expected.tail);
    for (const auto& [type, data] : c.blocks) AppendBlock(file, type, data);
    c.expect(expected, c.blocks);
    Bytes written = RoundTrip(file);
    // Whatever shape was read, the save writes all six standard blocks in full size, followed by
    // the extras in their order.
    EXPECT_EQ(written, CanonicalVersion4(expected));
    if (c.blocks.empty()) {
      EXPECT_EQ(written.size(), kVersion4StandardSize);
    }
  }
}

TEST_F(AuxDataTest, BuildQueueCountStopsAtTheFirstFreeEntry) {
  struct Case {
    std::vector<int> freeEntries;
    int entries;  // entries in block 4
    int count;
  };
  const Case cases[] = {
      {{}, 500, 500}, {{3}, 500, 3}, {{0}, 500, 0}, {{499}, 500, 499}, {{}, 7, 7}, {{}, 600, 500},
  };
  for (const Case& c : cases) {
    Bytes queue(26 * static_cast<std::size_t>(c.entries));
    // Any nonzero key marks an entry as in use. The count ends at the first zero key, so with
    // entry 3 free it is 3 although entries 4 to 499 are in use.
    for (int e = 0; e < c.entries; ++e) testing::PutLE16(queue, 26 * e, 9);
    for (int e : c.freeEntries) testing::PutLE16(queue, 26 * e, 0);
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));
    // Even the largest case, 600 entries or 15600 bytes, fits the 16-bit size. The 100 entries
    // beyond the storage are ignored and the count is 500.
    AppendBlock(file, 4, static_cast<uint16_t>(queue.size()), queue);
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(AuxBuildQueueCount(), c.count) << c.entries;
  }
}

TEST_F(AuxDataTest, EveryTruncatedVersion3FileFailsWithTheReadMessage) {
  Bytes file = CanonicalVersion3(RandomModel(7));
  testing::WriteFile(AuxPath(), file);
  // Shortened in place from the end; version 3 storage is overwritten whole,
  // so the runtime need not restart. The messages are collected for all.
  std::vector<std::size_t> loaded;
  std::string output = OutputOf([&] {
    // The decrement in the condition makes the first length one byte less than the complete file
    // and the last one 0, so the uncut file is not tried here.
    for (std::size_t length = file.size(); length-- > 0;) {
      ASSERT_EQ(::truncate(AuxPath().c_str(), static_cast<off_t>(length)), 0);
      if (Load() != 0) loaded.push_back(length);
    }
  });
  EXPECT_EQ(loaded, std::vector<std::size_t>{});
  // Each failure names the piece the file ends in.
  std::string expected;
  // The same order of lengths as above, because the messages were collected into one string and
  // are compared as a whole.
  for (std::size_t length = file.size(); length-- > 0;) {
    const Version3Piece* in = nullptr;
    for (const Version3Piece& piece : kVersion3Pieces) {
      // Half-open ranges, so a file ending exactly between two pieces is reported for the later
      // one: a length of 539 names the relation matrix, of which no byte arrived.
      if (length >= piece.offset && length < piece.offset + piece.size) in = &piece;
    }
    ASSERT_NE(in, nullptr) << length;
    expected += kReadError + CutLine(length, in->what, in->offset, in->size);
  }
  // Compared inside EXPECT_TRUE so that a mismatch prints the first 2000 characters and not both
  // very long strings.
  EXPECT_TRUE(output == expected) << output.substr(0, 2000);
  auto [result, fullOutput] = LoadBytes(file);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fullOutput, "");
  // After a failed load nothing is written back.
  LoadBytes(Slice(file, 0, 100));
  // The save returns 1 here too. It skips the write because the load did not complete, and the
  // 100-byte file stays as it was.
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  EXPECT_EQ(testing::ReadFile(AuxPath()).size(), 100u);
}

// The bytes of a block that a standard type takes; the whole block for any
// other type.
std::size_t TakenBytes(uint16_t type, std::size_t size) {
  // The division comes first, so a trailing part of an element is not counted: 60 bytes of block 4
  // give 60 / 26 = 2 entries, 52 bytes. Block 2 falls under the default because it has to be
  // exactly 338 bytes anyway.
  switch (type) {
    case 1:
      return std::min<std::size_t>(size, 501);
    case 3:
      return std::min<std::size_t>(size / 2, 1000) * 2;
    case 4:
      return std::min<std::size_t>(size / 26, 500) * 26;
    case 5:
      return std::min<std::size_t>(size / 4, 13) * 4;
    case 6:
      // The second half can only be reached by passing the whole first half, including words that
      // are not kept. For 8000 bytes that is 4000 + 2 * 1000 = 6000, and for 18 bytes it is 8 + 8
      // = 16.
      return 2 * (size / 4) + 2 * std::min<std::size_t>(size / 4, 1000);
    default:
      return size;
  }
}

// A small file with every kind of block: a cut inside the header fails with
// the read message and the line naming the header; a cut inside a block
// header ends the file there; a cut inside a block body fails with only the
// line naming the block, unless the block is a standard one and the bytes
// its type takes are all there.
TEST_F(AuxDataTest, EveryTruncatedVersion4FileLoadsOrFailsByWhereItIsCut) {
  std::mt19937 random(8);
  Bytes file = Header(4, 0, kNextStamp, RandomBytes(16, random));
  std::vector<std::size_t> ends = {file.size()};
  // Cuts from first to before second still load the block.
  std::vector<std::pair<std::size_t, std::size_t>> loadingCuts;
  // The bytes each block takes: type, offset, size.
  std::vector<std::tuple<uint16_t, std::size_t, std::size_t>> taken;
  // The sizes are chosen for their leftovers: 60 is no multiple of 26, 18 none of 4, and the final
  // block of 1 byte holds no whole word. The empty block of type 8 has a header and nothing else.
  const std::pair<uint16_t, std::size_t> blocks[] = {{1, 10}, {2, 338}, {3, 8}, {7, 5}, {4, 60},
                                                     {5, 12}, {6, 18},  {8, 0}, {0, 3}, {3, 1}};
  for (const auto& [type, size] : blocks) {
    AppendBlock(file, type, RandomBytes(size, random));
    // From the end of the bytes the type takes up to the end of the block. For the queue block of
    // 60 bytes these are the cuts after 52 to 59 bytes; for an extra block the range is empty.
    loadingCuts.push_back({file.size() - size + TakenBytes(type, size), file.size()});
    taken.push_back({type, file.size() - size, TakenBytes(type, size)});
    ends.push_back(file.size());
  }
  for (std::size_t length = 0; length <= file.size(); ++length) {
    auto [result, output] = LoadBytes(Slice(file, 0, length));
    bool atBlockBoundary = false;
    // Between 0 and 3 bytes after a block cannot form a block header, so the load treats the file
    // as ended there. Reading them as an error would change this rule.
    for (std::size_t end : ends) atBlockBoundary |= length >= end && length < end + 4;
    for (const auto& [from, to] : loadingCuts) atBlockBoundary |= length >= from && length < to;
    if (length < kHeaderSize) {
      ASSERT_EQ(result, 0) << length;
      ASSERT_EQ(output, kReadError + CutLine(length, "the header", 0, kHeaderSize)) << length;
    } else if (atBlockBoundary) {
      ASSERT_EQ(result, 1) << length;
      ASSERT_EQ(output, "") << length;
    } else {
      ASSERT_EQ(result, 0) << length;
      std::string line;
      // The ranges do not overlap, so at most one block matches. If none did, the line would stay
      // empty and the check below would fail against any message.
      for (const auto& [type, offset, size] : taken) {
        if (length >= offset && length < offset + size) {
          line = CutLine(length, BlockName(type), offset, size);
        }
      }
      ASSERT_EQ(output, line) << length;
    }
  }
}

TEST_F(AuxDataTest, BlocksRunningPastTheEndFailTheLoadAndLeaveTheFile) {
  struct Case {
    uint16_t type;
    uint16_t size;
    std::size_t present;
  };
  // Each case supplies less than its type takes, mostly by a single byte. Block 1 declares 600 but
  // takes 501, so 500 bytes are one too few, and the last case is a block header with no data at
  // all.
  const Case cases[] = {{1, 600, 500},     {2, 338, 337},       {3, 2000, 1000},
                        {4, 13000, 12999}, {5, 52, 51},         {6, 4000, 3999},
                        {7, 100, 50},      {106, 65535, 65534}, {9, 65535, 0}};
  std::mt19937 random(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));
    AppendBlock(file, c.type, c.size, RandomBytes(c.present, random));
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output,
              CutLine(file.size(), BlockName(c.type), kHeaderSize + 4, TakenBytes(c.type, c.size)));
    // A failed load must not lead to a write, or the partly read data would replace the file. The
    // save succeeds without touching it.
    EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
    EXPECT_EQ(testing::ReadFile(AuxPath()), file);
  }
}

// A build queue cut short keeps the entries that arrived whole, wherever the
// cut lies (the entries are read a run at a time); the others stay free.
TEST_F(AuxDataTest, CutBuildQueueKeepsTheEntriesThatArrivedWhole) {
  std::mt19937 random(12);
  Bytes queue = RandomBytes(13000, random);
  for (std::size_t e = 0; e < 500; ++e)
    testing::PutLE16(queue, 26 * e, static_cast<uint16_t>(e + 1));
  // The cuts fall before the first entry is complete, exactly after one, around entry 250, just
  // past entry 253 and one byte before the end, so whole and partial entries meet at different
  // places.
  const std::size_t presentBytes[] = {0, 25, 26, 26 * 249 + 25, 26 * 250, 26 * 253 + 1, 12999};
  for (std::size_t present : presentBytes) {
    SCOPED_TRACE(present);
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));
    AppendBlock(file, 4, 13000, Slice(queue, 0, present));
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, CutLine(file.size(), "block 4, the build queue", kHeaderSize + 4, 13000));
    // An entry counts only if all its bytes came: 26 * 249 + 25 = 6499 bytes give 249 entries, one
    // more byte gives 250.
    std::size_t whole = present / 26;
    EXPECT_EQ(AuxBuildQueueCount(), whole);
    for (std::size_t e = 0; e < 500; ++e) {
      // Entries from the cut on have to compare equal to an empty one, so the entry the cut runs
      // through may not keep the fields that did arrive.
      BuildQueueEntry expected{};
      if (e < whole) {
        ASSERT_EQ(
            DecodeRecord(kBuildQueueDescriptor, &expected, std::span(queue).subspan(26 * e, 26)),
            1);
      }
      const BuildQueueEntry& entry = AuxBuildQueueEntry(static_cast<int>(e));
      ASSERT_EQ(std::memcmp(&entry, &expected, sizeof entry), 0) << e;
    }
  }
}

// The passes over many ships give what the single forms give ship by ship,
// for every kind of selection and count; entries after the count and ships
// not selected stay as they were.
TEST_F(AuxDataTest, ShipPassesAgreeWithTheSingleForms) {
  std::mt19937 random(13);
  auto selection = [](bool (*marked)(int)) {
    ShipSet ships{};
    // The set is indexed by ship number, while the value arrays of the passes start with ship 1 at
    // index 0. None of the selections below includes slot 0.
    for (int s = 0; s < kAuxShipSlots; ++s) ships[s] = marked(s);
    return ships;
  };
  const ShipSet selections[] = {
      selection([](int) { return false; }),        selection([](int s) { return s != 0; }),
      selection([](int s) { return s % 3 == 1; }), selection([](int s) { return s == 999; }),
      selection([](int s) { return s == 1; }),
  };
  const int counts[] = {0, 1, 500, 998, 999};
  // Marks array elements a pass has not written. Within the count an unselected ship gets 0 when
  // values are taken; only elements after the count keep this mark.
  constexpr uint16_t kUntouched = 0xABCD;
  for (std::size_t k = 0; k < std::size(selections); ++k) {
    for (int n : counts) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(n));
      const ShipSet& ships = selections[k];
      ASSERT_EQ(LoadBytes(CanonicalVersion4(RandomModel(static_cast<unsigned>(n + k)))).first, 1);
      // The load does not supply shield values, so they are filled in by hand; otherwise the
      // passes would be compared on zeros alone.
      for (int s = 0; s < kAuxShipSlots; ++s) {
        AuxSetCloakShieldValue(s, static_cast<uint16_t>(random()));
      }
      // Taking.
      std::vector<uint16_t> flags(999, kUntouched), shields(999, kUntouched);
      AuxGetCloakFlags(ships, flags.data(), n);
      AuxGetCloakShieldValues(ships, shields.data(), n);
      for (int s = 1; s <= 999; ++s) {
        uint16_t flag = s > n ? kUntouched : ships[s] && AuxShipCloaked(s) ? 1 : 0;
        uint16_t shield = s > n ? kUntouched : ships[s] ? AuxCloakShieldValue(s) : 0;
        ASSERT_EQ(flags[s - 1], flag) << s;
        ASSERT_EQ(shields[s - 1], shield) << s;
      }
      // Setting, from values of every kind.
      const uint16_t valueKinds[] = {0, 1, 2, 0x8000, 0xFFFF};
      std::vector<uint16_t> values(999);
      for (uint16_t& value : values) value = valueKinds[random() % std::size(valueKinds)];
      std::vector<uint16_t> words(kAuxShipSlots), shieldsBefore(kAuxShipSlots);
      for (int s = 0; s < kAuxShipSlots; ++s) {
        // Taken before the setting passes run, as these words are the only record of what the
        // unselected ships must still hold.
        words[s] = AuxShipWord(s);
        shieldsBefore[s] = AuxCloakShieldValue(s);
      }
      AuxSetShipsCloaked(ships, values.data(), n);
      AuxSetCloakShieldValues(ships, values.data(), n);
      for (int s = 0; s < kAuxShipSlots; ++s) {
        bool changed = s >= 1 && s <= n && ships[s];
        uint16_t word = words[s];
        // Cloaking is bit 15 of the ship word and the other 15 bits must stay: 0x1234 becomes
        // 0x9234 for any nonzero value.
        if (changed)
          word = static_cast<uint16_t>((word & 0x7FFF) | (values[s - 1] != 0 ? 0x8000 : 0));
        ASSERT_EQ(AuxShipWord(s), word) << s;
        ASSERT_EQ(AuxCloakShieldValue(s), changed ? values[s - 1] : shieldsBefore[s]) << s;
      }
    }
  }
}

// A standard block may declare more bytes than the file has left: what its
// type takes is read and the file ends after it; its size is not kept.
TEST_F(AuxDataTest, StandardBlocksLoadWhenTheBytesTheirTypeTakesAreThere) {
  struct Case {
    uint16_t type;
    uint16_t size;
    std::size_t present;
    int result;
  };
  // Every size declared is more than the file holds. A case loads when the bytes its type takes
  // are present, and the same declaration with one byte less fails.
  const Case cases[] = {{1, 600, 501, 1},   {3, 3000, 2000, 1}, {4, 13100, 13000, 1},
                        {5, 60, 52, 1},     {6, 8000, 6000, 1}, {4, 13100, 12999, 0},
                        {6, 8000, 5999, 0}, {3, 3000, 1999, 0}, {1, 600, 500, 0}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.present));
    Bytes data = RandomBytes(c.present, random);
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));
    AppendBlock(file, c.type, c.size, data);
    auto [result, output] = LoadBytes(file);
    ASSERT_EQ(result, c.result);
    EXPECT_EQ(output, c.result == 1 ? ""
                                    : CutLine(file.size(), BlockName(c.type), kHeaderSize + 4,
                                              TakenBytes(c.type, c.size)));
    // After a failed load there are no values to compare, and the save would only leave the input
    // in place.
    if (c.result == 0) continue;
    AuxModel expected;
    switch (c.type) {
      case 1:
        std::copy_n(data.begin(), 501, expected.block1.begin());
        break;
      case 3:
        std::copy_n(data.begin(), 2000, expected.shipWords.begin());
        break;
      case 4:
        std::copy_n(data.begin(), 13000, expected.queue.begin());
        break;
      case 5:
        std::copy_n(data.begin(), 52, expected.activity.begin());
        break;
      case 6:
        // 2000 pairs: the first 1000 of each half.
        std::copy_n(data.begin(), 2000, expected.controlWords.begin());
        // The 8000 declared bytes are split at 4000 although only 6000 are present, which is just
        // enough for the 1000 home owners that are kept.
        std::copy_n(data.begin() + 4000, 2000, expected.homeOwners.begin());
        break;
    }
    EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
    // The comparison is with blocks of standard size, which shows that the oversized declaration
    // is not written back.
    EXPECT_TRUE(testing::ReadFile(AuxPath()) == CanonicalVersion4(expected));
  }
}

TEST_F(AuxDataTest, RelationBlockMustHoldExactly338Bytes) {
  // Sizes on both sides of 338 are refused, even though all the declared bytes are present. Other
  // standard blocks accept a smaller or larger size, but this one has to match exactly.
  for (uint16_t size : {1, 336, 337, 339, 340, 2000}) {
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));
    AppendBlock(file, 2, Bytes(size, 5));
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 0) << size;
    // Offset 42 is where the data start, after the 38-byte header and the 4 bytes of the block
    // header.
    EXPECT_EQ(output, "Error: '" + AuxPath() +
                          "': block 2, the relation matrix, at offset 42 "
                          "declares " +
                          std::to_string(size) + " bytes, needs 338\n")
        << size;
  }
}

TEST_F(AuxDataTest, OtherVersionsAreIncompatible) {
  const std::pair<uint8_t, uint8_t> versions[] = {{5, 0}, {0, 0}, {2, 7}, {1, 0}, {255, 255}};
  for (const auto& [major, minor] : versions) {
    Bytes file = CanonicalVersion4(RandomModel(10));
    // Only the two version bytes are altered, so stamp and blocks are valid and the refusal can
    // come from nothing but the version.
    file[0] = major;
    file[1] = minor;
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(output, "Error: Game data files are incompatible -- they are version " +
                          std::to_string(major) + "." + std::to_string(minor) + ".\n\n" +
                          kReadError);
    EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
    EXPECT_EQ(testing::ReadFile(AuxPath()), file);
  }
}

TEST_F(AuxDataTest, StaleTurnStampIsRefused) {
  Stamp otherTurn = kNextStamp;
  otherTurn.turn = 41;
  Stamp otherText = kNextStamp;
  // Changes the last of the 18 characters while the turn stays 42. The message then names turn 42,
  // the current one, although the file is refused.
  otherText.text[17] = '2';
  for (const Stamp& stamp : {otherTurn, otherText}) {
    for (bool version3 : {false, true}) {
      AuxModel model = RandomModel(11);
      Bytes file = version3 ? CanonicalVersion3(model, 0, stamp) : CanonicalVersion4(model, stamp);
      auto [result, output] = LoadBytes(file);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(output, "Error: AUXDATA.HST file is from turn " + std::to_string(stamp.turn) +
                            ". It is stale and must be deleted.\n\n" + kReadError);
    }
  }
}

// The header's version decides the stamp to match: version 4 takes the text
// of "lastturn.hst" with the turn before, version 3 the next-turn stamp,
// whatever version the stamp was first established with.
TEST_F(AuxDataTest, TurnStampIsEstablishedAgainWithTheFilesVersion) {
  const Stamp lastStamp{"03-13-202711:59:59", 41};
  // This file holds only the 18 characters and no turn. The turn to match is the next one less
  // one, 42 - 1 = 41.
  Bytes lastText(lastStamp.text.begin(), lastStamp.text.end());
  testing::WriteFile(dir_.File("lastturn.hst"), lastText);
  struct Case {
    bool version3;
    const Stamp& stamp;
    int result;
  };
  // Once "lastturn.hst" exists each version accepts exactly one of the two stamps, so every stamp
  // is tried with both versions.
  const Case cases[] = {
      {false, lastStamp, 1}, {false, kNextStamp, 0}, {true, kNextStamp, 1}, {true, lastStamp, 0}};
  for (const Case& c : cases) {
    AuxModel model = RandomModel(12);
    Bytes file =
        c.version3 ? CanonicalVersion3(model, 0, c.stamp) : CanonicalVersion4(model, c.stamp);
    auto [result, output] = LoadBytes(file);
    EXPECT_EQ(result, c.result) << c.version3 << c.stamp.turn << output;
    if (result == 1) {
      EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
      // The save must write the stamp that belongs to the file's version; with the other one the
      // next load would refuse the file.
      EXPECT_EQ(testing::ReadFile(AuxPath()), file);
    }
  }
}

TEST_F(AuxDataTest, FailedSaveReportsAndKeepsTheOldFile) {
  for (IoOperation operation : {IoOperation::Write, IoOperation::Rename}) {
    // The saved form has 19953 bytes against these 38, so the save cannot skip the write as
    // unchanged, and the fault is sure to be reached.
    Bytes file = Header(4, 0, kNextStamp, Bytes(16));  // written back larger
    auto [result, output] = LoadBytes(file);
    ASSERT_EQ(result, 1);
    testing::FailOperationOn(operation, "auxdata.hst");
    int saved = 1;
    std::string saveOutput = OutputOf([&] { saved = testing::SaveAlone(SaveAuxData); });
    // The hook has to go before the next round, whose LoadBytes writes "auxdata.hst" itself.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(saveOutput, testing::SaveFailureLines(operation, AuxPath(), kWriteError));
    // Holds for a failed write as well as a failed rename: the old file keeps its bytes until the
    // new one is complete and has taken its name.
    EXPECT_EQ(testing::ReadFile(AuxPath()), file);
  }
}

TEST_F(AuxDataTest, WritingWithoutACompletedReadIsRefused) {
  // A version 3 header with nothing behind it fails at the block 1 bytes, so a load was attempted
  // but not completed.
  auto [loaded, loadOutput] = LoadBytes(Header(3, 0, kNextStamp, Bytes(16)));
  ASSERT_EQ(loaded, 0);
  HostStream stream = OpenOutputFile("scratch.hst", FilePlace::Game);
  int result = 1;
  // Called directly, the writer refuses with a message and 0. SaveAuxData in the same state
  // returns 1 without writing, so this check is only seen by going around it.
  std::string output = OutputOf([&] { result = WriteAuxDataFile(stream); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "Error: Cannot write auxdata file without first reading it.\n\n");
}

TEST_F(AuxDataTest, CloakBitOfTheShipWordsKeepsTheOtherBits) {
  AuxModel model;
  testing::PutLE16(model.shipWords, 2 * 17, 0x1234);
  testing::PutLE16(model.shipWords, 2 * 18, 0x8001);
  auto [result, output] = LoadBytes(CanonicalVersion4(model));
  ASSERT_EQ(result, 1);
  EXPECT_FALSE(AuxShipCloaked(17));
  EXPECT_TRUE(AuxShipCloaked(18));
  AuxSetShipCloaked(17, true);
  AuxSetShipCloaked(18, false);
  EXPECT_EQ(AuxShipWord(17), 0x9234);
  EXPECT_EQ(AuxShipWord(18), 0x0001);
  // The shield value is held in memory only. The saved file below must equal the model with
  // nothing changed but the two ship words.
  AuxSetCloakShieldValue(999, 65535);
  EXPECT_EQ(AuxCloakShieldValue(999), 65535);
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  Bytes written = testing::ReadFile(AuxPath());
  testing::PutLE16(model.shipWords, 2 * 17, 0x9234);
  testing::PutLE16(model.shipWords, 2 * 18, 0x0001);
  EXPECT_EQ(written, CanonicalVersion4(model));
}

TEST_F(AuxDataTest, ClearedStorageAfterTheRuntimeStops) {
  Bytes file = Header(4, 0, kNextStamp, Bytes(16));
  AppendBlock(file, 7, Bytes{1, 2, 3});
  AppendBlock(file, 3, Bytes{1, 2, 3, 4});
  auto [result, output] = LoadBytes(file);
  ASSERT_EQ(result, 1);
  EXPECT_NE(FindAuxBlock(7), nullptr);
  // Words are stored low byte first: bytes 1, 2 are ship 0 and bytes 3, 4 are ship 1, giving
  // 0x0403.
  EXPECT_EQ(AuxShipWord(1), 0x0403);
  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(FindAuxBlock(7), nullptr);
  EXPECT_EQ(AuxShipWord(1), 0);
}

// Nothing one start of the runtime read reaches the next: not the header
// tail, the queue count, the cloak file mark, nor the marks that let the
// file be written back, which would otherwise replace it with what was not
// read in this start.
TEST_F(AuxDataTest, NothingOfOneRunReachesTheNextStart) {
  Bytes file = CanonicalVersion4(RandomModel(5));
  auto [result, output] = LoadBytes(file);
  ASSERT_EQ(result, 1);
  // Neither this mark nor the shield value comes from the file, so the test sets both by hand to
  // see that a restart clears them too.
  AuxSetCloakFileLoaded(true);
  AuxSetCloakShieldValue(3, 77);
  ASSERT_EQ(AuxBuildQueueCount(), 500);
  // Guards the comparison after the restart, which would prove nothing if the tail had been all
  // zero from the beginning.
  ASSERT_NE(Bytes(AuxHeaderTail(), AuxHeaderTail() + 16), Bytes(16));
  testing::SetOldModificationTime(AuxPath());
  int64_t before = testing::ModificationTime(AuxPath());

  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);  // before the first use
  // Sets up the storage without loading a file. The saves before and after it cover both states,
  // and neither may touch the file on disk.
  EnsureAuxData();
  EXPECT_EQ(Bytes(AuxHeaderTail(), AuxHeaderTail() + 16), Bytes(16));
  EXPECT_EQ(AuxBuildQueueCount(), 0);
  EXPECT_FALSE(AuxCloakFileLoaded());
  EXPECT_EQ(AuxCloakShieldValue(3), 0);
  EXPECT_EQ(testing::SaveAlone(SaveAuxData), 1);
  EXPECT_EQ(testing::ReadFile(AuxPath()), file);
  EXPECT_EQ(testing::ModificationTime(AuxPath()), before);
  HostStream stream = OpenOutputFile("scratch.hst", FilePlace::Game);
  int written = 1;
  // The writer itself must also have forgotten the earlier read; otherwise it would write the
  // cleared storage as if it were the file's contents.
  std::string writeOutput = OutputOf([&] { written = WriteAuxDataFile(stream); });
  EXPECT_EQ(written, 0);
  EXPECT_EQ(writeOutput, "Error: Cannot write auxdata file without first reading it.\n\n");
}

}  // namespace
}  // namespace quillmore

namespace quillmore::testing {
namespace {

// The run as an operator starts it, over a sample game whose auxiliary data
// are replaced.
class AuxDataProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteGame(game_);
    // Takes the 18 characters and the 2-byte turn of the sample game, which need not be those of
    // kNextStamp.
    nextStamp_ = Slice(ReadFile(game_.File("nextturn.hst")), 0, 20);
  }
  // A version 3 file of the current turn.
  Bytes Version3File(unsigned seed) {
    Bytes file = CanonicalVersion3(RandomModel(seed));
    // Overwrites the stamp right behind the two version bytes, so that the run takes the file as
    // one of its own turn.
    std::copy(nextStamp_.begin(), nextStamp_.end(), file.begin() + 2);
    return file;
  }
  TempDir game_;
  Bytes nextStamp_;
};

TEST_F(AuxDataProgramTest, Version3FileSurvivesTheRunAndCloakStateHas500Entries) {
  // Without a cloak file the flags of the auxiliary data stand: none here.
  Bytes file = Version3File(21);
  // 877 is where the ship words start and the + 1 picks the high byte, so this clears bit 15, the
  // cloak bit, of ships 0 to 500. The random words would otherwise mark about half of them as
  // cloaked.
  for (std::size_t s = 0; s <= 500; ++s) file[877 + 2 * s + 1] &= 0x7F;
  // With a cloak file present the flags would not be those of the auxiliary data, which is what
  // the test looks at.
  std::remove(game_.File("cloakc.hst").c_str());
  WriteFile(game_.File("auxdata.hst"), file);
  ProgramResult result = RunAddon(game_.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(ReadFile(game_.File("auxdata.hst")), file);
  EXPECT_NE(result.out.find("Warning: CLOAKC.HST file does not exist!\n"), std::string::npos);
  // No ship is cloaked by the auxiliary data.
  EXPECT_EQ(ReadFile(game_.File("cloakc.hst")), Bytes(2000, 0));
}

TEST_F(AuxDataProgramTest, StaleOrIncompatibleFileStopsTheRunAndChangesNothing) {
  struct Case {
    std::size_t offset;
    unsigned char value;
    std::string message;
  };
  // Offset 20 is the low byte of the turn and offset 0 the major version, so each case spoils one
  // header field of a file that is otherwise current.
  const Case cases[] = {
      {20, 41, "Error: AUXDATA.HST file is from turn 41. It is stale and must be deleted.\n"},
      {0, 5, "Error: Game data files are incompatible -- they are version 5.0.\n"},
  };
  for (const Case& c : cases) {
    Bytes file = Version3File(22);
    file[c.offset] = c.value;
    // Clears the high byte of the turn, so that the low byte alone makes it exactly 41, as the
    // message says.
    file[21] = 0;
    WriteFile(game_.File("auxdata.hst"), file);
    // The log is left out on both sides because a run that stops may still write to it, while
    // every other file must be the same.
    auto before = WithoutLog(SnapshotDirectory(game_.path()));
    ProgramResult result = RunAddon(game_.path());
    EXPECT_EQ(result.status, 255);
    // The message has to be followed by a blank line, then the line for this file and the line for
    // the game data as a whole, which shows the failure being passed up to the end of the run.
    EXPECT_NE(result.out.find(c.message + "\nError: Unable to read from file 'auxdata.hst'\n"
                                          "Error: Unable to read game data files\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(WithoutLog(SnapshotDirectory(game_.path())) == before);
  }
}

}  // namespace
}  // namespace quillmore::testing
