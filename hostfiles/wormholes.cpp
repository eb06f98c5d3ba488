#include "hostfiles/wormholes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "config/hostconfig.h"
#include "hostfiles/wormholelines.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/openfiles.h"
#include "runtime/savetransaction.h"
#include "runtime/textformat.h"
#include "runtime/unchangedfile.h"

namespace quillmore {
namespace {

constexpr const char* kWormholeFileName = "wormhole.txt";
// Lines arrive in pieces of at most 510 characters, each counted as a line.
constexpr int kLineBufferSize = 511;
constexpr uint16_t kMaxCoordinate = 10000;
constexpr int kFieldCount = kWormholeFieldCount;
constexpr int kMinimumFields = 6;

struct WormholeTable {
  WormholeRecord entries[kMaxWormholes];
  uint16_t count;
  // Nothing changes the table after its load. Set when the table holds only
  // what the last load read and that file is what the save writes from it:
  // every line taken, in the writer's text, no byte more (its save then
  // leaves it as it is).
  bool canonical;
  LoadedFile file;
};

// The table; nullptr until first use.
using WormholeTables = RuntimeStorage<WormholeTable>;

WormholeTable& Table() { return WormholeTables::Ensure(); }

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
  if (WormholeTable* loaded = WormholeTables::Get(); loaded != nullptr) loaded->canonical = false;
  if (!HostOptionBool("AllowWormholes")) return 1;
  HostStream stream = OpenInputFile(kWormholeFileName, FilePlace::Game, OpenOption::MayFail);
  if (!stream) return 1;
  WormholeTable& table = Table();
  // Entries of an earlier load are written too.
  bool canonical = table.count == 0;
  int result = 1;
  // The whole file, cut into the lines ReadLine gives: up to 510
  // characters, ending after the first line feed.
  std::size_t size = 0;
  const char* text = reinterpret_cast<const char*>(stream.ReadInPlace(SIZE_MAX, size));
  std::size_t at = 0;
  char line[kLineBufferSize];
  unsigned lineNumber = 0;
  while (at < size) {
    ++lineNumber;
    WormholeRecord record{};
    bool outOfRange = false;
    // Any line not taken as it stands is not written back as it stands.
    bool lineCanonical = true;
    int converted = kFieldCount;
    if (size - at >= kUsualWormholeLineLength &&
        ScanUsualWormholeLine(text, size, at, record, outOfRange)) {
      at += kUsualWormholeLineLength;
    } else {
      std::size_t limit = std::min<std::size_t>(size - at, kLineBufferSize - 1);
      const void* feed = std::memchr(text + at, '\n', limit);
      std::size_t length =
          feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - text) - at + 1
                          : limit;
      std::memcpy(line, text + at, length);
      line[length] = '\0';
      at += length;
      if (IsIgnoredLine(line)) {
        canonical = false;
        continue;
      }
      converted = ScanWormholeLine(line, record, outOfRange, lineCanonical);
    }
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
    canonical = canonical && lineCanonical;
  }
  if (!stream.AtEnd()) ReportFatal("Error in reading '%s'\n", kWormholeFileName);
  table.canonical = canonical && result == 1;
  table.file = LoadedFileOf(stream, kWormholeFileName);
  stream.Close();
  return result;
}

int SaveWormholes(SaveTransaction& save) {
  if (!HostOptionBool("AllowWormholes")) return 1;
  const WormholeTable* table = WormholeTables::Get();
  if (table == nullptr || table->count == 0) return 1;
  if (table->canonical && LeaveInPlace(kWormholeFileName, table->file)) return 1;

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

bool WormholeFileMayStay() {
  const WormholeTable* table = WormholeTables::Get();
  return table != nullptr && table->count > 0 && table->canonical;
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
