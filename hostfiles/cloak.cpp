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
#include "runtime/unchangedfile.h"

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
  // Set by a complete read when the file is what the save writes from what
  // the read left: N entries and no byte more, a flag of 0 or 1 for each
  // existing ship and zeros for every other entry. The save leaves it in
  // place while N, the existing ships, the flags and shield values (the
  // counts of their changes) are still those of the read.
  bool canonical;
  uint32_t fileEntries;
  ShipSet ships;
  AuxChangeMarks changes;
  LoadedFile file;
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

// True when the file of entries values a half, flags then shields (those of
// ships 1 to kept decoded), is the one the save writes: flags of 0 or 1 and
// any shield for an existing ship, zeros for every other entry.
bool IsWritersFile(HostStream& stream, const ShipSet& ships, const uint16_t* flags,
                   const uint16_t* shields, uint32_t entries, uint32_t kept) {
  // Without branches, in one pass the compiler takes several ships at a
  // time: all bits set for an existing ship.
  const unsigned char* existing = ShipBytes(ships) + 1;
  uint16_t stray = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    const auto exists = static_cast<uint16_t>(0 - existing[i]);
    stray |= static_cast<uint16_t>((flags[i] & ~(exists & 1)) | (shields[i] & ~exists));
  }
  if (stray != 0) return false;
  // The entries of ship numbers beyond 999 are written as zeros.
  const std::size_t beyond = 2 * static_cast<std::size_t>(entries - kept);
  for (uint32_t half = 0; half < 2 && beyond > 0; ++half) {
    std::size_t got = 0;
    if (!stream.Seek(2 * static_cast<int64_t>(half * entries + kept))) return false;
    const unsigned char* bytes = stream.ReadInPlace(beyond, got);
    if (got != beyond) return false;
    for (std::size_t i = 0; i < beyond; ++i) {
      if (bytes[i] != 0) return false;
    }
  }
  return true;
}

void LoadCloakState() {
  if (CloakState* state = CloakStorage::Get(); state != nullptr) state->canonical = false;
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
  uint16_t flags[kMaxCloakShip];
  uint32_t arrived = ReadValues(stream, flags, kept);
  AuxSetShipsCloaked(ships, flags, static_cast<int>(std::min(arrived, kept)));
  if (arrived < kept) {
    ReportError("Unable to read info for ship %u in CLOAKC.HST file", arrived + 1);
    return;
  }
  bool atShields = stream.Seek(2 * static_cast<int64_t>(entries));
  uint16_t shields[kMaxCloakShip];
  arrived = atShields ? ReadValues(stream, shields, kept) : 0;
  AuxSetCloakShieldValues(ships, shields, static_cast<int>(std::min(arrived, kept)));
  if (arrived < kept) {
    ReportError("Unable to read shield info for ship %u in CLOAKC.HST file", arrived + 1);
    return;
  }
  // A count beyond 16 bits cannot be written back; such files are not the host's.
  CloakState& state = CloakStorage::Ensure();
  state.entriesRead = static_cast<uint16_t>(std::min<uint32_t>(entries, 65535));
  AuxSetCloakFileLoaded(true);
  state.canonical = length >= 0 && static_cast<uint32_t>(length) == 4 * entries &&
                    entries <= 65535 && IsWritersFile(stream, ships, flags, shields, entries, kept);
  state.fileEntries = entries;
  state.ships = ships;
  state.changes = AuxChanges();
  state.file = LoadedFileOf(stream, kCloakFileName);
  stream.Close();
}

int SaveCloakState(SaveTransaction& save) {
  EnsureAuxData();
  uint16_t entries = AuxVersionMajor() <= 3 ? kVersion3Entries
                     : AuxCloakFileLoaded() ? CloakStorage::Ensure().entriesRead
                                            : kUnreadEntries;
  const ShipSet ships = ExistingShips();
  const CloakState* state = CloakStorage::Get();
  if (state != nullptr && state->canonical && AuxCloakFileLoaded() &&
      entries == state->fileEntries && ships == state->ships && AuxChanges() == state->changes &&
      LeaveInPlace(kCloakFileName, state->file)) {
    return 1;
  }
  HostStream stream = save.OpenReplaced(kCloakFileName);
  bool written = WriteHalf(stream, entries, CloakFlags, ships) &&
                 WriteHalf(stream, entries, AuxGetCloakShieldValues, ships);
  // Without a successful close the old file stays in place.
  if (!written || !stream.Close()) {
    ReportError("Can't write file '%s'", kCloakFileName);
    return 0;
  }
  return 1;
}

bool CloakFileMayStay() {
  const CloakState* state = CloakStorage::Get();
  if (state == nullptr || !state->canonical || !AuxCloakFileLoaded()) return false;
  uint16_t entries = AuxVersionMajor() <= 3 ? kVersion3Entries : state->entriesRead;
  return entries == state->fileEntries && ExistingShips() == state->ships &&
         AuxChanges() == state->changes;
}

uint16_t GetShieldValue(uint16_t ship) { return ShipExists(ship) ? AuxCloakShieldValue(ship) : 0; }

}  // namespace quillmore
