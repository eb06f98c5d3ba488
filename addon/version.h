// The add-on's version and the header line of its player messages.
//
// The version is 1.0b for the whole run. The message header is the line
// "(-a000) Quillmore v1.0b" ended by one carriage return; every report and
// announcement page begins with it. It is composed from the version when
// the program is built, so a message never lacks its header.
#ifndef QUILLMORE_ADDON_VERSION_H_
#define QUILLMORE_ADDON_VERSION_H_

#include <cstddef>
#include <cstdint>

namespace quillmore {

struct AddonVersionNumber {
  uint16_t major;
  uint16_t minor;
  char letter;
};
// Version text 1.0b.
inline constexpr AddonVersionNumber kAddonVersion{1, 0, 'b'};

// The header line that starts every report message, carriage return
// included: "(-a000) Quillmore v%u.%u%c\r" with the version, as printf writes it.
const char* MessageHeader();
// Room for the header and its terminating zero: it is always shorter.
inline constexpr std::size_t kMessageHeaderRoom = 64;

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_VERSION_H_
