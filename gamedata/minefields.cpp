#include "gamedata/minefields.h"

#include <cstddef>
#include <cstring>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
#include "runtime/memory.h"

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

// The minefield table: minefield m at fields[m - 1]; nullptr until the first load.
using MinefieldTable = ModuleTable<MinefieldRecord, kMaxMinefields>;

// Reads minefields first to last (1-based) from stream; 0 after reporting a short file.
int ReadMinefields(HostStream& stream, const char* name, int first, int last) {
  std::size_t wanted = static_cast<std::size_t>(last - first + 1);
  FixedRecordReader<kMinefieldFields> reader(stream, wanted);
  if (reader.ReadRecords(&MinefieldTable::Get()[first - 1], wanted) != wanted) {
    ReportError("Can't read file '%s'", name);
    return 0;
  }
  return 1;
}

// Replaces the file name with minefields first to last; 0 after reporting a failure.
int WriteMinefields(const char* name, int first, int last) {
  HostStream stream = OpenOutputFile(name, InGameDir);
  int result = 1;
  FixedRecordWriter<kMinefieldFields> writer(stream);
  writer.WriteRecords(&MinefieldTable::Get()[first - 1],
                      static_cast<std::size_t>(last - first + 1));
  if (!writer.Finish()) {
    ReportError("Can't write file '%s'", name);
    result = 0;
  }
  // The new file replaces the old one only when Close succeeds.
  if (!stream.Close() && result) {
    ReportError("Can't write file '%s'", name);
    result = 0;
  }
  return result;
}

}  // namespace

const RecordDescriptor kMinefieldDescriptor = DescriptorOf(kMinefieldFields);

int LoadMinefieldsFiles() {
  // A table created now is zero-filled already.
  bool created = MinefieldTable::Get() == nullptr;
  MinefieldRecord* table = MinefieldTable::Ensure();
  if (!created) std::memset(table, 0, sizeof(MinefieldRecord) * kMaxMinefields);
  // Required: a missing file ends the process here.
  HostStream mines = OpenInputFile(kMinesFile, InGameDir);
  int result = ReadMinefields(mines, kMinesFile, 1, kBaseMinefields);
  mines.Close();
  if (!result) return 0;

  HostStream extMines = OpenInputFile(kExtMinesFile, InGameDir | MayFail);
  if (!extMines) return 1;
  result = ReadMinefields(extMines, kExtMinesFile, kBaseMinefields + 1, kMaxMinefields);
  extMines.Close();
  return result;
}

int SaveMinefieldsFiles() {
  // Writing an empty table would wipe the host's minefields: refuse instead.
  if (MinefieldTable::Get() == nullptr) {
    ReportError("Cannot write minefields file without first reading it.\n");
    return 0;
  }
  int result = WriteMinefields(kMinesFile, 1, kBaseMinefields);
  if (!WriteMinefields(kExtMinesFile, kBaseMinefields + 1, kMaxMinefields)) result = 0;
  return result;
}

}  // namespace quillmore
