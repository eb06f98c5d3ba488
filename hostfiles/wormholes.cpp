#include "hostfiles/wormholes.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "config/hostconfig.h"
#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/files.h"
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

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The four characters at text as one number, the first in the lowest byte.
uint32_t LoadFour(const char* text) {
  uint32_t word;
  std::memcpy(&word, text, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = word >> 24 | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | word << 24;
  }
  return word;
}

// The value of four digits at text, or -1 when one of them is not a digit.
// Coordinates have four digits: one step instead of four.
// REQUIRES: four characters can be read at text.
int32_t FourDigitValue(const char* text) {
  uint32_t word = LoadFour(text);
  uint32_t digits = word & 0x0F0F0F0Fu;
  // A digit is 0x30 to 0x39: high half 3, low half no more than 9.
  if ((((word & 0xF0F0F0F0u) ^ 0x30303030u) | ((digits + 0x06060606u) & 0xF0F0F0F0u)) != 0) {
    return -1;
  }
  // Pairs of digits, then the pair of pairs.
  uint32_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF00FFu;
  return static_cast<int32_t>((pairs * 100 + (pairs >> 16)) & 0xFFFFu);
}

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

// The first character at or after text that is not white space.
const char* SkipSpace(const char* text) {
  while (*text == ' ') ++text;  // the usual separator, then any other
  while (IsSpace(*text)) ++text;
  return text;
}

// One signed decimal number after optional white space. false when no digit
// follows; outOfRange is set for a value beyond the signed 16-bit range.
// REQUIRES: four characters can be read after the end of the text.
bool ScanInteger(const char*& cursor, int16_t& value, bool& outOfRange) {
  const char* p = SkipSpace(cursor);
  int32_t magnitude = FourDigitValue(p);
  if (magnitude >= 0 && !IsDigit(p[4])) {
    // Coordinates: four digits and no sign.
    value = static_cast<int16_t>(magnitude);
    cursor = p + 4;
    return true;
  }
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) return false;
  magnitude = 0;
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

// A plain decimal ("23.6", "-0.25", "100") of at most seven digits, at most
// ten of them after the point: that whole number of digits and the power of
// ten are exact in a float, so one division rounds as the C library's
// conversion does. false for any other text, which the C library then
// converts.
bool ScanPlainDecimal(const char*& cursor, float& value) {
  constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  constexpr int kMostDigits = 7;  // 10^7 is below 2^24
  const char* p = SkipSpace(cursor);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* first = p;
  uint64_t whole = 0;
  for (; IsDigit(*p); ++p) whole = whole * 10 + static_cast<uint64_t>(*p - '0');
  long digits = p - first;
  long fraction = 0;  // digits after the point
  if (*p == '.') {
    const char* point = p++;
    for (; IsDigit(*p); ++p) whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    fraction = p - point - 1;
    digits += fraction;
  }
  // Too many digits for that, an exponent, a hexadecimal number, an
  // infinity or a NaN ('E' | 0x20 is 'e').
  char next = static_cast<char>(*p | 0x20);
  if (digits == 0 || digits > kMostDigits || next == 'e' || next == 'x' || next == 'p') {
    return false;
  }
  float magnitude = static_cast<float>(whole) / kPowersOfTen[fraction];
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
  for (int field = 0; field < kFieldCount; ++field) {
    bool ok = field == kStabilityField
                  ? ScanFloat(cursor, record.stability)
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

// The characters of 00 to 99, two each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes the four digits of value (below 10000), leading zeros included.
void PutFourDigits(char* out, uint32_t value) {
  std::memcpy(out, &kDigitPairs[2 * (value / 100)], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * (value % 100)], 2);
}

// Blanks that put a text of length characters right-aligned in width
// columns (none when it needs them all); returns where the text goes.
// REQUIRES: out has room for 8 characters; width is at most 8.
char* PutPadding(char* out, int length, int width) {
  std::memcpy(out, "        ", 8);
  return width > length ? out + (width - length) : out;
}

// Writes value right-aligned in width columns (more when it needs them), as
// printf's "%*d" does, quicker for the usual numbers: coordinates and masses
// that fill at most their columns. Returns the end of the text.
char* PutInteger(char* out, int32_t value, int width) {
  if (value >= 0 && value < 10000 && width >= 4) {
    out = PutPadding(out, 4, width);
    PutFourDigits(out, static_cast<uint32_t>(value));
    // Leading zeros but the last are blanks.
    if (value < 1000) out[0] = ' ';
    if (value < 100) out[1] = ' ';
    if (value < 10) out[2] = ' ';
    return out + 4;
  }
  if (value >= 10000 && value < 100000 && width >= 5) {
    out = PutPadding(out, 5, width);
    out[0] = static_cast<char>('0' + value / 10000);
    PutFourDigits(out + 1, static_cast<uint32_t>(value % 10000));
    return out + 5;
  }
  return PutDecimal(out, value, width);
}

// The stability as "%5.1f" prints it: from its exact value to the nearest
// tenth, an exact tie to the even tenth. Ten times a float is exact in a
// double, so rounding that to a whole number in the default rounding mode
// gives the same tenths. nullptr for a value too large for that.
// REQUIRES: out has room for 24 characters.
char* PutStability(char* out, float stability) {
  double tenths = std::nearbyint(static_cast<double>(stability) * 10.0);
  if (!(std::fabs(tenths) < 1e15)) return nullptr;
  auto magnitude = static_cast<long long>(std::fabs(tenths));
  char text[24];
  char* end = text;
  // The sign of a negative value, minus zero included, stays.
  if (std::signbit(stability)) *end++ = '-';
  end = PutDecimal(end, magnitude / 10, 0);
  *end++ = '.';
  *end++ = static_cast<char>('0' + magnitude % 10);
  out = PutPadding(out, static_cast<int>(end - text), 5);
  std::memcpy(out, text, static_cast<std::size_t>(end - text));
  return out + (end - text);
}

constexpr const char* kWormholeLineFormat = "%4hd %4hd %4hd %4hd %5hd %5.1f %4hd %4hd %4hd %4hd\n";

// Room for one line of the file, and more than the longest line needs.
constexpr std::size_t kLineRoom = 128;

// One line of the file, as kWormholeLineFormat prints it; its length, 0 when
// it does not fit. REQUIRES: out has room for kLineRoom characters.
std::size_t FormatWormholeLine(const WormholeRecord& w, char* out) {
  char* p = out;
  for (int16_t value : {w.endAX, w.endAY, w.endBX, w.endBY}) {
    p = PutInteger(p, value, 4);
    *p++ = ' ';
  }
  p = PutInteger(p, w.mass, 5);
  *p++ = ' ';
  p = PutStability(p, w.stability);
  if (p == nullptr) {
    // A stability no file gives (they are 0 to 100): the C library writes it.
    int length = std::snprintf(out, kLineRoom, kWormholeLineFormat, w.endAX, w.endAY, w.endBX,
                               w.endBY, w.mass, static_cast<double>(w.stability), w.endASecondX,
                               w.endASecondY, w.endBSecondX, w.endBSecondY);
    return length > 0 && static_cast<std::size_t>(length) < kLineRoom
               ? static_cast<std::size_t>(length)
               : 0;
  }
  for (int16_t value : {w.endASecondX, w.endASecondY, w.endBSecondX, w.endBSecondY}) {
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
  // Room after the longest line for reading digits four at a time; cleared
  // once so that nothing read there is undefined.
  char line[kLineBufferSize + 3] = {};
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
  // The whole file, written at once.
  char text[kMaxWormholes * kLineRoom];
  std::size_t used = 0;
  bool ok = true;
  for (uint16_t i = 0; i < table->count && ok; ++i) {
    const WormholeRecord& w = table->entries[i];
    if (w.mass == 0) continue;
    std::size_t length = FormatWormholeLine(w, text + used);
    ok = length > 0;
    used += length;
  }
  ok = ok && stream.Write(text, used);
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
