#include "gamedata/starbases.h"

#include <cstddef>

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

struct StarbasesState {
  // Starbase b at bases[b - 1], all zero where the file supplied no starbase.
  StarbaseRecord bases[kMaxStarbases];
  // Set by a complete read; the file is never written from a table that
  // does not hold what the file held.
  bool fileRead;
  // No setter changes the table, so it holds what the load read. Set when
  // the file is what the save writes from it: the leading word, every
  // record (each absent starbase the save's blank record), the trailing
  // word and no byte more (a save with these words leaves it as it is).
  bool canonical;
  uint16_t leadingWord;
  uint16_t trailingWord;
  LoadedFile file;
};

using StarbaseLayout = FixedLayout<kStarbaseFields>;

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
  StarbaseRecord* bases = state.bases;
  HostStream stream = OpenInputFile(kStarbasesFile, FilePlace::Game,
                                    OpenOption::MayFail | OpenOption::ReportMissing);
  if (!stream) return 0;
  int result = 1;
  using Layout = FixedLayout<kStarbaseFields>;
  // The file's bytes, held by the stream: what an absent starbase's record holds.
  std::size_t held = 0;
  const unsigned char* bytes = stream.ReadInPlace(static_cast<std::size_t>(stream.Length()), held);
  stream.Seek(0);
  RunReader<HostStream> run(stream, 2 + kMaxStarbases * Layout::kSize + 2);
  if (!run.ReadLE16(leadingWord)) result = 0;
  StarbaseRecord scratch{};  // a complete read sets every member
  bool canonical = bytes != nullptr;
  for (int b = 1; b <= kMaxStarbases; ++b) {
    if (!run.Read<kStarbaseFields>(&scratch)) {
      result = 0;
      break;
    }
    if (scratch.owner != 0) {
      bases[b - 1] = scratch;
    } else if (canonical) {
      // A starbase an earlier read left in the table is written where the file has none.
      canonical =
          bases[b - 1].owner == 0 && IsBlankRecord(bytes + 2 + (b - 1) * StarbaseLayout::kSize,
                                                   StarbaseLayout::kSize, static_cast<uint16_t>(b));
    }
  }
  // A file too short for its leading word is short for its records too:
  // it is told once.
  if (result == 0) {
    ReportError("Can't read file '%s'", kStarbasesFile);
    constexpr int64_t kRecordSize = Layout::kSize;
    ReportShortFile(
        stream.path(), stream.Length(), 2 + kMaxStarbases * kRecordSize,
        "a 2-byte leading word and " + RecordsOf(kMaxStarbases, "starbase records", kRecordSize));
  }
  // Older files end without the trailing word; it then reads as 0.
  run.ReadLE16(trailingWord);
  state.leadingWord = leadingWord;
  state.trailingWord = trailingWord;
  state.canonical =
      result == 1 && canonical &&
      stream.Length() == 2 + int64_t{kMaxStarbases} * int64_t{StarbaseLayout::kSize} + 2;
  state.file = LoadedFileOf(stream, kStarbasesFile);
  stream.Close();
  state.fileRead = result == 1;
  return result;
}

int SaveStarbasesFile(SaveTransaction& save, uint16_t leadingWord, uint16_t trailingWord) {
  const StarbasesState* state = StarbaseTable::Get();
  if (state == nullptr || !state->fileRead) {
    ReportError("Cannot write bases file without first reading it.\n");
    return 0;
  }
  if (MayStay(*state, leadingWord, trailingWord) && LeaveInPlace(kStarbasesFile, state->file))
    return 1;
  const StarbaseRecord* bases = state->bases;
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
  const StarbasesState* state = StarbaseTable::Get();
  if (b < 1 || b > kMaxStarbases || state == nullptr) return false;
  return state->bases[b - 1].owner != 0;
}

}  // namespace quillmore
