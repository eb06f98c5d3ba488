#include "gamedata/starbases.h"

#include <cstddef>
#include <utility>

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

constexpr const char* kStarbasesFile = "bdata.hst";

constexpr auto kStarbaseFields = ExpandFields<78>({
    {offsetof(StarbaseRecord, number), FieldInt16},
    {offsetof(StarbaseRecord, owner), FieldInt16Wide},
    {offsetof(StarbaseRecord, word4), FieldInt16},
    {offsetof(StarbaseRecord, word6), FieldInt16},
    {offsetof(StarbaseRecord, techLevels), FieldInt16, 1, 4},
    {offsetof(StarbaseRecord, engines), FieldInt16, 1, 9},
    {offsetof(StarbaseRecord, hulls), FieldInt16, 1, 20},
    {offsetof(StarbaseRecord, storage1), FieldInt16, 1, 10},
    {offsetof(StarbaseRecord, storage2), FieldInt16, 1, 10},
    {offsetof(StarbaseRecord, storage3), FieldInt16, 1, 10},
    {offsetof(StarbaseRecord, word134), FieldInt16},
    {offsetof(StarbaseRecord, shipNumber), FieldInt16},
    {offsetof(StarbaseRecord, word138), FieldInt16Wide},
    {offsetof(StarbaseRecord, mission), FieldInt16Wide},
    {offsetof(StarbaseRecord, buildOrder), FieldInt16, 1, 6},
    {offsetof(StarbaseRecord, finalWord), FieldInt16},
});

// The table is decoded from the kept file when it is first needed (by
// an accessor, or by the save of a file that must be written;
// gamedata/keptrecords.h): a run that leaves the file in place never
// decodes it, nor takes its zero-filled block. The load checks what a
// decode would find (the words, the 500 whole records, the blank records
// the save would write) and keeps the file open, not its bytes.
using KeptStarbases = KeptRecords<kStarbaseFields, StarbaseRecord, kMaxStarbases>;
using StarbaseLayout = KeptStarbases::Layout;

struct StarbasesState {
  // Starbase b at [b - 1], all zero where the file supplied no starbase.
  KeptStarbases table;
  // Set by a complete read; the file is never written from a table that
  // does not hold what the file held.
  bool fileRead = false;
  // No setter changes the table, so it holds what the load read. Set when
  // the file is what the save writes from it: the leading word, every
  // record (each absent starbase the save's blank record), the trailing
  // word and no byte more (a save with these words leaves it as it is).
  bool canonical = false;
  uint16_t leadingWord = 0;
  uint16_t trailingWord = 0;
  LoadedFile file{};
};

static_assert(kStarbaseFields[1].member == offsetof(StarbaseRecord, owner));

// True when saving the table with these words gives the file's bytes.
bool MayStay(const StarbasesState& state, uint16_t leadingWord, uint16_t trailingWord) {
  return state.fileRead && state.canonical && leadingWord == state.leadingWord &&
         trailingWord == state.trailingWord;
}

// nullptr until first use; releasing it forgets the read as well.
using StarbaseTable = RuntimeStorage<StarbasesState>;

}  // namespace

const RecordDescriptor kStarbaseDescriptor = DescriptorOf(kStarbaseFields);

int LoadStarbasesFile(uint16_t& leadingWord, uint16_t& trailingWord) {
  StarbasesState& state = StarbaseTable::Ensure();
  state.fileRead = false;
  // A starbase an earlier read stored stays where this file has none: those
  // reads are in the table first, before this file takes the scratch room.
  state.table.Settle();
  KeptInput input = KeptInput::Open(kStarbasesFile, FilePlace::Game,
                                    OpenOption::MayFail | OpenOption::ReportMissing);
  if (!input) return 0;
  const unsigned char* bytes = input.bytes();
  const std::size_t size = static_cast<std::size_t>(input.Length());
  constexpr std::size_t kRecordsEnd = 2 + kMaxStarbases * StarbaseLayout::kSize;
  leadingWord = KeptStarbases::WordAt(bytes, size, 0);
  int records = KeptStarbases::WholeRecords(size);
  int result = records == kMaxStarbases ? 1 : 0;
  bool canonical = state.table.Survey(bytes, records);
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (result == 0) {
    ReportError("Can't read file '%s'", kStarbasesFile);
    constexpr int64_t kRecordSize = StarbaseLayout::kSize;
    ReportShortFile(
        input.path(), input.Length(), 2 + kMaxStarbases * kRecordSize,
        "a 2-byte leading word and " + RecordsOf(kMaxStarbases, "starbase records", kRecordSize));
  }
  // Older files end without the trailing word; it then reads as 0 (after a
  // short file too, whose last bytes went to the record cut short).
  trailingWord = result == 0 ? 0 : KeptStarbases::WordAt(bytes, size, kRecordsEnd);
  state.leadingWord = leadingWord;
  state.trailingWord = trailingWord;
  state.canonical = result == 1 && canonical && input.Length() == int64_t{kRecordsEnd} + 2;
  state.file = LoadedFileOf(input, kStarbasesFile);
  // The records that arrived are stored even after a short file.
  state.table.Keep(std::move(input), kStarbasesFile, records);
  state.fileRead = result == 1;
  return result;
}

int SaveStarbasesFile(SaveTransaction& save, uint16_t leadingWord, uint16_t trailingWord) {
  StarbasesState* state = StarbaseTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write bases file without first reading it.\n");
    return 0;
  }
  if (MayStay(*state, leadingWord, trailingWord) && LeaveInPlace(kStarbasesFile, state->file))
    return 1;
  // A table that could not be read back is never written (told already).
  const StarbaseRecord* bases = state->table.Decoded();
  if (bases == nullptr) return 0;
  HostStream stream = save.OpenReplaced(kStarbasesFile);
  auto report = [] { ReportError("Can't write to file '%s'", kStarbasesFile); };
  int result = 1;
  if (!WriteLE16Word(stream, leadingWord)) {
    report();
    result = 0;
  }
  RunWriter<HostStream> writer(stream);
  StarbaseRecord blank{};
  for (int b = 1; b <= kMaxStarbases; ++b) {
    blank.number = static_cast<uint16_t>(b);
    const StarbaseRecord& record = bases[b - 1].owner != 0 ? bases[b - 1] : blank;
    if (!writer.Write<kStarbaseFields>(&record)) break;
  }
  // A failure of the leading word or of a record leaves the trailing word out.
  return FinishRecordFile(writer, stream, result, report,
                          [&] { return WriteLE16Word(stream, trailingWord) == 1; });
}

bool StarbasesFileMayStay(uint16_t leadingWord, uint16_t trailingWord) {
  const StarbasesState* state = StarbaseTable::Get();
  return state != nullptr && MayStay(*state, leadingWord, trailingWord);
}

bool StarbaseExists(int b) {
  StarbasesState* state = StarbaseTable::Get();
  if (b < 1 || b > kMaxStarbases || state == nullptr) return false;
  return state->table.Exists(b);
}

const StarbaseRecord* StarbaseRecords() {
  StarbasesState* state = StarbaseTable::Get();
  return state != nullptr ? state->table.Decoded() : nullptr;
}

}  // namespace quillmore
