#include "hostfiles/wormholelines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/diagnostics.h"
#include "runtime/textformat.h"

namespace quillmore {
namespace {

constexpr int kFieldCount = kWormholeFieldCount;
constexpr int kStabilityField = 5;
// The usual line's point, between the stability's whole part and its tenth.
constexpr int kStabilityPoint = 29;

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

// The usual line, sixteen columns at a time: each column's byte in a lane
// of a vector (compilers map these onto the processor's vector registers;
// a comparison gives -1 in every lane where it holds, 0 elsewhere).
typedef signed char Columns __attribute__((vector_size(16)));
typedef unsigned char UnsignedColumns __attribute__((vector_size(16)));
constexpr int kLaneCount = 16;
// The first columns of the four vectors that cover the line's 52, the last
// overlapping the third.
constexpr int kVectorCount = 4;
constexpr int kVectorStarts[kVectorCount] = {0, 16, 32, 36};

// What each column of the usual line may hold, -1 where it may, for each
// vector's columns: a blank (the separators and a number's columns before
// its last), a digit (a number's columns, the stability's tenth); the
// columns judged so (all but the point and the line feed, which are checked
// on their own); where a digit must not be followed by a blank (a number's
// columns before its last) and where a blank must not be followed by a 0
// (a leading zero: the column before any but the last of a number).
struct UsualColumns {
  alignas(kLaneCount) signed char blank[kVectorCount][kLaneCount];
  alignas(kLaneCount) signed char digit[kVectorCount][kLaneCount];
  alignas(kLaneCount) signed char judged[kVectorCount][kLaneCount];
  alignas(kLaneCount) signed char beforeLast[kVectorCount][kLaneCount];
  alignas(kLaneCount) signed char beforeDigits[kVectorCount][kLaneCount];
};

constexpr UsualColumns MakeUsualColumns() {
  // Where each field starts, and its columns (the stability's whole part).
  constexpr int kStarts[kFieldCount] = {0, 5, 10, 15, 20, 26, 32, 37, 42, 47};
  constexpr int kWidths[kFieldCount] = {4, 4, 4, 4, 5, 3, 4, 4, 4, 4};
  // Each column's part, in the line.
  signed char blank[kUsualWormholeLineLength] = {};
  signed char digit[kUsualWormholeLineLength] = {};
  signed char beforeLast[kUsualWormholeLineLength] = {};
  signed char beforeDigits[kUsualWormholeLineLength] = {};
  for (int field = 0; field < kFieldCount; ++field) {
    const int last = kStarts[field] + kWidths[field] - 1;
    if (field > 0) blank[kStarts[field] - 1] = -1;
    for (int column = kStarts[field]; column < last; ++column) {
      blank[column] = -1;
      digit[column] = -1;
      beforeLast[column] = -1;
      // The first field's start has no column before it: checked apart.
      if (column > 0) beforeDigits[column - 1] = -1;
    }
    digit[last] = -1;
  }
  digit[kStabilityPoint + 1] = -1;
  UsualColumns columns{};
  for (int v = 0; v < kVectorCount; ++v) {
    for (int lane = 0; lane < kLaneCount; ++lane) {
      const int column = kVectorStarts[v] + lane;
      columns.blank[v][lane] = blank[column];
      columns.digit[v][lane] = digit[column];
      columns.judged[v][lane] = static_cast<signed char>(blank[column] | digit[column]);
      columns.beforeLast[v][lane] = beforeLast[column];
      columns.beforeDigits[v][lane] = beforeDigits[column];
    }
  }
  return columns;
}

constexpr UsualColumns kUsualColumns = MakeUsualColumns();

Columns LoadColumns(const char* bytes) {
  Columns columns;
  std::memcpy(&columns, bytes, sizeof columns);
  return columns;
}

Columns Mask(const signed char (&lanes)[kLaneCount]) {
  Columns columns;
  std::memcpy(&columns, lanes, sizeof columns);
  return columns;
}

Columns Splat(char c) {
  const auto b = static_cast<signed char>(c);
  return Columns{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
}

// True when every column of the line at text (and the byte after it, which
// is read but not judged) holds what the usual line holds there: the
// separators blanks, each number blanks then digits with its last column a
// digit and no leading zero (a 0 first of several digits), the point, the
// tenth.
bool HasUsualColumns(const char* text) {
  const Columns blankByte = Splat(' ');
  const Columns zeroByte = Splat('0');
  // With 0x50 added, the digits alone are the 10 lowest signed bytes.
  const UnsignedColumns toDigits = reinterpret_cast<UnsignedColumns>(Splat('\x50'));
  const Columns aboveDigits = Splat(static_cast<char>(-118));
  Columns bad{};
  for (int v = 0; v < kVectorCount; ++v) {
    const Columns here = LoadColumns(text + kVectorStarts[v]);
    const Columns next = LoadColumns(text + kVectorStarts[v] + 1);
    const Columns blank = here == blankByte;
    const Columns digit =
        reinterpret_cast<Columns>(reinterpret_cast<UnsignedColumns>(here) + toDigits) < aboveDigits;
    const Columns allowed =
        (blank & Mask(kUsualColumns.blank[v])) | (digit & Mask(kUsualColumns.digit[v]));
    bad |= (Mask(kUsualColumns.judged[v]) & ~allowed) |
           (digit & (next == blankByte) & Mask(kUsualColumns.beforeLast[v])) |
           (blank & (next == zeroByte) & Mask(kUsualColumns.beforeDigits[v]));
  }
  uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  return (halves[0] | halves[1]) == 0 && text[0] != '0' && text[kStabilityPoint] == '.';
}

uint32_t Le32(const char* bytes) {
  const auto byte = [bytes](int i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// The numbers of two runs of four columns of blanks and digits (checked),
// both at once: the first in bits 16 to 31, the second in bits 48 to 63.
uint64_t TwoFourColumns(const char* first, const char* second) {
  // A digit's value in each byte, the most significant first; a blank's 0.
  const uint64_t digits =
      (Le32(first) | static_cast<uint64_t>(Le32(second)) << 32) & 0x0F0F0F0F0F0F0F0Full;
  // Pairs of digits in bytes 0, 2, 4 and 6; then each number of two pairs.
  const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFull;
  return pairs * ((100ull << 16) + 1);
}

int16_t FirstOf(uint64_t two) { return static_cast<int16_t>((two >> 16) & 0xFFFF); }
int16_t SecondOf(uint64_t two) { return static_cast<int16_t>(two >> 48); }

uint32_t DigitAt(const char* text, int column) {
  return static_cast<uint32_t>(static_cast<unsigned char>(text[column])) & 0x0Fu;
}

}  // namespace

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

bool ScanUsualWormholeLine(const char* text, std::size_t size, std::size_t at,
                           WormholeRecord& record, bool& outOfRange) {
  Require(size >= at && size - at >= kUsualWormholeLineLength);
  const char* line = text + at;
  if (line[kUsualWormholeLineLength - 1] != '\n') return false;
  // The checks read one byte past the line: the file's next, or a copy's.
  char copy[kUsualWormholeLineLength + 1];
  if (size - at == kUsualWormholeLineLength) {
    std::memcpy(copy, line, kUsualWormholeLineLength);
    copy[kUsualWormholeLineLength] = '\0';
    line = copy;
  }
  if (!HasUsualColumns(line)) return false;
  const uint64_t ends = TwoFourColumns(line, line + 5);
  const uint64_t moreEnds = TwoFourColumns(line + 10, line + 15);
  // The mass's last four columns, and the stability's whole part in columns
  // 26 to 28 after the blank of 25.
  const uint64_t massAndStability = TwoFourColumns(line + 21, line + 25);
  const uint64_t seconds = TwoFourColumns(line + 32, line + 37);
  const uint64_t moreSeconds = TwoFourColumns(line + 42, line + 47);
  record.endAX = FirstOf(ends);
  record.endAY = SecondOf(ends);
  record.endBX = FirstOf(moreEnds);
  record.endBY = SecondOf(moreEnds);
  // Five columns, up to 99999: beyond the range as the general reader finds.
  const uint32_t mass =
      DigitAt(line, 20) * 10000 + static_cast<uint16_t>(FirstOf(massAndStability));
  if (mass > INT16_MAX) outOfRange = true;
  record.mass = mass > INT16_MAX ? 0 : static_cast<int16_t>(mass);
  // As ScanFloat converts the same text.
  const uint32_t tenths =
      static_cast<uint32_t>(SecondOf(massAndStability)) * 10 + DigitAt(line, kStabilityPoint + 1);
  record.stability = static_cast<float>(tenths) / 10.0f;
  record.endASecondX = FirstOf(seconds);
  record.endASecondY = SecondOf(seconds);
  record.endBSecondX = FirstOf(moreSeconds);
  record.endBSecondY = SecondOf(moreSeconds);
  return true;
}

}  // namespace quillmore
