#include "gamedata/planets.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "config/hostconfig.h"
#include "gamedata/fixedlayout.h"
#include "gamedata/planetmap.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"
#include "runtime/savetransaction.h"

namespace quillmore {
namespace {

constexpr const char* kPlanetsFileName = "pdata.hst";

constexpr auto kPlanetFields = ExpandFields<30>({
    {offsetof(PlanetRecord, owner), FieldInt16Wide},
    {offsetof(PlanetRecord, number), FieldInt16},
    {offsetof(PlanetRecord, code), FieldBytes, 3},
    {offsetof(PlanetRecord, mines), FieldInt16},
    {offsetof(PlanetRecord, factories), FieldInt16},
    {offsetof(PlanetRecord, defensePosts), FieldInt16},
    {offsetof(PlanetRecord, cargo), FieldInt32, 1, kCargoKinds},
    {offsetof(PlanetRecord, groundMinerals), FieldInt32, 1, 4},
    {offsetof(PlanetRecord, density), FieldInt16, 1, 4},
    {offsetof(PlanetRecord, colonistTax), FieldInt16},
    {offsetof(PlanetRecord, nativeTax), FieldInt16},
    {offsetof(PlanetRecord, colonistHappiness), FieldInt16},
    {offsetof(PlanetRecord, nativeHappiness), FieldInt16},
    {offsetof(PlanetRecord, nativeGovernment), FieldInt16Wide},
    {offsetof(PlanetRecord, natives), FieldInt32},
    {offsetof(PlanetRecord, nativeRace), FieldInt16Wide},
    {offsetof(PlanetRecord, temperatureCode), FieldInt16},
    {offsetof(PlanetRecord, finalWord), FieldInt16Wide},
});

using planets_internal::kPlanetsFileBytes;
using planets_internal::PlanetExists;
using planets_internal::PlanetsState;
using planets_internal::PlanetsTable;
using planets_internal::ValidPlanetsMemo;

PlanetsState& State() { return PlanetsTable::Ensure(); }

// The load's stream of a complete read, held: the image lies in its bytes.
struct PlanetsImage {
  HostStream kept;
};
using PlanetsImageStorage = RuntimeStorage<PlanetsImage>;

using PlanetLayout = FixedLayout<kPlanetFields>;
constexpr std::size_t kRecordSize = PlanetLayout::kSize;
static_assert(kPlanetsFileBytes == 2 + kMaxPlanets * kRecordSize);

constexpr LayoutMove FieldAt(std::size_t member) {
  const FieldOnDisk at = FieldOnDiskAt(kPlanetFields, member);
  return {member, at.disk, FieldWidth(at.field), at.field.kind};
}

// The fields a setter may change after a load (PlanetTaxes in planets.h);
// every other field of the image stays as read.
constexpr LayoutMove kChangeableFields[] = {
    FieldAt(offsetof(PlanetRecord, colonistTax)),
    FieldAt(offsetof(PlanetRecord, nativeTax)),
};
static_assert(kChangeableFields[0].kind == FieldInt16 && kChangeableFields[0].length == 2);
static_assert(kChangeableFields[1].kind == FieldInt16 && kChangeableFields[1].length == 2);

}  // namespace

constexpr RecordDescriptor kPlanetDescriptor = DescriptorOf(kPlanetFields);

int LoadPlanetsFile(uint16_t& leadingWord) {
  PlanetsState& state = State();
  state.fileRead = false;
  state.valid.known = false;
  HostStream stream = OpenInputFile(kPlanetsFileName, FilePlace::Game,
                                    OpenOption::MayFail | OpenOption::ReportMissing);
  if (!stream) return 0;
  // The file's bytes where the stream holds them (a stream read whole
  // always does): after a complete read they are the image, and the stream
  // is held with them.
  HostStream& kept = PlanetsImageStorage::Ensure().kept;
  state.image = nullptr;
  kept.Close();
  std::size_t got = 0;
  unsigned char* bytes = stream.ReadInPlaceToChange(kPlanetsFileBytes, got);
  bool ok = bytes != nullptr && got == kPlanetsFileBytes;
  if (got >= 2) leadingWord = GetLE16(bytes);
  // The records that arrived whole; a cut one and those after it are left
  // as they were.
  const std::size_t whole =
      got >= 2 ? std::min<std::size_t>((got - 2) / kRecordSize, kMaxPlanets) : 0;
  for (std::size_t i = 0; i < whole; ++i) {
    PlanetRecord& record = state.table[i];
    PlanetLayout::Decode(&record, std::span<const unsigned char, kRecordSize>(
                                      bytes + 2 + i * kRecordSize, kRecordSize));
    // A record with number 0 is no planet: whatever else it holds is dropped,
    // and a planet of an earlier read does not survive it.
    if (record.number == 0) {
      record = PlanetRecord{};
      std::memset(bytes + 2 + i * kRecordSize, 0, kRecordSize);
    }
  }
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (!ok) {
    ReportError("Can't read file '%s'", kPlanetsFileName);
    ReportShortFile(stream.path(), stream.Length(), static_cast<int64_t>(kPlanetsFileBytes),
                    "a 2-byte leading word and " +
                        RecordsOf(kMaxPlanets, "planet records", int64_t{kRecordSize}));
  }
  if (ok) {
    state.image = bytes;
    kept = std::move(stream);
  } else {
    stream.Close();
  }
  state.fileRead = ok;
  return ok ? 1 : 0;
}

int SavePlanetsFile(SaveTransaction& save, uint16_t leadingWord) {
  PlanetsState* state = PlanetsTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write planets file without first reading it.\n");
    return 0;
  }
  // The image holds what the encoder makes of every field the load set;
  // what a setter may have changed since goes in from the table. An existing
  // planet goes back as it was read even when it lies outside the wrap
  // rectangle: it is only left out of the add-on's work.
  PutLE16(state->image, leadingWord);
  for (int p = 1; p <= kMaxPlanets; ++p) {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(&state->table[p - 1]);
    unsigned char* out = state->image + 2 + static_cast<std::size_t>(p - 1) * kRecordSize;
    for (const LayoutMove& field : kChangeableFields) {
      EncodeFieldOfKind<FieldInt16>(record + field.member, out + field.disk, field.length);
    }
  }
  HostStream stream = save.OpenReplaced(kPlanetsFileName);
  bool ok = stream.WriteThrough(state->image, kPlanetsFileBytes);
  if (stream.Close() != 1) ok = false;
  if (!ok) {
    ReportError("Can't write to file '%s'", kPlanetsFileName);
    return 0;
  }
  return 1;
}

int PlanetIsValid(int p) {
  if (!PlanetExists(p)) return 0;
  int16_t x = 0;
  int16_t y = 0;
  PlanetGetPosition(p, x, y);
  return MapPointIsInside(x, y) ? 1 : 0;
}

ValidPlanets::ValidPlanets() {
  PlanetsState& state = State();
  const PlanetRecord* table = state.table;
  ValidPlanetsMemo& memo = state.valid;
  if (!memo.known) {
    int first = 1;
    while (first <= kMaxPlanets && table[first - 1].number == 0) ++first;
    memo.firstExisting = first <= kMaxPlanets ? first : 0;
    memo.count = -1;
    memo.known = true;
  }
  if (memo.firstExisting == 0) return;
  // What PlanetIsValid asks for the first existing planet: its position,
  // then the map area (derived there when no test came before).
  const PlanetCoordinates* positions = PlanetPositions();
  const MapArea area = CurrentMapArea();
  const uint32_t positionsLoads = PlanetPositionsLoads();
  if (memo.count < 0 || memo.positionsLoads != positionsLoads || !(memo.area == area)) {
    int count = 0;
    for (int p = memo.firstExisting; p <= kMaxPlanets; ++p) {
      if (table[p - 1].number == 0) continue;
      if (area.Contains(positions[p - 1].x, positions[p - 1].y)) memo.planets[count++] = p;
    }
    memo.count = count;
    memo.positionsLoads = positionsLoads;
    memo.area = area;
  }
  std::copy_n(memo.planets, memo.count, planets_);
  count_ = memo.count;
}

}  // namespace quillmore
