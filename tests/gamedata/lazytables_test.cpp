// The tables of "ship.hst", "bdata.hst", "mines.hst" and "extmines.hst" are
// decoded from the loaded bytes when first needed. Over sample games and
// damaged copies of them (trailing bytes, short files, a missing file), the
// table they give equals a plain eager decode of the same bytes, record by
// record through the generic codec, with the load's own rules: what the
// load reports and returns is checked by each module's own tests.
#include <gtest/gtest.h>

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
#include "runtime/diagnostics.h"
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

class LazyTablesTest : public testing::GameDirectoryTest {
 protected:
  LazyTablesTest() : GameDirectoryTest(OnFatal::kThrow) {}

  void WriteGame(const SampleOptions& options) {
    SampleOptions written = options;
    written.auxExtraBytes = 0;
    std::string error;
    ASSERT_EQ(WriteSampleGame(dir_.path(), written, &error), 1) << error;
  }
  // Every damaged copy of one file: trailing bytes, cut inside the first,
  // a middle and the last record, and cut to nothing.
  static std::vector<Damage> DamagesOf(const std::string& name, std::size_t recordSize) {
    std::vector<Damage> damages;
    for (std::size_t extra : {std::size_t{1}, std::size_t{2}, recordSize + 3}) {
      damages.push_back({"appended", [name, extra](const std::string& directory) {
                           Append(directory + "/" + name, extra);
                         }});
    }
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, recordSize,
          recordSize + 1, 37 * recordSize + 5, 499 * recordSize + 1, 500 * recordSize + 1}) {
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

}  // namespace
}  // namespace quillmore
