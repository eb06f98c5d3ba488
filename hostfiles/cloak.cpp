#include "hostfiles/cloak.h"

#include <algorithm>

#include "config/hullfunc.h"
#include "gamedata/codec.h"
#include "gamedata/ships.h"
#include "hostfiles/auxdata.h"
#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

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
  uint16_t entriesRead = 0;  // N of the file read in this run
};

CloakState& State() {
  static CloakState state;
  return state;
}

// The flag written for an existing ship.
uint16_t CloakFlag(int ship) {
  if (!AuxFresh() || AuxCloakFileLoaded()) return AuxShipCloaked(ship) ? 1 : 0;
  // Neither file told: the ship cloaks when it can and its mission says so.
  if (!ShipCanCloak(ship)) return 0;
  int mission = ShipGetMission(ship);
  if (mission == kCloakMission) return 1;
  return PlayerRaceOf(ShipGetOwner(ship)) == kRaceCloakRace && mission == kRaceCloakMission ? 1 : 0;
}

}  // namespace

void LoadCloakState() {
  HostStream stream = OpenInputFile(kCloakFileName, InGameDir | MayFail);
  if (!stream) {
    ReportWarning("CLOAKC.HST file does not exist!");
    AuxSetCloakFileLoaded(false);
    return;
  }
  int32_t length = FileLength(stream);
  const uint32_t entries = length > 0 ? static_cast<uint32_t>(length) / 4 : 0;
  // Ship numbers above 999 name no ship: their entries are skipped.
  const uint32_t kept = std::min<uint32_t>(entries, kMaxCloakShip);
  // Each half in one request: the values of the ships kept, low byte first.
  unsigned char values[2 * kMaxCloakShip];
  uint32_t arrived = static_cast<uint32_t>(stream.Read(values, 2 * kept) / 2);
  for (uint32_t ship = 1; ship <= kept; ++ship) {
    if (ship > arrived) {
      ReportError("Unable to read info for ship %u in CLOAKC.HST file", ship);
      return;
    }
    uint16_t value = GetLE16(values + 2 * (ship - 1));
    if (ShipExists(static_cast<int>(ship))) AuxSetShipCloaked(static_cast<int>(ship), value != 0);
  }
  bool atShields = stream.Seek(2 * static_cast<int64_t>(entries));
  arrived = atShields ? static_cast<uint32_t>(stream.Read(values, 2 * kept) / 2) : 0;
  for (uint32_t ship = 1; ship <= kept; ++ship) {
    if (ship > arrived) {
      ReportError("Unable to read shield info for ship %u in CLOAKC.HST file", ship);
      return;
    }
    uint16_t value = GetLE16(values + 2 * (ship - 1));
    if (ShipExists(static_cast<int>(ship))) AuxSetCloakShieldValue(static_cast<int>(ship), value);
  }
  // A count beyond 16 bits cannot be written back; such files are not the host's.
  State().entriesRead = static_cast<uint16_t>(std::min<uint32_t>(entries, 65535));
  AuxSetCloakFileLoaded(true);
  stream.Close();
}

int SaveCloakState() {
  EnsureAuxData();
  HostStream stream = OpenOutputFile(kCloakFileName, InGameDir);
  uint16_t entries = AuxVersionMajor() <= 3 ? kVersion3Entries
                     : AuxCloakFileLoaded() ? State().entriesRead
                                            : kUnreadEntries;
  bool written = true;
  // The values go out a buffer at a time.
  constexpr uint32_t kBuffered = 1024;
  uint16_t values[kBuffered];
  for (uint32_t first = 1; written && first <= entries; first += kBuffered) {
    uint32_t count = std::min<uint32_t>(kBuffered, entries - first + 1);
    for (uint32_t i = 0; i < count; ++i) {
      int ship = static_cast<int>(first + i);
      values[i] = ShipExists(ship) ? CloakFlag(ship) : 0;
    }
    written = WriteLE16Array(values, static_cast<uint16_t>(count), stream);
  }
  for (uint32_t first = 1; written && first <= entries; first += kBuffered) {
    uint32_t count = std::min<uint32_t>(kBuffered, entries - first + 1);
    for (uint32_t i = 0; i < count; ++i) {
      values[i] = GetShieldValue(static_cast<uint16_t>(first + i));
    }
    written = WriteLE16Array(values, static_cast<uint16_t>(count), stream);
  }
  // Without a successful close the old file stays in place.
  if (!written || !stream.Close()) {
    ReportError("Can't write file '%s'", kCloakFileName);
    return 0;
  }
  return 1;
}

uint16_t GetShieldValue(uint16_t ship) { return ShipExists(ship) ? AuxCloakShieldValue(ship) : 0; }

}  // namespace quillmore
