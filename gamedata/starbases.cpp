#include "gamedata/starbases.h"

#include <cstddef>

#include "gamedata/recordrun.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/memory.h"
#include "runtime/openfiles.h"
#include "runtime/readfailures.h"
#include "runtime/savetransaction.h"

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
};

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
  RunReader<HostStream> run(stream, 2 + kMaxStarbases * Layout::kSize + 2);
  if (!run.ReadLE16(leadingWord)) result = 0;
  StarbaseRecord scratch{};  // a complete read sets every member
  for (int b = 1; b <= kMaxStarbases; ++b) {
    if (!run.Read<kStarbaseFields>(&scratch)) {
      result = 0;
      break;
    }
    if (scratch.owner != 0) bases[b - 1] = scratch;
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

bool StarbaseExists(int b) {
  const StarbasesState* state = StarbaseTable::Get();
  if (b < 1 || b > kMaxStarbases || state == nullptr) return false;
  return state->bases[b - 1].owner != 0;
}

}  // namespace quillmore
