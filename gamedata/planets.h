// Planets: the planet table of one turn, read from and written back to the
// host's planet data file "pdata.hst" in the game directory.
//
// "pdata.hst" is a 2-byte leading word (not interpreted, carried through byte
// for byte) followed by exactly 500 records of 85 bytes, one per planet number
// from 1 (42502 bytes). A planet exists when its number field is non-zero.
// Existing planets are written back exactly as they were read, apart from the
// tax rates the add-on changes; a record of a planet that does not exist is
// written as 85 zero bytes. A planet takes part in the game (PlanetIsValid)
// when it exists and its coordinates lie inside the map area. The table lives
// from its first use until runtime shutdown; the file is only written after a
// complete read.
#ifndef QUILLMORE_GAMEDATA_PLANETS_H_
#define QUILLMORE_GAMEDATA_PLANETS_H_

#include <cstddef>
#include <cstdint>

#include "config/hostconfig.h"
#include "gamedata/codec.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"

namespace quillmore {

class SaveTransaction;

inline constexpr int kMaxPlanets = 500;

// Cargo kinds: the seven surface quantities of a planet.
enum CargoKind : int {
  CargoFuel = 0,  // the fuel mineral
  CargoMineral1 = 1,
  CargoMineral2 = 2,
  CargoMineral3 = 3,
  CargoColonists = 4,  // stored in clans of 100 persons
  CargoSupplies = 5,
  CargoMoney = 6,
};
inline constexpr int kCargoKinds = 7;

// One planet in memory; the on-disk layout is kPlanetDescriptor.
struct PlanetRecord {
  uint32_t owner;   // player 1 to 11; 0 for an unowned planet
  uint16_t number;  // 0: the planet does not exist
  char code[3];     // blank-padded, not terminated
  uint16_t mines;
  uint16_t factories;
  uint16_t defensePosts;
  uint32_t cargo[kCargoKinds];  // colonists in clans
  uint32_t groundMinerals[4];   // not yet mined, minerals 0 to 3
  uint16_t density[4];          // mining density of minerals 0 to 3
  uint16_t colonistTax;
  uint16_t nativeTax;
  int16_t colonistHappiness;
  int16_t nativeHappiness;
  uint32_t nativeGovernment;
  uint32_t natives;  // clans
  uint32_t nativeRace;
  uint16_t temperatureCode;  // the temperature is 100 minus this value
  uint32_t finalWord;        // not interpreted
};

// The 85-byte planet record (30 fields).
extern const RecordDescriptor kPlanetDescriptor;

// Reads "pdata.hst" into the table and hands out its leading word. 1 on
// success; 0 when the file is missing (no message) or shorter than 42502
// bytes ("Can't read file '%s'").
int LoadPlanetsFile(uint16_t& leadingWord);
// Writes the table to "pdata.hst" after the leading word given. 1 on success;
// 0 before a complete read ("Cannot write planets file without first reading
// it.\n") or when a write fails ("Can't write to file '%s'", the old file is
// kept).
int SavePlanetsFile(SaveTransaction& save, uint16_t leadingWord);

// 1 when p is 1 to 500, planet p exists and its position lies inside the map
// area; else 0. REQUIRES: the planet coordinates were loaded when planet p
// exists; the host configuration exists.
int PlanetIsValid(int p);

// The planets for which PlanetIsValid holds, in ascending order, as they are
// when made: the passes and the reports walk them. The set is found in one
// sweep and kept; a later one is the kept set while the planets file, the
// coordinates and the map area stay as they were (a pass changes tax rates
// only). REQUIRES: as for PlanetIsValid, for every existing planet.
class ValidPlanets {
 public:
  ValidPlanets();
  const int* begin() const { return planets_; }
  const int* end() const { return planets_ + count_; }

 private:
  int planets_[kMaxPlanets];
  int count_ = 0;
};

namespace planets_internal {

// The table behind the operations below; only this header and planets.cpp
// reach it. The accessors are inline: the tax passes ask for thousands of
// fields a run.
// The last valid set ValidPlanets found and what it was found from.
struct ValidPlanetsMemo {
  bool known;               // firstExisting holds; cleared by every read of the file
  int firstExisting;        // the first existing planet, 0 when none exists
  int count;                // -1 before a sweep over this table
  uint32_t positionsLoads;  // PlanetPositionsLoads() of the sweep
  MapArea area;             // CurrentMapArea() of the sweep
  int planets[kMaxPlanets];
};

// The bytes of "pdata.hst": a leading word and 500 records of 85 bytes.
inline constexpr std::size_t kPlanetsFileBytes = 2 + kMaxPlanets * 85;

struct PlanetsState {
  PlanetRecord table[kMaxPlanets];  // planets 1 to 500 at 0 to 499
  // The file as the encoder writes the table of a complete read: the leading
  // word and the records of existing planets as read, the records of absent
  // ones zero. A save patches the fields a setter may change into it. It
  // lies where the load's stream read the file, held by the planets module
  // beside this table (so that the table stays plain records, zero-filled
  // when made).
  unsigned char* image;
  // Set by a complete read; the file is never written from a table that
  // does not hold what the file held.
  bool fileRead;
  ValidPlanetsMemo valid;
};

// nullptr until first use; releasing it forgets the read as well.
using PlanetsTable = RuntimeStorage<PlanetsState>;

inline bool PlanetExists(int p) {
  return p >= 1 && p <= kMaxPlanets && PlanetsTable::Ensure().table[p - 1].number != 0;
}

// The record of an existing planet. REQUIRES: p is 1 to 500 and exists.
inline const PlanetRecord& Planet(int p) {
  Require(PlanetExists(p));
  return PlanetsTable::Get()->table[p - 1];
}
// The same record for the setters below: only the tax rates may be written
// through it, for the save takes every other field from the bytes read.
inline PlanetRecord& PlanetTaxes(int p) {
  Require(PlanetExists(p));
  return PlanetsTable::Get()->table[p - 1];
}

}  // namespace planets_internal

// The operations below all REQUIRE: p is 1 to 500 and planet p exists.
// Planet p's fields as one record, for a pass that reads many of them (the
// operations below read one each).
inline const PlanetRecord& PlanetFields(int p) { return planets_internal::Planet(p); }
// The records of planets 1 to 500 at index 0 to 499, for a pass over the
// planets that ValidPlanets gives (each of which exists): PlanetRecords()[p -
// 1] is PlanetFields(p), read without a check. REQUIRES: the runtime is started.
inline const PlanetRecord* PlanetRecords() {
  return planets_internal::PlanetsTable::Ensure().table;
}
// Owner, 0 to 11.
inline int PlanetGetOwner(int p) { return static_cast<int>(planets_internal::Planet(p).owner); }
inline uint16_t PlanetGetMines(int p) { return planets_internal::Planet(p).mines; }
inline uint16_t PlanetGetFactories(int p) { return planets_internal::Planet(p).factories; }
// Quantity of a cargo kind; colonists (kind 4) in persons (clans times 100).
// REQUIRES: kind is 0 to 6.
inline int64_t PlanetGetCargo(int p, int kind) {
  const PlanetRecord& planet = planets_internal::Planet(p);
  Require(kind >= 0 && kind < kCargoKinds);
  int64_t quantity = planet.cargo[kind];
  return kind == CargoColonists ? quantity * 100 : quantity;
}
inline uint16_t PlanetGetColonistTax(int p) { return planets_internal::Planet(p).colonistTax; }
inline uint16_t PlanetGetNativeTax(int p) { return planets_internal::Planet(p).nativeTax; }
inline int16_t PlanetGetColonistHappiness(int p) {
  return planets_internal::Planet(p).colonistHappiness;
}
inline int16_t PlanetGetNativeHappiness(int p) {
  return planets_internal::Planet(p).nativeHappiness;
}
// Native race code, 0 (none) to 9.
inline int PlanetGetNativeRace(int p) {
  return static_cast<int>(planets_internal::Planet(p).nativeRace);
}
// Native government level, 0 to 9.
inline int PlanetGetNativeGovernment(int p) {
  return static_cast<int>(planets_internal::Planet(p).nativeGovernment);
}
// Natives in persons (clans times 100).
inline int64_t PlanetGetNatives(int p) {
  return static_cast<int64_t>(planets_internal::Planet(p).natives) * 100;
}
// 100 minus the temperature code, as an unsigned 16-bit value.
inline uint16_t PlanetGetTemperature(int p) {
  return static_cast<uint16_t>(100 - planets_internal::Planet(p).temperatureCode);
}
// Store a tax rate. REQUIRES: rate is at most 100.
inline void PlanetSetColonistTax(int p, uint16_t rate) {
  PlanetRecord& planet = planets_internal::PlanetTaxes(p);
  Require(rate <= 100);
  planet.colonistTax = rate;
}
inline void PlanetSetNativeTax(int p, uint16_t rate) {
  PlanetRecord& planet = planets_internal::PlanetTaxes(p);
  Require(rate <= 100);
  planet.nativeTax = rate;
}

}  // namespace quillmore

#endif  // QUILLMORE_GAMEDATA_PLANETS_H_
