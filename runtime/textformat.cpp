#include "runtime/textformat.h"

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmore {
namespace {

// White space as the C library's conversions skip it in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

// One conversion of a format, as far as this formatter takes it.
struct Conversion {
  bool left = false;  // flag -
  bool zero = false;  // flag 0
  int width = 0;
  int length = 0;  // 0 int, 1 long, 2 long long, 3 size_t, -1 short
  char kind = 0;
  const char* end = nullptr;  // the character after the conversion
};

// Reads the conversion after a '%'; false for one this formatter leaves to
// printf.
bool ReadConversion(const char* at, Conversion& c) {
  for (;; ++at) {
    if (*at == '-') {
      c.left = true;
    } else if (*at == '0') {
      c.zero = true;
    } else {
      break;
    }
  }
  while (*at >= '0' && *at <= '9') {
    c.width = c.width * 10 + (*at - '0');
    if (c.width > 4096) return false;
    ++at;
  }
  if (*at == 'h') {
    c.length = -1;
    ++at;
    if (*at == 'h') return false;
  } else if (*at == 'l') {
    c.length = 1;
    ++at;
    if (*at == 'l') {
      c.length = 2;
      ++at;
    }
  } else if (*at == 'z') {
    c.length = 3;
    ++at;
  }
  c.kind = *at;
  c.end = at + 1;
  switch (c.kind) {
    case 'd':
    case 'i':
    case 'u':
      return true;
    case '%':
      return c.length == 0 && !c.zero && !c.left && c.width == 0;
    case 'c':
    case 's':
      return c.length == 0 && !c.zero;
    default:
      return false;
  }
}

// Collects the text, cutting what does not fit but counting all of it.
// The pieces of a hot line are a few characters each: they are copied here
// rather than through a call to memcpy or memset.
class Output {
 public:
  Output(char* buffer, std::size_t size)
      : at_(buffer), end_(size > 0 ? buffer + size - 1 : buffer), start_(buffer), size_(size) {}
  void Put(const char* text, std::size_t n) {
    std::size_t taken = Room(n);
    if (taken > kShortPiece) {
      std::memcpy(at_, text, taken);
    } else {
      for (std::size_t i = 0; i < taken; ++i) at_[i] = text[i];
    }
    at_ += taken;
  }
  void Repeat(char c, std::size_t n) {
    std::size_t taken = Room(n);
    if (taken > kShortPiece) {
      std::memset(at_, c, taken);
    } else {
      for (std::size_t i = 0; i < taken; ++i) at_[i] = c;
    }
    at_ += taken;
  }
  int Finish() {
    if (size_ > 0) *at_ = '\0';
    return static_cast<int>(static_cast<std::size_t>(at_ - start_) + lost_);
  }

 private:
  static constexpr std::size_t kShortPiece = 16;

  // How many of n characters fit; the others are counted as lost.
  std::size_t Room(std::size_t n) {
    std::size_t room = static_cast<std::size_t>(end_ - at_);
    if (n <= room) return n;
    lost_ += n - room;
    return room;
  }

  char* at_;
  char* end_;  // where the terminating zero goes at the latest
  char* start_;
  std::size_t size_;
  std::size_t lost_ = 0;  // characters that did not fit
};

// A field of n characters, after a minus sign when negative, padded to the
// conversion's width.
void PutField(Output& out, const Conversion& c, bool negative, const char* digits, std::size_t n) {
  std::size_t total = (negative ? 1 : 0) + n;
  std::size_t pad = c.width > 0 && static_cast<std::size_t>(c.width) > total
                        ? static_cast<std::size_t>(c.width) - total
                        : 0;
  if (pad > 0 && !c.left && !c.zero) out.Repeat(' ', pad);
  if (negative) out.Put("-", 1);
  if (pad > 0 && !c.left && c.zero) out.Repeat('0', pad);
  out.Put(digits, n);
  if (pad > 0 && c.left) out.Repeat(' ', pad);
}

void PutInteger(Output& out, const Conversion& c, va_list& arguments) {
  bool negative = false;
  unsigned long long magnitude = 0;
  if (c.kind == 'u') {
    switch (c.length) {
      case -1:
        magnitude = static_cast<unsigned short>(va_arg(arguments, unsigned));
        break;
      case 1:
        magnitude = va_arg(arguments, unsigned long);
        break;
      case 2:
        magnitude = va_arg(arguments, unsigned long long);
        break;
      case 3:
        magnitude = va_arg(arguments, std::size_t);
        break;
      default:
        magnitude = va_arg(arguments, unsigned);
    }
  } else {
    long long value = 0;
    switch (c.length) {
      case -1:
        value = static_cast<short>(va_arg(arguments, int));
        break;
      case 1:
        value = va_arg(arguments, long);
        break;
      case 2:
        value = va_arg(arguments, long long);
        break;
      case 3:
        value = static_cast<long long>(va_arg(arguments, std::size_t));
        break;
      default:
        value = va_arg(arguments, int);
    }
    negative = value < 0;
    magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                         : static_cast<unsigned long long>(value);
  }
  char digits[24];
  std::size_t n = 0;
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  PutField(out, c, negative, digits + sizeof digits - n, n);
}

}  // namespace

int FormatTextV(char* buffer, std::size_t size, const char* format, va_list arguments) {
  va_list list;
  va_copy(list, arguments);
  Output out(buffer, size);
  const char* at = format;
  while (*at != '\0') {
    const char* percent = std::strchr(at, '%');
    if (percent == nullptr) {
      out.Put(at, std::strlen(at));
      break;
    }
    out.Put(at, static_cast<std::size_t>(percent - at));
    Conversion c;
    if (!ReadConversion(percent + 1, c)) {
      // Not one of ours: printf writes all of it, from the start.
      va_end(list);
      return std::vsnprintf(buffer, size, format, arguments);
    }
    switch (c.kind) {
      case '%':
        out.Put("%", 1);
        break;
      case 'c': {
        char character = static_cast<char>(va_arg(list, int));
        PutField(out, c, false, &character, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(list, const char*);
        if (text == nullptr) text = "(null)";
        PutField(out, c, false, text, std::strlen(text));
        break;
      }
      default:
        PutInteger(out, c, list);
    }
    at = c.end;
  }
  va_end(list);
  return out.Finish();
}

namespace {

// 10 to the powers 0 to 19.
constexpr std::array<unsigned long long, 20> kPowersOfTen = [] {
  std::array<unsigned long long, 20> powers{};
  unsigned long long power = 1;
  for (unsigned long long& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// Blanks that put a text of length characters right-aligned in width
// columns; returns where the text goes. Mostly a few, written as one piece
// of 8. REQUIRES: out has room for width and for 8 characters.
char* PutPadding(char* out, int length, int width) {
  const int pad = width - length;
  if (pad > 8) {
    std::memset(out, ' ', static_cast<std::size_t>(pad));
  } else if (pad > 0) {
    std::memcpy(out, "        ", 8);
  }
  return pad > 0 ? out + pad : out;
}

// The decimal digits of magnitude, from the last, two at a time, ending at
// end; returns where they start.
char* DigitsEndingAt(char* end, unsigned long long magnitude) {
  char* first = end;
  for (; magnitude >= 10; magnitude /= 100) {
    first -= 2;
    std::memcpy(first, &kDigitPairs[2 * (magnitude % 100)], 2);
  }
  if (magnitude > 0 || first == end) *--first = static_cast<char>('0' + magnitude);
  return first;
}

}  // namespace

namespace {

// PutDecimal for any value: the digits are counted against the powers of
// ten, then the sign and the digits written in place, from the last digit
// back, after the blanks that right-align them.
[[gnu::noinline]] char* PutDecimalInFull(char* out, long long value, int width) {
  const bool negative = value < 0;
  const unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
  int digits = 1;
  while (digits < 20 && magnitude >= kPowersOfTen[static_cast<std::size_t>(digits)]) ++digits;
  out = PutPadding(out, digits + (negative ? 1 : 0), width);
  if (negative) *out++ = '-';
  char* const end = out + digits;
  DigitsEndingAt(end, magnitude);
  return end;
}

// For a number of 1 to 4 digits written as four characters, the bits that
// turn its leading zeros into blanks ('0' less 0x10 is ' ').
constexpr uint32_t kLeadingZeroBits[5] = {0, 0x00101010, 0x00001010, 0x00000010, 0};

}  // namespace

char* PutDecimal(char* out, long long value, int width) {
  if constexpr (std::endian::native == std::endian::little) {
    if (value >= 0 && value < 10000) [[likely]] {
      // The usual numbers: the four characters of the two digit pairs, the
      // leading zeros but the last made blanks, as one word. In a field of
      // four columns or more they go after the other blanks; in a narrower
      // one (as wide as the digits or the width) the first characters are
      // left out. The caller has room for the four.
      const auto small = static_cast<uint32_t>(value);
      const uint32_t high = small / 100;
      const int digits = 1 + (small >= 10) + (small >= 100) + (small >= 1000);
      uint16_t first;
      uint16_t last;
      std::memcpy(&first, &kDigitPairs[2 * high], 2);
      std::memcpy(&last, &kDigitPairs[2 * (small - high * 100)], 2);
      uint32_t word = (static_cast<uint32_t>(first) | static_cast<uint32_t>(last) << 16) &
                      ~kLeadingZeroBits[digits];
      if (width >= 4) {
        out = PutPadding(out, 4, width);
        std::memcpy(out, &word, 4);
        return out + 4;
      }
      const int field = width > digits ? width : digits;
      word >>= 8 * (4 - field);
      std::memcpy(out, &word, 4);
      return out + field;
    }
  }
  return PutDecimalInFull(out, value, width);
}

char* PutFixed(char* out, float value, int precision, int width) {
  // A float times 10 to a power of at most 12 is exact in a double (24
  // bits of the float and at most 28 of the power of five), so rounding
  // that to a whole number in the default rounding mode rounds the exact
  // value as printf does, an exact tie to the even digit.
  constexpr int kExactPrecision = 12;
  char text[64];
  char* first = text + sizeof text;
  std::size_t length = 0;
  double units =
      precision <= kExactPrecision
          ? std::nearbyint(static_cast<double>(value) *
                           static_cast<double>(kPowersOfTen[static_cast<std::size_t>(precision)]))
          : HUGE_VAL;
  if (std::fabs(units) < 1e18) {
    // From the last character back: the decimals, the point, the whole
    // part and the sign of a negative value (minus zero and values that
    // round to zero included).
    auto magnitude = static_cast<unsigned long long>(std::fabs(units));
    for (int i = 0; i < precision; ++i, magnitude /= 10) {
      *--first = static_cast<char>('0' + magnitude % 10);
    }
    if (precision > 0) *--first = '.';
    first = DigitsEndingAt(first, magnitude);
    if (std::signbit(value)) *--first = '-';
    length = static_cast<std::size_t>(text + sizeof text - first);
  } else {
    // Too large for that, an infinity or a NaN: printf writes it.
    first = text;
    length = static_cast<std::size_t>(
        std::snprintf(text, sizeof text, "%.*f", precision, static_cast<double>(value)));
  }
  out = PutPadding(out, static_cast<int>(length), width);
  std::memcpy(out, first, length);
  return out + length;
}

const char* ScanLongInFull(const char* text, long& value) {
  const char* p = SkipSpace(text);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  value = 0;
  if (!IsDigit(*p)) return text;
  // The largest magnitude in range (an unsigned long holds that of
  // LONG_MIN); a value beyond it is the limit.
  const unsigned long limit = negative ? 0ul - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
  const unsigned long cutoff = limit / 10;
  const unsigned long lastDigit = limit % 10;
  unsigned long magnitude = 0;
  // Eighteen digits make less than 10^18, which is in range: they need no
  // check.
  for (int digits = 0; digits < 18 && IsDigit(*p); ++digits, ++p) {
    magnitude = magnitude * 10 + static_cast<unsigned long>(*p - '0');
  }
  for (; IsDigit(*p); ++p) {
    auto digit = static_cast<unsigned long>(*p - '0');
    if (magnitude < cutoff || (magnitude == cutoff && digit <= lastDigit)) {
      magnitude = magnitude * 10 + digit;
    } else {
      magnitude = limit;
    }
  }
  value = static_cast<long>(negative ? 0ul - magnitude : magnitude);
  return p;
}

const char* ScanFloat(const char* text, float& value) {
  constexpr float kFloatPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  constexpr long kMostDigits = 7;  // 10^7 is below 2^24
  const char* p = SkipSpace(text);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // A plain decimal ("23.6", "-0.25", "100") of at most seven digits: that
  // whole number of digits and the power of ten are exact in a float, so
  // one division rounds as strtof does. Any other text goes to strtof.
  const char* first = p;
  uint32_t whole = 0;
  for (; IsDigit(*p) && p - first < kMostDigits; ++p) whole = whole * 10 + (*p - '0');
  long digits = p - first;
  long decimals = 0;
  if (*p == '.') {
    const char* point = p++;
    for (; IsDigit(*p) && digits < kMostDigits; ++p, ++digits) whole = whole * 10 + (*p - '0');
    decimals = p - point - 1;
  }
  // Not more digits, nor an exponent, a hexadecimal number, an infinity or
  // a NaN ('E' | 0x20 is 'e').
  char next = static_cast<char>(*p | 0x20);
  if (digits > 0 && !IsDigit(*p) && next != 'e' && next != 'x' && next != 'p') {
    float magnitude = static_cast<float>(whole) / kFloatPowersOfTen[decimals];
    value = negative ? -magnitude : magnitude;
    return p;
  }
  char* end = nullptr;
  value = std::strtof(text, &end);
  return end;
}

int FormatText(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int length = FormatTextV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

std::string FormatString(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  int length = FormatTextV(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof text) return std::string(text, length);
  std::string whole(static_cast<std::size_t>(length) + 1, '\0');
  va_start(arguments, format);
  FormatTextV(whole.data(), whole.size(), format, arguments);
  va_end(arguments);
  whole.resize(static_cast<std::size_t>(length));
  return whole;
}

}  // namespace quillmore
