#include "hostfiles/wormholes.h"

#include <cstddef>
#include <initializer_list>

#include "config/hostconfig.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/savetransaction.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {

constexpr const char* kWormholeFileName = "wormhole.txt";
// Lines arrive in pieces of at most 510 characters, each counted as a line.
constexpr int kLineBufferSize = 511;
constexpr uint16_t kMaxCoordinate = 10000;
constexpr int kFieldCount = 10;
constexpr int kStabilityField = 5;
constexpr int kMinimumFields = 6;

struct WormholeTable {
  WormholeRecord entries[kMaxWormholes];
  uint16_t count;
};

// The table; nullptr until first use.
using WormholeTables = RuntimeStorage<WormholeTable>;

WormholeTable& Table() { return WormholeTables::Ensure(); }

// The 16-bit members of a record in the order of the line's fields
// (the stability, field 5, has none).
constexpr int16_t WormholeRecord::*kIntegerMembers[kFieldCount] = {
    &WormholeRecord::endAX,       &WormholeRecord::endAY,       &WormholeRecord::endBX,
    &WormholeRecord::endBY,       &WormholeRecord::mass,        nullptr,
    &WormholeRecord::endASecondX, &WormholeRecord::endASecondY, &WormholeRecord::endBSecondX,
    &WormholeRecord::endBSecondY,
};

int16_t* IntegerField(WormholeRecord& record, int field) {
  return &(record.*kIntegerMembers[field]);
}

// One signed decimal number after optional white space. false when no digit
// follows; outOfRange is set for a value beyond the signed 16-bit range.
bool ScanInteger(const char*& cursor, int16_t& value, bool& outOfRange) {
  long number = 0;
  const char* end = ScanLong(cursor, number);
  if (end == cursor) return false;
  if (number < INT16_MIN || number > INT16_MAX) {
    outOfRange = true;
    number = 0;
  }
  value = static_cast<int16_t>(number);
  cursor = end;
  return true;
}

bool ScanStability(const char*& cursor, float& value) {
  const char* end = ScanFloat(cursor, value);
  if (end == cursor) return false;
  cursor = end;
  return true;
}

// Converts up to ten fields, white space between them, into record; returns
// how many converted. Text after the last converted field is ignored.
int ScanWormholeLine(const char* line, WormholeRecord& record, bool& outOfRange) {
  const char* cursor = line;
  for (int field = 0; field < kFieldCount; ++field) {
    bool ok = field == kStabilityField
                  ? ScanStability(cursor, record.stability)
                  : ScanInteger(cursor, *IntegerField(record, field), outOfRange);
    if (!ok) return field;
  }
  return kFieldCount;
}

// Second positions not given on the line are the ends' first positions.
void ApplyDefaults(WormholeRecord& record, int converted) {
  if (converted < 7) record.endASecondX = record.endAX;
  if (converted < 8) record.endASecondY = record.endAY;
  if (converted < 9) record.endBSecondX = record.endBX;
  if (converted < 10) record.endBSecondY = record.endBY;
}

bool CoordinateInRange(int16_t value) { return static_cast<uint16_t>(value) <= kMaxCoordinate; }

bool WormholeIsValid(const WormholeRecord& record) {
  const int16_t coordinates[] = {record.endAX,       record.endAY,       record.endBX,
                                 record.endBY,       record.endASecondX, record.endASecondY,
                                 record.endBSecondX, record.endBSecondY};
  for (int16_t value : coordinates) {
    if (!CoordinateInRange(value)) return false;
  }
  // Written so that a stability that is not a number fails too.
  return record.mass != 0 && record.stability >= 0.0f && record.stability <= 100.0f;
}

// Room for one line of the file: nine numbers of at most six characters, a
// stability of at most 42 (a float's 39 digits, sign, point and tenth) and
// ten separators make 106; the room PutDecimal and PutFixed ask for past
// where they write is within it too.
constexpr std::size_t kLineRoom = 128;

// One line of the file, as "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd
// %4hd\n" prints it; returns its length. REQUIRES: out has room for
// kLineRoom characters.
std::size_t FormatWormholeLine(const WormholeRecord& w, char* out) {
  char* p = out;
  for (int16_t value : {w.endAX, w.endAY, w.endBX, w.endBY}) {
    p = PutDecimal(p, value, 4);
    *p++ = ' ';
  }
  p = PutDecimal(p, w.mass, 5);
  *p++ = ' ';
  p = PutFixed(p, w.stability, 1, 5);
  for (int16_t value : {w.endASecondX, w.endASecondY, w.endBSecondX, w.endBSecondY}) {
    *p++ = ' ';
    p = PutDecimal(p, value, 4);
  }
  *p++ = '\n';
  return static_cast<std::size_t>(p - out);
}

// Comments ("#", ";") and blank lines, after leading blanks and tabs.
bool IsIgnoredLine(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return *line == '\0' || *line == '\r' || *line == '\n' || *line == '#' || *line == ';';
}

}  // namespace

int LoadWormholes() {
  if (!HostOptionBool("AllowWormholes")) return 1;
  HostStream stream = OpenInputFile(kWormholeFileName, FilePlace::Game, OpenOption::MayFail);
  if (!stream) return 1;
  WormholeTable& table = Table();
  int result = 1;
  char line[kLineBufferSize];
  unsigned lineNumber = 0;
  while (stream.ReadLine(line, kLineBufferSize) != nullptr) {
    ++lineNumber;
    if (IsIgnoredLine(line)) continue;
    WormholeRecord record{};
    bool outOfRange = false;
    int converted = ScanWormholeLine(line, record, outOfRange);
    if (converted < kMinimumFields) {
      ReportError("Format error in wormhole file at line %u -- wormhole ignored", lineNumber);
      result = 0;
      continue;
    }
    ApplyDefaults(record, converted);
    if (outOfRange || !WormholeIsValid(record)) {
      ReportError("Wormhole parameter error at line %u -- wormhole ignored", lineNumber);
      result = 0;
      continue;
    }
    if (table.count >= kMaxWormholes) {
      ReportError("Too many wormholes at line %u -- wormhole ignored", lineNumber);
      result = 0;
      continue;
    }
    table.entries[table.count++] = record;
  }
  if (!stream.AtEnd()) ReportFatal("Error in reading '%s'\n", kWormholeFileName);
  stream.Close();
  return result;
}

int SaveWormholes(SaveTransaction& save) {
  if (!HostOptionBool("AllowWormholes")) return 1;
  const WormholeTable* table = WormholeTables::Get();
  if (table == nullptr || table->count == 0) return 1;

  HostStream stream = save.OpenReplaced(kWormholeFileName);
  // The whole file, written at once.
  char text[kMaxWormholes * kLineRoom];
  std::size_t used = 0;
  for (uint16_t i = 0; i < table->count; ++i) {
    const WormholeRecord& w = table->entries[i];
    if (w.mass == 0) continue;
    used += FormatWormholeLine(w, text + used);
  }
  bool ok = stream.Write(text, used);
  // Without a successful close the old file stays as it was.
  if (ok && stream.Close() != 1) ok = false;
  if (!ok) {
    ReportError("Can't write file '%s'", kWormholeFileName);
    return 0;
  }
  return 1;
}

int WormholeCount() {
  const WormholeTable* table = WormholeTables::Get();
  return table == nullptr ? 0 : table->count;
}

const WormholeRecord& WormholeAt(int i) {
  Require(i >= 0 && i < WormholeCount());
  return WormholeTables::Get()->entries[i];
}

}  // namespace quillmore
