#include "gamedata/ships.h"

#include <algorithm>
#include <cstddef>

#include "config/hostconfig.h"
#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"
#include "runtime/savetransaction.h"
#include "runtime/unchangedfile.h"

namespace quillmore {

namespace {

constexpr const char* kShipsFile = "ship.hst";

constexpr auto kShipFields = ExpandFields<44>({
    {offsetof(ShipRecord, number), FieldInt16},
    {offsetof(ShipRecord, owner), FieldInt16Wide},
    {offsetof(ShipRecord, code), FieldBytes, 3},
    {offsetof(ShipRecord, warp), FieldInt16},
    {offsetof(ShipRecord, waypointDx), FieldInt16},
    {offsetof(ShipRecord, waypointDy), FieldInt16},
    {offsetof(ShipRecord, x), FieldInt16},
    {offsetof(ShipRecord, y), FieldInt16},
    {offsetof(ShipRecord, engine), FieldInt16},
    {offsetof(ShipRecord, hull), FieldInt16},
    {offsetof(ShipRecord, beamType), FieldInt16},
    {offsetof(ShipRecord, beamCount), FieldInt16},
    {offsetof(ShipRecord, word25), FieldInt16},
    {offsetof(ShipRecord, torpedoType), FieldInt16},
    {offsetof(ShipRecord, munitions), FieldInt16},
    {offsetof(ShipRecord, launchers), FieldInt16},
    {offsetof(ShipRecord, mission), FieldInt16Wide},
    {offsetof(ShipRecord, enemy), FieldInt16Wide},
    {offsetof(ShipRecord, towTarget), FieldInt16},
    {offsetof(ShipRecord, word39), FieldInt16},
    {offsetof(ShipRecord, word41), FieldInt16},
    {offsetof(ShipRecord, colonists), FieldInt16},
    {offsetof(ShipRecord, name), FieldBytes, 20},
    {offsetof(ShipRecord, fuel), FieldInt16},
    {offsetof(ShipRecord, mineral1), FieldInt16},
    {offsetof(ShipRecord, mineral2), FieldInt16},
    {offsetof(ShipRecord, mineral3), FieldInt16},
    {offsetof(ShipRecord, supplies), FieldInt16},
    {offsetof(ShipRecord, unload), FieldInt16, 1, 6},
    {offsetof(ShipRecord, unloadPlanet), FieldInt16},
    {offsetof(ShipRecord, transfer), FieldInt16, 1, 6},
    {offsetof(ShipRecord, transferShip), FieldInt16},
    {offsetof(ShipRecord, interceptTarget), FieldInt16},
    {offsetof(ShipRecord, money), FieldInt16},
});

struct ShipsState {
  ShipRecord ships[kMaxShips];  // ship s at ships[s - 1]
  // Set by a complete read; the file is never written from a table that
  // does not hold what the file held.
  bool fileRead;
  // No setter changes the table, so it holds what the load read. Set when
  // the file is what the save writes from it: a leading word and exactly
  // `records` whole records, each absent ship the save's blank record, no
  // byte more (a save with this leading word and count leaves it as it is).
  bool canonical;
  uint16_t leadingWord;
  int records;
  LoadedFile file;
};

using ShipLayout = FixedLayout<kShipFields>;

// nullptr until first use; releasing it forgets the read as well.
using ShipTable = RuntimeStorage<ShipsState>;

// The ship table, or nullptr before any read.
const ShipRecord* Ships() {
  const ShipsState* state = ShipTable::Get();
  return state != nullptr ? state->ships : nullptr;
}

// The number of records the save writes.
int RecordsToWrite(const ShipRecord* ships) {
  // NumShips is at most 999 in a valid configuration; the table bounds it anyway.
  int count = std::clamp<int>(HostOptionU16("NumShips"), kMinShipRecords, kMaxShips);
  for (int s = count + 1; s <= kMaxShips; ++s) {
    if (ships[s - 1].owner != 0) return kMaxShips;
  }
  return count;
}

// True when saving the table with this leading word and count gives the file's bytes.
bool MayStay(const ShipsState& state, uint16_t leadingWord, int count) {
  return state.canonical && leadingWord == state.leadingWord && count == state.records;
}

}  // namespace

const RecordDescriptor kShipDescriptor = DescriptorOf(kShipFields);

int LoadShipsFile(uint16_t& leadingWord) {
  // Whatever an earlier read left is no longer what the file holds; a
  // missing file makes no table.
  if (ShipTable::Get() != nullptr) ShipTable::Get()->fileRead = false;
  HostStream stream =
      OpenInputFile(kShipsFile, FilePlace::Game, OpenOption::MayFail | OpenOption::ReportMissing);
  if (!stream) return 0;
  ShipsState& state = ShipTable::Ensure();
  ShipRecord* ships = state.ships;
  int result = 1;
  using Layout = FixedLayout<kShipFields>;
  // The file's bytes, held by the stream: what an absent ship's record holds.
  std::size_t held = 0;
  const unsigned char* bytes = stream.ReadInPlace(static_cast<std::size_t>(stream.Length()), held);
  stream.Seek(0);
  RunReader<HostStream> run(stream, 2 + kMaxShips * Layout::kSize);
  if (!run.ReadLE16(leadingWord)) result = 0;
  int position = 1;
  ShipRecord scratch{};  // a complete read sets every member
  bool canonical = bytes != nullptr;
  for (; position <= kMaxShips; ++position) {
    if (!run.Read<kShipFields>(&scratch)) {
      // A file of 500 to 998 records normally ends here.
      if (position <= kMinShipRecords) result = 0;
      break;
    }
    if (scratch.owner != 0) {
      ships[position - 1] = scratch;
    } else if (canonical) {
      // A ship an earlier read left in the table is written where the file has none.
      canonical = ships[position - 1].owner == 0 &&
                  IsBlankRecord(bytes + 2 + (position - 1) * ShipLayout::kSize, ShipLayout::kSize,
                                static_cast<uint16_t>(position));
    }
  }
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (result == 0) {
    ReportError("Can't read file '%s'", kShipsFile);
    constexpr int64_t kRecordSize = Layout::kSize;
    ReportShortFile(stream.path(), stream.Length(), 2 + kMinShipRecords * kRecordSize,
                    "a 2-byte leading word and at least " +
                        RecordsOf(kMinShipRecords, "ship records", kRecordSize));
  }
  if (BinaryConfigUsed()) {
    SetHostOptionU16("NumShips", position > kMinShipRecords + 1 ? kMaxShips : kMinShipRecords);
  }
  state.records = position - 1;
  state.leadingWord = leadingWord;
  state.canonical = result == 1 && canonical &&
                    stream.Length() == 2 + int64_t{state.records} * int64_t{ShipLayout::kSize};
  state.file = LoadedFileOf(stream, kShipsFile);
  stream.Close();
  state.fileRead = result == 1;
  return result;
}

int SaveShipsFile(SaveTransaction& save, uint16_t leadingWord) {
  const ShipsState* state = ShipTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write ships file without first reading it.\n");
    return 0;
  }
  const ShipRecord* ships = state->ships;
  int count = RecordsToWrite(ships);
  if (MayStay(*state, leadingWord, count) && LeaveInPlace(kShipsFile, state->file)) return 1;
  HostStream stream = save.OpenReplaced(kShipsFile);
  auto report = [] { ReportError("Can't write to file '%s'", kShipsFile); };
  int result = 1;
  if (!WriteLE16Word(stream, leadingWord)) {
    report();
    result = 0;
  }
  RunWriter<HostStream> writer(stream);
  ShipRecord blank{};
  for (int s = 1; s <= count; ++s) {
    blank.number = static_cast<uint16_t>(s);
    const ShipRecord& record = ships[s - 1].owner != 0 ? ships[s - 1] : blank;
    if (!writer.Write<kShipFields>(&record)) break;
  }
  return FinishRecordFile(writer, stream, result, report);
}

bool ShipsFileMayStay(uint16_t leadingWord) {
  const ShipsState* state = ShipTable::Get();
  return state != nullptr && state->fileRead &&
         MayStay(*state, leadingWord, RecordsToWrite(state->ships));
}

int ShipExists(int s) {
  // Asking about a ship before any read does not create the table.
  if (s < 1 || s > kMaxShips || Ships() == nullptr) return 0;
  return Ships()[s - 1].owner != 0 ? 1 : 0;
}

int ShipGetOwner(int s) {
  Require(ShipExists(s) == 1);
  return static_cast<int>(Ships()[s - 1].owner);
}

int ShipGetHull(int s) {
  Require(ShipExists(s) == 1);
  return Ships()[s - 1].hull;
}

int ShipGetMission(int s) {
  Require(ShipExists(s) == 1);
  return static_cast<int>(Ships()[s - 1].mission);
}

ShipSet ExistingShips() {
  ShipSet exists{};
  const ShipRecord* ships = Ships();
  if (ships == nullptr) return exists;
  for (int s = 1; s <= kMaxShips; ++s) exists[s] = ships[s - 1].owner != 0;
  return exists;
}

}  // namespace quillmore
