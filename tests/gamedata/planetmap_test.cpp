/*
 * Checks the reading of planet positions from xyplan.dat and planet names from planet.nm, both
 * with 500 entries numbered from 1. Tests build a file in memory, write it to the game or root
 * directory, load it and query single planets. The two tables treat incomplete input differently:
 * after a short read positions may not be asked for, while names keep whatever whole fields have
 * been read so far. Names may be queried before any load and are then empty, whereas a position
 * query at that point is an assertion. Stopping and starting the runtime clears both.
 */
#include "gamedata/planetmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/lookup.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::AssertionOf;
using testing::Bytes;
using testing::OutputOf;

// 500 names of 20 bytes; the coordinates are 500 records of three 16-bit words, 3000 bytes.
constexpr std::size_t kNamesSize = 10000;
constexpr std::size_t kCoordinatesSize = 3000;

// Planet p at (p * 7 - 100, 10000 - p) with third word p + 40000.
Bytes MakeCoordinatesFile() {
  Bytes file;
  for (int p = 1; p <= 500; ++p) {
    // x runs from -93 for planet 1 to 3400 for planet 500. The cast keeps the two's complement
    // bits, so -93 is stored as 0xFFA3.
    testing::AppendLE16(file, static_cast<uint16_t>(p * 7 - 100));
    testing::AppendLE16(file, static_cast<uint16_t>(10000 - p));
    testing::AppendLE16(file, static_cast<uint16_t>(p + 40000));
  }
  return file;
}

// "Planet <p>" padded with blanks to 20 characters.
std::string NameField(int p) {
  std::string name = "Planet " + std::to_string(p);
  name.resize(20, ' ');
  return name;
}

Bytes MakeNamesFile() {
  Bytes file;
  // The field of planet p starts at (p - 1) * 20, the offset that tests use to overwrite single
  // names.
  for (int p = 1; p <= 500; ++p) {
    std::string field = NameField(p);
    file.insert(file.end(), field.begin(), field.end());
  }
  return file;
}

// Provides two directories, dir_ for the game and root_ as the fallback, and has fatal errors
// thrown as exceptions.
class PlanetMapTest : public testing::GameAndRootDirectoryTest {
 protected:
  PlanetMapTest() : GameAndRootDirectoryTest(OnFatal::kThrow) {}
};

TEST(PlanetCoordinatesDescriptorTest, RecordIs6BytesIn3Fields) {
  EXPECT_EQ(kPlanetCoordinatesDescriptor.count, 3);
  EXPECT_EQ(RecordDiskSize(kPlanetCoordinatesDescriptor), 6);
  // Shows the signedness of the fields: FF FF is -1 as x, but FE FF is 65534 as the third word. 2C
  // 01 gives 300.
  Bytes bytes = {0xFF, 0xFF, 0x2C, 0x01, 0xFE, 0xFF};
  PlanetCoordinates position{};
  ASSERT_EQ(DecodeRecord(kPlanetCoordinatesDescriptor, &position, bytes), 1);
  EXPECT_EQ(position.x, -1);
  EXPECT_EQ(position.y, 300);
  EXPECT_EQ(position.third, 0xFFFEu);
}

TEST_F(PlanetMapTest, CoordinatesAreReadCompletely) {
  Bytes file = MakeCoordinatesFile();
  file.insert(file.end(), {9, 9, 9});  // ignored
  testing::WriteFile(dir_.File("xyplan.dat"), file);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadPlanetCoordinates(), 1); }), "");
  // Besides both ends of the table, planets 14 and 15 lie either side of zero, with x of -2 and 5.
  for (int p : {1, 2, 14, 15, 250, 500}) {
    SCOPED_TRACE(p);
    int16_t x = 0, y = 0;
    PlanetGetPosition(p, x, y);
    EXPECT_EQ(x, p * 7 - 100);
    EXPECT_EQ(y, 10000 - p);
  }
}

TEST_F(PlanetMapTest, EveryShorterCoordinatesFileFails) {
  Bytes file = MakeCoordinatesFile();
  ASSERT_EQ(file.size(), kCoordinatesSize);
  std::string path = dir_.File("xyplan.dat");
  testing::WriteFile(path, file);
  int failures = 0;
  std::string out = OutputOf([&] {
    // Counts down from 2999 to 0, so that truncating the one file in place is enough and it need
    // not be rewritten 3000 times.
    for (std::size_t length = kCoordinatesSize; length-- > 0;) {
      // Inside the lambda a failed ASSERT leaves just the lambda; the count of failures below then
      // falls short and the test still fails.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
      if (LoadPlanetCoordinates() == 0) ++failures;
    }
  });
  EXPECT_EQ(failures, static_cast<int>(kCoordinatesSize));
  std::string expected;
  // Repeats the descending order of the reads, as the whole output is compared as one string.
  for (std::size_t length = kCoordinatesSize; length-- > 0;) {
    expected +=
        "Error: Can't read file 'xyplan.dat'\n" +
        testing::ShortFileLine(path, length, kCoordinatesSize, "500 planet positions of 6 bytes");
  }
  EXPECT_EQ(out, expected);
  // After a failed read no position may be asked for.
  EXPECT_NE(AssertionOf([] {
              int16_t x, y;
              PlanetGetPosition(1, x, y);
            }).find("Assertion failed!"),
            std::string::npos);
}

TEST_F(PlanetMapTest, CompleteReadAfterAFailedOneGivesThePositionsAgain) {
  Bytes file = MakeCoordinatesFile();
  testing::WriteFile(dir_.File("xyplan.dat"), file);
  ASSERT_EQ(LoadPlanetCoordinates(), 1);
  // Planet 1 moves in the second file, which ends inside the last record.
  testing::PutLE16(file, 0, 4444);
  file.pop_back();
  testing::WriteFile(dir_.File("xyplan.dat"), file);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadPlanetCoordinates(), 0); }),
            "Error: Can't read file 'xyplan.dat'\n" +
                testing::ShortFileLine(dir_.File("xyplan.dat"), file.size(), kCoordinatesSize,
                                       "500 planet positions of 6 bytes"));
  // A complete file again: everything is in place.
  file.push_back(0);
  testing::WriteFile(dir_.File("xyplan.dat"), file);
  ASSERT_EQ(LoadPlanetCoordinates(), 1);
  int16_t x = 0, y = 0;
  PlanetGetPosition(1, x, y);
  EXPECT_EQ(x, 4444);
}

TEST_F(PlanetMapTest, FilesAreFoundInTheRootDirectoryAndUpperCased) {
  // One file has an upper case name and the other a lower case one; both must be found in the root
  // directory while the game directory has neither.
  testing::WriteFile(root_.File("XYPLAN.DAT"), MakeCoordinatesFile());
  testing::WriteFile(root_.File("planet.nm"), MakeNamesFile());
  EXPECT_EQ(LoadPlanetCoordinates(), 1);
  EXPECT_EQ(LoadPlanetNames(), 1);
  EXPECT_EQ(PlanetGetName(3), "Planet 3");
  // The game directory comes first.
  Bytes names = MakeNamesFile();
  // Byte 40 is the start of planet 3, (3 - 1) * 20. The text is exactly 20 characters, so the copy
  // leaves out the terminating zero.
  std::memcpy(&names[40], "Game directory      ", 20);
  testing::WriteFile(dir_.File("planet.nm"), names);
  EXPECT_EQ(LoadPlanetNames(), 1);
  EXPECT_EQ(PlanetGetName(3), "Game directory");
}

TEST_F(PlanetMapTest, MissingFilesAreNamed) {
  // A missing file is reported and returns 0 without a fatal stop. The message names the game
  // directory first, then the root directory, in the order of the search.
  EXPECT_EQ(OutputOf([] {
              EXPECT_EQ(LoadPlanetCoordinates(), 0);
              EXPECT_EQ(LoadPlanetNames(), 0);
            }),
            testing::NotFoundLine("xyplan.dat", dir_.path(), RootDirectory()) +
                testing::NotFoundLine("planet.nm", dir_.path(), RootDirectory()));
}

TEST_F(PlanetMapTest, NamesLoseOnlyTheirTrailingBlanks) {
  Bytes file = MakeNamesFile();
  // The cases are a full field without blanks, leading and inner blanks that must stay, a field of
  // blanks only, a single letter, and a zero byte that ends the name early. The last needs its
  // length given, or the string would stop at the zero.
  const std::pair<int, std::string> fields[] = {
      {1, "Twenty characters ok"},
      {2, "  two  words        "},
      {3, "                    "},
      {4, "a                   "},
      {5, std::string("nul\0after           ", 20)},
  };
  for (const auto& [p, field] : fields) {
    std::memcpy(&file[(p - 1) * 20], field.data(), 20);
  }
  file.insert(file.end(), {'x', 'y'});  // ignored
  testing::WriteFile(dir_.File("planet.nm"), file);
  EXPECT_EQ(PlanetGetName(1), "");  // nothing read yet
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadPlanetNames(), 1); }), "");
  EXPECT_EQ(PlanetGetName(1), "Twenty characters ok");
  EXPECT_EQ(PlanetGetName(2), "  two  words");
  EXPECT_EQ(PlanetGetName(3), "");
  EXPECT_EQ(PlanetGetName(4), "a");
  EXPECT_EQ(PlanetGetName(5), "nul");
  EXPECT_EQ(PlanetGetName(6), "Planet 6");
  EXPECT_EQ(PlanetGetName(500), "Planet 500");
}

TEST_F(PlanetMapTest, EveryShorterNamesFileFailsKeepingTheCompleteNames) {
  Bytes file = MakeNamesFile();
  ASSERT_EQ(file.size(), kNamesSize);
  std::string path = dir_.File("planet.nm");
  testing::WriteFile(path, file);
  int failures = 0;
  std::string out = OutputOf([&] {
    // No read in this loop is complete: it starts at 9999 bytes, which still delivers names 1 to
    // 499.
    for (std::size_t length = kNamesSize; length-- > 0;) {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
      if (LoadPlanetNames() == 0) ++failures;
    }
  });
  EXPECT_EQ(failures, static_cast<int>(kNamesSize));
  const std::string message = "Error: Can't read file 'planet.nm'\n";
  const std::string names = "500 planet names of 20 bytes";
  std::string expected;
  for (std::size_t length = kNamesSize; length-- > 0;) {
    expected += message + testing::ShortFileLine(path, length, kNamesSize, names);
  }
  EXPECT_EQ(out, expected);

  // A file ending inside name 3 stores names 1 and 2 only.
  Bytes other(45, '-');
  testing::WriteFile(path, other);
  EXPECT_EQ(OutputOf([] { EXPECT_EQ(LoadPlanetNames(), 0); }),
            message + testing::ShortFileLine(path, 45, kNamesSize, names));
  EXPECT_EQ(PlanetGetName(1), std::string(20, '-'));
  EXPECT_EQ(PlanetGetName(2), std::string(20, '-'));
  EXPECT_EQ(PlanetGetName(3), "Planet 3");
}

// Every name after each of a row of reads (complete, short, missing, with
// bytes after the names) against a plain model: the fields each read takes
// over, cut as the header says.
TEST_F(PlanetMapTest, NamesAfterEveryReadAreWhatTheFieldsTakenOverSay) {
  // The fixed seed gives the same file contents on every run, so a failure can be repeated.
  std::mt19937 random(2024);
  const std::string path = dir_.File("planet.nm");
  // Index 0 is unused, as planets count from 1. Fields of zero bytes stand for names not read yet
  // and give an empty expected name.
  std::vector<std::string> fields(501, std::string(20, '\0'));
  auto expectedName = [&](int p) {
    const std::string& field = fields[static_cast<std::size_t>(p)];
    // The cut at the first zero byte comes before the blanks are removed: "ab", a blank and a zero
    // give length 3, then 2. Without a zero byte find returns npos, which min brings down to 20.
    std::size_t length = std::min<std::size_t>(field.find('\0'), 20);
    while (length > 0 && field[length - 1] == ' ') --length;
    return field.substr(0, length);
  };
  // Lengths of the files read in turn; -1 for no file.
  const long lengths[] = {10000, 9999, 10007, 45, -1, 0, 10000, 19, 20, 5000, -1, 10001, 1, 10000};
  for (long length : lengths) {
    SCOPED_TRACE(length);
    if (length < 0) {
      ::unlink(path.c_str());
    } else {
      Bytes file;
      for (long i = 0; i < length; ++i) {
        // Letters, blanks and now and then a zero byte.
        unsigned r = random() % 40;
        // Of 40 values 26 give letters, 12 blanks and 2 a zero byte.
        file.push_back(r < 26 ? static_cast<unsigned char>('a' + r) : r < 38 ? ' ' : '\0');
      }
      testing::WriteFile(path, file);
      // A partial field at the end is not taken over, and bytes after the 500th name do not count:
      // 5000 gives 250, 10007 gives 500.
      const std::size_t whole = std::min<std::size_t>(static_cast<std::size_t>(length) / 20, 500);
      for (std::size_t p = 1; p <= whole; ++p) {
        fields[p].assign(reinterpret_cast<const char*>(&file[(p - 1) * 20]), 20);
      }
    }
    int result = -1;
    std::string out = OutputOf([&] { result = LoadPlanetNames(); });
    // Surplus bytes still mean success without output; a short or missing file returns 0 and
    // prints something.
    EXPECT_EQ(result, length >= 10000 ? 1 : 0);
    EXPECT_EQ(out.empty(), length >= 10000);
    for (int p = 1; p <= 500; ++p) ASSERT_EQ(PlanetGetName(p), expectedName(p)) << "planet " << p;
  }
  // A new start forgets every read.
  RuntimeStop();
  RuntimeStart();
  // planet.nm is still in place with its 10000 bytes, but names come back only with another load.
  EXPECT_EQ(PlanetGetName(1), "");
  EXPECT_EQ(PlanetGetName(500), "");
}

TEST_F(PlanetMapTest, PlanetNumbersOutOfRangeAreAssertions) {
  testing::WriteFile(dir_.File("xyplan.dat"), MakeCoordinatesFile());
  // The positions are loaded first so that the assertions below come from the planet number and
  // not from a missing table. Names need no load, as a valid number would give an empty name.
  ASSERT_EQ(LoadPlanetCoordinates(), 1);
  for (int p : {-1, 0, 501}) {
    SCOPED_TRACE(p);
    EXPECT_NE(AssertionOf([p] { PlanetGetName(p); }).find("Assertion failed!"), std::string::npos);
    EXPECT_NE(AssertionOf([p] {
                int16_t x, y;
                PlanetGetPosition(p, x, y);
              }).find("Assertion failed!"),
              std::string::npos);
  }
}

TEST_F(PlanetMapTest, PositionsBeforeTheCoordinatesAreReadAreAssertions) {
  EXPECT_NE(AssertionOf([] {
              int16_t x, y;
              PlanetGetPosition(1, x, y);
            }).find("Assertion failed!"),
            std::string::npos);
  testing::WriteFile(dir_.File("xyplan.dat"), MakeCoordinatesFile());
  ASSERT_EQ(LoadPlanetCoordinates(), 1);
  RuntimeStop();  // the tables are released
  RuntimeStart();
  // The file still exists, yet the earlier load no longer counts; positions need a new load after
  // each start.
  EXPECT_NE(AssertionOf([] {
              int16_t x, y;
              PlanetGetPosition(1, x, y);
            }).find("Assertion failed!"),
            std::string::npos);
}

}  // namespace
}  // namespace quillmore
