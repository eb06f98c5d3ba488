#include "gamedata/ships.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "config/hostconfig.h"
#include "gamedata/keptrecords.h"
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

// The table is decoded from the kept file when it is first needed (by
// an accessor, or by the save of a file that must be written;
// gamedata/keptrecords.h): a run that leaves the file in place and asks
// only which ships exist never decodes it, nor takes its zero-filled
// block. The load checks what a decode would find (the leading word, the
// whole records, the blank records the save would write) and keeps the file
// open, not its bytes.
using KeptShips = KeptRecords<kShipFields, ShipRecord, kMaxShips>;
using ShipLayout = KeptShips::Layout;

struct ShipsState {
  // Ship s at [s - 1].
  KeptShips table;
  // Set by a complete read; the file is never written from a table that
  // does not hold what the file held.
  bool fileRead = false;
  // No setter changes the table, so it holds what the load read. Set when
  // the file is what the save writes from it: a leading word and exactly
  // `records` whole records, each absent ship the save's blank record, no
  // byte more (a save with this leading word and count leaves it as it is).
  bool canonical = false;
  uint16_t leadingWord = 0;
  int records = 0;
  LoadedFile file{};
};

static_assert(kShipFields[1].member == offsetof(ShipRecord, owner));

// nullptr until first use; releasing it forgets the read as well.
using ShipTable = RuntimeStorage<ShipsState>;

// The ship table, or nullptr before any read.
ShipRecord* Ships() {
  ShipsState* state = ShipTable::Get();
  return state != nullptr ? state->table.Decoded() : nullptr;
}

// Whether ship s (1 to 999) exists: as the load found it while nothing is
// decoded (nothing earlier is then stored), else in the table.
bool Present(ShipsState& state, int s) { return state.table.Exists(s); }

// Ship s of the table, decoded now where it is not yet; a table that could
// not be read back (reported) ends the process. REQUIRES: ShipExists(s).
const ShipRecord& ShipAt(int s) {
  Require(ShipExists(s) == 1);
  const ShipRecord* ships = Ships();
  if (ships == nullptr) ReportFatal("unable to read '%s'", kShipsFile);
  return ships[s - 1];
}

// The number of records the save writes.
int RecordsToWrite(ShipsState& state) {
  // NumShips is at most 999 in a valid configuration; the table bounds it anyway.
  int count = std::clamp<int>(HostOptionU16("NumShips"), kMinShipRecords, kMaxShips);
  for (int s = count + 1; s <= kMaxShips; ++s) {
    if (Present(state, s)) return kMaxShips;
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
  // missing file makes no table. A ship an earlier read stored stays where
  // this file has none: those reads are in the table first, before this
  // file takes the scratch room.
  if (ShipsState* earlier = ShipTable::Get()) {
    earlier->fileRead = false;
    earlier->table.Settle();
  }
  KeptInput input =
      KeptInput::Open(kShipsFile, FilePlace::Game, OpenOption::MayFail | OpenOption::ReportMissing);
  if (!input) return 0;
  ShipsState& state = ShipTable::Ensure();
  const unsigned char* bytes = input.bytes();
  const std::size_t size = static_cast<std::size_t>(input.Length());
  leadingWord = KeptShips::WordAt(bytes, size, 0);
  int records = KeptShips::WholeRecords(size);
  // A file of 500 to 998 records normally ends with a whole record.
  int result = records >= kMinShipRecords ? 1 : 0;
  bool canonical = state.table.Survey(bytes, records);
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (result == 0) {
    ReportError("Can't read file '%s'", kShipsFile);
    constexpr int64_t kRecordSize = ShipLayout::kSize;
    ReportShortFile(input.path(), input.Length(), 2 + kMinShipRecords * kRecordSize,
                    "a 2-byte leading word and at least " +
                        RecordsOf(kMinShipRecords, "ship records", kRecordSize));
  }
  if (BinaryConfigUsed()) {
    SetHostOptionU16("NumShips", records > kMinShipRecords ? kMaxShips : kMinShipRecords);
  }
  state.records = records;
  state.leadingWord = leadingWord;
  state.canonical = result == 1 && canonical &&
                    input.Length() == 2 + int64_t{state.records} * int64_t{ShipLayout::kSize};
  state.file = LoadedFileOf(input, kShipsFile);
  // The records that arrived are stored even after a short file.
  state.table.Keep(std::move(input), kShipsFile, records);
  state.fileRead = result == 1;
  return result;
}

int SaveShipsFile(SaveTransaction& save, uint16_t leadingWord) {
  ShipsState* state = ShipTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write ships file without first reading it.\n");
    return 0;
  }
  int count = RecordsToWrite(*state);
  if (MayStay(*state, leadingWord, count) && LeaveInPlace(kShipsFile, state->file)) return 1;
  // A table that could not be read back is never written (told already).
  const ShipRecord* ships = state->table.Decoded();
  if (ships == nullptr) return 0;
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
  ShipsState* state = ShipTable::Get();
  return state != nullptr && state->fileRead &&
         MayStay(*state, leadingWord, RecordsToWrite(*state));
}

const ShipRecord* ShipRecords() { return Ships(); }

int ShipExists(int s) {
  // Asking about a ship before any read does not create the table.
  ShipsState* state = ShipTable::Get();
  if (s < 1 || s > kMaxShips || state == nullptr) return 0;
  return Present(*state, s) ? 1 : 0;
}

int ShipGetOwner(int s) { return static_cast<int>(ShipAt(s).owner); }

int ShipGetHull(int s) { return ShipAt(s).hull; }

int ShipGetMission(int s) { return static_cast<int>(ShipAt(s).mission); }

ShipSet ExistingShips() {
  ShipSet exists{};
  ShipsState* state = ShipTable::Get();
  if (state == nullptr) return exists;
  const ShipRecord* ships = state->table.SoFar() != nullptr ? state->table.Decoded() : nullptr;
  if (ships == nullptr) return state->table.KeptOwners();
  for (int s = 1; s <= kMaxShips; ++s) exists[s] = ships[s - 1].owner != 0;
  return exists;
}

}  // namespace quillmore
