/*
 * Loads planet names and coordinates and answers name lookups. A complete name read stays in the
 * stream's own bytes, held by a KeptFile; a short one goes into the shared table, so PlanetGetName
 * asks the kept bytes first and the table second. Coordinates are decoded into that table, where
 * the header's inline accessors refuse them until a load has completed.
 */
#include "gamedata/planetmap.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "gamedata/keptfile.h"
#include "gamedata/planets.h"
#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"

namespace quillmore {
namespace {

constexpr const char* kNamesFileName = "planet.nm";
constexpr const char* kCoordinatesFileName = "xyplan.dat";

// Each record takes 6 bytes on disk, but the third word widens to 32 bits in memory, so the file
// cannot be copied straight over the array.
constexpr auto kCoordinatesFields = ExpandFields<3>({
    {offsetof(PlanetCoordinates, x), FieldInt16},
    {offsetof(PlanetCoordinates, y), FieldInt16},
    {offsetof(PlanetCoordinates, third), FieldInt16Wide},
});

using planetmap_internal::PlanetMapTable;
using planetmap_internal::PlanetMapTables;

PlanetMapTables& Tables() { return PlanetMapTable::Ensure(); }

// "planet.nm" as the last complete read found it: the names are read there.
struct KeptNames {
  KeptFile file;
};
using KeptNamesStorage = RuntimeStorage<KeptNames>;

}  // namespace

constexpr RecordDescriptor kPlanetCoordinatesDescriptor = DescriptorOf(kCoordinatesFields);

int LoadPlanetNames() {
  PlanetMapTables& tables = Tables();
  HostStream stream =
      OpenInputFile(kNamesFileName, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  // Returning before the kept file or the table is touched leaves the names of an earlier read in
  // use.
  if (!stream) return 0;
  static_assert(sizeof tables.names == kMaxPlanets * kPlanetNameLength);
  KeptFile& kept = KeptNamesStorage::Ensure().file;
  std::size_t got = 0;
  const unsigned char* bytes = stream.ReadInPlace(sizeof tables.names, got);
  if (bytes != nullptr && got == sizeof tables.names) {
    // Every name arrived: they are read where the stream holds them.
    kept.Hold(std::move(stream), bytes);
    return 1;
  }
  // Only complete names are taken over; past them the table keeps what an
  // earlier read gave.
  if (kept.bytes() != nullptr) std::memcpy(tables.names, kept.bytes(), sizeof tables.names);
  // Must follow the copy above: once nothing is kept, PlanetGetName reads the table instead.
  kept.Forget();
  char block[kMaxPlanets][kPlanetNameLength];
  if (bytes == nullptr) {
    got = stream.Read(block, sizeof block);
    bytes = reinterpret_cast<const unsigned char*>(block);
  }
  // Rounds down to whole names: 50 bytes received store 40, which is planets 1 and 2, and planet 3
  // keeps its earlier name.
  std::memcpy(tables.names, bytes, got - got % kPlanetNameLength);
  ReportError("Can't read file '%s'", kNamesFileName);
  ReportShortFile(stream.path(), stream.Length(), sizeof block,
                  RecordsOf(kMaxPlanets, "planet names", kPlanetNameLength));
  stream.Close();
  return 0;
}

int LoadPlanetCoordinates() {
  PlanetMapTables& tables = Tables();
  // Both change before the open, so even a missing file makes PlanetPositions refuse and the set
  // remembered by ValidPlanets count as outdated.
  tables.positionsRead = false;
  ++tables.positionsLoads;
  HostStream stream =
      OpenInputFile(kCoordinatesFileName, FilePlace::Either,
                    OpenOption::MayFail | OpenOption::ReportMissing | OpenOption::NoStatus);
  if (!stream) return 0;
  using Layout = FixedLayout<kCoordinatesFields>;
  RunReader<HostStream> run(stream, kMaxPlanets * Layout::kSize);
  // The planets before a short record take their positions; it and those
  // after it keep theirs.
  if (run.ReadRecords<kCoordinatesFields>(tables.positions, kMaxPlanets, CutRecord::kUntouched) !=
      kMaxPlanets) {
    ReportError("Can't read file '%s'", kCoordinatesFileName);
    constexpr int64_t kRecordSize = Layout::kSize;
    ReportShortFile(stream.path(), stream.Length(), kMaxPlanets * kRecordSize,
                    RecordsOf(kMaxPlanets, "planet positions", kRecordSize));
    stream.Close();
    return 0;
  }
  stream.Close();
  tables.positionsRead = true;
  return 1;
}

// Cuts at the first zero byte, then drops trailing blanks; leading and inner blanks stay. Planet 3
// starts at byte 40, and "Mars" followed by 16 blanks gives length 4.
std::string PlanetGetName(int p) {
  Require(p >= 1 && p <= kMaxPlanets);
  const KeptFile& kept = KeptNamesStorage::Ensure().file;
  const char* name = kept.bytes() != nullptr
                         ? reinterpret_cast<const char*>(kept.bytes()) + (p - 1) * kPlanetNameLength
                         : Tables().names[p - 1];
  // A zero byte ends the name as it would a terminated string.
  std::size_t length = 0;
  while (length < kPlanetNameLength && name[length] != '\0') ++length;
  while (length > 0 && name[length - 1] == ' ') --length;
  return std::string(name, length);
}

}  // namespace quillmore
