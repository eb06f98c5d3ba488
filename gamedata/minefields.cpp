#include "gamedata/minefields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "gamedata/keptopenfile.h"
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

// The table is decoded from the files when it is first needed (by the save
// of a file that must be written, or by MinefieldRecords): a run whose
// files stay in place never decodes it, nor takes its zero-filled block.
// The load checks the files as a decode would (each must hold its records
// whole) and keeps them open (gamedata/keptopenfile.h); the decode reads them
// back and stores them as the load stored them before: each record that
// arrived, field by field. A file that cannot be read back leaves the
// table lost until the next load: never written, never given.
struct MinefieldsState {
  ~MinefieldsState() { MemFree(fields); }

  // Minefield m at fields[m - 1]; nullptr until first decoded.
  MinefieldRecord* fields = nullptr;
  // The table holds what the last load read.
  bool decoded = false;
  // A kept file could not be read back (told): the table is not known.
  bool lost = false;
  // What the last load read of "mines.hst" and "extmines.hst" and the table
  // does not hold yet: the whole files (keptSize bytes each), or nothing.
  KeptOpenFile kept[2];
  std::size_t keptSize[2] = {};
  // Set by a complete read of both files; they are never written from a
  // table that does not hold what the files held.
  bool filesRead = false;
  // No setter changes the table, so it holds what the load read. Set for
  // each file ("mines.hst", "extmines.hst") that holds exactly its
  // records and no byte more: every field is written back as it was read,
  // so its save leaves it as it is.
  bool canonical[2] = {};
  LoadedFile files[2] = {};
};

using MinefieldLayout = FixedLayout<kMinefieldFields>;

// Notes whether input (just read whole, records first to last) holds exactly those records.
void NoteCanonical(MinefieldsState& state, int which, const KeptInput& input, const char* name,
                   int first, int last) {
  state.canonical[which] =
      input.Length() == int64_t{last - first + 1} * int64_t{MinefieldLayout::kSize};
  state.files[which] = LoadedFileOf(input, name);
}

// nullptr until the first load; releasing it forgets the read as well.
using MinefieldTable = RuntimeStorage<MinefieldsState>;

// Whether input holds minefields first to last (1-based) whole; 0 after reporting a short file.
int CheckMinefields(const KeptInput& input, const char* name, int first, int last) {
  const int64_t count = last - first + 1;
  constexpr int64_t kRecordSize = MinefieldLayout::kSize;
  if (input.Length() >= count * kRecordSize) return 1;
  ReportError("Can't read file '%s'", name);
  ReportShortFile(input.path(), input.Length(), count * kRecordSize,
                  RecordsOf(count, "minefield records", kRecordSize));
  return 0;
}

// Stores minefields first to last (1-based) from the kept file of size
// bytes, as many as it holds whole and the one it ends inside field by
// field (as ReadRecords stores them), and forgets the file; false (stored
// nothing) after reporting that it could not be read back.
bool DecodeMinefields(MinefieldRecord* table, KeptOpenFile& file, std::size_t size, int first,
                      int last) {
  if (!file.held()) return true;
  const unsigned char* bytes = size == 0 ? nullptr : file.ReadBack(0, size);
  if (size > 0 && bytes == nullptr) {
    file.Forget();
    return false;
  }
  const std::size_t wanted = static_cast<std::size_t>(last - first + 1);
  const std::size_t whole = std::min(wanted, size / MinefieldLayout::kSize);
  unsigned char* out = reinterpret_cast<unsigned char*>(&table[first - 1]);
  MinefieldLayout::DecodeRun(out, sizeof(MinefieldRecord), whole, bytes);
  const std::size_t used = whole * MinefieldLayout::kSize;
  if (whole < wanted && used < size) {
    DecodeRecord(MinefieldLayout::kDescriptor, out + whole * sizeof(MinefieldRecord),
                 std::span<const unsigned char>(bytes + used, size - used));
  }
  file.Forget();
  return true;
}

// Keeps the file which (0: "mines.hst", 1: "extmines.hst") that input read whole.
void Keep(MinefieldsState& state, int which, KeptInput input, const char* name) {
  state.keptSize[which] = static_cast<std::size_t>(input.Length());
  state.kept[which].Hold(std::move(input), name);
}

// The table as the last load read it, decoded now where it is not yet;
// nullptr when a file could not be read back (told once).
MinefieldRecord* Decoded(MinefieldsState& state) {
  if (state.lost) return nullptr;
  if (state.decoded) return state.fields;
  if (state.fields == nullptr) {
    state.fields = MemCallocArray<MinefieldRecord>(kMaxMinefields);
  } else {
    std::memset(state.fields, 0, kMaxMinefields * sizeof(MinefieldRecord));
  }
  state.lost =
      !DecodeMinefields(state.fields, state.kept[0], state.keptSize[0], 1, kBaseMinefields) ||
      !DecodeMinefields(state.fields, state.kept[1], state.keptSize[1], kBaseMinefields + 1,
                        kMaxMinefields);
  if (state.lost) {
    state.kept[1].Forget();
    return nullptr;
  }
  state.decoded = true;
  return state.fields;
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
  MinefieldsState& state = MinefieldTable::Ensure();
  // The table is emptied: it holds what this load reads, nothing earlier.
  state.kept[0].Forget();
  state.kept[1].Forget();
  state.decoded = false;
  state.lost = false;
  state.filesRead = false;
  state.canonical[0] = state.canonical[1] = false;
  // Required: a missing file ends the process here.
  // (as OpenRequiredGameFile opens it)
  KeptInput mines = KeptInput::Open(kMinesFile, FilePlace::Game, OpenOption::ReportMissing);
  int result = CheckMinefields(mines, kMinesFile, 1, kBaseMinefields);
  if (result) NoteCanonical(state, 0, mines, kMinesFile, 1, kBaseMinefields);
  // A short file's records are in the table all the same.
  Keep(state, 0, std::move(mines), kMinesFile);
  if (!result) return 0;

  KeptInput extMines = KeptInput::Open(kExtMinesFile, FilePlace::Game, OpenOption::MayFail);
  if (extMines) {
    result = CheckMinefields(extMines, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields);
    if (result)
      NoteCanonical(state, 1, extMines, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields);
    Keep(state, 1, std::move(extMines), kExtMinesFile);
  }
  state.filesRead = result == 1;
  return result;
}

int SaveMinefieldsFiles(SaveTransaction& save) {
  // Writing a table that does not hold the files would wipe the host's
  // minefields: refuse instead.
  MinefieldsState* state = MinefieldTable::Get();
  if (state == nullptr || !state->filesRead) {
    ReportError("Cannot write minefields file without first reading it.\n");
    return 0;
  }
  // A table that could not be read back is never written (told already).
  int result = 1;
  if (!(state->canonical[0] && LeaveInPlace(kMinesFile, state->files[0]))) {
    const MinefieldRecord* table = Decoded(*state);
    result = table != nullptr && WriteMinefields(save, table, kMinesFile, 1, kBaseMinefields);
  }
  if (!(state->canonical[1] && LeaveInPlace(kExtMinesFile, state->files[1]))) {
    const MinefieldRecord* table = Decoded(*state);
    if (table == nullptr ||
        !WriteMinefields(save, table, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields)) {
      result = 0;
    }
  }
  return result;
}

bool MinefieldsFileMayStay(bool extended) {
  const MinefieldsState* state = MinefieldTable::Get();
  return state != nullptr && state->filesRead && state->canonical[extended ? 1 : 0];
}

const MinefieldRecord* MinefieldRecords() {
  MinefieldsState* state = MinefieldTable::Get();
  return state != nullptr ? Decoded(*state) : nullptr;
}

}  // namespace quillmore
