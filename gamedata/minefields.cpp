#include "gamedata/minefields.h"

#include <cstddef>
#include <cstring>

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

constexpr const char* kMinesFile = "mines.hst";
constexpr const char* kExtMinesFile = "extmines.hst";

constexpr auto kMinefieldFields = ExpandFields<5>({
    {offsetof(MinefieldRecord, x), FieldInt16},
    {offsetof(MinefieldRecord, y), FieldInt16},
    {offsetof(MinefieldRecord, owner), FieldInt16Wide},
    {offsetof(MinefieldRecord, units), FieldInt32},
    {offsetof(MinefieldRecord, kind), FieldInt16Wide},
});

struct MinefieldsState {
  MinefieldRecord fields[kMaxMinefields];  // minefield m at fields[m - 1]
  // Set by a complete read of both files; they are never written from a
  // table that does not hold what the files held.
  bool filesRead;
  // No setter changes the table, so it holds what the load read. Set for
  // each file ("mines.hst", "extmines.hst") that holds exactly its
  // records and no byte more: every field is written back as it was read,
  // so its save leaves it as it is.
  bool canonical[2];
  LoadedFile files[2];
};

using MinefieldLayout = FixedLayout<kMinefieldFields>;

// Notes whether stream (just read whole, records first to last) holds exactly those records.
void NoteCanonical(MinefieldsState& state, int which, HostStream& stream, const char* name,
                   int first, int last) {
  state.canonical[which] =
      stream.Length() == int64_t{last - first + 1} * int64_t{MinefieldLayout::kSize};
  state.files[which] = LoadedFileOf(stream, name);
}

// nullptr until the first load; releasing it forgets the read as well.
using MinefieldTable = RuntimeStorage<MinefieldsState>;

// Reads minefields first to last (1-based) from stream; 0 after reporting a short file.
int ReadMinefields(MinefieldRecord* table, HostStream& stream, const char* name, int first,
                   int last) {
  std::size_t wanted = static_cast<std::size_t>(last - first + 1);
  using Layout = FixedLayout<kMinefieldFields>;
  RunReader<HostStream> run(stream, wanted * Layout::kSize);
  if (run.ReadRecords<kMinefieldFields>(&table[first - 1], wanted) != wanted) {
    ReportError("Can't read file '%s'", name);
    constexpr int64_t kRecordSize = Layout::kSize;
    const int64_t count = static_cast<int64_t>(wanted);
    ReportShortFile(stream.path(), stream.Length(), count * kRecordSize,
                    RecordsOf(count, "minefield records", kRecordSize));
    return 0;
  }
  return 1;
}

// Replaces the file name with minefields first to last; 0 after reporting a failure.
int WriteMinefields(SaveTransaction& save, const MinefieldRecord* table, const char* name,
                    int first, int last) {
  HostStream stream = save.OpenReplaced(name);
  RunWriter<HostStream> writer(stream);
  writer.WriteRecords<kMinefieldFields>(&table[first - 1],
                                        static_cast<std::size_t>(last - first + 1));
  return FinishRecordFile(writer, stream, 1,
                          [name] { ReportError("Can't write file '%s'", name); });
}

}  // namespace

const RecordDescriptor kMinefieldDescriptor = DescriptorOf(kMinefieldFields);

int LoadMinefieldsFiles() {
  // A table created now is zero-filled already.
  bool created = MinefieldTable::Get() == nullptr;
  MinefieldsState& state = MinefieldTable::Ensure();
  MinefieldRecord* table = state.fields;
  if (!created) std::memset(table, 0, sizeof state.fields);
  state.filesRead = false;
  state.canonical[0] = state.canonical[1] = false;
  // Required: a missing file ends the process here.
  HostStream mines = OpenRequiredGameFile(kMinesFile);
  int result = ReadMinefields(table, mines, kMinesFile, 1, kBaseMinefields);
  if (result) NoteCanonical(state, 0, mines, kMinesFile, 1, kBaseMinefields);
  mines.Close();
  if (!result) return 0;

  HostStream extMines = OpenInputFile(kExtMinesFile, FilePlace::Game, OpenOption::MayFail);
  if (extMines) {
    result = ReadMinefields(table, extMines, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields);
    if (result)
      NoteCanonical(state, 1, extMines, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields);
    extMines.Close();
  }
  state.filesRead = result == 1;
  return result;
}

int SaveMinefieldsFiles(SaveTransaction& save) {
  // Writing a table that does not hold the files would wipe the host's
  // minefields: refuse instead.
  const MinefieldsState* state = MinefieldTable::Get();
  if (state == nullptr || !state->filesRead) {
    ReportError("Cannot write minefields file without first reading it.\n");
    return 0;
  }
  int result = 1;
  if (!(state->canonical[0] && LeaveInPlace(kMinesFile, state->files[0]))) {
    result = WriteMinefields(save, state->fields, kMinesFile, 1, kBaseMinefields);
  }
  if (!(state->canonical[1] && LeaveInPlace(kExtMinesFile, state->files[1])) &&
      !WriteMinefields(save, state->fields, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields)) {
    result = 0;
  }
  return result;
}

bool MinefieldsFileMayStay(bool extended) {
  const MinefieldsState* state = MinefieldTable::Get();
  return state != nullptr && state->filesRead && state->canonical[extended ? 1 : 0];
}

}  // namespace quillmore
