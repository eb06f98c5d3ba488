/*
 * Builds ship files of a 2-byte leading word and 107-byte records, then checks loading, queries
 * and saving against them. A load fills a table that the queries and SaveShipsFile share, so a
 * save without an earlier load is refused and a runtime restart empties the table. A ship exists
 * only if its owner word is not zero; the other record bytes are random, so a test notices when
 * leftovers of a missing ship leak into a query or a saved file. NumShips and the binary
 * configuration flag are settings outside the table that affect how many records count.
 */
#include "gamedata/ships.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/hostconfig.h"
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

constexpr std::size_t kRecordSize = 107;
// 2 + 500 * 107 = 53502 bytes, the shortest file that loads successfully.
constexpr std::size_t kFileSize500 = 2 + 500 * kRecordSize;
constexpr const char* kReadError = "Error: Can't read file 'ship.hst'\n";
constexpr const char* kWriteError = "Error: Can't write to file 'ship.hst'\n";

// A ships file: the leading word and `records` records of random bytes,
// record p holding ship number p and owner ownerOf(p).
Bytes MakeShipsFile(int records, uint16_t leadingWord, const std::function<uint16_t(int)>& ownerOf,
                    unsigned seed = 1) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  Bytes file;
  testing::AppendLE16(file, leadingWord);
  for (int p = 1; p <= records; ++p) {
    std::size_t start = file.size();
    for (std::size_t i = 0; i < kRecordSize; ++i)
      file.push_back(static_cast<unsigned char>(random()));
    // Number and owner overwrite the first four random bytes of the record; record 2, for example,
    // starts at byte 109.
    testing::PutLE16(file, start, static_cast<uint16_t>(p));
    testing::PutLE16(file, start + 2, ownerOf(p));
  }
  return file;
}

// What saving writes for the file: existing ships as read, every other
// position as its number followed by zeros, `records` records in all.
Bytes ExpectedSave(const Bytes& file, int records) {
  Bytes expected(file.begin(), file.begin() + 2);
  for (int p = 1; p <= records; ++p) {
    std::size_t start = 2 + static_cast<std::size_t>(p - 1) * kRecordSize;
    // The length check comes first so that the owner bytes are never read past the end of the
    // file. With 500 records, position 501 starts at 53502, the file's end, and counts as missing.
    bool exists = start + kRecordSize <= file.size() && (file[start + 2] | file[start + 3]) != 0;
    Bytes record(kRecordSize, 0);
    if (exists) {
      record.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                    file.begin() + static_cast<std::ptrdiff_t>(start + kRecordSize));
    } else {
      // Only the number is set, so leftover bytes of a record with owner 0 are not expected in the
      // saved file.
      testing::PutLE16(record, 0, static_cast<uint16_t>(p));
    }
    expected.insert(expected.end(), record.begin(), record.end());
  }
  return expected;
}

uint16_t EveryShip(int) { return 3; }

class ShipsTest : public testing::GameDirectoryTest {
 protected:
  // The queries on missing ships are expected to end in a fatal stop, which kThrow lets a test
  // catch as FatalStop.
  ShipsTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string ShipsPath() const { return dir_.File("ship.hst"); }
  // The line after the message for a file of length bytes.
  std::string ShortLine(std::size_t length) const {
    return testing::ShortFileLine(
        ShipsPath(), length, kFileSize500,
        "a 2-byte leading word and at least 500 ship records of 107 bytes");
  }
};

TEST(ShipDescriptorTest, RecordIs107BytesIn44Fields) {
  // The count fits the size: 42 two-byte words plus the 3-byte code and the 20-byte name make 84 +
  // 23 = 107 bytes in 44 fields.
  EXPECT_EQ(kShipDescriptor.count, 44);
  EXPECT_EQ(RecordDiskSize(kShipDescriptor), kRecordSize);
}

TEST(ShipDescriptorTest, FieldsSitAtTheirOffsets) {
  // Many words hold their own offset as value, such as 65 at byte 65, so a field read from a
  // neighbouring place gives a telling number. Bytes not set here stay zero.
  Bytes bytes(kRecordSize, 0);
  testing::PutLE16(bytes, 0, 731);
  testing::PutLE16(bytes, 2, 11);
  std::memcpy(&bytes[4], "ABC", 3);
  testing::PutLE16(bytes, 7, 9);
  // Stored as 0xFFE7; decoding must extend the sign to give back -25.
  testing::PutLE16(bytes, 9, static_cast<uint16_t>(-25));
  testing::PutLE16(bytes, 11, static_cast<uint16_t>(-300));
  testing::PutLE16(bytes, 13, 2500);
  testing::PutLE16(bytes, 15, 1800);
  testing::PutLE16(bytes, 17, 7);
  testing::PutLE16(bytes, 19, 104);
  testing::PutLE16(bytes, 31, 20);
  testing::PutLE16(bytes, 33, 0xFFFF);
  testing::PutLE16(bytes, 35, 4);
  testing::PutLE16(bytes, 37, 998);
  testing::PutLE16(bytes, 43, 1234);
  std::memcpy(&bytes[45], "Name padded to twent", 20);
  testing::PutLE16(bytes, 65, 65);
  testing::PutLE16(bytes, 73, 73);
  testing::PutLE16(bytes, 75, 75);
  testing::PutLE16(bytes, 85, 85);
  testing::PutLE16(bytes, 87, 499);
  testing::PutLE16(bytes, 89, 89);
  testing::PutLE16(bytes, 99, 99);
  testing::PutLE16(bytes, 101, 997);
  testing::PutLE16(bytes, 103, 996);
  // Above 32767, so reading the word as signed would give -15536.
  testing::PutLE16(bytes, 105, 50000);

  ShipRecord ship{};
  ASSERT_EQ(DecodeRecord(kShipDescriptor, &ship, bytes), 1);
  EXPECT_EQ(ship.number, 731);
  EXPECT_EQ(ship.owner, 11u);
  EXPECT_EQ(std::string(ship.code, 3), "ABC");
  EXPECT_EQ(ship.warp, 9);
  EXPECT_EQ(ship.waypointDx, -25);
  EXPECT_EQ(ship.waypointDy, -300);
  EXPECT_EQ(ship.x, 2500);
  EXPECT_EQ(ship.y, 1800);
  EXPECT_EQ(ship.engine, 7);
  EXPECT_EQ(ship.hull, 104);
  EXPECT_EQ(ship.launchers, 20);
  EXPECT_EQ(ship.mission, 65535u);  // 16 bits on disk, never negative
  EXPECT_EQ(ship.enemy, 4u);
  EXPECT_EQ(ship.towTarget, 998);
  EXPECT_EQ(ship.colonists, 1234);
  EXPECT_EQ(std::string(ship.name, 20), "Name padded to twent");
  EXPECT_EQ(ship.fuel, 65);
  EXPECT_EQ(ship.supplies, 73);
  EXPECT_EQ(ship.unload[0], 75);
  // The sixth element sits at 75 + 5 * 2 = 85.
  EXPECT_EQ(ship.unload[5], 85);
  EXPECT_EQ(ship.unloadPlanet, 499);
  EXPECT_EQ(ship.transfer[0], 89);
  EXPECT_EQ(ship.transfer[5], 99);
  EXPECT_EQ(ship.transferShip, 997);
  EXPECT_EQ(ship.interceptTarget, 996);
  EXPECT_EQ(ship.money, 50000);

  // The 0xEE fill exposes any byte that the encoder leaves unwritten.
  Bytes encoded(kRecordSize, 0xEE);
  EncodeRecord(kShipDescriptor, &ship, encoded);
  EXPECT_EQ(encoded, bytes);
}

TEST_F(ShipsTest, EveryFileShorterThan500RecordsFails) {
  Bytes file = MakeShipsFile(500, 0x1234, EveryShip);
  ASSERT_EQ(file.size(), kFileSize500);
  // Collects one message per length, in loop order, because OutputOf returns the output of the
  // whole loop as one string.
  std::string expectedOut;
  std::string out = OutputOf([&] {
    for (std::size_t length : testing::TruncatedLengths(file.size(), kRecordSize)) {
      SCOPED_TRACE(length);
      testing::WriteFile(ShipsPath(), testing::Prefix(file, length));
      uint16_t leading = 0;
      EXPECT_EQ(LoadShipsFile(leading), 0);
      // Told once, within the leading word too.
      expectedOut += kReadError + ShortLine(length);
    }
  });
  EXPECT_EQ(out, expectedOut);
  // The full file follows as the counterpart: one that reaches 500 records loads silently and
  // hands back its leading word.
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  int result = 0;
  EXPECT_EQ(OutputOf([&] { result = LoadShipsFile(leading); }), "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(leading, 0x1234);
}

TEST_F(ShipsTest, ShortFileKeepsTheShipsReadBeforeTheShortRecord) {
  Bytes file = MakeShipsFile(500, 0, EveryShip);
  // Cuts the last byte of record 500. Unlike a refused save, a failed load does leave something
  // behind: ships 1 to 499 stay in the table, while the incomplete one must not appear.
  file.resize(kFileSize500 - 1);
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  std::string out = OutputOf([&] { EXPECT_EQ(LoadShipsFile(leading), 0); });
  EXPECT_EQ(out, kReadError + ShortLine(kFileSize500 - 1));
  EXPECT_EQ(ShipExists(499), 1);
  EXPECT_EQ(ShipExists(500), 0);
}

TEST_F(ShipsTest, MissingFileIsNamed) {
  uint16_t leading = 7;
  // Starts at 1 so that the 0 checked below can only come from the call.
  int result = 1;
  EXPECT_EQ(OutputOf([&] { result = LoadShipsFile(leading); }),
            testing::NotFoundLine("ship.hst", dir_.path()));
  EXPECT_EQ(result, 0);
}

TEST_F(ShipsTest, RecordCountSettlesNumShipsWithBinaryConfiguration) {
  struct Case {
    int records;
    std::size_t extraBytes;  // a partial record or junk after the records
    bool binaryConfig;
    uint16_t numShipsBefore;
    uint16_t numShipsAfter;
  };
  // With a binary configuration, 500 whole records settle NumShips to 500 and 501 or more to 999;
  // a partial record does not count, so 500 records and 50 bytes still give 500. Without it
  // NumShips keeps its value. In the binary cases the value before differs from the one expected
  // after, so a load that sets nothing fails.
  const Case cases[] = {
      {500, 0, true, 999, 500},   {500, 50, true, 999, 500}, {501, 0, true, 500, 999},
      {501, 106, true, 500, 999}, {998, 0, true, 500, 999},  {999, 0, true, 500, 999},
      {999, 300, true, 500, 999}, {501, 0, false, 700, 700}, {500, 0, false, 999, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    SCOPED_TRACE(c.extraBytes);
    RuntimeStop();  // a fresh table for each file
    RuntimeStart();
    Bytes file = MakeShipsFile(c.records, 0, EveryShip);
    // The filler would give a partial record the owner 0x5A5A, so storing it by mistake would make
    // ship 501 exist in the case of 500 records and 50 bytes.
    file.resize(file.size() + c.extraBytes, 0x5A);
    testing::WriteFile(ShipsPath(), file);
    SetBinaryConfigUsed(c.binaryConfig);
    SetHostOptionU16("NumShips", c.numShipsBefore);
    uint16_t leading = 0;
    int result = 0;
    EXPECT_EQ(OutputOf([&] { result = LoadShipsFile(leading); }), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(HostOptionU16("NumShips"), c.numShipsAfter);
    EXPECT_EQ(ShipExists(c.records), 1);
    EXPECT_EQ(ShipExists(c.records + 1), 0);
  }
  // Turned off again so that the flag is not left on for tests that expect NumShips to survive a
  // load.
  SetBinaryConfigUsed(false);
}

TEST_F(ShipsTest, ShortFileStillSettlesNumShipsTo500) {
  // 2 + 300 * 107 = 32102 bytes: the load fails, yet NumShips must still drop from 999 to 500.
  Bytes file = MakeShipsFile(300, 0, EveryShip);
  testing::WriteFile(ShipsPath(), file);
  SetBinaryConfigUsed(true);
  SetHostOptionU16("NumShips", 999);
  uint16_t leading = 0;
  std::string out = OutputOf([&] { EXPECT_EQ(LoadShipsFile(leading), 0); });
  EXPECT_EQ(out, kReadError + ShortLine(file.size()));
  EXPECT_EQ(HostOptionU16("NumShips"), 500);
  SetBinaryConfigUsed(false);
}

TEST_F(ShipsTest, QueriesReportOwnerHullAndMission) {
  // Even numbers get owner 0. Odd ones get 1 to 11, so ship 7 belongs to 7 % 11 + 1 = 8.
  Bytes file =
      MakeShipsFile(500, 0, [](int p) -> uint16_t { return p % 2 == 0 ? 0 : (p % 11) + 1; });
  // Ship 7's record starts at 2 + 6 * 107 = 644, which puts its hull at byte 663 and its mission
  // at 677.
  testing::PutLE16(file, 2 + 6 * kRecordSize + 19, 61);  // ship 7 hull
  testing::PutLE16(file, 2 + 6 * kRecordSize + 33, 10);  // ship 7 mission
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);

  EXPECT_EQ(ShipExists(7), 1);
  EXPECT_EQ(ShipGetOwner(7), 8);
  EXPECT_EQ(ShipGetHull(7), 61);
  EXPECT_EQ(ShipGetMission(7), 10);
  EXPECT_EQ(ShipExists(8), 0);  // owner 0: no ship, whatever else the record holds
  // Asking whether a ship exists must be harmless for any number: below 1, past the records read,
  // or past 999.
  for (int s : {-1, 0, 501, 999, 1000, 100000}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(ShipExists(s), 0);
  }
}

TEST_F(ShipsTest, QueriesOnMissingShipsAreProgrammingErrors) {
  Bytes file = MakeShipsFile(500, 0, [](int p) -> uint16_t { return p == 1 ? 1 : 0; });
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);
  // Unlike ShipExists, these three have no answer for a missing ship and must stop instead.
  const std::function<int(int)> queries[] = {ShipGetOwner, ShipGetHull, ShipGetMission};
  for (const auto& query : queries) {
    // 0 and 1000 are out of range; 2 is a valid number whose record was read with owner 0.
    for (int s : {0, 2, 1000}) {
      SCOPED_TRACE(s);
      std::string out = OutputOf([&] { EXPECT_THROW(query(s), FatalStop); });
      EXPECT_NE(out.find("Assertion failed!"), std::string::npos) << out;
    }
  }
}

TEST_F(ShipsTest, QueriesBeforeAnyReadFindNoShip) {
  EXPECT_EQ(ShipExists(1), 0);
  std::string out = OutputOf([] { EXPECT_THROW(ShipGetOwner(1), FatalStop); });
  EXPECT_NE(out.find("Assertion failed!"), std::string::npos);
  // Asking did not make a table to write: the host's file stays as it is.
  testing::WriteFile(ShipsPath(), Bytes{1, 2, 3});
  // The refusal must come before the file is opened for writing, or the three bytes would be lost.
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveShipsFile, 0), 0); }),
            "Error: Cannot write ships file without first reading it.\n\n");
  EXPECT_EQ(testing::ReadFile(ShipsPath()), (Bytes{1, 2, 3}));
}

TEST_F(ShipsTest, LoadAndSaveKeepExistingShipsAndBlankTheRest) {
  // Every third record has owner 0 with other bytes set: it is no ship.
  Bytes file =
      MakeShipsFile(500, 0xA55A, [](int p) -> uint16_t { return p % 3 == 0 ? 0 : 0x0102 + p; });
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);
  EXPECT_EQ(leading, 0xA55A);
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(testing::SaveAlone(SaveShipsFile, leading), 1); }), "");
  Bytes saved = testing::ReadFile(ShipsPath());
  EXPECT_EQ(saved, ExpectedSave(file, 500));
  // Existing ships come back byte for byte.
  EXPECT_TRUE(std::equal(file.begin() + 2, file.begin() + 2 + kRecordSize, saved.begin() + 2));
}

TEST_F(ShipsTest, RecordCountOfTheSavedFile) {
  struct Case {
    uint16_t numShips;
    int highestShip;
    int expectedRecords;
  };
  // The save writes at least 500 records, or NumShips if that is larger; a ship above that limit
  // raises the count to 999. So 300 with highest ship 12 gives 500, 700 with ship 700 stays 700,
  // and 700 with ship 701 gives 999.
  const Case cases[] = {
      {500, 500, 500}, {300, 12, 500}, {100, 500, 500}, {500, 731, 999}, {700, 700, 700},
      {700, 701, 999}, {999, 3, 999},  {500, 999, 999}, {500, 501, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numShips);
    SCOPED_TRACE(c.highestShip);
    // Restarting drops the previous case's table, so its ships can't influence this count.
    RuntimeStop();
    RuntimeStart();
    // The binary configuration flag is not set here, so loading 999 records leaves this value
    // alone; otherwise the cases expecting 500 or 700 would save 999.
    SetHostOptionU16("NumShips", c.numShips);
    int highest = c.highestShip;
    // The file always has 999 records, but owners stop at the highest ship. For 12 the ships are
    // 5, 10 and 12, so the count has to follow owners, not the records read.
    Bytes file = MakeShipsFile(999, 0x0001, [highest](int p) -> uint16_t {
      return p == highest || (p <= highest && p % 5 == 0) ? 2 : 0;
    });
    testing::WriteFile(ShipsPath(), file);
    uint16_t leading = 0;
    ASSERT_EQ(LoadShipsFile(leading), 1);
    ASSERT_EQ(testing::SaveAlone(SaveShipsFile, leading), 1);
    Bytes saved = testing::ReadFile(ShipsPath());
    EXPECT_EQ(saved.size(), 2 + c.expectedRecords * kRecordSize);
    EXPECT_EQ(saved, ExpectedSave(file, c.expectedRecords));
  }
}

TEST_F(ShipsTest, LeadingWordIsWrittenAsGiven) {
  testing::WriteFile(ShipsPath(), MakeShipsFile(500, 0x1111, EveryShip));
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);
  // Differs from the 0x1111 in the file, which shows that the word comes from the argument and not
  // from the load. It is stored low byte first.
  ASSERT_EQ(testing::SaveAlone(SaveShipsFile, 0xFF00), 1);
  Bytes saved = testing::ReadFile(ShipsPath());
  // An ASSERT, because the indexing below needs both bytes.
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[0], 0x00);
  EXPECT_EQ(saved[1], 0xFF);
}

TEST_F(ShipsTest, FailedWriteReportsAndKeepsTheOldFile) {
  // Even records have owner 0 and random bytes, which a successful save would blank. The file
  // therefore changes if any failing save gets through.
  Bytes file = MakeShipsFile(500, 0x4242, [](int p) -> uint16_t { return p % 2 ? 1 : 0; });
  testing::WriteFile(ShipsPath(), file);
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);
  // Each pass makes a later step of the save fail, up to the final rename. The table stays loaded,
  // so one load serves all four.
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    testing::FailOperationOn(operation, "ship.hst");
    int result = 1;
    std::string out = OutputOf([&] { result = testing::SaveAlone(SaveShipsFile, leading); });
    // The hook must go before the file is read back and before the next pass, which installs its
    // own.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find(testing::SaveFailureLines(operation, ShipsPath(), kWriteError)),
              std::string::npos)
        << out;
    EXPECT_EQ(testing::ReadFile(ShipsPath()), file);
  }
}

TEST_F(ShipsTest, TableIsReleasedAtShutdown) {
  testing::WriteFile(ShipsPath(), MakeShipsFile(500, 0, EveryShip));
  uint16_t leading = 0;
  ASSERT_EQ(LoadShipsFile(leading), 1);
  EXPECT_EQ(ShipExists(1), 1);
  RuntimeStop();
  RuntimeStart();
  // Both the query and the save must behave as before any load, so no part of the old table may
  // survive.
  EXPECT_EQ(ShipExists(1), 0);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SaveShipsFile, 0), 0); }),
            "Error: Cannot write ships file without first reading it.\n\n");
}

// The set of existing ships agrees with ShipExists for every number, before
// any read, after reads of 500 and 999 records, and after shutdown.
TEST_F(ShipsTest, ExistingShipsAgreeWithShipExists) {
  auto expectAgreement = [](const char* when) {
    SCOPED_TRACE(when);
    // The set is taken once and then compared number by number, including 0, which is never a
    // ship.
    ShipSet exists = ExistingShips();
    for (int s = 0; s <= kMaxShips; ++s) ASSERT_EQ(exists[s], ShipExists(s) == 1) << s;
  };
  expectAgreement("before any read");
  EXPECT_FALSE(ExistingShips()[1]);
  const int recordCounts[] = {500, 999};
  // The second load runs over the table of the first without a restart, so 999 records must
  // replace 500 cleanly.
  for (int records : recordCounts) {
    testing::WriteFile(ShipsPath(), MakeShipsFile(records, 0, [](int p) -> uint16_t {
                         // Multiples of 3 and 998 have no owner, which leaves 997 as the highest
                         // ship in the 999-record file. It is absent after 500 records, so the
                         // check below tells the two loads apart.
                         return p % 3 == 0 || p == 998 ? 0 : static_cast<uint16_t>(p);
                       }));
    uint16_t leading = 0;
    ASSERT_EQ(LoadShipsFile(leading), 1);
    expectAgreement(records == 500 ? "after 500 records" : "after 999 records");
    EXPECT_TRUE(ExistingShips()[1]);
    EXPECT_FALSE(ExistingShips()[3]);
    EXPECT_EQ(ExistingShips()[997], records == 999);
  }
  RuntimeStop();
  RuntimeStart();
  expectAgreement("after shutdown");
}

}  // namespace
}  // namespace quillmore
