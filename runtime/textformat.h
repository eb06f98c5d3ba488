// Text formatting for the hot lines: printf's own results, without printf,
// and numbers read as the C library reads them.
//
// FormatText writes exactly what snprintf writes for the same format and
// arguments, and returns the same length. The conversions the system's hot
// lines use (d, i, u, c, s and %%, with the flags - and 0, a field width,
// and the length modifiers h, l, ll and z on integers) are done here; any
// other format goes to vsnprintf whole, so the result is always printf's.
// PutDecimal and PutFixed write one number as printf does; ScanLong and
// ScanFloat read one as strtol and strtof do (in the C locale, which the
// programs never leave).
#ifndef QUILLMORE_RUNTIME_TEXTFORMAT_H_
#define QUILLMORE_RUNTIME_TEXTFORMAT_H_

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

namespace quillmore {

// snprintf into buffer of size bytes (size 0 writes nothing); the length of
// the whole text, which may exceed size - 1 (the text is then cut).
int FormatText(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, std::size_t size, const char* format, va_list arguments);
// The whole text snprintf would write, as a string (never cut), for
// messages composed before they are reported.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The characters of 00 to 99, two each: kDigitPairs[2 * n] and the one after
// it are the two digits of n, for writers of numbers.
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// Writes value right-aligned in width columns (more when it needs them), as
// printf's "%*lld" writes it, with no terminating zero; returns the end of
// the text. REQUIRES: out has room for width + 20 characters (more than the
// text may be written).
char* PutDecimal(char* out, long long value, int width);
// PutDecimal, inline for the numbers of the hot lines (0 to 999 in at most
// three columns: planets, rates), from the digit pairs; any other through
// PutDecimal. REQUIRES: as for PutDecimal.
inline char* PutShortDecimal(char* out, long long value, int width) {
  if (value < 0 || value > 999 || width > 3) return PutDecimal(out, value, width);
  const auto v = static_cast<unsigned>(value);
  const int digits = v < 10 ? 1 : v < 100 ? 2 : 3;
  // Two blanks go first; the field starts where its blanks end.
  std::memcpy(out, "  ", 2);
  if (width > digits) out += width - digits;
  // v / 100 for v below 1,000 as a multiplication and a shift.
  const unsigned hundreds = v * 41 >> 12;
  const std::size_t pair = 2 * (v - 100 * hundreds);
  if (digits == 3) *out++ = static_cast<char>('0' + hundreds);
  if (digits >= 2) {
    std::memcpy(out, &kDigitPairs[pair], 2);
    return out + 2;
  }
  *out = kDigitPairs[pair + 1];
  return out + 1;
}
// Writes value right-aligned in width columns (more when it needs them), as
// printf's "%*.*f" writes it with that precision (from the exact value, a
// tie to the even digit), with no terminating zero; returns the end of the
// text. REQUIRES: precision is 0 to 20; out has room for 61 characters (39
// digits, a sign, a point and the decimals) and for width.
char* PutFixed(char* out, float value, int precision, int width);

// The decimal number at the start of text, after white space, as
// strtol(text, &end, 10) converts it: a value beyond the range of long is
// LONG_MIN or LONG_MAX. Returns end: text itself (and value 0) when no
// number starts there. The usual number of the host's files (four digits,
// a coordinate, after one blank) is read here, any other by ScanLongInFull.
const char* ScanLongInFull(const char* text, long& value);
inline const char* ScanLong(const char* text, long& value) {
  // Each character is read only when the one before it is a digit.
  const char* p = text + (*text == ' ' ? 1 : 0);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(p[0]) && digit(p[1]) && digit(p[2]) && digit(p[3]) && !digit(p[4])) {
    value = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    return p + 4;
  }
  return ScanLongInFull(text, value);
}
// The number at the start of text, after white space, as strtof(text, &end)
// converts it; returns end, text itself (and value 0) when none starts there.
const char* ScanFloat(const char* text, float& value);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_TEXTFORMAT_H_
