#include "hostfiles/wormholes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "config/hostconfig.h"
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
constexpr int kFieldCount = 10;
constexpr int kStabilityField = 5;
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

// How a field's text may stand in the file. Each field of the save's line
// is its separator (one blank, none before the first), blanks up to its
// width, and the number as the formatter writes it; a field may stay when
// its text is exactly that.
struct FieldText {
  const char* blanks;  // where the blanks before the number start
  const char* number;  // where the number starts (after them)
  const char* end;     // where it ends
};

// True when the number of blanks before a number of `length` characters is
// what the save writes: separator and padding to width.
bool BlanksAreTheWriters(const FieldText& text, int field, int width) {
  std::ptrdiff_t length = text.end - text.number;
  std::ptrdiff_t padding = length < width ? width - length : 0;
  return text.number - text.blanks == (field == 0 ? 0 : 1) + padding;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits from text on: their value (modulo 2^32) and where they end.
const char* ScanDigits(const char* text, uint32_t& value) {
  value = 0;
  for (uint32_t digit; (digit = static_cast<unsigned char>(*text) - '0') < 10; ++text) {
    value = value * 10 + digit;
  }
  return text;
}

// One signed decimal number after optional white space, as strtol reads it.
// false when no digit follows; outOfRange is set for a value beyond the
// signed 16-bit range. canonical is cleared unless its text is the one the
// save writes in width columns.
bool ScanInteger(const char*& cursor, int16_t& value, bool& outOfRange, int field, int width,
                 bool& canonical) {
  // The usual number: blanks, an optional minus, one to five digits. Any
  // other white space or text gives no digits here.
  const char* p = cursor;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  const char* digits = p + (negative ? 1 : 0);
  uint32_t magnitude = 0;
  const char* end = ScanDigits(digits, magnitude);
  const std::ptrdiff_t count = end - digits;
  long number = 0;
  if (count >= 1 && count <= 5) {
    number = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    // The writer's text: no leading zero, no minus zero.
    if (canonical) {
      canonical = (digits[0] != '0' || count == 1) && !(negative && magnitude == 0) &&
                  BlanksAreTheWriters({cursor, p, end}, field, width);
    }
  } else {
    // Any other text: never the writer's.
    canonical = false;
    end = ScanLong(cursor, number);
    if (end == cursor) return false;
  }
  if (number < INT16_MIN || number > INT16_MAX) {
    outOfRange = true;
    number = 0;
  }
  value = static_cast<int16_t>(number);
  cursor = end;
  return true;
}

// The stability's columns, as the save writes it.
constexpr int kStabilityWidth = 5;

bool ScanStability(const char*& cursor, float& value, bool& canonical) {
  // The usual text: blanks, one to three digits, the point and one digit.
  // ScanFloat converts it by the very same division; from a float that near
  // to a tenth the formatter writes that tenth back, so the text is the
  // writer's when its whole part has no leading zero.
  const char* p = cursor;
  while (*p == ' ') ++p;
  uint32_t whole = 0;
  const char* point = ScanDigits(p, whole);
  const std::ptrdiff_t count = point - p;
  // Not more digits, nor an exponent, a hexadecimal number or a binary
  // exponent ('E' | 0x20 is 'e'): where ScanFloat takes the same path.
  auto ends = [](char c) {
    char folded = static_cast<char>(c | 0x20);
    return !IsDigit(c) && folded != 'e' && folded != 'x' && folded != 'p';
  };
  if (count >= 1 && count <= 3 && point[0] == '.' && IsDigit(point[1]) && ends(point[2])) {
    whole = whole * 10 + static_cast<uint32_t>(point[1] - '0');
    value = static_cast<float>(whole) / 10.0f;
    if (canonical) {
      canonical = (p[0] != '0' || count == 1) &&
                  BlanksAreTheWriters({cursor, p, point + 2}, kStabilityField, kStabilityWidth);
    }
    cursor = point + 2;
    return true;
  }
  const char* end = ScanFloat(cursor, value);
  if (end == cursor) return false;
  if (canonical) {
    // Any other text is the writer's only when it is what the formatter writes.
    char written[64];
    const char* writtenEnd = PutFixed(written, value, 1, 0);
    canonical = end - p == writtenEnd - written &&
                std::memcmp(p, written, static_cast<std::size_t>(end - p)) == 0 &&
                BlanksAreTheWriters({cursor, p, end}, kStabilityField, kStabilityWidth);
  }
  cursor = end;
  return true;
}

// The columns of each integer field, as the save writes it.
constexpr int kFieldWidths[kFieldCount] = {4, 4, 4, 4, 5, kStabilityWidth, 4, 4, 4, 4};

// Converts up to ten fields, white space between them, into record; returns
// how many converted. Text after the last converted field is ignored.
// canonical is cleared unless the line is the one the save writes for the
// record: all ten fields in the writer's text, its line feed and no more.
int ScanWormholeLine(const char* line, WormholeRecord& record, bool& outOfRange, bool& canonical) {
  const char* cursor = line;
  for (int field = 0; field < kFieldCount; ++field) {
    bool ok = field == kStabilityField
                  ? ScanStability(cursor, record.stability, canonical)
                  : ScanInteger(cursor, *IntegerField(record, field), outOfRange, field,
                                kFieldWidths[field], canonical);
    if (!ok) {
      canonical = false;
      return field;
    }
  }
  // A line read ends after its first line feed: nothing follows this one.
  if (cursor[0] != '\n' || cursor[1] != '\0') canonical = false;
  return kFieldCount;
}

// The save's line when every number fits its columns: 52 characters, each
// field at a column of its own, a blank between them and the line feed.
constexpr std::size_t kUsualLineLength = 52;
constexpr std::size_t kUsualFieldStarts[kFieldCount] = {0, 5, 10, 15, 20, 26, 32, 37, 42, 47};

// Four columns of a number right-aligned as the writer writes it: 0 to 3
// blanks, then digits without a leading zero (after three blanks a lone 0).
// The number of blanks, the number in value; -1 for any other text. All
// four columns at once, a byte of a 32-bit word each.
int ScanFourColumns(const char* columns, uint32_t& value) {
  const auto byte = [columns](int i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(columns[i]));
  };
  const uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  if ((word & 0x80808080u) != 0) return -1;
  // A digit becomes 0 to 9; with 0x76 added, any other character (all
  // below 0x80 now) sets its byte's top bit and carries nothing further.
  const uint32_t values = word ^ 0x30303030u;
  const uint32_t others = (values + 0x76767676u) & 0x80808080u;
  int blanks = 0;
  switch (others) {
    case 0:
      break;
    case 0x80u:
      blanks = 1;
      break;
    case 0x8080u:
      blanks = 2;
      break;
    case 0x808080u:
      blanks = 3;
      break;
    default:
      return -1;
  }
  const uint32_t blankBytes = (others >> 7) * 0xFFu;
  if ((word & blankBytes) != (0x20202020u & blankBytes)) return -1;
  // The digits, the first (most significant) in the lowest byte: pairs of
  // them, then the number.
  const uint32_t digits = values & ~blankBytes;
  const uint32_t pairs = digits * 10 + (digits >> 8);
  value = (pairs & 0xFFu) * 100 + ((pairs >> 16) & 0xFFu);
  // The smallest number of 4 - blanks digits that has no leading zero.
  constexpr uint32_t kLeast[] = {1000, 100, 10, 0};
  return value >= kLeast[blanks] ? blanks : -1;
}

// The mass in its five columns as the writer writes it: a blank and four
// columns, or five digits. false for any other text.
bool ScanUsualMass(const char* columns, long& value) {
  if (columns[0] == ' ') {
    uint32_t rest = 0;
    if (ScanFourColumns(columns + 1, rest) < 0) return false;
    value = static_cast<long>(rest);
    return true;
  }
  // Five digits, the first not 0.
  if (columns[0] < '1' || columns[0] > '9') return false;
  uint32_t number = 0;
  for (int i = 0; i < 5; ++i) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(columns[i])) - '0';
    if (digit > 9) return false;
    number = number * 10 + digit;
  }
  value = static_cast<long>(number);
  return true;
}

// The save's usual line at text (its line feed at kUsualLineLength - 1,
// which the caller has checked): its ten fields, read as the general
// scanner reads them, go into record. false for any other text. Such a line
// is the writer's text of its record.
bool ScanUsualLine(const char* text, WormholeRecord& record, bool& outOfRange) {
  for (int field = 1; field < kFieldCount; ++field) {
    if (text[kUsualFieldStarts[field] - 1] != ' ') return false;
  }
  for (int field : {0, 1, 2, 3, 6, 7, 8, 9}) {
    uint32_t value = 0;
    if (ScanFourColumns(text + kUsualFieldStarts[field], value) < 0) return false;
    *IntegerField(record, field) = static_cast<int16_t>(value);
  }
  long mass = 0;
  if (!ScanUsualMass(text + kUsualFieldStarts[4], mass)) return false;
  if (mass > INT16_MAX) {
    outOfRange = true;
    mass = 0;
  }
  record.mass = static_cast<int16_t>(mass);
  // The stability: up to three digits after its blank, the point and a
  // digit; the blank before it makes four columns of them.
  const char* stability = text + kUsualFieldStarts[kStabilityField];
  uint32_t whole = 0;
  if (stability[3] != '.' || !IsDigit(stability[4]) || ScanFourColumns(stability - 1, whole) < 0) {
    return false;
  }
  // As ScanFloat converts the same text.
  record.stability =
      static_cast<float>(whole * 10 + static_cast<uint32_t>(stability[4] - '0')) / 10.0f;
  return true;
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
    if (size - at >= kUsualLineLength && text[at + kUsualLineLength - 1] == '\n' &&
        ScanUsualLine(text + at, record, outOfRange)) {
      at += kUsualLineLength;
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
