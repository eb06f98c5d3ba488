// Text formatting for the hot lines: printf's own results, without printf.
//
// FormatText writes exactly what snprintf writes for the same format and
// arguments, and returns the same length. The conversions the system's hot
// lines use (d, i, u, c, s and %%, with the flags - and 0, a field width,
// and the length modifiers h, l, ll and z on integers) are done here; any
// other format goes to vsnprintf whole, so the result is always printf's.
#ifndef QUILLMORE_RUNTIME_TEXTFORMAT_H_
#define QUILLMORE_RUNTIME_TEXTFORMAT_H_

#include <cstdarg>
#include <cstddef>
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

// Writes value right-aligned in width columns (more when it needs them), as
// printf's "%*lld" writes it, with no terminating zero; returns the end of
// the text. REQUIRES: out has room for 20 characters and for width.
char* PutDecimal(char* out, long long value, int width);

}  // namespace quillmore

#endif  // QUILLMORE_RUNTIME_TEXTFORMAT_H_
