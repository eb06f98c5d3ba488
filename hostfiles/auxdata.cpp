#include "hostfiles/auxdata.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gamedata/recordrun.h"
#include "hostfiles/auxversion.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"
#include "runtime/savetransaction.h"
#include "runtime/turnstamp.h"
#include "runtime/unchangedfile.h"

namespace quillmore {

struct AuxExtraBlock {
  uint16_t type;
  uint16_t size;  // 1 to 65535
  // Where the bytes are: at offset in the file of the module's list of files
  // read (the 4-byte block header right before them), and in memory once a
  // module asked for them.
  uint32_t file;
  int64_t offset;
  std::unique_ptr<unsigned char[]> bytes;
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
using BuildQueueLayout = FixedLayout<kBuildQueueFields>;

constexpr const char* kAuxFileName = "auxdata.hst";
constexpr const char* kReadFailure = "Unable to read from file 'auxdata.hst'";

// Version 3 holds the per-ship arrays for ship numbers 0 to 500 only.
constexpr int kVersion3ShipSlots = 501;
constexpr int kRelationValues = kAuxRelationPlayers * kAuxRelationPlayers;
constexpr uint16_t kBuildQueueEntryBytes = 26;
static_assert(BuildQueueLayout::kSize == kBuildQueueEntryBytes);
constexpr std::size_t kBlockHeaderBytes = 4;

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
// The sizes of blocks 1 to 6 as written, by type - 1.
constexpr uint16_t kStandardBlockSizes[] = {
    kAuxBlock1Bytes,       kRelationBlockSize,
    2 * kAuxShipSlots,     kBuildQueueEntryBytes* kAuxBuildQueueEntries,
    4 * kAuxActivitySlots, 4 * kAuxShipSlots};
constexpr uint16_t StandardBlockSize(uint16_t type) { return kStandardBlockSizes[type - 1]; }

// Where a read of the file went wrong, for the line that follows the
// reader's message: the piece of the file that was cut (what it holds, its
// offset and the bytes the reading takes of it), or a fault of a piece.
struct AuxReadTrouble {
  std::string what;  // empty while nothing went wrong
  int64_t offset = 0;
  int64_t size = 0;
  std::string fault;  // set for a piece that is not cut but wrong
};

// The extra blocks the hull functions read: their bytes are taken into
// memory as the file is read, so a block that cannot be read fails the load.
constexpr uint16_t kHeldBlockTypes[] = {7, 9, 12, 13, 103, 106};

// The records the module holds while the runtime is started: zero-filled
// pages, touched only where a file or a caller writes them.
struct AuxDataState {
  bool readComplete;
  bool writeBack;
  bool cloakFileLoaded;
  unsigned char headerTail[kAuxHeaderTailBytes];
  std::array<unsigned char, kAuxBlock1Bytes> block1;
  std::array<uint16_t, kRelationValues> relations;
  std::array<uint16_t, kAuxShipSlots> shipWords;
  std::array<BuildQueueEntry, kAuxBuildQueueEntries> buildQueue;
  uint16_t buildQueueCount;
  std::array<int32_t, kAuxActivitySlots> activity;
  std::array<uint16_t, kAuxShipSlots> controlWords;
  std::array<uint16_t, kAuxShipSlots> homeOwners;
  std::array<uint16_t, kAuxShipSlots> shieldValues;
  // Counts of the changes of the ship words (a read of the file counts as
  // one) and of the shield values, for the saves that leave a file in place.
  AuxChangeMarks changes;
  // Set by the last read when the file is what the save writes from it:
  // the body in the writer's order and sizes, no byte more. The save then
  // leaves it in place while the ship words, the version and the turn
  // stamp are still those of the read (nothing else written changes).
  bool canonical;
  uint32_t shipWordChangesAtRead;
  unsigned char fileVersion[2];
  TurnStamp fileStamp;
  LoadedFile file;
};

// The files read and the blocks kept in them, beside the records. Building
// it initialises the module: the format version takes its starting value.
struct AuxFilesState {
  AuxFilesState() { InitAuxVersion(); }

  // Every block of a type not standard, in file order. A file may hold many
  // thousands: the list grows in pieces and is never copied whole, so that
  // memory stays flat however many there are.
  std::deque<AuxExtraBlock> extraBlocks;
  // The files read, open while blocks lie in them.
  std::vector<StreamedInput> files;
  AuxReadTrouble trouble;  // of the last read
};

using AuxFilesStorage = RuntimeStorage<AuxFilesState>;
using AuxDataStorage = RuntimeStorage<AuxDataState>;

AuxFilesState& Files() { return AuxFilesStorage::Ensure(); }

// The storage, created at its first use (the files' part first).
AuxDataState& State() {
  if (AuxDataStorage::Get() == nullptr) [[unlikely]]
    Files();
  return AuxDataStorage::Ensure();
}

// Notes the piece of the file a read fell short of (the first one only);
// false.
bool FellShort(std::string what, int64_t offset, int64_t size) {
  AuxReadTrouble& trouble = Files().trouble;
  if (trouble.what.empty() && trouble.fault.empty()) trouble = {std::move(what), offset, size, ""};
  return false;
}

// Tells why the last read of input failed: the system's error, or the piece
// of the file that is cut or wrong; nothing when neither is known.
void ReportAuxReadTrouble(const StreamedInput& input) {
  const AuxReadTrouble& trouble = Files().trouble;
  if (input.ReadFailed()) {
    ReportReadError(input.path(), input.ReadError());
  } else if (!trouble.fault.empty()) {
    ReportFileFault(input.path(), trouble.fault);
  } else if (!trouble.what.empty()) {
    ReportShortFile(input.path(), input.Length(), trouble.offset + trouble.size,
                    trouble.what + ": " + std::to_string(trouble.size) + " bytes at offset " +
                        std::to_string(trouble.offset));
  }
}

// What a version 4 block of the type holds, as the lines about the file
// name it.
std::string BlockName(uint16_t type) {
  const char* contents = nullptr;
  switch (type) {
    case kBlock1:
      break;
    case kRelationBlock:
      contents = "the relation matrix";
      break;
    case kShipWordBlock:
      contents = "the ship words";
      break;
    case kBuildQueueBlock:
      contents = "the build queue";
      break;
    case kActivityBlock:
      contents = "the activity levels";
      break;
    case kShipOwnerBlock:
      contents = "the ship control words and home owners";
      break;
    default:
      break;
  }
  std::string name = "block " + std::to_string(type);
  return contents != nullptr ? name + ", " + contents : name;
}

void RecountBuildQueue() {
  AuxDataState& state = State();
  uint16_t count = 0;
  while (count < kAuxBuildQueueEntries && state.buildQueue[count].key != 0) ++count;
  state.buildQueueCount = count;
}

// The first entries of the queue; the entries that arrived whole are stored
// even when the rest is short, one cut short is not.
bool ReadBuildQueue(StreamedInput& input, int entries) {
  const std::size_t wanted = static_cast<std::size_t>(entries);
  return RunReader<StreamedInput>(input, wanted * kBuildQueueEntryBytes)
             .ReadRecords<kBuildQueueFields>(State().buildQueue.data(), wanted,
                                             CutRecord::kUntouched) == wanted;
}

// Version 3 holds the hull-given field as 0 or 1: its entries go out from a
// copy that says so.
bool WriteBuildQueue(RunWriter<HostStream>& writer, bool version3) {
  const std::array<BuildQueueEntry, kAuxBuildQueueEntries>& queue = State().buildQueue;
  std::array<BuildQueueEntry, kAuxBuildQueueEntries> version3Queue;
  if (version3) {
    version3Queue = queue;
    for (BuildQueueEntry& entry : version3Queue) {
      if (entry.hullGiven != 0) entry.hullGiven = 1;
    }
  }
  return writer.WriteRecords<kBuildQueueFields>(version3 ? version3Queue.data() : queue.data(),
                                                queue.size()) == 1;
}

bool Held(uint16_t type) {
  return std::find(std::begin(kHeldBlockTypes), std::end(kHeldBlockTypes), type) !=
         std::end(kHeldBlockTypes);
}

// Takes a block's bytes into memory from the file it lies in.
bool LoadBlockBytes(AuxExtraBlock& block) {
  StreamedInput& input = Files().files[block.file];
  auto bytes = std::make_unique_for_overwrite<unsigned char[]>(block.size);
  if (!input.Seek(block.offset) || input.Read(bytes.get(), block.size) != block.size) return false;
  block.bytes = std::move(bytes);
  return true;
}

// Keeps a block of any other type, in file order: where it lies, and its
// bytes when another module reads them. A block whose bytes the file does
// not hold all is discarded.
bool KeepExtraBlock(StreamedInput& input, uint16_t type, uint16_t size) {
  AuxFilesState& state = Files();
  if (input.Length() - input.Tell() < size) return FellShort(BlockName(type), input.Tell(), size);
  AuxExtraBlock block{type, size, static_cast<uint32_t>(state.files.size() - 1), input.Tell(),
                      nullptr};
  if (Held(type) && !LoadBlockBytes(block)) return FellShort(BlockName(type), block.offset, size);
  state.extraBlocks.push_back(std::move(block));
  return true;
}

// The bytes a standard block of the type and declared size takes from the
// file (a block may declare more).
int64_t StandardBlockTakes(uint16_t type, uint16_t size) {
  switch (type) {
    case kBlock1:
      return std::min<int64_t>(size, kAuxBlock1Bytes);
    case kRelationBlock:
      return kRelationBlockSize;
    case kShipWordBlock:
      return 2 * std::min<int64_t>(size / 2, kAuxShipSlots);
    case kBuildQueueBlock:
      return kBuildQueueEntryBytes *
             std::min<int64_t>(size / kBuildQueueEntryBytes, kAuxBuildQueueEntries);
    case kActivityBlock:
      return 4 * std::min<int64_t>(size / 4, kAuxActivitySlots);
    case kShipOwnerBlock:
      // The control words, the rest of the first half, the home owners.
      return 2 * (size / 4) + 2 * std::min<int64_t>(size / 4, kAuxShipSlots);
    default:
      return size;
  }
}

// Applies one standard version 4 block. A block may declare more bytes than
// the file has left as long as the bytes its type takes are there.
bool ApplyStandardBlock(StreamedInput& input, uint16_t type, uint16_t size, int64_t blockStart) {
  AuxDataState& state = State();
  switch (type) {
    case kBlock1: {
      std::size_t n = std::min<std::size_t>(size, kAuxBlock1Bytes);
      return input.Read(state.block1.data(), n) == n;
    }
    case kRelationBlock:
      return ReadLE16Array(state.relations.data(), kRelationValues, input) == 1;
    case kShipWordBlock:
      return ReadLE16Array(state.shipWords.data(), std::min<uint16_t>(size / 2, kAuxShipSlots),
                           input) == 1;
    case kBuildQueueBlock: {
      int entries = std::min(size / kBuildQueueEntryBytes, kAuxBuildQueueEntries);
      bool read = ReadBuildQueue(input, entries);
      RecountBuildQueue();
      return read;
    }
    case kActivityBlock:
      return ReadLE32Array(state.activity.data(), std::min<uint16_t>(size / 4, kAuxActivitySlots),
                           input) == 1;
    case kShipOwnerBlock: {
      uint16_t pairs = size / 4;
      uint16_t n = std::min<uint16_t>(pairs, kAuxShipSlots);
      if (!ReadLE16Array(state.controlWords.data(), n, input)) return false;
      if (!input.Seek(blockStart + static_cast<int64_t>(2 * pairs))) return false;
      return ReadLE16Array(state.homeOwners.data(), n, input) == 1;
    }
    default:
      return false;
  }
}

// Applies one version 4 block; a block of a type not standard is kept.
bool ApplyBlock(StreamedInput& input, uint16_t type, uint16_t size, int64_t blockStart) {
  if (type < kBlock1 || type > kShipOwnerBlock) return KeepExtraBlock(input, type, size);
  if (type == kRelationBlock && size != kRelationBlockSize) {
    Files().trouble.fault = BlockName(type) + ", at offset " + std::to_string(blockStart) +
                            " declares " + std::to_string(size) + " bytes, needs " +
                            std::to_string(kRelationBlockSize);
    return false;
  }
  return ApplyStandardBlock(input, type, size, blockStart) ||
         FellShort(BlockName(type), blockStart, StandardBlockTakes(type, size));
}

// Sets canonical when the blocks are the writer's: blocks 1 to 6 in order at
// their sizes, then only blocks of other types, and nothing after them.
int ReadVersion4Body(StreamedInput& input, bool& canonical) {
  uint16_t nextStandard = kBlock1;
  bool inOrder = true;
  for (;;) {
    std::size_t got = 0;
    const unsigned char* header = input.ReadInPlace(kBlockHeaderBytes, got);
    if (got != kBlockHeaderBytes) {
      // 0 to 3 bytes left: the file is finished.
      State().readComplete = true;
      canonical = inOrder && got == 0 && nextStandard > kShipOwnerBlock;
      return 1;
    }
    const uint16_t type = GetLE16(header);
    const uint16_t size = GetLE16(header + 2);
    if (type >= kBlock1 && type <= kShipOwnerBlock) {
      inOrder = inOrder && type == nextStandard++ && size == StandardBlockSize(type);
    } else {
      inOrder = inOrder && nextStandard > kShipOwnerBlock && size != 0;
    }
    if (size == 0) continue;
    int64_t blockStart = input.Tell();
    if (!ApplyBlock(input, type, size, blockStart)) return 0;
    if (!input.Seek(blockStart + size)) return 0;
  }
}

// Sets canonical when the file holds these pieces and no byte more, each
// given hull marked 1 as the writer marks it.
int ReadVersion3Body(StreamedInput& input, bool& canonical) {
  AuxDataState& state = State();
  // Each piece in file order; one that falls short ends the reading.
  auto piece = [&input](const char* what, std::size_t size, auto read) {
    int64_t at = input.Tell();
    return read() || FellShort(what, at, static_cast<int64_t>(size));
  };
  bool read =
      piece("the block 1 bytes", kAuxBlock1Bytes,
            [&] { return input.Read(state.block1.data(), kAuxBlock1Bytes) == kAuxBlock1Bytes; }) &&
      piece("the relation matrix", 2 * kRelationValues,
            [&] { return ReadLE16Array(state.relations.data(), kRelationValues, input) == 1; }) &&
      piece(
          "the ship words of ships 0 to 500", 2 * kVersion3ShipSlots,
          [&] { return ReadLE16Array(state.shipWords.data(), kVersion3ShipSlots, input) == 1; }) &&
      piece("the build queue", kBuildQueueEntryBytes * kAuxBuildQueueEntries,
            [&] { return ReadBuildQueue(input, kAuxBuildQueueEntries); });
  if (read) {
    // In memory a given hull is marked 65535; the file holds 1.
    canonical = true;
    for (BuildQueueEntry& entry : state.buildQueue) {
      canonical = canonical && entry.hullGiven <= 1;
      if (entry.hullGiven != 0) entry.hullGiven = 65535;
    }
    RecountBuildQueue();
    read = piece("the activity levels", 4 * kAuxActivitySlots,
                 [&] {
                   return ReadLE32Array(state.activity.data(), kAuxActivitySlots, input) == 1;
                 }) &&
           piece("the ship control words of ships 0 to 500", 2 * kVersion3ShipSlots,
                 [&] {
                   return ReadLE16Array(state.controlWords.data(), kVersion3ShipSlots, input) == 1;
                 }) &&
           piece("the ship home owners of ships 0 to 500", 2 * kVersion3ShipSlots, [&] {
             return ReadLE16Array(state.homeOwners.data(), kVersion3ShipSlots, input) == 1;
           });
  }
  if (!read) return 0;
  canonical = canonical && input.Tell() == input.Length();
  state.readComplete = true;
  return 1;
}

// The extra blocks in list order: those in memory from there, the others
// copied from the file they lie in, blocks that followed each other there
// in one piece, headers included.
bool WriteExtraBlocks(RunWriter<HostStream>& writer, HostStream& stream) {
  const std::deque<AuxExtraBlock>& blocks = Files().extraBlocks;
  for (std::size_t i = 0; i < blocks.size();) {
    const AuxExtraBlock& block = blocks[i++];
    if (block.bytes != nullptr) {
      const uint16_t header[] = {block.type, block.size};
      if (!writer.WriteLE16Array(header, 2) || !writer.WriteBytes(block.bytes.get(), block.size)) {
        return false;
      }
      continue;
    }
    int64_t start = block.offset - static_cast<int64_t>(kBlockHeaderBytes);
    int64_t end = block.offset + block.size;
    while (i < blocks.size() && blocks[i].bytes == nullptr && blocks[i].file == block.file &&
           blocks[i].offset - static_cast<int64_t>(kBlockHeaderBytes) == end) {
      end = blocks[i].offset + blocks[i].size;
      ++i;
    }
    // What the writer holds goes first.
    if (!writer.Finish() ||
        !stream.WriteFromFile(Files().files[block.file].Descriptor(), start, end - start)) {
      return false;
    }
  }
  return writer.Finish() == 1;
}

bool WriteVersion4Body(HostStream& stream) {
  AuxDataState& state = State();
  RunWriter<HostStream> writer(stream);
  auto header = [&writer](uint16_t type, uint16_t size) {
    const uint16_t words[] = {type, size};
    return writer.WriteLE16Array(words, 2) == 1;
  };
  return header(kBlock1, StandardBlockSize(kBlock1)) &&
         writer.WriteBytes(state.block1.data(), kAuxBlock1Bytes) &&
         header(kRelationBlock, StandardBlockSize(kRelationBlock)) &&
         writer.WriteLE16Array(state.relations.data(), kRelationValues) &&
         header(kShipWordBlock, StandardBlockSize(kShipWordBlock)) &&
         writer.WriteLE16Array(state.shipWords.data(), kAuxShipSlots) &&
         header(kBuildQueueBlock, StandardBlockSize(kBuildQueueBlock)) &&
         WriteBuildQueue(writer, false) &&
         header(kActivityBlock, StandardBlockSize(kActivityBlock)) &&
         writer.WriteLE32Array(state.activity.data(), kAuxActivitySlots) &&
         header(kShipOwnerBlock, StandardBlockSize(kShipOwnerBlock)) &&
         writer.WriteLE16Array(state.controlWords.data(), kAuxShipSlots) &&
         writer.WriteLE16Array(state.homeOwners.data(), kAuxShipSlots) &&
         WriteExtraBlocks(writer, stream);
}

bool WriteVersion3Body(HostStream& stream) {
  AuxDataState& state = State();
  RunWriter<HostStream> writer(stream);
  return writer.WriteBytes(state.block1.data(), kAuxBlock1Bytes) &&
         writer.WriteLE16Array(state.relations.data(), kRelationValues) &&
         writer.WriteLE16Array(state.shipWords.data(), kVersion3ShipSlots) &&
         WriteBuildQueue(writer, true) &&
         writer.WriteLE32Array(state.activity.data(), kAuxActivitySlots) &&
         writer.WriteLE16Array(state.controlWords.data(), kVersion3ShipSlots) &&
         writer.WriteLE16Array(state.homeOwners.data(), kVersion3ShipSlots) && writer.Finish();
}

void RequireShip(int ship) { Require(ship >= 0 && ship < kAuxShipSlots); }

uint16_t WithCloakBit(uint16_t word, bool cloaked) {
  return static_cast<uint16_t>(cloaked ? word | kAuxCloakedBit : word & ~kAuxCloakedBit);
}

// The storage for a pass over ships 1 to n; nullptr when none of them is
// marked, where the single forms would not have created it.
AuxDataState* StorageForShips(const ShipSet& ships, int n) {
  Require(n >= 0 && n < kAuxShipSlots);
  const bool* first = ships.data() + 1;
  return std::find(first, first + n, true) != first + n ? &State() : nullptr;
}

// True when saving now writes the bytes of the file read: nothing the
// writer takes from outside the read (the version, the turn stamp) and
// nothing a setter reaches (the ship words) has changed since.
bool MayStay(const AuxDataState& state) {
  if (!state.canonical || !state.readComplete ||
      state.changes.shipWords != state.shipWordChangesAtRead) {
    return false;
  }
  uint16_t major = 0;
  uint16_t minor = 0;
  const TurnStamp& stamp = CurrentTurnStamp();
  return GetAuxDataVersion(major, minor) == 1 && major == state.fileVersion[0] &&
         minor == state.fileVersion[1] && stamp.turn == state.fileStamp.turn &&
         std::memcmp(stamp.text, state.fileStamp.text, sizeof stamp.text) == 0;
}

}  // namespace

const RecordDescriptor kBuildQueueDescriptor = DescriptorOf(kBuildQueueFields);

void EnsureAuxData() { State(); }

void StartFreshAuxData() {
  State().canonical = false;
  ++State().changes.shipWords;
  State().buildQueueCount = 0;
  State().writeBack = false;
  SetAuxFresh(true);
}

int LoadAuxData() {
  AuxDataState& state = State();
  StreamedInput input = StreamedInput::Open(kAuxFileName, FilePlace::Game, OpenOption::MayFail);
  if (!input) {
    state.buildQueueCount = 0;
    SetAuxFresh(true);
    state.writeBack = false;
    return 1;
  }
  LoadedFile file = LoadedFileOf(input, kAuxFileName);
  int result = ReadAuxDataFile(std::move(input));
  state.file = file;
  state.writeBack = result == 1;
  return result;
}

int SaveAuxData(SaveTransaction& save) {
  // Fresh data have no file to go back to.
  const AuxDataState* state = AuxDataStorage::Get();
  if (state == nullptr || !state->writeBack || AuxFresh()) return 1;
  if (MayStay(*state) && LeaveInPlace(kAuxFileName, state->file)) return 1;
  HostStream stream = save.OpenReplaced(kAuxFileName);
  // The old file is replaced only when every byte and the close succeeded.
  if (!WriteAuxDataFile(stream)) return 0;
  if (!stream.Close()) {
    ReportError("Unable to write to file 'auxdata.hst'");
    return 0;
  }
  return 1;
}

int ReadAuxHeader(StreamedInput& input) {
  constexpr int64_t kHeaderBytes = 2 + sizeof TurnStamp::text + 2 + kAuxHeaderTailBytes;
  auto cut = [] { return FellShort("the header", 0, kHeaderBytes); };
  unsigned char version[2];
  if (input.Read(version, sizeof version) != sizeof version) return cut();
  // The version is taken over before it is checked: the turn stamp reader
  // below establishes the current stamp by it.
  SetAuxVersion(version[0], version[1]);
  SetAuxFresh(false);
  if (version[0] != 3 && version[0] != 4) {
    ReportError("Game data files are incompatible -- they are version %u.%u.\n",
                static_cast<unsigned>(version[0]), static_cast<unsigned>(version[1]));
    return 0;
  }
  EstablishTurnStamp();
  TurnStamp stamp{};
  if (!ReadRecord(kTurnStampDescriptor, &stamp, input)) return cut();
  const TurnStamp& current = CurrentTurnStamp();
  State().fileVersion[0] = version[0];
  State().fileVersion[1] = version[1];
  State().fileStamp = stamp;
  if (std::memcmp(stamp.text, current.text, sizeof stamp.text) != 0 || stamp.turn != current.turn) {
    ReportError("AUXDATA.HST file is from turn %u. It is stale and must be deleted.\n",
                static_cast<unsigned>(stamp.turn));
    return 0;
  }
  return input.Read(State().headerTail, kAuxHeaderTailBytes) == kAuxHeaderTailBytes || cut();
}

int ReadAuxDataFile(StreamedInput input) {
  AuxDataState& state = State();
  AuxFilesState& files = Files();
  state.readComplete = false;
  // The words are read anew; whatever a read proved before no longer holds.
  state.canonical = false;
  state.file = LoadedFile{};
  ++state.changes.shipWords;
  bool canonical = false;
  files.trouble = AuxReadTrouble{};
  if (!ReadAuxHeader(input)) {
    ReportError("%s", kReadFailure);
    ReportAuxReadTrouble(input);
    return 0;
  }
  if (AuxVersionMajor() != 4) {
    // A read the system refused is no end of the file.
    if (ReadVersion3Body(input, canonical) == 1 && !input.ReadFailed()) {
      state.canonical = canonical;
      state.shipWordChangesAtRead = state.changes.shipWords;
      return 1;
    }
    state.readComplete = false;
    ReportError("%s", kReadFailure);
    ReportAuxReadTrouble(input);
    return 0;
  }
  // Kept open while blocks lie in it.
  files.files.push_back(std::move(input));
  std::size_t blocksBefore = files.extraBlocks.size();
  int result = ReadVersion4Body(files.files.back(), canonical);
  // A block cut or wrong has no message of its own: only the line telling it.
  if (files.files.back().ReadFailed()) {
    ReportError("%s", kReadFailure);
    state.readComplete = false;
    result = 0;
  }
  if (result == 0) ReportAuxReadTrouble(files.files.back());
  // The blocks of an earlier read are written too.
  state.canonical = result == 1 && canonical && blocksBefore == 0;
  state.shipWordChangesAtRead = state.changes.shipWords;
  if (files.extraBlocks.size() == blocksBefore) files.files.pop_back();
  return result;
}

int WriteAuxDataFile(HostStream& stream) {
  AuxDataState& state = State();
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
  if (AuxFilesStorage::Get() == nullptr) return nullptr;
  for (AuxExtraBlock& block : Files().extraBlocks) {
    if (block.type != type) continue;
    if (block.bytes == nullptr && !LoadBlockBytes(block)) {
      const StreamedInput& input = Files().files[block.file];
      if (input.ReadFailed()) ReportReadError(input.path(), input.ReadError());
      return nullptr;
    }
    return &block;
  }
  return nullptr;
}

uint16_t AuxBlockSize(const AuxExtraBlock* block) { return block != nullptr ? block->size : 0; }

const unsigned char* AuxBlockData(const AuxExtraBlock* block) {
  return block != nullptr ? block->bytes.get() : nullptr;
}

bool AuxShipCloaked(int ship) {
  RequireShip(ship);
  return (State().shipWords[ship] & kAuxCloakedBit) != 0;
}

void AuxSetShipCloaked(int ship, bool cloaked) {
  RequireShip(ship);
  AuxDataState& state = State();
  uint16_t& word = state.shipWords[ship];
  const uint16_t updated = WithCloakBit(word, cloaked);
  if (updated != word) ++state.changes.shipWords;
  word = updated;
}

uint16_t AuxShipWord(int ship) {
  RequireShip(ship);
  return State().shipWords[ship];
}

uint16_t AuxCloakShieldValue(int ship) {
  RequireShip(ship);
  return State().shieldValues[ship];
}

void AuxSetCloakShieldValue(int ship, uint16_t value) {
  RequireShip(ship);
  AuxDataState& state = State();
  if (state.shieldValues[ship] != value) ++state.changes.shieldValues;
  state.shieldValues[ship] = value;
}

uint16_t AuxShipControlWord(int ship) {
  RequireShip(ship);
  return State().controlWords[ship];
}

uint16_t AuxShipHomeOwner(int ship) {
  RequireShip(ship);
  return State().homeOwners[ship];
}

void AuxSetShipsCloaked(const ShipSet& ships, const uint16_t* values, int n) {
  AuxDataState* state = StorageForShips(ships, n);
  if (state == nullptr) return;
  // Without branches, in one pass the compiler takes several ships at a
  // time: the bit of each marked ship from its value.
  const unsigned char* marked = ShipBytes(ships) + 1;
  uint16_t* words = state->shipWords.data() + 1;
  uint16_t changed = 0;
  for (int i = 0; i < n; ++i) {
    const auto bit = static_cast<uint16_t>(marked[i] * kAuxCloakedBit);
    const uint16_t cloak = values[i] != 0 ? bit : uint16_t{0};
    const uint16_t updated = static_cast<uint16_t>((words[i] & ~bit) | cloak);
    changed |= static_cast<uint16_t>(words[i] ^ updated);
    words[i] = updated;
  }
  if (changed != 0) ++state->changes.shipWords;
}

void AuxSetCloakShieldValues(const ShipSet& ships, const uint16_t* values, int n) {
  AuxDataState* state = StorageForShips(ships, n);
  if (state == nullptr) return;
  // Without branches, as above: all bits set for each marked ship.
  const unsigned char* marked = ShipBytes(ships) + 1;
  uint16_t* shields = state->shieldValues.data() + 1;
  uint16_t changed = 0;
  for (int i = 0; i < n; ++i) {
    const auto mark = static_cast<uint16_t>(0 - marked[i]);
    const uint16_t updated = static_cast<uint16_t>((shields[i] & ~mark) | (values[i] & mark));
    changed |= static_cast<uint16_t>(shields[i] ^ updated);
    shields[i] = updated;
  }
  if (changed != 0) ++state->changes.shieldValues;
}

void AuxGetCloakFlags(const ShipSet& ships, uint16_t* values, int n) {
  AuxDataState* state = StorageForShips(ships, n);
  if (state == nullptr) {
    std::fill(values, values + n, 0);
    return;
  }
  for (int s = 1; s <= n; ++s) {
    values[s - 1] = ships[s] && (state->shipWords[s] & kAuxCloakedBit) != 0 ? 1 : 0;
  }
}

void AuxGetCloakShieldValues(const ShipSet& ships, uint16_t* values, int n) {
  AuxDataState* state = StorageForShips(ships, n);
  if (state == nullptr) {
    std::fill(values, values + n, 0);
    return;
  }
  for (int s = 1; s <= n; ++s) values[s - 1] = ships[s] ? state->shieldValues[s] : 0;
}

AuxChangeMarks AuxChanges() {
  const AuxDataState* state = AuxDataStorage::Get();
  return state != nullptr ? state->changes : AuxChangeMarks{};
}

bool AuxDataFileMayStay() {
  const AuxDataState* state = AuxDataStorage::Get();
  return state != nullptr && state->writeBack && !AuxFresh() && MayStay(*state);
}

bool AuxCloakFileLoaded() {
  const AuxDataState* state = AuxDataStorage::Get();
  return state != nullptr && state->cloakFileLoaded;
}

void AuxSetCloakFileLoaded(bool loaded) { State().cloakFileLoaded = loaded; }

uint16_t AuxRelation(int a, int b) {
  Require(a >= 0 && a < kAuxRelationPlayers && b >= 0 && b < kAuxRelationPlayers);
  return State().relations[kAuxRelationPlayers * a + b];
}

int32_t AuxActivityLevel(int slot) {
  Require(slot >= 0 && slot < kAuxActivitySlots);
  return State().activity[slot];
}

const BuildQueueEntry& AuxBuildQueueEntry(int index) {
  Require(index >= 0 && index < kAuxBuildQueueEntries);
  return State().buildQueue[index];
}

uint16_t AuxBuildQueueCount() {
  const AuxDataState* state = AuxDataStorage::Get();
  return state != nullptr ? state->buildQueueCount : 0;
}

const unsigned char* AuxBlock1() { return State().block1.data(); }

const unsigned char* AuxHeaderTail() {
  static constexpr unsigned char kNone[kAuxHeaderTailBytes] = {};
  const AuxDataState* state = AuxDataStorage::Get();
  return state != nullptr ? state->headerTail : kNone;
}

}  // namespace quillmore
