// Auxiliary data: the host's per-turn file "auxdata.hst" in the game
// directory and everything it holds beyond the other per-turn files.
//
// Two layouts exist, chosen by the major format version in the file's first
// byte: version 3 is a fixed sequence of arrays (16,935 bytes), version 4 a
// sequence of typed, sized blocks. The module keeps every byte it does not
// interpret and writes the file back in the version it was read in: the six
// standard blocks with their standard sizes, then every other block exactly
// as it stood, in file order. A missing file is no error: the data start
// fresh and the file is then not written at all. Every size and count read
// from the file is checked against the bytes the file really has before it
// is used. A file read in exactly the form the module writes, whose ship
// words, version and turn stamp are unchanged at the save, is left as it
// is. The storage lives from its first use until runtime shutdown.
//
// The file is streamed: only the standard blocks and the blocks the hull
// functions read pass through memory. Every other block is remembered by
// where its bytes lie in the file read, whose descriptor stays open until
// shutdown, and the save copies it from there (in the kernel where it can),
// so the bytes written back are those of the file that was read even when
// another file has since taken its name.
#ifndef QUILLMORE_HOSTFILES_AUXDATA_H_
#define QUILLMORE_HOSTFILES_AUXDATA_H_

#include <cstdint>

#include "gamedata/codec.h"
#include "gamedata/ships.h"
#include "runtime/files.h"
#include "runtime/streamedinput.h"

namespace quillmore {

class SaveTransaction;

inline constexpr int kAuxShipSlots = 1000;  // ship numbers 0 to 999
inline constexpr int kAuxBuildQueueEntries = 500;
inline constexpr int kAuxBlock1Bytes = 501;
inline constexpr int kAuxRelationPlayers = 13;  // players 0 to 12
inline constexpr int kAuxActivitySlots = 13;
inline constexpr int kAuxHeaderTailBytes = 16;
// Bit of a ship word that marks the ship as cloaked.
inline constexpr uint16_t kAuxCloakedBit = 0x8000;

// One order of the build queue; the on-disk layout is kBuildQueueDescriptor.
struct BuildQueueEntry {
  uint16_t key;             // starbase (planet) number of the order; 0: free entry
  uint16_t hull;            // a slot of the owner's hull list, or a hull number when hullGiven
  uint16_t buildValues[5];  // further components of the order, never read
  uint16_t hullGiven;       // version 3 files hold 0 or 1; kept as 0 or 65535 in memory
  uint32_t player;
  int32_t queuePoints;
  char reserved[4];
};

// The 26-byte build queue entry (11 fields).
extern const RecordDescriptor kBuildQueueDescriptor;

// A block of a version 4 file whose type is none of the six standard ones.
struct AuxExtraBlock;

// Counts of the changes of the ship words (a read of the file, or a fresh
// start, counts as one) and of the shield values: equal counts mean nothing
// changed them in between. Only changes that alter a value count.
struct AuxChangeMarks {
  uint32_t shipWords;
  uint32_t shieldValues;
  bool operator==(const AuxChangeMarks&) const = default;
};

// Creates the zero-filled storage at its first use in a start of the runtime
// (its release runs at RuntimeStop); gives the format version its starting
// value then. REQUIRES: the runtime is started.
void EnsureAuxData();
// The empty starting state for a turn without a next-turn stamp: fresh,
// nothing to write back.
void StartFreshAuxData();
// Reads "auxdata.hst" when it exists (fresh state without a message when it
// does not); 1 on success, 0 after the reader's messages.
int LoadAuxData();
// Writes "auxdata.hst" back when it was loaded; 1 on success or when there
// is nothing to write, 0 after "Unable to write to file 'auxdata.hst'" (the
// old file then stays as it was).
int SaveAuxData(SaveTransaction& save);

// True when the file loaded may stay: the save would write its bytes back
// exactly (it then leaves the file in place, meeting the replacement's
// refusals as before).
bool AuxDataFileMayStay();
// The counts of changes so far; zeros before the storage exists.
AuxChangeMarks AuxChanges();

// Reads a whole file from an open input, which the module keeps open while
// blocks of it are remembered; 1 when it was read to its end.
int ReadAuxDataFile(StreamedInput input);
// Writes the whole file in the version it was read in; 1 when every byte was
// accepted by the stream (the caller closes it).
int WriteAuxDataFile(HostStream& stream);
// Reads and checks the 38-byte header: version, turn stamp, header tail.
int ReadAuxHeader(StreamedInput& input);

// The first extra block of a type, in file order, its bytes in memory;
// nullptr when there is none (or its bytes can no longer be read). Valid
// until the next load or RuntimeStop.
const AuxExtraBlock* FindAuxBlock(uint16_t type);
// Size and data bytes of a block (little-endian as in the file); 0 and
// nullptr for nullptr.
uint16_t AuxBlockSize(const AuxExtraBlock* block);
const unsigned char* AuxBlockData(const AuxExtraBlock* block);

// The values held, for the cloak state and for inspection.
// REQUIRES (ship operations): ship is 0 to 999.
bool AuxShipCloaked(int ship);
void AuxSetShipCloaked(int ship, bool cloaked);  // bit 15 only; the other bits stay
uint16_t AuxShipWord(int ship);
uint16_t AuxCloakShieldValue(int ship);
void AuxSetCloakShieldValue(int ship, uint16_t value);
uint16_t AuxShipControlWord(int ship);
uint16_t AuxShipHomeOwner(int ship);
// The cloak state of many ships in one pass, for the cloak file: ships 1 to
// n of those marked in ships (indexed by ship number, as ExistingShips gives
// them), value s - 1 for ship s; a non-zero value cloaks. Setting creates
// the storage only when a ship is marked, as the single forms would.
// REQUIRES: n is 0 to 999.
static_assert(kAuxShipSlots == kMaxShips + 1, "a ship set marks every ship slot");
void AuxSetShipsCloaked(const ShipSet& ships, const uint16_t* values, int n);
void AuxSetCloakShieldValues(const ShipSet& ships, const uint16_t* values, int n);
// 1 for a marked ship that is cloaked, the shield value of a marked ship; 0
// for every ship not marked.
void AuxGetCloakFlags(const ShipSet& ships, uint16_t* values, int n);
void AuxGetCloakShieldValues(const ShipSet& ships, uint16_t* values, int n);
// Whether "cloakc.hst" was read completely in this run (owned by the cloak state).
bool AuxCloakFileLoaded();
void AuxSetCloakFileLoaded(bool loaded);
// REQUIRES: a and b are 0 to 12.
uint16_t AuxRelation(int a, int b);
// REQUIRES: slot is 0 to 12.
int32_t AuxActivityLevel(int slot);
// REQUIRES: index is 0 to 499.
const BuildQueueEntry& AuxBuildQueueEntry(int index);
// The number of leading entries in use.
uint16_t AuxBuildQueueCount();
// The 501 bytes of block 1 and the 16 bytes of the header tail.
const unsigned char* AuxBlock1();
const unsigned char* AuxHeaderTail();

}  // namespace quillmore

#endif  // QUILLMORE_HOSTFILES_AUXDATA_H_
