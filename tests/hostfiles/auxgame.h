// A small game for the hull function and cloak state tests: ships, the hull
// file "hullspec.dat", the turn stamp and an auxiliary data file with per-ship
// blocks, written into a temporary game directory and loaded.
#ifndef QUILLMORE_TESTS_HOSTFILES_AUXGAME_H_
#define QUILLMORE_TESTS_HOSTFILES_AUXGAME_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/hostconfig.h"
#include "gamedata/codec.h"
#include "gamedata/components.h"
#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "runtime/cleanup.h"
#include "runtime/files.h"
#include "runtime/turnstamp.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore::auxgame {

using testing::Bytes;

struct TestShip {
  int number;
  int owner;
  int hull;
  int mission = 0;
};

using Blocks = std::vector<std::pair<uint16_t, Bytes>>;

inline Bytes StampBytes(uint16_t turn = 42) {
  std::string text = "03-14-202712:00:01";
  Bytes bytes(text.begin(), text.end());
  testing::AppendLE16(bytes, turn);
  return bytes;
}

// "ship.hst": the leading word and 500 records, or 999 for a ship above 500.
inline Bytes ShipsFile(const std::vector<TestShip>& ships) {
  int count = kMinShipRecords;
  for (const TestShip& ship : ships) count = ship.number > count ? kMaxShips : count;
  std::vector<ShipRecord> records(static_cast<std::size_t>(count));
  for (int s = 1; s <= count; ++s) records[s - 1].number = static_cast<uint16_t>(s);
  for (const TestShip& ship : ships) {
    ShipRecord& record = records.at(static_cast<std::size_t>(ship.number - 1));
    record.owner = static_cast<uint32_t>(ship.owner);
    record.hull = static_cast<uint16_t>(ship.hull);
    record.mission = static_cast<uint32_t>(ship.mission);
  }
  Bytes file;
  testing::AppendLE16(file, 0);
  for (const ShipRecord& record : records) {
    Bytes bytes(RecordDiskSize(kShipDescriptor));
    EncodeRecord(kShipDescriptor, &record, bytes);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

// "hullspec.dat": hull h is named "HULL <h>" unless named otherwise, with one
// engine for odd and two for even hull numbers.
inline Bytes HullSpecFile(const std::vector<std::pair<int, std::string>>& names = {}) {
  Bytes file;
  for (int h = 1; h <= kMaxHulls; ++h) {
    HullSpecRecord record{};
    char name[64];
    std::snprintf(name, sizeof name, "HULL %d", h);
    std::string text = name;
    for (const auto& [hull, given] : names) {
      if (hull == h) text = given;
    }
    text.resize(kHullNameLength, ' ');
    text.copy(record.name, kHullNameLength);
    record.engines = static_cast<uint16_t>(h % 2 == 0 ? 2 : 1);
    Bytes bytes(RecordDiskSize(kHullSpecDescriptor));
    EncodeRecord(kHullSpecDescriptor, &record, bytes);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

// A version 4 "auxdata.hst" of the current turn holding only these blocks.
inline Bytes AuxFile(const Blocks& blocks) {
  Bytes file{4, 0};
  Bytes stamp = StampBytes();
  file.insert(file.end(), stamp.begin(), stamp.end());
  file.resize(38);
  for (const auto& [type, data] : blocks) {
    testing::AppendLE16(file, type);
    testing::AppendLE16(file, static_cast<uint16_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
  }
  return file;
}

// A block of 8 bytes per ship up to ship `ships`, with the given bits of one ship.
inline Bytes ShipBits(int ships, int ship, std::initializer_list<int> bits) {
  Bytes data(static_cast<std::size_t>(8 * ships));
  for (int bit : bits)
    data.at(static_cast<std::size_t>(8 * (ship - 1) + bit / 8)) |= 1 << (bit % 8);
  return data;
}

// Experience points of one ship in a block of 4 bytes per ship.
inline Bytes ExperiencePoints(int ships, int ship, uint32_t points) {
  Bytes data(static_cast<std::size_t>(4 * ships));
  testing::PutLE32(data, static_cast<std::size_t>(4 * (ship - 1)), points);
  return data;
}

// A started runtime over a temporary game directory and root directory,
// with the turn stamp of the auxiliary data files written.
class AuxGameTest : public testing::GameAndRootDirectoryTest {
 protected:
  void SetUp() override {
    GameAndRootDirectoryTest::SetUp();
    testing::WriteFile(dir_.File("nextturn.hst"), StampBytes());
  }
  // Host options from the text configuration.
  void Configure(const std::string& text) {
    testing::WriteTextFile(dir_.File("sconfig.src"), text);
    ASSERT_EQ(LoadHostConfigText(), 1);
  }
  // Writes and loads the ships, "hullspec.dat" and, with blocks,
  // the auxiliary data (fresh without).
  void LoadGame(const std::vector<TestShip>& ships, const Blocks* blocks,
                const std::vector<std::pair<int, std::string>>& names = {}) {
    testing::WriteFile(root_.File("hullspec.dat"), HullSpecFile(names));
    ASSERT_EQ(LoadHullSpecs(), 1);
    testing::WriteFile(dir_.File("ship.hst"), ShipsFile(ships));
    uint16_t leading = 0;
    ASSERT_EQ(LoadShipsFile(leading), 1);
    ReadTurnStamps();
    if (blocks != nullptr) {
      WriteAuxFile(AuxFile(*blocks));
      ASSERT_EQ(LoadAuxData(), 1);
    } else {
      StartFreshAuxData();
    }
  }

  void WriteAuxFile(const Bytes& file) { testing::WriteFile(dir_.File("auxdata.hst"), file); }
};

}  // namespace quillmore::auxgame

#endif  // QUILLMORE_TESTS_HOSTFILES_AUXGAME_H_
