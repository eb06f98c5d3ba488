/*
 * Exercises the planets table end to end: reading "pdata.hst" into records, answering queries
 * about single planets, deciding which planets are valid, and writing the file back. Most tests
 * build a file image in memory, write it into the fixture's game directory, load it, and compare
 * answers or saved bytes with that image. Validity draws on three inputs that are loaded
 * separately: the planet records, the coordinates from "xyplan.dat" and the map area taken from
 * the host options. A test that expects an existing planet to be valid therefore loads coordinates
 * first. The loaded state lasts from call to call until RuntimeStop, and the closing test runs the
 * built program over a sample game instead.
 */
#include "gamedata/planets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/hostconfig.h"
#include "gamedata/planetmap.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::AssertionOf;
using testing::Bytes;
using testing::OutputOf;

constexpr std::size_t kRecordSize = 85;
constexpr std::size_t kFileSize = 2 + 500 * kRecordSize;  // 42502
// The tests compare printed output for exact equality, so these texts must match the module's
// messages down to the newlines.
constexpr const char* kReadError = "Error: Can't read file 'pdata.hst'\n";
constexpr const char* kWhat = "a 2-byte leading word and 500 planet records of 85 bytes";
constexpr const char* kWriteError = "Error: Can't write to file 'pdata.hst'\n";
constexpr const char* kNotReadError =
    "Error: Cannot write planets file without first reading it.\n\n";

// Planet numbers start at 1, so p must be at least 1. Planet 1 starts at byte 2, planet 2 at 87,
// and planet 500 at 2 + 499 * 85 = 42417, which makes its record end exactly at 42502.
std::size_t RecordStart(int p) { return 2 + static_cast<std::size_t>(p - 1) * kRecordSize; }

// A planets file: the leading word and 500 records of random bytes, record p
// holding the planet number numberOf(p).
Bytes MakePlanetsFile(uint16_t leadingWord, const std::function<uint16_t(int)>& numberOf,
                      unsigned seed = 1) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated; a different seed
  // gives a file with other contents.
  std::mt19937 random(seed);
  Bytes file;
  testing::AppendLE16(file, leadingWord);
  for (int p = 1; p <= 500; ++p) {
    // Each draw is cut to its low eight bits. The fields thus take arbitrary values, tax rates
    // above 100 included, which a load and save must still carry through unchanged.
    for (std::size_t i = 0; i < kRecordSize; ++i)
      file.push_back(static_cast<unsigned char>(random()));
    // The number goes in after the random fill, because a zero here means that the planet does not
    // exist. Left random, a planet could vanish by chance.
    testing::PutLE16(file, RecordStart(p) + 2, numberOf(p));
  }
  return file;
}

uint16_t OwnNumber(int p) { return static_cast<uint16_t>(p); }

// Returns a copy of the 85 bytes, so the result outlives changes to the file image. The image must
// hold record p in full.
Bytes Record(const Bytes& file, int p) {
  auto start = file.begin() + static_cast<std::ptrdiff_t>(RecordStart(p));
  return Bytes(start, start + kRecordSize);
}

// Adds the two loads that most tests start with. A failed ASSERT inside a void helper leaves only
// that helper, so the calling test goes on after it.
class PlanetsTest : public testing::GameDirectoryTest {
 protected:
  PlanetsTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string PlanetsPath() const { return dir_.File("pdata.hst"); }

  // "xyplan.dat" with planet p at positionOf(p), loaded.
  void LoadPositions(const std::function<std::pair<int16_t, int16_t>(int)>& positionOf) {
    // Each planet takes six bytes: x, y and a zero word, 3000 bytes in all. The casts keep the
    // two's complement pattern, so x = -1 is stored as 0xFFFF.
    Bytes file;
    for (int p = 1; p <= 500; ++p) {
      auto [x, y] = positionOf(p);
      testing::AppendLE16(file, static_cast<uint16_t>(x));
      testing::AppendLE16(file, static_cast<uint16_t>(y));
      testing::AppendLE16(file, 0);
    }
    testing::WriteFile(dir_.File("xyplan.dat"), file);
    ASSERT_EQ(LoadPlanetCoordinates(), 1);
  }

  // Loads a file that is expected to be good, and also checks that a successful load prints
  // nothing. The leading word is passed on only when the caller asks for it.
  void LoadFile(const Bytes& file, uint16_t* leading = nullptr) {
    testing::WriteFile(PlanetsPath(), file);
    uint16_t word = 0;
    ASSERT_EQ(OutputOf([&] { EXPECT_EQ(LoadPlanetsFile(word), 1); }), "");
    if (leading != nullptr) *leading = word;
  }
};

// Array elements count as fields of their own: seven cargo amounts, four ground minerals and four
// densities make 15, and the 15 single fields bring the total to 30.
TEST(PlanetDescriptorTest, RecordIs85BytesIn30Fields) {
  EXPECT_EQ(kPlanetDescriptor.count, 30);
  EXPECT_EQ(RecordDiskSize(kPlanetDescriptor), kRecordSize);
}

// Gives each field a recognisable value at its offset, decodes the record, then encodes it again.
// The first half pins down where each field lies, the second that encoding is the exact reverse.
TEST(PlanetDescriptorTest, FieldsSitAtTheirOffsets) {
  Bytes bytes(kRecordSize, 0);
  testing::PutLE16(bytes, 0, 11);
  testing::PutLE16(bytes, 2, 321);
  // The code is three bytes without a terminator, hence the explicit length when it is read back
  // below. Its odd size also puts the fields from offset 7 to the end at odd offsets.
  std::memcpy(&bytes[4], "xyz", 3);
  testing::PutLE16(bytes, 7, 7);
  testing::PutLE16(bytes, 9, 9);
  testing::PutLE16(bytes, 11, 11);
  for (int kind = 0; kind < 7; ++kind) testing::PutLE32(bytes, 13 + 4 * kind, 1000 + kind);
  // Values with the top bit set would turn negative if the field were handled as signed.
  for (int i = 0; i < 4; ++i) testing::PutLE32(bytes, 41 + 4 * i, 0x80000000u + i);
  for (int i = 0; i < 4; ++i) testing::PutLE16(bytes, 57 + 2 * i, 10 + i);
  testing::PutLE16(bytes, 65, 65);
  testing::PutLE16(bytes, 67, 67);
  // The happiness fields are signed: -100 is stored as 0xFF9C, low byte first, and must come back
  // as -100 and not as 65436.
  testing::PutLE16(bytes, 69, static_cast<uint16_t>(-100));
  testing::PutLE16(bytes, 71, static_cast<uint16_t>(-300));
  testing::PutLE16(bytes, 73, 9);
  testing::PutLE32(bytes, 75, 0xFFFFFFFFu);
  testing::PutLE16(bytes, 79, 8);
  testing::PutLE16(bytes, 81, 30);
  testing::PutLE16(bytes, 83, 0xFFFF);

  PlanetRecord planet{};
  ASSERT_EQ(DecodeRecord(kPlanetDescriptor, &planet, bytes), 1);
  EXPECT_EQ(planet.owner, 11u);
  EXPECT_EQ(planet.number, 321);
  EXPECT_EQ(std::string(planet.code, 3), "xyz");
  EXPECT_EQ(planet.mines, 7);
  EXPECT_EQ(planet.factories, 9);
  EXPECT_EQ(planet.defensePosts, 11);
  for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(planet.cargo[kind], 1000u + kind);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(planet.groundMinerals[i], 0x80000000u + i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(planet.density[i], 10 + i);
  EXPECT_EQ(planet.colonistTax, 65);
  EXPECT_EQ(planet.nativeTax, 67);
  EXPECT_EQ(planet.colonistHappiness, -100);
  EXPECT_EQ(planet.nativeHappiness, -300);
  EXPECT_EQ(planet.nativeGovernment, 9u);
  EXPECT_EQ(planet.natives, 0xFFFFFFFFu);
  EXPECT_EQ(planet.nativeRace, 8u);
  EXPECT_EQ(planet.temperatureCode, 30);
  EXPECT_EQ(planet.finalWord, 0xFFFFu);

  // The buffer starts as 0xEE, so a byte that the encoder skipped would show up in the comparison
  // instead of passing as a zero.
  Bytes encoded(kRecordSize, 0xEE);
  EncodeRecord(kPlanetDescriptor, &planet, encoded);
  EXPECT_EQ(encoded, bytes);
}

TEST_F(PlanetsTest, EveryShorterFileFailsAndTheFullOneLoads) {
  Bytes file = MakePlanetsFile(0x1234, OwnNumber);
  ASSERT_EQ(file.size(), kFileSize);
  testing::WriteFile(PlanetsPath(), file);
  // Shorten one file step by step: every length from 42501 down to 0.
  int failures = 0;
  std::string out = OutputOf([&] {
    // The condition compares before it decrements, so the body first sees 42501 and last sees 0.
    // The unsigned counter is not used after it wraps. Truncating in place saves writing the file
    // anew for each length.
    for (std::size_t length = kFileSize; length-- > 0;) {
      ASSERT_EQ(::truncate(PlanetsPath().c_str(), static_cast<off_t>(length)), 0);
      uint16_t leading = 0;
      if (LoadPlanetsFile(leading) == 0) ++failures;
    }
  });
  EXPECT_EQ(failures, static_cast<int>(kFileSize));
  // The message once per length, below two bytes too, each followed by the
  // size found and needed.
  std::string expected;
  // Walks the lengths in the same descending order as the loads, since the messages are compared
  // as one long string.
  for (std::size_t length = kFileSize; length-- > 0;) {
    expected += kReadError + testing::ShortFileLine(PlanetsPath(), length, kFileSize, kWhat);
  }
  EXPECT_EQ(out, expected);

  // The failed loads must leave nothing behind that stops a complete file from loading afterwards.
  uint16_t leading = 0;
  LoadFile(file, &leading);
  EXPECT_EQ(leading, 0x1234);
}

TEST_F(PlanetsTest, OneByteShortKeepsPlanets1To499) {
  // All planets share one point inside the map. Coordinates may repeat, and validity here then
  // depends only on the records.
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  Bytes file = MakePlanetsFile(0, OwnNumber);
  // The lost byte belongs to record 500. The load as a whole reports failure, yet the 499 complete
  // records before it stay usable for queries.
  file.pop_back();
  testing::WriteFile(PlanetsPath(), file);
  uint16_t leading = 0;
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(LoadPlanetsFile(leading), 0); }),
            kReadError + testing::ShortFileLine(PlanetsPath(), kFileSize - 1, kFileSize, kWhat));
  EXPECT_EQ(PlanetIsValid(1), 1);
  EXPECT_EQ(PlanetIsValid(499), 1);
  EXPECT_EQ(PlanetIsValid(500), 0);
  // A table that does not hold the whole file is never written over it.
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, 0), 0); }), kNotReadError);
  EXPECT_EQ(testing::ReadFile(PlanetsPath()), file);
}

TEST_F(PlanetsTest, MissingFileIsNamed) {
  // The value 77 is a marker: when the file cannot be found, the caller's word must keep what it
  // held.
  uint16_t leading = 77;
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(LoadPlanetsFile(leading), 0); }),
            testing::NotFoundLine("pdata.hst", dir_.path()));
  EXPECT_EQ(leading, 77);
}

TEST_F(PlanetsTest, LoadAndSaveKeepEveryByteOfExistingPlanets) {
  LoadPositions([](int p) { return std::pair<int16_t, int16_t>{int16_t(1000 + p), 1500}; });
  // Planet numbers need not match the position; only non-zero counts.
  Bytes file = MakePlanetsFile(0xBEEF, [](int p) -> uint16_t { return p == 7 ? 0xFFFF : 501 - p; });
  uint16_t leading = 0;
  LoadFile(file, &leading);
  EXPECT_EQ(leading, 0xBEEF);
  EXPECT_EQ(OutputOf([&] { EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1); }), "");
  EXPECT_EQ(testing::ReadFile(PlanetsPath()), file);
}

// No coordinates are loaded here: reading and saving the records does not depend on them.
TEST_F(PlanetsTest, BytesAfterTheLastRecordAreIgnoredAndNotWritten) {
  Bytes file = MakePlanetsFile(0x0102, OwnNumber, 5);
  Bytes longer = file;
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7});
  uint16_t leading = 0;
  LoadFile(longer, &leading);
  ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1);
  EXPECT_EQ(testing::ReadFile(PlanetsPath()), file);
}

TEST_F(PlanetsTest, RecordWithNumberZeroIsNoPlanetAndIsWrittenAsZeros) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  // Every fourth record has number zero but random bytes elsewhere. The zeros expected after the
  // save therefore prove that the whole record is cleared, not just its number.
  Bytes file = MakePlanetsFile(
      0x5555, [](int p) -> uint16_t { return p % 4 == 0 ? 0 : p; }, 9);
  uint16_t leading = 0;
  LoadFile(file, &leading);
  EXPECT_EQ(PlanetIsValid(3), 1);
  EXPECT_EQ(PlanetIsValid(4), 0);
  // The validity test answers 0 for a planet that does not exist, while a getter called for it
  // raises an assertion.
  EXPECT_NE(AssertionOf([] { PlanetGetOwner(4); }).find("Assertion failed!"), std::string::npos);
  ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1);
  Bytes saved = testing::ReadFile(PlanetsPath());
  ASSERT_EQ(saved.size(), kFileSize);
  for (int p = 1; p <= 500; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Record(saved, p), p % 4 == 0 ? Bytes(kRecordSize, 0) : Record(file, p));
  }
}

TEST_F(PlanetsTest, ReadingAgainDropsPlanetsTheFileNoLongerHolds) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  LoadFile(MakePlanetsFile(0, OwnNumber));
  ASSERT_EQ(PlanetIsValid(10), 1);
  // The second load must replace the table, not merge into it: planet 10 was valid a moment ago
  // and has number zero in the new file.
  LoadFile(MakePlanetsFile(0, [](int p) -> uint16_t { return p == 10 ? 0 : p; }));
  EXPECT_EQ(PlanetIsValid(10), 0);
  EXPECT_EQ(PlanetIsValid(11), 1);
}

TEST_F(PlanetsTest, OperationsReportTheRecord) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  Bytes file = MakePlanetsFile(0, OwnNumber);
  // Record 42 starts at 2 + 41 * 85 = 3487. The offsets added to it are those checked in the
  // descriptor test.
  std::size_t at = RecordStart(42);
  testing::PutLE16(file, at + 0, 6);
  testing::PutLE16(file, at + 7, 120);
  testing::PutLE16(file, at + 9, 95);
  // The amounts are 1, 11, 21 and so on up to 61. Offset 29 is 13 + 4 * 4, the colonists' slot, so
  // the next line must follow this loop to replace the 41 written there.
  for (int kind = 0; kind < 7; ++kind) testing::PutLE32(file, at + 13 + 4 * kind, 10 * kind + 1);
  testing::PutLE32(file, at + 29, 25);  // colonist clans
  testing::PutLE16(file, at + 65, 12);
  testing::PutLE16(file, at + 67, 7);
  file[at + 69] = 0x9C;  // -100
  file[at + 70] = 0xFF;
  testing::PutLE16(file, at + 71, 100);
  testing::PutLE16(file, at + 73, 5);
  testing::PutLE32(file, at + 75, 12);  // native clans
  testing::PutLE16(file, at + 79, 4);
  testing::PutLE16(file, at + 81, 30);
  // Planet 43 holds the largest counts.
  testing::PutLE32(file, RecordStart(43) + 29, 0xFFFFFFFFu);
  testing::PutLE32(file, RecordStart(43) + 75, 0xFFFFFFFFu);
  testing::PutLE32(file, RecordStart(43) + 37, 0xFFFFFFFFu);
  testing::PutLE16(file, RecordStart(43) + 69, static_cast<uint16_t>(-300));
  testing::PutLE16(file, RecordStart(43) + 81, 0);
  LoadFile(file);

  EXPECT_EQ(PlanetGetOwner(42), 6);
  EXPECT_EQ(PlanetGetMines(42), 120);
  EXPECT_EQ(PlanetGetFactories(42), 95);
  // Kind 4 is left out because colonists are stored in clans and scaled; the 25 clans are checked
  // on the next line as 2500.
  for (int kind : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(PlanetGetCargo(42, kind), 10 * kind + 1);
  EXPECT_EQ(PlanetGetCargo(42, CargoColonists), 2500);
  EXPECT_EQ(PlanetGetColonistTax(42), 12);
  EXPECT_EQ(PlanetGetNativeTax(42), 7);
  EXPECT_EQ(PlanetGetColonistHappiness(42), -100);
  EXPECT_EQ(PlanetGetNativeHappiness(42), 100);
  EXPECT_EQ(PlanetGetNativeGovernment(42), 5);
  EXPECT_EQ(PlanetGetNatives(42), 1200);
  EXPECT_EQ(PlanetGetNativeRace(42), 4);
  // The stored code counts down from 100: code 30 reads as 100 - 30 = 70, and planet 43's code 0
  // reads as 100.
  EXPECT_EQ(PlanetGetTemperature(42), 70);

  EXPECT_EQ(PlanetGetCargo(43, CargoColonists), int64_t{0xFFFFFFFF} * 100);
  EXPECT_EQ(PlanetGetNatives(43), int64_t{0xFFFFFFFF} * 100);
  EXPECT_EQ(PlanetGetCargo(43, CargoMoney), int64_t{0xFFFFFFFF});
  EXPECT_EQ(PlanetGetColonistHappiness(43), -300);
  EXPECT_EQ(PlanetGetTemperature(43), 100);
}

TEST_F(PlanetsTest, SetTaxChangesOnlyItsTwoBytes) {
  Bytes file = MakePlanetsFile(0x0A0B, OwnNumber, 3);
  uint16_t leading = 0;
  LoadFile(file, &leading);
  PlanetSetColonistTax(17, 40);
  // 100 and 0 are the ends of the accepted range; 101 raises an assertion in a later test.
  PlanetSetNativeTax(18, 100);
  PlanetSetNativeTax(19, 0);
  EXPECT_EQ(PlanetGetColonistTax(17), 40);
  EXPECT_EQ(PlanetGetNativeTax(18), 100);
  ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1);
  // The expected file is the original image with three words replaced, so a save that disturbed
  // any other byte would be noticed.
  Bytes expected = file;
  testing::PutLE16(expected, RecordStart(17) + 65, 40);
  testing::PutLE16(expected, RecordStart(18) + 67, 100);
  testing::PutLE16(expected, RecordStart(19) + 67, 0);
  EXPECT_EQ(testing::ReadFile(PlanetsPath()), expected);
}

// The save against the plain encoder: each file decoded field by field,
// the same rates set on the decoded records, every record encoded whole.
TEST_F(PlanetsTest, SaveGivesTheEncodersBytesOverChangedTablesAndFiles) {
  std::mt19937 random(77);
  // Each round varies the absent planets, the trailing bytes, an earlier load and the rates
  // changed, all drawn from fixed seeds.
  for (unsigned round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Bytes file = MakePlanetsFile(
        static_cast<uint16_t>(random()),
        [&](int p) -> uint16_t { return (p + round) % 5 == 0 ? 0 : static_cast<uint16_t>(p); },
        round + 100);
    // Bytes after the records in every other round.
    for (unsigned extra = 0; extra < round % 2 * (round + 1); ++extra) {
      file.push_back(static_cast<unsigned char>(random()));
    }
    // A load of another file first, changed too, in some rounds: nothing of
    // it may reach the save.
    if (round % 3 == 1) {
      LoadFile(MakePlanetsFile(0x7777, OwnNumber, round));
      // Touches planets 1, 4, 7 up to 499, all present in this first file. A rate of 99 or a
      // changed mark left over from it would spoil the save of the second file.
      for (int p = 1; p <= 500; p += 3) PlanetSetNativeTax(p, 99);
    }
    uint16_t leading = 0;
    LoadFile(file, &leading);
    // One slot more than there are planets lets the planet number serve as index; slot 0 stays
    // unused.
    std::vector<PlanetRecord> records(501);
    for (int p = 1; p <= 500; ++p) {
      ASSERT_EQ(DecodeRecord(kPlanetDescriptor, &records[p], Record(file, p)), 1);
      // The model follows the table's rule that a record numbered zero counts as empty and is
      // written as zeros.
      if (records[p].number == 0) records[p] = PlanetRecord{};
    }
    // Rates changed, set to what they were, and changed twice.
    const int changes = static_cast<int>(random() % 600);
    for (int i = 0; i < changes; ++i) {
      int p = 1 + static_cast<int>(random() % 500);
      // The setters raise an assertion for a planet that does not exist, so such a draw is
      // skipped.
      if (records[p].number == 0) continue;
      uint16_t& field = i % 2 == 0 ? records[p].colonistTax : records[p].nativeTax;
      // Every seventh step sets the rate that is already there, which must do no harm. Random file
      // contents may exceed 100, a rate the setter refuses; in that case a new one from 0 to 100
      // is drawn instead.
      const uint16_t rate = i % 7 == 0 && field <= 100 ? field : random() % 101;
      if (i % 2 == 0) {
        PlanetSetColonistTax(p, rate);
      } else {
        PlanetSetNativeTax(p, rate);
      }
      // The model is updated along with the table. A planet drawn twice thus ends with its last
      // rate in both.
      field = rate;
    }
    // Rounds 0, 4 and 8 write the word that was loaded and the others a random one, so the saved
    // word must come from the argument.
    const uint16_t written = round % 4 == 0 ? leading : static_cast<uint16_t>(random());
    ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, written), 1);
    Bytes expected;
    testing::AppendLE16(expected, written);
    for (int p = 1; p <= 500; ++p) {
      Bytes bytes(kRecordSize, 0xEE);
      ASSERT_EQ(EncodeRecord(kPlanetDescriptor, &records[p], bytes), kRecordSize);
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    ASSERT_EQ(testing::ReadFile(PlanetsPath()), expected);
    // A second save without changes writes the same bytes again.
    ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, written), 1);
    ASSERT_EQ(testing::ReadFile(PlanetsPath()), expected);
  }
}

TEST_F(PlanetsTest, LeadingWordIsWrittenAsGiven) {
  uint16_t leading = 0;
  LoadFile(MakePlanetsFile(0x1111, OwnNumber), &leading);
  // 0xFF00 differs from the loaded 0x1111 and has two different bytes, so both the source of the
  // word and its low-byte-first order are checked.
  ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, 0xFF00), 1);
  Bytes saved = testing::ReadFile(PlanetsPath());
  ASSERT_EQ(saved.size(), kFileSize);
  EXPECT_EQ(saved[0], 0x00);
  EXPECT_EQ(saved[1], 0xFF);
}

TEST_F(PlanetsTest, ValidityFollowsTheWrapRectangle) {
  struct Place {
    int16_t x, y;
    bool insideWrap;
  };
  // The rectangle includes its lower edges and excludes its upper ones: 1000 and 2999 lie inside,
  // 999 and 3000 outside. The negative and extreme values check that coordinates are compared as
  // signed numbers.
  const Place places[] = {
      {1000, 1000, true},  {2999, 2999, true}, {2000, 1000, true},    {3000, 2000, false},
      {2000, 3000, false}, {999, 2000, false}, {2000, 999, false},    {-1, 2000, false},
      {2000, -1, false},   {-32768, 0, false}, {32767, 32767, false},
  };
  const int count = static_cast<int>(std::size(places));
  LoadPositions([&](int p) {
    // The eleven places repeat over the 500 planets: planets 1 and 12 both get the first one.
    const Place& place = places[(p - 1) % count];
    return std::pair<int16_t, int16_t>{place.x, place.y};
  });
  Bytes file = MakePlanetsFile(0x2020, OwnNumber, 11);

  struct Config {
    const char* text;
    bool wraps;
  };
  // The last two rectangles name the same area from other corners, so the order in which the
  // corners are given must not matter.
  const Config configs[] = {
      {"", false},
      {"AllowWraparoundMap = No\nWraparoundRectangle = 1000,1000,3000,3000\n", false},
      {"AllowWraparoundMap = Yes\nWraparoundRectangle = 1000,1000,3000,3000\n", true},
      {"AllowWraparoundMap = Yes\nWraparoundRectangle = 3000,3000,1000,1000\n", true},
      {"AllowWraparoundMap = Yes\nWraparoundRectangle = 3000,1000,1000,3000\n", true},
  };
  for (const Config& config : configs) {
    SCOPED_TRACE(config.text);
    testing::WriteTextFile(dir_.File("sconfig.src"), config.text);
    ASSERT_EQ(LoadHostConfigText(), 1);
    uint16_t leading = 0;
    LoadFile(file, &leading);
    std::vector<int> valid;
    for (int p = 1; p <= 500; ++p) {
      // Without wrapping, position plays no part and each existing planet is valid, even one at
      // -32768.
      bool expected = !config.wraps || places[(p - 1) % count].insideWrap;
      ASSERT_EQ(PlanetIsValid(p), expected ? 1 : 0) << "planet " << p;
      if (expected) valid.push_back(p);
    }
    // One sweep finds the same planets, also where some do not exist.
    const ValidPlanets sweep;
    EXPECT_EQ(std::vector<int>(sweep.begin(), sweep.end()), valid);
    // The records change while the map stays the same, so the sweep has to follow a new load as
    // well as new options.
    LoadFile(MakePlanetsFile(0, [](int p) { return static_cast<uint16_t>(p % 7 == 0 ? 0 : p); }));
    std::erase_if(valid, [](int p) { return p % 7 == 0; });
    const ValidPlanets existing;
    EXPECT_EQ(std::vector<int>(existing.begin(), existing.end()), valid);
    // The save below writes whatever was loaded last, so the full file has to be loaded again
    // before its bytes can be compared.
    LoadFile(file, &leading);
    // A planet outside the wrap rectangle is left alone, not dropped.
    ASSERT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1);
    EXPECT_EQ(testing::ReadFile(PlanetsPath()), file);
  }
}

// The valid planets computed the plain way: the planet exists and, on a
// wrapping map, its position lies inside the rectangle given as two corners.
struct PlainMap {
  bool wraps;
  int x1, y1, x2, y2;  // as in WraparoundRectangle

  // Takes the smaller and larger of each coordinate pair, with the upper edge excluded. Corners
  // 2500,500 and 500,2500 thus cover 500 to 2499 both ways.
  bool Inside(int x, int y) const {
    if (!wraps) return true;
    return std::min(x1, x2) <= x && x < std::max(x1, x2) && std::min(y1, y2) <= y &&
           y < std::max(y1, y2);
  }
  // Writes the corners in the order they were given, so putting them in order is left to the code
  // under test.
  std::string Text() const {
    return std::string("AllowWraparoundMap = ") + (wraps ? "Yes" : "No") +
           "\nWraparoundRectangle = " + std::to_string(x1) + "," + std::to_string(y1) + "," +
           std::to_string(x2) + "," + std::to_string(y2) + "\n";
  }
};

using PositionOf = std::function<std::pair<int16_t, int16_t>(int)>;
using NumberOf = std::function<uint16_t(int)>;

// Planets are added in ascending order. The binary search in the test below needs that, and so
// does the direct comparison with a sweep.
std::vector<int> PlainValidPlanets(const PlainMap& map, const PositionOf& positionOf,
                                   const NumberOf& numberOf) {
  std::vector<int> valid;
  for (int p = 1; p <= 500; ++p) {
    auto [x, y] = positionOf(p);
    if (numberOf(p) != 0 && map.Inside(x, y)) valid.push_back(p);
  }
  return valid;
}

// Positions inside, outside and on every edge and corner of both maps used
// below, spread over the planets.
std::pair<int16_t, int16_t> EdgePosition(int p, unsigned seed) {
  static constexpr int16_t kCoordinates[] = {-32768, -1,   0,    499,  500,   501,  999,
                                             1000,   1001, 1999, 2000, 2001,  2499, 2500,
                                             2501,   2999, 3000, 3001, 10000, 32767};
  constexpr int kCount = static_cast<int>(std::size(kCoordinates));
  // The remainder picks x and the quotient picks y, so the two vary separately. For planet 1 with
  // seed 0, k is 7919: 7919 % 20 = 19 gives x = 32767, and 395 % 20 = 15 gives y = 2999.
  const unsigned k = static_cast<unsigned>(p) * 7919u + seed;
  return {kCoordinates[k % kCount], kCoordinates[(k / kCount) % kCount]};
}

TEST_F(PlanetsTest, ValidSetMatchesThePlainTestOverLoadsAndRuns) {
  const PlainMap wrapA{true, 1000, 1000, 3000, 3000};
  const PlainMap wrapB{true, 2500, 500, 500, 2500};  // corners given the other way round
  const PlainMap flat{false, 1000, 1000, 3000, 3000};
  const PositionOf first = [](int p) { return EdgePosition(p, 0); };
  const PositionOf second = [](int p) { return EdgePosition(p, 12345); };
  const NumberOf everyThird = [](int p) { return static_cast<uint16_t>(p % 3 == 0 ? 0 : p); };
  const NumberOf fromTen = [](int p) { return static_cast<uint16_t>(p < 10 ? 0 : p); };

  // These three describe what the program should currently have loaded. The lambdas below change
  // the description and the program together; a load that bypassed them would make the checks
  // compare against the wrong state.
  PlainMap map = flat;
  PositionOf positions = first;
  NumberOf numbers = everyThird;
  // Compares four answers with the plain model: the point test, the map area, the single-planet
  // test and the whole sweep. An ASSERT that fails here ends only this lambda, and the test goes
  // on to its next step.
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const std::vector<int> expected = PlainValidPlanets(map, positions, numbers);
    for (int p = 1; p <= 500; ++p) {
      auto [x, y] = positions(p);
      ASSERT_EQ(MapPointIsInside(x, y), map.Inside(x, y) ? 1 : 0) << x << "," << y;
      ASSERT_EQ(CurrentMapArea().Contains(x, y), map.Inside(x, y)) << x << "," << y;
      ASSERT_EQ(PlanetIsValid(p), std::binary_search(expected.begin(), expected.end(), p) ? 1 : 0)
          << "planet " << p;
    }
    // The first sweep after a change and the kept one that follows.
    for (int sweep = 0; sweep < 2; ++sweep) {
      const ValidPlanets valid;
      ASSERT_EQ(std::vector<int>(valid.begin(), valid.end()), expected) << "sweep " << sweep;
    }
  };
  auto loadConfig = [&](const PlainMap& next) {
    map = next;
    testing::WriteTextFile(dir_.File("sconfig.src"), map.Text());
    ASSERT_EQ(LoadHostConfigText(), 1);
  };
  auto loadPositions = [&](const PositionOf& next) {
    positions = next;
    LoadPositions(positions);
  };
  auto loadPlanets = [&](const NumberOf& next) {
    numbers = next;
    LoadFile(MakePlanetsFile(0, numbers));
  };

  // The sweep walks the existing planets only: it needs no coordinates
  // before the planets file has one.
  loadPlanets([](int) -> uint16_t { return 0; });
  {
    const ValidPlanets none;
    EXPECT_EQ(none.begin(), none.end());
  }
  loadPositions(first);
  loadPlanets(everyThird);
  check("default options");
  loadConfig(wrapA);
  check("wrapping map");
  // A pass changes tax rates only: the kept set stays right.
  for (int p : ValidPlanets()) PlanetSetColonistTax(p, static_cast<uint16_t>(p % 101));
  check("after changed rates");
  // From here each step replaces just one input: options, coordinates or records. A kept set that
  // missed one of these changes would give the old answer.
  loadConfig(wrapB);
  check("another rectangle");
  loadPositions(second);
  check("other coordinates");
  loadPlanets(fromTen);
  check("other planets");
  loadConfig(flat);
  check("no wrapping");
  loadConfig(wrapA);
  check("wrapping again");

  // A new run starts from nothing: its first sweep finds its own set.
  RuntimeStop();
  RuntimeStart();
  // The directory still holds the last "sconfig.src", but its options belong to the ended run.
  // They count again only once LoadHostConfigText reads a file, so the model returns to the map
  // without wrapping.
  map = flat;
  loadPositions(first);
  loadPlanets(everyThird);
  check("new run, default options");
  loadConfig(wrapB);
  check("new run, wrapping map");

  // Coordinates that no longer load leave nothing to keep.
  testing::WriteFile(dir_.File("xyplan.dat"), Bytes(12, 0));
  ASSERT_EQ(OutputOf([] { EXPECT_EQ(LoadPlanetCoordinates(), 0); }).empty(), false);
  EXPECT_NE(AssertionOf([] { ValidPlanets valid; }).find("Assertion failed!"), std::string::npos);
}

// Options stored without a refresh reach the map area only through its first
// derivation in a run, in a sweep as in the single test.
TEST_F(PlanetsTest, ValidSetTakesTheMapAreaAsTheFirstTestDerivesIt) {
  // Planets 1 to 250 lie at x = 2000 and the rest at x = 500. Only the wrapping option is changed,
  // so the test relies on the default rectangle holding the first point and not the second.
  LoadPositions([](int p) { return std::pair<int16_t, int16_t>{p <= 250 ? 2000 : 500, 2000}; });
  LoadFile(MakePlanetsFile(0, OwnNumber));
  // Stored after the start's refresh, before any test.
  ASSERT_EQ(ParseOptionValue(FindHostOption("AllowWraparoundMap"), "Yes", 0), 1);
  std::vector<int> inside;
  for (int p = 1; p <= 250; ++p) inside.push_back(p);
  const ValidPlanets derived;
  EXPECT_EQ(std::vector<int>(derived.begin(), derived.end()), inside);
  // Stored after the derivation: the area stays until a refresh.
  ASSERT_EQ(ParseOptionValue(FindHostOption("AllowWraparoundMap"), "No", 0), 1);
  const ValidPlanets kept;
  EXPECT_EQ(std::vector<int>(kept.begin(), kept.end()), inside);
  // The single test must agree with the sweep: planet 300 stays outside although the option now
  // says "No".
  EXPECT_EQ(PlanetIsValid(300), 0);
  // The refresh derives the area again from the stored options. Wrapping is now off, so all 500
  // planets become valid.
  RefreshMapGeometry();
  const ValidPlanets refreshed;
  EXPECT_EQ(refreshed.end() - refreshed.begin(), 500);
  EXPECT_EQ(PlanetIsValid(300), 1);
}

TEST_F(PlanetsTest, ValidityNeverAssertsOnNumbers) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  LoadFile(MakePlanetsFile(0, OwnNumber));
  // Covers numbers below the range, the first one above it and some far beyond. PlanetIsValid
  // returns 0 for these, whereas the getters raise an assertion for a number out of range.
  for (int p : {-1, 0, 501, 1000, 65536}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(PlanetIsValid(p), 0);
  }
  EXPECT_EQ(PlanetIsValid(1), 1);
  EXPECT_EQ(PlanetIsValid(500), 1);
}

TEST_F(PlanetsTest, BrokenPreconditionsAreAssertions) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  LoadFile(MakePlanetsFile(0, [](int p) -> uint16_t { return p == 2 ? 0 : p; }));
  // Four kinds of misuse: a number outside 1 to 500, planet 2, which does not exist, a cargo kind
  // outside 0 to 6, and a rate above 100.
  const std::function<void()> calls[] = {
      [] { PlanetGetOwner(0); },
      [] { PlanetGetOwner(501); },
      [] { PlanetGetOwner(2); },
      [] { PlanetGetMines(-3); },
      [] { PlanetGetFactories(2); },
      [] { PlanetGetCargo(2, 0); },
      [] { PlanetGetCargo(1, -1); },
      [] { PlanetGetCargo(1, 7); },
      [] { PlanetGetColonistTax(2); },
      [] { PlanetGetNativeTax(2); },
      [] { PlanetGetColonistHappiness(2); },
      [] { PlanetGetNativeHappiness(2); },
      [] { PlanetGetNativeRace(2); },
      [] { PlanetGetNativeGovernment(2); },
      [] { PlanetGetNatives(2); },
      [] { PlanetGetTemperature(2); },
      [] { PlanetSetColonistTax(1, 101); },
      [] { PlanetSetNativeTax(1, 0xFFFF); },
      [] { PlanetSetColonistTax(2, 10); },
      [] { PlanetSetNativeTax(501, 10); },
  };
  int index = 0;
  for (const auto& call : calls) {
    // The lambdas have no printable name, so a failure is identified by its position in the list,
    // counted from 0.
    SCOPED_TRACE(index++);
    EXPECT_NE(AssertionOf(call).find("Assertion failed!"), std::string::npos);
  }
}

TEST_F(PlanetsTest, ValidityWithoutCoordinatesIsAnAssertion) {
  // Planet 1 exists, so its position has to be looked up, and none has been loaded.
  LoadFile(MakePlanetsFile(0, OwnNumber));
  EXPECT_NE(AssertionOf([] { PlanetIsValid(1); }).find("Assertion failed!"), std::string::npos);
}

TEST_F(PlanetsTest, SavingBeforeACompleteReadLeavesTheFileAlone) {
  testing::WriteFile(PlanetsPath(), Bytes{1, 2, 3});
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, 0), 0); }), kNotReadError);
  // Asking about planets creates the table but is no read.
  EXPECT_EQ(PlanetIsValid(1), 0);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, 0), 0); }), kNotReadError);
  EXPECT_EQ(testing::ReadFile(PlanetsPath()), (Bytes{1, 2, 3}));
}

TEST_F(PlanetsTest, FailedWriteReportsAndKeepsTheOldFile) {
  Bytes file = MakePlanetsFile(0x4242, OwnNumber);
  uint16_t leading = 0;
  LoadFile(file, &leading);
  // This change exists only in memory, so the file on disk must keep its old rate through all the
  // failures that follow.
  PlanetSetColonistTax(1, 55);
  // Fails the save at each stage in turn, up to the final rename. At every stage the old file must
  // remain complete, with no half-written contents in its place.
  for (IoOperation operation :
       {IoOperation::Write, IoOperation::Sync, IoOperation::Close, IoOperation::Rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    testing::FailOperationOn(operation, "pdata.hst");
    // Starts at 1 so that the 0 checked below can only have come from the save.
    int result = 1;
    std::string out = OutputOf([&] { result = testing::SaveAlone(SavePlanetsFile, leading); });
    // The fault is removed before the file is read back, and before the next round sets its own.
    SetIoFaultHook(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, testing::SaveFailureLines(operation, PlanetsPath(), kWriteError));
    EXPECT_EQ(testing::ReadFile(PlanetsPath()), file);
  }
  // The failed attempts must not lose the changed rate: the first save that succeeds carries it to
  // disk. At 55 it fits in the low byte at offset 65.
  EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, leading), 1);
  EXPECT_EQ(testing::ReadFile(PlanetsPath())[RecordStart(1) + 65], 55);
}

TEST_F(PlanetsTest, TableIsReleasedAtShutdown) {
  LoadPositions([](int) { return std::pair<int16_t, int16_t>{2000, 2000}; });
  LoadFile(MakePlanetsFile(0, OwnNumber));
  EXPECT_EQ(PlanetIsValid(1), 1);
  // Ending the run must drop both the records and the note that a complete file was read.
  // Afterwards a save is refused and planet 1 no longer exists.
  RuntimeStop();
  RuntimeStart();
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(testing::SaveAlone(SavePlanetsFile, 0), 0); }), kNotReadError);
  EXPECT_NE(AssertionOf([] { PlanetGetOwner(1); }).find("Assertion failed!"), std::string::npos);
}

// The built add-on over a sample game whose map wraps inside a rectangle
// that leaves out about half of the planets.
TEST(PlanetsProgramTest, RunKeepsPlanetsOutsideTheWrapRectangleAsTheyWere) {
  testing::TempDir game;
  // The program runs in a directory of its own and gets the game directory as an argument, so it
  // cannot find the game files merely by being started among them.
  testing::TempDir cwd;
  ASSERT_EQ(WriteSampleGame(game.path(), SampleOptions{}), 1);
  std::string config = testing::ReadTextFile(game.File("sconfig.src"));
  const std::string off = "AllowWraparoundMap = No\n";
  std::size_t at = config.find(off);
  // The replacement depends on this exact line in the sample options. If it were not found,
  // std::string::replace would throw for a position past the end.
  ASSERT_NE(at, std::string::npos);
  config.replace(at, off.size(),
                 "AllowWraparoundMap = Yes\nWraparoundRectangle = 1000,1000,2000,3000\n");
  testing::WriteTextFile(game.File("sconfig.src"), config);
  Bytes before = testing::ReadFile(game.File("pdata.hst"));
  Bytes positions = testing::ReadFile(game.File("xyplan.dat"));
  ASSERT_EQ(before.size(), kFileSize);
  ASSERT_EQ(positions.size(), 3000u);

  testing::ProgramResult result =
      testing::RunProgram(testing::ProgramPath("quillmore"), {game.path()}, cwd.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  Bytes after = testing::ReadFile(game.File("pdata.hst"));
  ASSERT_EQ(after.size(), kFileSize);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 2, after.begin()));
  int outside = 0, changedInside = 0;
  for (int p = 1; p <= 500; ++p) {
    SCOPED_TRACE(p);
    // Joins the two bytes low first; the cast restores the sign. Only x is examined, because x >=
    // 2000 alone puts a planet outside this rectangle.
    int16_t x = static_cast<int16_t>(positions[6 * (p - 1)] | positions[6 * (p - 1) + 1] << 8);
    Bytes old = Record(before, p), now = Record(after, p);
    // The number sits at offsets 2 and 3 of the record, and a planet exists when either byte is
    // non-zero.
    bool exists = (old[2] | old[3]) != 0;
    if (!exists) {
      EXPECT_EQ(now, Bytes(kRecordSize, 0));
    } else if (x >= 2000) {
      ++outside;
      EXPECT_EQ(now, old);  // never touched by the passes, never dropped
    } else {
      // Only the two tax rates may have changed.
      for (std::size_t i = 0; i < kRecordSize; ++i) {
        // Offsets 65 and 66 hold the colonist rate, 67 and 68 the native rate.
        if (i < 65 || i > 68) {
          ASSERT_EQ(now[i], old[i]) << "offset " << i;
        }
      }
      if (now != old) ++changedInside;
    }
  }
  // Guards against a test that passes without testing anything: enough planets must lie outside,
  // and the run must really have changed a rate inside.
  EXPECT_GT(outside, 100);
  EXPECT_GT(changedInside, 0);
}

}  // namespace
}  // namespace quillmore
