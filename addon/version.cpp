#include "addon/version.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace quillmore {
namespace {

// The header as printf writes "(-a000) Quillmore v%u.%u%c\r" with the
// version, composed when the program is built.
constexpr std::array<char, kMessageHeaderRoom> kHeader = [] {
  std::array<char, kMessageHeaderRoom> text{};
  std::size_t at = 0;
  auto put = [&](std::string_view piece) {
    for (char c : piece) text[at++] = c;
  };
  auto number = [&](unsigned value) {
    char digits[5] = {};
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text[at++] = digits[--count];
  };
  put("(-a000) Quillmore v");
  number(kAddonVersion.major);
  put(".");
  number(kAddonVersion.minor);
  text[at++] = kAddonVersion.letter;
  text[at++] = '\r';
  return text;
}();
static_assert(kAddonVersion.letter != '\0', "the header is a C string");

}  // namespace

const char* MessageHeader() { return kHeader.data(); }

}  // namespace quillmore
