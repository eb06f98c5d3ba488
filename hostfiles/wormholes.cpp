#include "hostfiles/wormholes.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/hostconfig.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"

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
using WormholeTables = ModuleTable<WormholeTable, 1>;

WormholeTable& Table() { return *WormholeTables::Ensure(); }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The 16-bit members of a record in the order of the line's fields
// (the stability, field 5, has none).
int16_t* IntegerField(WormholeRecord& record, int field) {
  static constexpr int16_t WormholeRecord::*kMembers[kFieldCount] = {
      &WormholeRecord::endAX,       &WormholeRecord::endAY,       &WormholeRecord::endBX,
      &WormholeRecord::endBY,       &WormholeRecord::mass,        nullptr,
      &WormholeRecord::endASecondX, &WormholeRecord::endASecondY, &WormholeRecord::endBSecondX,
      &WormholeRecord::endBSecondY,
  };
  return &(record.*kMembers[field]);
}

// One signed decimal number after optional white space. false when no digit
// follows; outOfRange is set for a value beyond the signed 16-bit range.
bool ScanInteger(const char*& cursor, int16_t& value, bool& outOfRange) {
  const char* p = cursor;
  while (IsSpace(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) return false;
  int32_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    if (magnitude <= 32768) magnitude = magnitude * 10 + (*p - '0');
  }
  int32_t number = negative ? -magnitude : magnitude;
  if (number < INT16_MIN || number > INT16_MAX) {
    outOfRange = true;
    number = 0;
  }
  value = static_cast<int16_t>(number);
  cursor = p;
  return true;
}

// A plain decimal ("23.6", "-0.25", "100") whose digits make a whole
// number of at most 2^24 and that has at most ten digits after the point:
// both that number and the power of ten are exact in a float, so one
// division rounds as the C library's conversion does. false for any other
// text, which the C library then converts.
bool ScanPlainDecimal(const char*& cursor, float& value) {
  constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                    1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  constexpr uint32_t kExactLimit = 1u << 24;
  const char* p = cursor;
  while (IsSpace(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t whole = 0;
  int digits = 0;
  int fraction = -1;  // digits after the point; -1 without a point
  for (;; ++p) {
    if (IsDigit(*p)) {
      whole = whole * 10 + static_cast<uint64_t>(*p - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
      if (whole > kExactLimit || fraction > 10) return false;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  // An exponent, a hexadecimal number, an infinity or a NaN.
  if (digits == 0 || *p == 'e' || *p == 'E' || *p == 'x' || *p == 'X' || *p == 'p' || *p == 'P') {
    return false;
  }
  float magnitude = static_cast<float>(whole) / kPowersOfTen[fraction < 0 ? 0 : fraction];
  value = negative ? -magnitude : magnitude;
  cursor = p;
  return true;
}

bool ScanFloat(const char*& cursor, float& value) {
  if (ScanPlainDecimal(cursor, value)) return true;
  char* end = nullptr;
  value = std::strtof(cursor, &end);
  if (end == cursor) return false;
  cursor = end;
  return true;
}

// Converts up to ten fields, white space between them, into record; returns
// how many converted. Text after the last converted field is ignored.
int ScanWormholeLine(const char* line, WormholeRecord& record, bool& outOfRange) {
  const char* cursor = line;
  int converted = 0;
  for (int field = 0; field < kFieldCount; ++field) {
    bool ok = field == kStabilityField
                  ? ScanFloat(cursor, record.stability)
                  : ScanInteger(cursor, *IntegerField(record, field), outOfRange);
    if (!ok) break;
    ++converted;
  }
  return converted;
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

// Writes value right-aligned in width columns (more when it needs them), as
// printf's "%*d" does; returns the end of the text.
char* PutInteger(char* out, long value, int width) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* first = end;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  long length = end - first;
  for (long pad = width - length; pad > 0; --pad) *out++ = ' ';
  std::memcpy(out, first, static_cast<std::size_t>(length));
  return out + length;
}

// The stability as "%5.1f" prints it: from its exact value to the nearest
// tenth, an exact tie to the even tenth. Ten times a float is exact in a
// double, so rounding that to a whole number in the default rounding mode
// gives the same tenths. nullptr for a value too large for that.
char* PutStability(char* out, float stability) {
  double tenths = std::nearbyint(static_cast<double>(stability) * 10.0);
  if (!(std::fabs(tenths) < 1e15)) return nullptr;
  long whole = static_cast<long>(std::fabs(tenths));
  char text[24];
  char* end = PutInteger(text, whole / 10, 0);
  *end++ = '.';
  *end++ = static_cast<char>('0' + whole % 10);
  // The sign of a negative value, minus zero included, stays.
  bool negative = std::signbit(stability);
  int length = static_cast<int>(end - text) + (negative ? 1 : 0);
  for (int pad = 5 - length; pad > 0; --pad) *out++ = ' ';
  if (negative) *out++ = '-';
  for (const char* c = text; c != end; ++c) *out++ = *c;
  return out;
}

constexpr const char* kWormholeLineFormat = "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd %4hd\n";

// One line of the file, as kWormholeLineFormat prints it; its length, 0 when
// it does not fit. REQUIRES: out has room for 128 characters.
std::size_t FormatWormholeLine(const WormholeRecord& w, char* out) {
  const int16_t before[] = {w.endAX, w.endAY, w.endBX, w.endBY, w.mass};
  const int16_t after[] = {w.endASecondX, w.endASecondY, w.endBSecondX, w.endBSecondY};
  char* p = out;
  for (int i = 0; i < 5; ++i) {
    p = PutInteger(p, before[i], i == 4 ? 5 : 4);
    *p++ = ' ';
  }
  p = PutStability(p, w.stability);
  if (p == nullptr) {
    // A stability no file gives (they are 0 to 100): the C library writes it.
    int length = std::snprintf(out, 128, kWormholeLineFormat, w.endAX, w.endAY, w.endBX, w.endBY,
                               w.mass, static_cast<double>(w.stability), w.endASecondX,
                               w.endASecondY, w.endBSecondX, w.endBSecondY);
    return length > 0 && length < 128 ? static_cast<std::size_t>(length) : 0;
  }
  for (int16_t value : after) {
    *p++ = ' ';
    p = PutInteger(p, value, 4);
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
  HostStream stream = OpenInputFile(kWormholeFileName, InGameDir + TextMode + MayFail);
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

int SaveWormholes() {
  if (!HostOptionBool("AllowWormholes")) return 1;
  const WormholeTable* table = WormholeTables::Get();
  if (table == nullptr || table->count == 0) return 1;

  HostStream stream = OpenOutputFile(kWormholeFileName, InGameDir + TextMode);
  bool ok = true;
  for (uint16_t i = 0; i < table->count && ok; ++i) {
    const WormholeRecord& w = table->entries[i];
    if (w.mass == 0) continue;
    char text[128];
    std::size_t length = FormatWormholeLine(w, text);
    ok = length > 0 && stream.Write(text, length);
  }
  // Without a successful close the old file stays as it was.
  if (ok && stream.Close() != 1) ok = false;
  if (!ok) {
    ReportError("Can't write file '%s'", kWormholeFileName);
    return 0;
  }
  return 1;
}

void FreeWormholes() { WormholeTables::Release(); }

int WormholeCount() {
  const WormholeTable* table = WormholeTables::Get();
  return table == nullptr ? 0 : table->count;
}

const WormholeRecord& WormholeAt(int i) {
  Require(i >= 0 && i < WormholeCount());
  return WormholeTables::Get()->entries[i];
}

}  // namespace quillmore
