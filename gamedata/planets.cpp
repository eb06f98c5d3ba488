#include "gamedata/planets.h"

#include <cstddef>
#include <cstring>

#include "config/hostconfig.h"
#include "gamedata/planetmap.h"
#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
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

using planets_internal::PlanetExists;
using planets_internal::PlanetsState;
using planets_internal::PlanetsTable;

PlanetsState& State() { return PlanetsTable::Ensure(); }

PlanetRecord* Table() { return State().table; }

}  // namespace

constexpr RecordDescriptor kPlanetDescriptor = DescriptorOf(kPlanetFields);

int LoadPlanetsFile(uint16_t& leadingWord) {
  PlanetRecord* table = Table();
  State().fileRead = false;
  HostStream stream = OpenInputFile(kPlanetsFileName, FilePlace::Game,
                                    OpenOption::MayFail | OpenOption::ReportMissing);
  if (!stream) return 0;
  using Layout = FixedLayout<kPlanetFields>;
  RunReader<HostStream> run(stream, 2 + kMaxPlanets * Layout::kSize);
  bool ok = true;
  uint16_t word = 0;
  if (run.ReadLE16(word)) {
    leadingWord = word;
  } else {
    ok = false;
  }
  PlanetRecord scratch{};  // a complete read sets every member
  for (int p = 1; p <= kMaxPlanets; ++p) {
    if (!run.Read<kPlanetFields>(&scratch)) {
      ok = false;
      break;
    }
    // A record with number 0 is no planet: whatever else it holds is dropped,
    // and a planet of an earlier read does not survive it.
    table[p - 1] = scratch.number != 0 ? scratch : PlanetRecord{};
  }
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (!ok) {
    ReportError("Can't read file '%s'", kPlanetsFileName);
    constexpr int64_t kRecordSize = Layout::kSize;
    ReportShortFile(
        stream.path(), stream.Length(), sizeof word + kMaxPlanets * kRecordSize,
        "a 2-byte leading word and " + RecordsOf(kMaxPlanets, "planet records", kRecordSize));
  }
  stream.Close();
  State().fileRead = ok;
  return ok ? 1 : 0;
}

int SavePlanetsFile(SaveTransaction& save, uint16_t leadingWord) {
  const PlanetsState* state = PlanetsTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write planets file without first reading it.\n");
    return 0;
  }
  const PlanetRecord* table = state->table;
  HostStream stream = save.OpenReplaced(kPlanetsFileName);
  RunWriter<HostStream> writer(stream);
  bool ok = writer.WriteLE16(leadingWord) == 1;
  const PlanetRecord absent{};
  for (int p = 1; ok && p <= kMaxPlanets; ++p) {
    // An existing planet goes back as it was read even when it lies outside
    // the wrap rectangle: it is only left out of the add-on's work.
    const PlanetRecord& record = table[p - 1].number != 0 ? table[p - 1] : absent;
    ok = writer.Write<kPlanetFields>(&record) == 1;
  }
  if (!writer.Finish()) ok = false;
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
  const PlanetRecord* table = Table();
  int count = 0;
  for (int p = 1; p <= kMaxPlanets; ++p) {
    if (table[p - 1].number == 0) continue;
    int16_t x = 0;
    int16_t y = 0;
    PlanetGetPosition(p, x, y);
    if (MapPointIsInside(x, y)) planets_[count++] = p;
  }
  count_ = count;
}

}  // namespace quillmore
