#include "runtime/textformat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace quillmore {
namespace {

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

char* PutDecimal(char* out, long long value, int width) {
  unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  int length = value < 0 ? 2 : 1;
  for (unsigned long long rest = magnitude; rest >= 10; rest /= 10) ++length;
  // The padding and the digits go straight into place, the digits from
  // the last.
  for (int pad = width - length; pad > 0; --pad) *out++ = ' ';
  char* const end = out + length;
  char* digit = end;
  do {
    *--digit = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--digit = '-';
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
