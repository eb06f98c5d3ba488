// The tables of "ship.hst", "bdata.hst", "mines.hst" and "extmines.hst" are
// decoded when first needed, from the records read back from the file the
// load kept open. Over sample games and damaged copies of them (trailing
// bytes, short files, a missing file), the table they give equals a plain
// eager decode of the same bytes, record by record through the generic
// codec, with the load's own rules: what the load reports and returns is
// checked by each module's own tests. A read back that fails, or finds the
// file shorter than the load did, is told and gives no table, and the save
// of a file that must be written then fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gamedata/codec.h"
#include "gamedata/minefields.h"
#include "gamedata/recordrun.h"
#include "gamedata/ships.h"
#include "gamedata/starbases.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "sample/samplegame.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using testing::Bytes;
using testing::OutputOf;

// The record at offset of bytes as the generic codec decodes it: the fields
// that arrived (all, or those before the end). false when none of it arrived.
template <class Record>
bool DecodeAt(const RecordDescriptor& descriptor, const Bytes& bytes, std::size_t offset,
              Record& record) {
  if (offset >= bytes.size()) return false;
  std::size_t size = std::min<std::size_t>(RecordDiskSize(descriptor), bytes.size() - offset);
  DecodeRecord(descriptor, &record, std::span<const unsigned char>(bytes.data() + offset, size));
  return true;
}

// How one damaged copy differs from the sample game: a change made in its
// directory before the load.
struct Damage {
  const char* what;
  std::function<void(const std::string& directory)> apply;
};

void Append(const std::string& path, std::size_t n) {
  Bytes bytes = testing::ReadFile(path);
  bytes.insert(bytes.end(), n, 0x5A);
  testing::WriteFile(path, bytes);
}
void Cut(const std::string& path, std::size_t length) {
  Bytes bytes = testing::ReadFile(path);
  bytes.resize(std::min(length, bytes.size()));
  testing::WriteFile(path, bytes);
}

std::vector<SampleOptions> SampleGames() {
  SampleOptions small;
  small.seed = 7;
  small.ships = 40;
  small.minefields = 30;
  SampleOptions crowded;
  crowded.seed = 42;
  crowded.ships = 700;
  crowded.minefields = 3000;
  return {small, crowded, MaximalSampleOptions()};
}

// Every damaged copy of one file of records after lead bytes: trailing
// bytes, cut to nothing, inside the first, a middle and the last records,
// at and about the 500th record, and at its end.
std::vector<Damage> DamagesOf(const std::string& name, std::size_t recordSize,
                              std::size_t lead = 0) {
  std::vector<Damage> damages;
  for (std::size_t extra : {std::size_t{1}, std::size_t{2}, recordSize + 3}) {
    damages.push_back({"appended", [name, extra](const std::string& directory) {
                         Append(directory + "/" + name, extra);
                       }});
  }
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, lead + recordSize - 1,
        lead + recordSize, lead + recordSize + 1, lead + 37 * recordSize + 5,
        lead + 499 * recordSize + 1, lead + 500 * recordSize, lead + 500 * recordSize + 1,
        lead + 998 * recordSize}) {
    damages.push_back({"cut", [name, length](const std::string& directory) {
                         Cut(directory + "/" + name, length);
                       }});
  }
  for (std::size_t fromEnd : {std::size_t{1}, std::size_t{2}, recordSize - 1}) {
    damages.push_back({"cut at the end", [name, fromEnd](const std::string& directory) {
                         std::string path = directory + "/" + name;
                         Bytes bytes = testing::ReadFile(path);
                         Cut(path, bytes.size() - std::min(fromEnd, bytes.size()));
                       }});
  }
  return damages;
}

class LazyTablesTest : public testing::GameDirectoryTest {
 public:
  LazyTablesTest() : GameDirectoryTest(OnFatal::kThrow) {}
  std::string Directory() const { return dir_.path(); }

  void WriteGame(const SampleOptions& options) {
    SampleOptions written = options;
    written.auxExtraBytes = 0;
    std::string error;
    ASSERT_EQ(WriteSampleGame(dir_.path(), written, &error), 1) << error;
  }
};

// The minefield table an eager load gives: emptied, then "mines.hst" and
// (only after a complete "mines.hst") "extmines.hst", record by record.
std::vector<MinefieldRecord> EagerMinefields(const std::string& directory) {
  std::vector<MinefieldRecord> table(kMaxMinefields, MinefieldRecord{});
  const std::size_t size = RecordDiskSize(kMinefieldDescriptor);
  Bytes mines = testing::ReadFile(directory + "/mines.hst");
  for (int m = 1; m <= kBaseMinefields; ++m) {
    if (!DecodeAt(kMinefieldDescriptor, mines, (m - 1) * size, table[m - 1])) break;
  }
  if (mines.size() < kBaseMinefields * size) return table;
  Bytes ext = testing::ReadFile(directory + "/extmines.hst");
  for (int m = kBaseMinefields + 1; m <= kMaxMinefields; ++m) {
    if (!DecodeAt(kMinefieldDescriptor, ext, (m - kBaseMinefields - 1) * size, table[m - 1])) break;
  }
  return table;
}

void ExpectMinefieldsAre(const std::vector<MinefieldRecord>& expected) {
  const MinefieldRecord* table = MinefieldRecords();
  ASSERT_NE(table, nullptr);
  for (int m = 1; m <= kMaxMinefields; ++m) {
    ASSERT_TRUE(table[m - 1] == expected[m - 1]) << "minefield " << m;
  }
}

TEST_F(LazyTablesTest, MinefieldsDecodedAtFirstUseAreTheEagerDecode) {
  EXPECT_EQ(MinefieldRecords(), nullptr) << "nothing before a load";
  std::vector<Damage> damages = {{"as written", [](const std::string&) {}},
                                 {"without extmines.hst", [](const std::string& directory) {
                                    std::remove((directory + "/extmines.hst").c_str());
                                  }}};
  for (const char* name : {"mines.hst", "extmines.hst"}) {
    for (Damage& damage : DamagesOf(name, RecordDiskSize(kMinefieldDescriptor))) {
      damage.what = name;
      damages.push_back(damage);
    }
  }
  for (const SampleOptions& options : SampleGames()) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(damage.what) + " seed " + std::to_string(options.seed));
      WriteGame(options);
      damage.apply(dir_.path());
      // A second load over an earlier, decoded one starts from an empty table too.
      OutputOf([] { LoadMinefieldsFiles(); });
      ExpectMinefieldsAre(EagerMinefields(dir_.path()));
      ExpectMinefieldsAre(EagerMinefields(dir_.path()));  // decoded once, kept
    }
  }
}

// A load that is never decoded leaves nothing behind for the next one.
TEST_F(LazyTablesTest, MinefieldsOfALoadNeverDecodedDoNotReachTheNext) {
  SampleOptions options;
  options.minefields = 4000;
  WriteGame(options);
  ASSERT_EQ(LoadMinefieldsFiles(), 1);
  std::remove(File("extmines.hst").c_str());
  Append(File("mines.hst"), 5);
  OutputOf([] { EXPECT_EQ(LoadMinefieldsFiles(), 1); });
  ExpectMinefieldsAre(EagerMinefields(dir_.path()));
}

// A record of the file name rewritten: owner cleared (the rest kept), or
// made the blank record the save writes for an absent object.
Damage OwnerCleared(const std::string& name, std::size_t recordSize, int number, bool blank) {
  return {blank ? "blanked" : "owner cleared", [=](const std::string& directory) {
            std::string path = directory + "/" + name;
            Bytes bytes = testing::ReadFile(path);
            std::size_t at = 2 + static_cast<std::size_t>(number - 1) * recordSize;
            if (bytes.size() < at + recordSize) return;
            if (blank) {
              std::fill(bytes.begin() + at, bytes.begin() + at + recordSize, 0);
              PutLE16(bytes.data() + at, static_cast<uint16_t>(number));
            } else {
              PutLE16(bytes.data() + at + 2, 0);
            }
            testing::WriteFile(path, bytes);
          }};
}

std::vector<Damage> RecordFileDamages(const std::string& name, std::size_t recordSize) {
  std::vector<Damage> damages = {{"as written", [](const std::string&) {}},
                                 {"missing", [name](const std::string& directory) {
                                    std::remove((directory + "/" + name).c_str());
                                  }}};
  for (Damage& damage : DamagesOf(name, recordSize, 2)) damages.push_back(damage);
  for (int number : {1, 5, 400}) {
    damages.push_back(OwnerCleared(name, recordSize, number, false));
    damages.push_back(OwnerCleared(name, recordSize, number, true));
  }
  return damages;
}

// The eager reads of "ship.hst" and "bdata.hst" as the loads made them,
// record by record through the generic codec: a record with an owner is
// stored, one without leaves the table as it was.
struct EagerShips {
  std::vector<ShipRecord> table = std::vector<ShipRecord>(kMaxShips, ShipRecord{});
  // The load's result (-1: missing file) and its leading word.
  int Load(const std::string& path, uint16_t& leading) {
    HostStream stream = HostStream::OpenForReading(path);
    if (!stream) return -1;
    int result = ReadLE16Word(stream, leading);
    ShipRecord scratch{};
    for (int s = 1; s <= kMaxShips; ++s) {
      if (!ReadRecord(kShipDescriptor, &scratch, stream)) {
        if (s <= kMinShipRecords) result = 0;
        break;
      }
      if (scratch.owner != 0) table[s - 1] = scratch;
    }
    return result;
  }
};

struct EagerStarbases {
  std::vector<StarbaseRecord> table = std::vector<StarbaseRecord>(kMaxStarbases, StarbaseRecord{});
  int Load(const std::string& path, uint16_t& leading, uint16_t& trailing) {
    HostStream stream = HostStream::OpenForReading(path);
    if (!stream) return -1;
    int result = ReadLE16Word(stream, leading);
    StarbaseRecord scratch{};
    for (int b = 1; b <= kMaxStarbases; ++b) {
      if (!ReadRecord(kStarbaseDescriptor, &scratch, stream)) {
        result = 0;
        break;
      }
      if (scratch.owner != 0) table[b - 1] = scratch;
    }
    ReadLE16Word(stream, trailing);
    return result;
  }
};

// Which ships and starbases exist, asked before anything is decoded (from
// the loaded bytes) or after.
void ExpectShipsExistAsIn(const std::vector<ShipRecord>& table) {
  ShipSet exists = ExistingShips();
  EXPECT_FALSE(exists[0]);
  for (int s = 1; s <= kMaxShips; ++s) {
    bool expected = table[s - 1].owner != 0;
    ASSERT_EQ(exists[s], expected) << "ship " << s;
    ASSERT_EQ(ShipExists(s), expected ? 1 : 0) << "ship " << s;
  }
  EXPECT_EQ(ShipExists(0), 0);
  EXPECT_EQ(ShipExists(kMaxShips + 1), 0);
}
void ExpectStarbasesExistAsIn(const std::vector<StarbaseRecord>& table) {
  for (int b = 1; b <= kMaxStarbases; ++b) {
    ASSERT_EQ(StarbaseExists(b), table[b - 1].owner != 0) << "starbase " << b;
  }
  EXPECT_FALSE(StarbaseExists(0));
  EXPECT_FALSE(StarbaseExists(kMaxStarbases + 1));
}

// Loads each damaged copy of name, over every sample game, with the module
// and an eager reference: loadBoth(eager) compares what both loads return,
// then compare(eager, decode) which objects exist, asked before any
// decode, and where decode is set the decoded tables. Each copy is loaded over what the copies
// before it left (every third in a fresh runtime and reference), and every third is decoded before
// the next load.
template <class Eager, class LoadBoth, class Compare>
void LoadEachDamagedCopy(LazyTablesTest& test, const std::string& name, std::size_t recordSize,
                         LoadBoth loadBoth, Compare compare) {
  int step = 0;
  for (const SampleOptions& options : SampleGames()) {
    Eager eager;
    RuntimeStart();
    for (const Damage& damage : RecordFileDamages(name, recordSize)) {
      SCOPED_TRACE(std::string(damage.what) + " seed " + std::to_string(options.seed) + " step " +
                   std::to_string(step));
      if (++step % 3 == 0) {
        RuntimeStart();
        eager = Eager{};
      }
      test.WriteGame(options);
      damage.apply(test.Directory());
      loadBoth(eager);
      compare(eager, step % 3 == 1);
    }
    compare(eager, true);
  }
}

TEST_F(LazyTablesTest, ShipsDecodedAtFirstUseAreTheEagerDecode) {
  EXPECT_EQ(ShipRecords(), nullptr) << "nothing before a read";
  const std::string path = File("ship.hst");
  auto loadBoth = [&](EagerShips& eager) {
    uint16_t expectedWord = 0xABCD;
    int expected = eager.Load(path, expectedWord);
    uint16_t word = 0xABCD;
    int result = -2;
    OutputOf([&] { result = LoadShipsFile(word); });
    EXPECT_EQ(result, expected < 0 ? 0 : expected);
    if (expected >= 0) {
      EXPECT_EQ(word, expectedWord);
    }
  };
  auto compare = [](const EagerShips& eager, bool decode) {
    ExpectShipsExistAsIn(eager.table);
    if (!decode) return;
    const ShipRecord* table = ShipRecords();
    if (table == nullptr) {
      // Only a missing file, since the start: no read, no table.
      for (const ShipRecord& ship : eager.table) ASSERT_TRUE(ship == ShipRecord{});
      return;
    }
    for (int s = 1; s <= kMaxShips; ++s) ASSERT_TRUE(table[s - 1] == eager.table[s - 1]) << s;
    ExpectShipsExistAsIn(eager.table);
  };
  LoadEachDamagedCopy<EagerShips>(*this, "ship.hst", RecordDiskSize(kShipDescriptor), loadBoth,
                                  compare);
}

TEST_F(LazyTablesTest, StarbasesDecodedAtFirstUseAreTheEagerDecode) {
  EXPECT_EQ(StarbaseRecords(), nullptr) << "nothing before a load";
  const std::string path = File("bdata.hst");
  auto loadBoth = [&](EagerStarbases& eager) {
    uint16_t expectedLeading = 0xABCD, expectedTrailing = 0xDCBA;
    int expected = eager.Load(path, expectedLeading, expectedTrailing);
    uint16_t leading = 0xABCD, trailing = 0xDCBA;
    int result = -2;
    OutputOf([&] { result = LoadStarbasesFile(leading, trailing); });
    EXPECT_EQ(result, expected < 0 ? 0 : expected);
    if (expected >= 0) {
      EXPECT_EQ(leading, expectedLeading);
      EXPECT_EQ(trailing, expectedTrailing);
    }
  };
  auto compare = [](const EagerStarbases& eager, bool decode) {
    ExpectStarbasesExistAsIn(eager.table);
    if (!decode) return;
    const StarbaseRecord* table = StarbaseRecords();
    ASSERT_NE(table, nullptr);
    for (int b = 1; b <= kMaxStarbases; ++b) ASSERT_TRUE(table[b - 1] == eager.table[b - 1]) << b;
    ExpectStarbasesExistAsIn(eager.table);
  };
  LoadEachDamagedCopy<EagerStarbases>(*this, "bdata.hst", RecordDiskSize(kStarbaseDescriptor),
                                      loadBoth, compare);
}

// One kept table: its file, its load, whether its table is given (decoded
// now where it is not yet), and its save.
struct KeptTable {
  const char* file;
  int (*load)();
  bool (*given)();
  int (*save)(SaveTransaction& save);
};

uint16_t keptLeading = 0;
uint16_t keptTrailing = 0;

const KeptTable kKeptTables[] = {
    {"ship.hst", [] { return LoadShipsFile(keptLeading); }, [] { return ShipRecords() != nullptr; },
     [](SaveTransaction& save) { return SaveShipsFile(save, keptLeading); }},
    {"bdata.hst", [] { return LoadStarbasesFile(keptLeading, keptTrailing); },
     [] { return StarbaseRecords() != nullptr; },
     [](SaveTransaction& save) { return SaveStarbasesFile(save, keptLeading, keptTrailing); }},
    {"mines.hst", LoadMinefieldsFiles, [] { return MinefieldRecords() != nullptr; },
     SaveMinefieldsFiles},
    {"extmines.hst", LoadMinefieldsFiles, [] { return MinefieldRecords() != nullptr; },
     SaveMinefieldsFiles},
};

// The file whose reads the hook fails: every read of it from the moment it is set.
std::string failedFile;
bool FailReadsOfFile(IoOperation operation, const std::string& path) {
  return operation == IoOperation::Read && path.size() >= failedFile.size() &&
         path.compare(path.size() - failedFile.size(), failedFile.size(), failedFile) == 0;
}

// After the load, the kept file fails to read back (a read error, or cut
// shorter than the load found it, in place): the first use tells it once
// and gives no table, the save of the file (which has a byte more than its
// records, so that it must be written) fails and leaves it as it is, and
// the next start loads it as ever.
TEST_F(LazyTablesTest, AKeptFileThatCannotBeReadBackIsToldAndGivesNoTable) {
  SampleOptions options;
  options.seed = 42;
  options.ships = 700;
  options.minefields = 3000;
  struct Fault {
    const char* what;
    int64_t cutTo;  // -1: a read error
  };
  const Fault kFaults[] = {{"read error", -1}, {"cut to nothing", 0}, {"cut short", 1000}};
  for (const KeptTable& table : kKeptTables) {
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(std::string(table.file) + ", " + fault.what);
      RuntimeStart();
      WriteGame(options);
      const std::string path = File(table.file);
      Append(path, 1);
      ASSERT_EQ(table.load(), 1);
      const Bytes loaded = testing::ReadFile(path);
      std::string expected = "Error: Can't read file '" + std::string(table.file) + "'\n";
      if (fault.cutTo < 0) {
        failedFile = "/" + std::string(table.file);
        SetIoFaultHook(FailReadsOfFile);
        expected += "Error: '" + path + "': Input/output error\n";
      } else {
        ASSERT_EQ(::truncate(path.c_str(), fault.cutTo), 0);
        expected += "Error: '" + path + "' holds " + std::to_string(fault.cutTo) + " bytes, needs ";
      }
      const Bytes before = testing::ReadFile(path);
      bool given = true;
      std::string out = OutputOf([&] { given = table.given(); });
      EXPECT_FALSE(given);
      EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
      if (fault.cutTo >= 0) {
        EXPECT_NE(out.find(" (what its load read)\n"), std::string::npos) << out;
      }
      // Told once; asked again, still nothing.
      out = OutputOf([&] { given = table.given(); });
      EXPECT_FALSE(given);
      EXPECT_EQ(out, "");
      int saved = -1;
      OutputOf([&] { saved = testing::SaveAlone(table.save); });
      EXPECT_EQ(saved, 0);
      EXPECT_TRUE(testing::ReadFile(path) == before);
      SetIoFaultHook(nullptr);
      // A fresh start reads the file as it is now.
      RuntimeStart();
      testing::WriteFile(path, loaded);
      ASSERT_EQ(table.load(), 1);
      EXPECT_TRUE(table.given());
    }
  }
}

// A lost ship table ends an accessor that must give a ship's data with a
// clear message; which ships exist is still told as the load found them.
TEST_F(LazyTablesTest, AShipOfALostTableEndsTheProcessClearly) {
  SampleOptions options;
  options.seed = 7;
  options.ships = 40;
  WriteGame(options);
  uint16_t word = 0;
  ASSERT_EQ(LoadShipsFile(word), 1);
  const ShipSet found = ExistingShips();
  int ship = 1;
  while (ship < kMaxShips && !found[ship]) ++ship;
  ASSERT_TRUE(found[ship]);
  ASSERT_EQ(::truncate(File("ship.hst").c_str(), 10), 0);
  std::string out = testing::AssertionOf([&] { ShipGetOwner(ship); });
  EXPECT_NE(out.find("Error: Can't read file 'ship.hst'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unable to read 'ship.hst'"), std::string::npos) << out;
  EXPECT_TRUE(ExistingShips() == found);
  EXPECT_EQ(ShipExists(ship), 1);
}

// The records read back are those of the file the load opened: a file
// renamed over it afterwards, as a save replaces files, changes nothing.
TEST_F(LazyTablesTest, TheTableIsThatOfTheFileTheLoadOpened) {
  SampleOptions options;
  options.seed = 42;
  options.ships = 700;
  options.minefields = 3000;
  for (const KeptTable& table : kKeptTables) {
    SCOPED_TRACE(table.file);
    RuntimeStart();
    WriteGame(options);
    const std::string path = File(table.file);
    ASSERT_EQ(table.load(), 1);
    const Bytes loaded = testing::ReadFile(path);
    // A table decoded from the file the load read, in a start of its own.
    auto snapshot = [&] {
      std::vector<unsigned char> bytes;
      auto add = [&](const void* from, std::size_t n) {
        const unsigned char* at = static_cast<const unsigned char*>(from);
        bytes.insert(bytes.end(), at, at + n);
      };
      if (std::string(table.file) == "ship.hst") add(ShipRecords(), kMaxShips * sizeof(ShipRecord));
      if (std::string(table.file) == "bdata.hst")
        add(StarbaseRecords(), kMaxStarbases * sizeof(StarbaseRecord));
      if (std::string(table.file).find("mines") != std::string::npos)
        add(MinefieldRecords(), kMaxMinefields * sizeof(MinefieldRecord));
      return bytes;
    };
    Bytes other(loaded.size(), 0x11);
    testing::WriteFile(path + ".new", other);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    ASSERT_TRUE(table.given());
    std::vector<unsigned char> lazy = snapshot();
    RuntimeStart();
    testing::WriteFile(path, loaded);
    ASSERT_EQ(table.load(), 1);
    ASSERT_TRUE(table.given());
    EXPECT_TRUE(lazy == snapshot());
  }
}

}  // namespace
}  // namespace quillmore
