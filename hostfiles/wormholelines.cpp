#include "hostfiles/wormholelines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
constexpr int kLaneCount = 16;
// The line's columns, rounded up to whole vectors.
constexpr int kCheckedColumns = 64;

// Which column of the usual line must hold what, -1 where it must: a blank
// (the separators), a digit (each number's last column, the stability's
// tenth), or a blank or a digit (any other column of a number). The point
// and the line feed are checked on their own; nothing past the line is.
struct UsualColumns {
  signed char blank[kCheckedColumns];
  signed char digit[kCheckedColumns];
  signed char either[kCheckedColumns];
};

constexpr UsualColumns MakeUsualColumns() {
  // Where each field starts, and its columns (the stability's whole part).
  constexpr int kStarts[kFieldCount] = {0, 5, 10, 15, 20, 26, 32, 37, 42, 47};
  constexpr int kWidths[kFieldCount] = {4, 4, 4, 4, 5, 3, 4, 4, 4, 4};
  UsualColumns columns{};
  for (int field = 0; field < kFieldCount; ++field) {
    const int last = kStarts[field] + kWidths[field] - 1;
    if (field > 0) columns.blank[kStarts[field] - 1] = -1;
    for (int column = kStarts[field]; column < last; ++column) columns.either[column] = -1;
    columns.digit[last] = -1;
  }
  columns.digit[kStabilityPoint + 1] = -1;
  return columns;
}

constexpr UsualColumns kUsualColumns = MakeUsualColumns();

Columns LoadColumns(const signed char* bytes) {
  Columns columns;
  std::memcpy(&columns, bytes, sizeof columns);
  return columns;
}

Columns Splat(char c) {
  const auto b = static_cast<signed char>(c);
  return Columns{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
}

// True when every column holds what the usual line holds there: the
// separators blanks, each number blanks then digits with its last column a
// digit and no leading zero (a 0 after a blank is one unless it is the last
// column), the point, the tenth.
bool HasUsualColumns(const char* text) {
  // The line after one blank, which stands for the start of the line (no
  // leading zero there either); zeros past it.
  signed char line[1 + kCheckedColumns + kLaneCount];
  line[0] = ' ';
  std::memcpy(line + 1, text, kUsualWormholeLineLength);
  std::memset(line + 1 + kUsualWormholeLineLength, 0, sizeof line - 1 - kUsualWormholeLineLength);
  const Columns blankByte = Splat(' ');
  const Columns zeroByte = Splat('0');
  const Columns nineByte = Splat('9');
  Columns bad{};
  for (int first = 0; first < kCheckedColumns; first += kLaneCount) {
    const Columns here = LoadColumns(line + 1 + first);
    const Columns blank = here == blankByte;
    const Columns digit = (here >= zeroByte) & (here <= nineByte);
    // A blank after a digit, or a 0 after a blank, inside a number.
    const Columns blankNext = LoadColumns(line + 2 + first) == blankByte;
    const Columns blankBefore = LoadColumns(line + first) == blankByte;
    const Columns misplaced =
        ~(digit | blank) | (digit & blankNext) | ((here == zeroByte) & blankBefore);
    bad |= (~blank & LoadColumns(kUsualColumns.blank + first)) |
           (~digit & LoadColumns(kUsualColumns.digit + first)) |
           (misplaced & LoadColumns(kUsualColumns.either + first));
  }
  uint64_t halves[2];
  std::memcpy(halves, &bad, sizeof halves);
  return (halves[0] | halves[1]) == 0 && text[kStabilityPoint] == '.';
}

// Four columns of blanks and digits (checked): their number.
uint32_t FourColumns(const char* columns) {
  const auto byte = [columns](int i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(columns[i]));
  };
  // The first (most significant) digit in the lowest byte; a blank gives 0.
  const uint32_t digits = (byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24) & 0x0F0F0F0Fu;
  // Pairs of digits in bytes 0 and 2, then the number.
  const uint32_t pairs = digits * 10 + (digits >> 8);
  return (pairs & 0xFFu) * 100 + ((pairs >> 16) & 0xFFu);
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

bool ScanUsualWormholeLine(const char* text, WormholeRecord& record, bool& outOfRange) {
  if (text[kUsualWormholeLineLength - 1] != '\n' || !HasUsualColumns(text)) return false;
  record.endAX = static_cast<int16_t>(FourColumns(text));
  record.endAY = static_cast<int16_t>(FourColumns(text + 5));
  record.endBX = static_cast<int16_t>(FourColumns(text + 10));
  record.endBY = static_cast<int16_t>(FourColumns(text + 15));
  // Five columns, up to 99999: beyond the range as the general reader finds.
  const uint32_t mass = (static_cast<uint32_t>(text[20]) & 0x0Fu) * 10000 + FourColumns(text + 21);
  if (mass > INT16_MAX) outOfRange = true;
  record.mass = mass > INT16_MAX ? 0 : static_cast<int16_t>(mass);
  // The whole part in columns 26 to 28 after the blank of 25; as ScanFloat
  // converts the same text.
  const uint32_t tenths =
      FourColumns(text + 25) * 10 + (static_cast<uint32_t>(text[kStabilityPoint + 1]) & 0x0Fu);
  record.stability = static_cast<float>(tenths) / 10.0f;
  record.endASecondX = static_cast<int16_t>(FourColumns(text + 32));
  record.endASecondY = static_cast<int16_t>(FourColumns(text + 37));
  record.endBSecondX = static_cast<int16_t>(FourColumns(text + 42));
  record.endBSecondY = static_cast<int16_t>(FourColumns(text + 47));
  return true;
}

}  // namespace quillmore
