#include "hostfiles/cloak.h"

#include <algorithm>

#include "config/hullfunc.h"
#include "gamedata/recordrun.h"
#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/playeroptions.h"
#include "runtime/savetransaction.h"

namespace quillmore {
namespace {

constexpr const char* kCloakFileName = "cloakc.hst";
constexpr int kMaxCloakShip = 999;
// Entries written when the file was not read, by format version.
constexpr uint16_t kVersion3Entries = 500;
constexpr uint16_t kUnreadEntries = 999;
// Missions that cloak a ship able to cloak; the second for race 3 only.
constexpr int kCloakMission = 10;
constexpr int kRaceCloakMission = 9;
constexpr int kRaceCloakRace = 3;

struct CloakState {
  uint16_t entriesRead;  // N of the file read in this run
};

using CloakStorage = RuntimeStorage<CloakState>;

// The flag written for an existing ship when neither file told: it cloaks
// when it can and its mission says so.
uint16_t MissionCloakFlag(int ship) {
  if (!ShipCanCloak(ship)) return 0;
  int mission = ShipGetMission(ship);
  if (mission == kCloakMission) return 1;
  return PlayerRaceOf(ShipGetOwner(ship)) == kRaceCloakRace && mission == kRaceCloakMission ? 1 : 0;
}

// The flags written for ships 1 to n (0 for a ship that does not exist).
void CloakFlags(const ShipSet& ships, uint16_t* flags, int n) {
  if (!AuxFresh() || AuxCloakFileLoaded()) {
    AuxGetCloakFlags(ships, flags, n);
    return;
  }
  for (int s = 1; s <= n; ++s) flags[s - 1] = ships[s] ? MissionCloakFlag(s) : 0;
}

// The next n 16-bit values of the file, low byte first: the number that arrived.
uint32_t ReadValues(HostStream& stream, uint16_t* values, uint32_t n) {
  return static_cast<uint32_t>(RunReader<HostStream>(stream, 2 * n).ReadLE16Array(values, n));
}

// One half of the file, entries values: those of ships 1 to 999 from fill,
// 0 for every entry beyond. The values go out a buffer at a time.
bool WriteHalf(HostStream& stream, uint16_t entries, void (*fill)(const ShipSet&, uint16_t*, int),
               const ShipSet& ships) {
  constexpr uint32_t kBuffered = 1024;
  static_assert(kBuffered >= kMaxCloakShip, "the ships' values fit the first buffer");
  uint16_t values[kBuffered];
  for (uint32_t first = 1; first <= entries; first += kBuffered) {
    uint32_t count = std::min<uint32_t>(kBuffered, entries - first + 1);
    uint32_t shipValues = first == 1 ? std::min<uint32_t>(count, kMaxCloakShip) : 0;
    fill(ships, values, static_cast<int>(shipValues));
    std::fill(values + shipValues, values + count, 0);
    if (!WriteLE16Array(values, static_cast<uint16_t>(count), stream)) return false;
  }
  return true;
}

}  // namespace

void LoadCloakState() {
  HostStream stream = OpenInputFile(kCloakFileName, FilePlace::Game, OpenOption::MayFail);
  if (!stream) {
    ReportWarning("CLOAKC.HST file does not exist!");
    AuxSetCloakFileLoaded(false);
    return;
  }
  int32_t length = FileLength(stream);
  const uint32_t entries = length > 0 ? static_cast<uint32_t>(length) / 4 : 0;
  // Ship numbers above 999 name no ship: their entries are skipped.
  const uint32_t kept = std::min<uint32_t>(entries, kMaxCloakShip);
  const ShipSet ships = ExistingShips();
  // Each half in one request: the values of the ships kept.
  uint16_t values[kMaxCloakShip];
  uint32_t arrived = ReadValues(stream, values, kept);
  AuxSetShipsCloaked(ships, values, static_cast<int>(std::min(arrived, kept)));
  if (arrived < kept) {
    ReportError("Unable to read info for ship %u in CLOAKC.HST file", arrived + 1);
    return;
  }
  bool atShields = stream.Seek(2 * static_cast<int64_t>(entries));
  arrived = atShields ? ReadValues(stream, values, kept) : 0;
  AuxSetCloakShieldValues(ships, values, static_cast<int>(std::min(arrived, kept)));
  if (arrived < kept) {
    ReportError("Unable to read shield info for ship %u in CLOAKC.HST file", arrived + 1);
    return;
  }
  // A count beyond 16 bits cannot be written back; such files are not the host's.
  CloakStorage::Ensure().entriesRead = static_cast<uint16_t>(std::min<uint32_t>(entries, 65535));
  AuxSetCloakFileLoaded(true);
  stream.Close();
}

int SaveCloakState(SaveTransaction& save) {
  EnsureAuxData();
  HostStream stream = save.OpenReplaced(kCloakFileName);
  uint16_t entries = AuxVersionMajor() <= 3 ? kVersion3Entries
                     : AuxCloakFileLoaded() ? CloakStorage::Ensure().entriesRead
                                            : kUnreadEntries;
  const ShipSet ships = ExistingShips();
  bool written = WriteHalf(stream, entries, CloakFlags, ships) &&
                 WriteHalf(stream, entries, AuxGetCloakShieldValues, ships);
  // Without a successful close the old file stays in place.
  if (!written || !stream.Close()) {
    ReportError("Can't write file '%s'", kCloakFileName);
    return 0;
  }
  return 1;
}

uint16_t GetShieldValue(uint16_t ship) { return ShipExists(ship) ? AuxCloakShieldValue(ship) : 0; }

}  // namespace quillmore
