#include "hostfiles/auxdata.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/turnstamp.h"

namespace quillmore {

struct AuxExtraBlock {
  AuxExtraBlock* next;
  uint16_t type;
  uint16_t size;  // 1 to 65535
  unsigned char* data;
  // Where the block's bytes are: within the bytes of the file it was read
  // from (its 4-byte header right before them), or a copy of its own.
  bool inFile;
  int64_t offset;  // of the bytes in that file
};

namespace {

constexpr auto kBuildQueueFields = ExpandFields<11>({
    {offsetof(BuildQueueEntry, key), FieldInt16},
    {offsetof(BuildQueueEntry, hull), FieldInt16},
    {offsetof(BuildQueueEntry, buildValues), FieldInt16, 1, 5},
    {offsetof(BuildQueueEntry, hullGiven), FieldInt16},
    {offsetof(BuildQueueEntry, player), FieldInt16Wide},
    {offsetof(BuildQueueEntry, queuePoints), FieldInt32},
    {offsetof(BuildQueueEntry, reserved), FieldBytes, 4},
});

constexpr const char* kAuxFileName = "auxdata.hst";

// Version 3 holds the per-ship arrays for ship numbers 0 to 500 only.
constexpr int kVersion3ShipSlots = 501;
constexpr int kRelationValues = kAuxRelationPlayers * kAuxRelationPlayers;
constexpr uint16_t kBuildQueueEntryBytes = 26;

// Version 4 standard block types and the sizes they are written with.
enum StandardBlock : uint16_t {
  kBlock1 = 1,
  kRelationBlock = 2,
  kShipWordBlock = 3,
  kBuildQueueBlock = 4,
  kActivityBlock = 5,
  kShipOwnerBlock = 6,
};
constexpr uint16_t kRelationBlockSize = kRelationValues * 2;  // 338

struct AuxDataState {
  bool initialised = false;
  bool readComplete = false;
  bool writeBack = false;
  bool cloakFileLoaded = false;
  unsigned char headerTail[kAuxHeaderTailBytes] = {};
  unsigned char* block1 = nullptr;
  uint16_t relations[kRelationValues] = {};
  uint16_t* shipWords = nullptr;
  BuildQueueEntry* buildQueue = nullptr;
  uint16_t buildQueueCount = 0;
  int32_t activity[kAuxActivitySlots] = {};
  uint16_t* controlWords = nullptr;
  uint16_t* homeOwners = nullptr;
  uint16_t* shieldValues = nullptr;
  AuxExtraBlock* firstBlock = nullptr;
  AuxExtraBlock* lastBlock = nullptr;
  // The first block of the file being read whose bytes are not yet bound.
  AuxExtraBlock* firstUnbound = nullptr;
  // The bytes of every file read: the extra blocks point into them, so a
  // large file is held once and not copied block by block.
  std::vector<std::vector<unsigned char>> files;
};

AuxDataState& State() {
  static AuxDataState state;
  return state;
}

// Bytes of the stream after its current position.
int64_t Remaining(HostStream& stream) { return stream.Length() - stream.Tell(); }

// One raw read of n 16-bit values, converted from file order.
bool ReadLE16Values(HostStream& stream, uint16_t* values, std::size_t n) {
  if (stream.Read(values, 2 * n) != 2 * n) return false;
  ConvertLE16Array(values, n);
  return true;
}

bool ReadLE32Values(HostStream& stream, int32_t* values, std::size_t n) {
  uint32_t raw[kAuxActivitySlots];
  Require(n <= kAuxActivitySlots);
  if (stream.Read(raw, 4 * n) != 4 * n) return false;
  ConvertLE32Array(raw, n);
  std::memcpy(values, raw, 4 * n);
  return true;
}

// One raw write of n 16-bit values, converted on a copy.
bool WriteLE16Values(HostStream& stream, const uint16_t* values, std::size_t n) {
  uint16_t copy[kAuxShipSlots];
  Require(n <= kAuxShipSlots);
  std::memcpy(copy, values, 2 * n);
  ConvertLE16Array(copy, n);
  return stream.Write(copy, 2 * n);
}

bool WriteLE32Values(HostStream& stream, const int32_t* values, std::size_t n) {
  uint32_t copy[kAuxActivitySlots];
  Require(n <= kAuxActivitySlots);
  std::memcpy(copy, values, 4 * n);
  ConvertLE32Array(copy, n);
  return stream.Write(copy, 4 * n);
}

bool WriteBlockHeader(HostStream& stream, uint16_t type, uint16_t size) {
  unsigned char header[4];
  PutLE16(header, type);
  PutLE16(header + 2, size);
  return stream.Write(header, sizeof header);
}

void RecountBuildQueue() {
  AuxDataState& state = State();
  uint16_t count = 0;
  while (count < kAuxBuildQueueEntries && state.buildQueue[count].key != 0) ++count;
  state.buildQueueCount = count;
}

bool ReadBuildQueue(HostStream& stream, int entries) {
  RecordReader reader(kBuildQueueDescriptor, stream, static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    BuildQueueEntry entry{};
    if (!ReadFixedRecord<kBuildQueueFields>(reader, &entry)) return false;
    State().buildQueue[i] = entry;
  }
  return true;
}

// Version 3 holds the hull-given field as 0 or 1.
bool WriteBuildQueue(HostStream& stream, bool version3) {
  RecordWriter writer(kBuildQueueDescriptor, stream);
  for (int i = 0; i < kAuxBuildQueueEntries; ++i) {
    BuildQueueEntry entry = State().buildQueue[i];
    if (version3 && entry.hullGiven != 0) entry.hullGiven = 1;
    if (!WriteFixedRecord<kBuildQueueFields>(writer, &entry)) return false;
  }
  return writer.Finish() == 1;
}

// Keeps a block of any other type, in file order; its bytes are bound to it
// once the file has been read (BindExtraBlocks). REQUIRES: size bytes remain.
bool KeepExtraBlock(HostStream& stream, uint16_t type, uint16_t size) {
  AuxDataState& state = State();
  AuxExtraBlock* block = MemCallocArray<AuxExtraBlock>(1);
  block->type = type;
  block->size = size;
  block->offset = stream.Tell();
  if (state.lastBlock != nullptr) {
    state.lastBlock->next = block;
  } else {
    state.firstBlock = block;
  }
  state.lastBlock = block;
  if (state.firstUnbound == nullptr) state.firstUnbound = block;
  return true;
}

// Gives the blocks kept from stream their bytes: the file's own bytes for a
// file read whole, otherwise a copy of each (a block that cannot be read
// again is dropped).
void BindExtraBlocks(HostStream& stream) {
  AuxDataState& state = State();
  if (state.firstUnbound == nullptr) return;
  if (stream.mode() == HostStream::Mode::Read) {
    std::vector<unsigned char>& bytes = state.files.emplace_back(stream.TakeContents());
    for (AuxExtraBlock* block = state.firstUnbound; block != nullptr; block = block->next) {
      block->data = bytes.data() + block->offset;
      block->inFile = true;
    }
    state.firstUnbound = nullptr;
    return;
  }
  AuxExtraBlock* kept = state.firstUnbound;
  AuxExtraBlock* before = nullptr;
  for (AuxExtraBlock* block = state.firstBlock; block != kept; block = block->next) before = block;
  AuxExtraBlock** link = before != nullptr ? &before->next : &state.firstBlock;
  state.lastBlock = before;
  for (AuxExtraBlock* block = kept; block != nullptr;) {
    AuxExtraBlock* next = block->next;
    block->next = nullptr;
    block->data = static_cast<unsigned char*>(MemAlloc(block->size));
    if (stream.Seek(block->offset) && stream.Read(block->data, block->size) == block->size) {
      *link = block;
      link = &block->next;
      state.lastBlock = block;
    } else {
      MemFree(block->data);
      MemFree(block);
    }
    block = next;
  }
  state.firstUnbound = nullptr;
}

// Applies one version 4 block whose size bytes all lie in the stream.
bool ApplyBlock(HostStream& stream, uint16_t type, uint16_t size, int64_t blockStart) {
  AuxDataState& state = State();
  switch (type) {
    case kBlock1: {
      std::size_t n = std::min<std::size_t>(size, kAuxBlock1Bytes);
      return stream.Read(state.block1, n) == n;
    }
    case kRelationBlock:
      return size == kRelationBlockSize && ReadLE16Values(stream, state.relations, kRelationValues);
    case kShipWordBlock:
      return ReadLE16Values(stream, state.shipWords,
                            std::min<std::size_t>(size / 2, kAuxShipSlots));
    case kBuildQueueBlock: {
      int entries = std::min(size / kBuildQueueEntryBytes, kAuxBuildQueueEntries);
      bool read = ReadBuildQueue(stream, entries);
      RecountBuildQueue();
      return read;
    }
    case kActivityBlock:
      return ReadLE32Values(stream, state.activity,
                            std::min<std::size_t>(size / 4, kAuxActivitySlots));
    case kShipOwnerBlock: {
      std::size_t pairs = size / 4;
      std::size_t n = std::min<std::size_t>(pairs, kAuxShipSlots);
      if (!ReadLE16Values(stream, state.controlWords, n)) return false;
      if (!stream.Seek(blockStart + static_cast<int64_t>(2 * pairs))) return false;
      return ReadLE16Values(stream, state.homeOwners, n);
    }
    default:
      return KeepExtraBlock(stream, type, size);
  }
}

int ReadVersion4Body(HostStream& stream) {
  for (;;) {
    unsigned char header[4];
    if (stream.Read(header, sizeof header) != sizeof header) {
      // 0 to 3 bytes left: the file is finished.
      State().readComplete = true;
      return 1;
    }
    uint16_t type = GetLE16(header);
    uint16_t size = GetLE16(header + 2);
    if (size == 0) continue;
    int64_t blockStart = stream.Tell();
    // A block that runs past the end of the file is a short read.
    if (Remaining(stream) < size) return 0;
    if (!ApplyBlock(stream, type, size, blockStart)) return 0;
    if (!stream.Seek(blockStart + size)) return 0;
  }
}

int ReadVersion3Body(HostStream& stream) {
  AuxDataState& state = State();
  bool read = stream.Read(state.block1, kAuxBlock1Bytes) == kAuxBlock1Bytes &&
              ReadLE16Values(stream, state.relations, kRelationValues) &&
              ReadLE16Values(stream, state.shipWords, kVersion3ShipSlots) &&
              ReadBuildQueue(stream, kAuxBuildQueueEntries);
  if (read) {
    // In memory a given hull is marked 65535; the file holds 1.
    for (int i = 0; i < kAuxBuildQueueEntries; ++i) {
      if (state.buildQueue[i].hullGiven != 0) state.buildQueue[i].hullGiven = 65535;
    }
    RecountBuildQueue();
    read = ReadLE32Values(stream, state.activity, kAuxActivitySlots) &&
           ReadLE16Values(stream, state.controlWords, kVersion3ShipSlots) &&
           ReadLE16Values(stream, state.homeOwners, kVersion3ShipSlots);
  }
  if (!read) {
    ReportError("Unable to read from file 'auxdata.hst'");
    return 0;
  }
  state.readComplete = true;
  return 1;
}

bool WriteVersion4Body(HostStream& stream) {
  AuxDataState& state = State();
  bool written =
      WriteBlockHeader(stream, kBlock1, kAuxBlock1Bytes) &&
      stream.Write(state.block1, kAuxBlock1Bytes) &&
      WriteBlockHeader(stream, kRelationBlock, kRelationBlockSize) &&
      WriteLE16Values(stream, state.relations, kRelationValues) &&
      WriteBlockHeader(stream, kShipWordBlock, 2 * kAuxShipSlots) &&
      WriteLE16Values(stream, state.shipWords, kAuxShipSlots) &&
      WriteBlockHeader(stream, kBuildQueueBlock, kBuildQueueEntryBytes * kAuxBuildQueueEntries) &&
      WriteBuildQueue(stream, false) &&
      WriteBlockHeader(stream, kActivityBlock, 4 * kAuxActivitySlots) &&
      WriteLE32Values(stream, state.activity, kAuxActivitySlots) &&
      WriteBlockHeader(stream, kShipOwnerBlock, 4 * kAuxShipSlots) &&
      WriteLE16Values(stream, state.controlWords, kAuxShipSlots) &&
      WriteLE16Values(stream, state.homeOwners, kAuxShipSlots);
  for (const AuxExtraBlock* block = state.firstBlock; written && block != nullptr;) {
    if (!block->inFile) {
      written = WriteBlockHeader(stream, block->type, block->size) &&
                stream.Write(block->data, block->size);
      block = block->next;
      continue;
    }
    // Blocks that followed each other in the file go out as one piece of
    // it, headers included.
    const unsigned char* start = block->data - 4;
    const unsigned char* end = block->data + block->size;
    block = block->next;
    while (block != nullptr && block->inFile && block->data - 4 == end) {
      end = block->data + block->size;
      block = block->next;
    }
    written = stream.Write(start, static_cast<std::size_t>(end - start));
  }
  return written;
}

bool WriteVersion3Body(HostStream& stream) {
  AuxDataState& state = State();
  return stream.Write(state.block1, kAuxBlock1Bytes) &&
         WriteLE16Values(stream, state.relations, kRelationValues) &&
         WriteLE16Values(stream, state.shipWords, kVersion3ShipSlots) &&
         WriteBuildQueue(stream, true) &&
         WriteLE32Values(stream, state.activity, kAuxActivitySlots) &&
         WriteLE16Values(stream, state.controlWords, kVersion3ShipSlots) &&
         WriteLE16Values(stream, state.homeOwners, kVersion3ShipSlots);
}

AuxDataState& Ensured() {
  EnsureAuxData();
  return State();
}

void RequireShip(int ship) { Require(ship >= 0 && ship < kAuxShipSlots); }

}  // namespace

const RecordDescriptor kBuildQueueDescriptor = DescriptorOf(kBuildQueueFields);

void EnsureAuxData() {
  AuxDataState& state = State();
  if (state.initialised) return;
  InitAuxVersion();
  state.shipWords = MemCallocArray<uint16_t>(kAuxShipSlots);
  state.block1 = MemCallocArray<unsigned char>(kAuxBlock1Bytes);
  state.buildQueue = MemCallocArray<BuildQueueEntry>(kAuxBuildQueueEntries);
  state.controlWords = MemCallocArray<uint16_t>(kAuxShipSlots);
  state.homeOwners = MemCallocArray<uint16_t>(kAuxShipSlots);
  state.shieldValues = MemCallocArray<uint16_t>(kAuxShipSlots);
  std::memset(state.relations, 0, sizeof state.relations);
  std::memset(state.activity, 0, sizeof state.activity);
  RegisterCleanup(FreeAuxData);
  state.initialised = true;
}

void FreeAuxData() {
  AuxDataState& state = State();
  MemFree(state.shipWords);
  MemFree(state.block1);
  MemFree(state.buildQueue);
  MemFree(state.controlWords);
  MemFree(state.homeOwners);
  MemFree(state.shieldValues);
  state.shipWords = nullptr;
  state.block1 = nullptr;
  state.buildQueue = nullptr;
  state.controlWords = nullptr;
  state.homeOwners = nullptr;
  state.shieldValues = nullptr;
  AuxExtraBlock* block = state.firstBlock;
  while (block != nullptr) {
    AuxExtraBlock* next = block->next;
    if (!block->inFile) MemFree(block->data);
    MemFree(block);
    block = next;
  }
  state.firstBlock = nullptr;
  state.lastBlock = nullptr;
  state.firstUnbound = nullptr;
  std::vector<std::vector<unsigned char>>().swap(state.files);
  state.initialised = false;
}

void StartFreshAuxData() {
  EnsureAuxData();
  State().buildQueueCount = 0;
  State().writeBack = false;
  SetAuxFresh(true);
}

int LoadAuxData() {
  AuxDataState& state = State();
  HostStream stream = OpenInputFile(kAuxFileName, InGameDir | MayFail);
  if (!stream) {
    EnsureAuxData();
    state.buildQueueCount = 0;
    SetAuxFresh(true);
    state.writeBack = false;
    return 1;
  }
  int result = ReadAuxDataFile(stream);
  state.writeBack = result == 1;
  stream.Close();
  return result;
}

int SaveAuxData() {
  // Fresh data have no file to go back to.
  if (!State().writeBack || AuxFresh()) return 1;
  HostStream stream = OpenOutputFile(kAuxFileName, InGameDir);
  // The old file is replaced only when every byte and the close succeeded.
  if (!WriteAuxDataFile(stream)) return 0;
  if (!stream.Close()) {
    ReportError("Unable to write to file 'auxdata.hst'");
    return 0;
  }
  return 1;
}

int ReadAuxHeader(HostStream& stream) {
  unsigned char version[2];
  if (stream.Read(version, sizeof version) != sizeof version) return 0;
  // The version is taken over before it is checked: the turn stamp reader
  // below establishes the current stamp by it.
  SetAuxVersion(version[0], version[1]);
  SetAuxFresh(false);
  if (version[0] != 3 && version[0] != 4) {
    ReportError("Game data files are incompatible -- they are version %u.%u.\n",
                static_cast<unsigned>(version[0]), static_cast<unsigned>(version[1]));
    return 0;
  }
  ReadTurnStamps();
  TurnStamp stamp{};
  if (!ReadRecord(kTurnStampDescriptor, &stamp, stream)) return 0;
  const TurnStamp& current = CurrentTurnStamp();
  if (std::memcmp(stamp.text, current.text, sizeof stamp.text) != 0 || stamp.turn != current.turn) {
    ReportError("AUXDATA.HST file is from turn %u. It is stale and must be deleted.\n",
                static_cast<unsigned>(stamp.turn));
    return 0;
  }
  return stream.Read(State().headerTail, kAuxHeaderTailBytes) == kAuxHeaderTailBytes;
}

int ReadAuxDataFile(HostStream& stream) {
  EnsureAuxData();
  State().readComplete = false;
  if (!ReadAuxHeader(stream)) {
    ReportError("Unable to read from file 'auxdata.hst'");
    return 0;
  }
  if (AuxVersionMajor() != 4) return ReadVersion3Body(stream);
  int result = ReadVersion4Body(stream);
  BindExtraBlocks(stream);
  return result;
}

int WriteAuxDataFile(HostStream& stream) {
  AuxDataState& state = Ensured();
  if (AuxFresh()) return 1;
  if (!state.readComplete) {
    ReportError("Cannot write auxdata file without first reading it.\n");
    return 0;
  }
  uint16_t major = 0;
  uint16_t minor = 0;
  GetAuxDataVersion(major, minor);
  unsigned char version[2] = {static_cast<unsigned char>(major), static_cast<unsigned char>(minor)};
  TurnStamp stamp = CurrentTurnStamp();
  bool written = stream.Write(version, sizeof version) &&
                 WriteRecord(kTurnStampDescriptor, &stamp, stream) &&
                 stream.Write(state.headerTail, kAuxHeaderTailBytes);
  if (written) written = major > 3 ? WriteVersion4Body(stream) : WriteVersion3Body(stream);
  if (!written) {
    ReportError("Unable to write to file 'auxdata.hst'");
    return 0;
  }
  return 1;
}

const AuxExtraBlock* FindAuxBlock(uint16_t type) {
  for (const AuxExtraBlock* block = State().firstBlock; block != nullptr; block = block->next) {
    if (block->type == type) return block;
  }
  return nullptr;
}

uint16_t AuxBlockSize(const AuxExtraBlock* block) { return block != nullptr ? block->size : 0; }

const unsigned char* AuxBlockData(const AuxExtraBlock* block) {
  return block != nullptr ? block->data : nullptr;
}

bool AuxShipCloaked(int ship) {
  RequireShip(ship);
  return (Ensured().shipWords[ship] & kAuxCloakedBit) != 0;
}

void AuxSetShipCloaked(int ship, bool cloaked) {
  RequireShip(ship);
  uint16_t& word = Ensured().shipWords[ship];
  word = static_cast<uint16_t>(cloaked ? word | kAuxCloakedBit : word & ~kAuxCloakedBit);
}

uint16_t AuxShipWord(int ship) {
  RequireShip(ship);
  return Ensured().shipWords[ship];
}

uint16_t AuxCloakShieldValue(int ship) {
  RequireShip(ship);
  return Ensured().shieldValues[ship];
}

void AuxSetCloakShieldValue(int ship, uint16_t value) {
  RequireShip(ship);
  Ensured().shieldValues[ship] = value;
}

uint16_t AuxShipControlWord(int ship) {
  RequireShip(ship);
  return Ensured().controlWords[ship];
}

uint16_t AuxShipHomeOwner(int ship) {
  RequireShip(ship);
  return Ensured().homeOwners[ship];
}

bool AuxCloakFileLoaded() { return State().cloakFileLoaded; }

void AuxSetCloakFileLoaded(bool loaded) { State().cloakFileLoaded = loaded; }

uint16_t AuxRelation(int a, int b) {
  Require(a >= 0 && a < kAuxRelationPlayers && b >= 0 && b < kAuxRelationPlayers);
  return Ensured().relations[kAuxRelationPlayers * a + b];
}

int32_t AuxActivityLevel(int slot) {
  Require(slot >= 0 && slot < kAuxActivitySlots);
  return Ensured().activity[slot];
}

const BuildQueueEntry& AuxBuildQueueEntry(int index) {
  Require(index >= 0 && index < kAuxBuildQueueEntries);
  return Ensured().buildQueue[index];
}

uint16_t AuxBuildQueueCount() { return State().buildQueueCount; }

const unsigned char* AuxBlock1() { return Ensured().block1; }

const unsigned char* AuxHeaderTail() { return State().headerTail; }

}  // namespace quillmore
