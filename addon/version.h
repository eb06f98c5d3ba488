// The add-on's version and the header line of its report messages.
#ifndef QUILLMORE_ADDON_VERSION_H_
#define QUILLMORE_ADDON_VERSION_H_

#include <cstdint>

namespace quillmore {

struct AddonVersionNumber {
  uint16_t major;
  uint16_t minor;
  char letter;
};
// Version text 1.0b.
inline constexpr AddonVersionNumber kAddonVersion{1, 0, 'b'};

// Composes MessageHeader: "(-a000) Quillmore v%u.%u%c\r" with the version.
void ComposeMessageHeader();
// The header line that starts every report message (empty until composed).
const char* MessageHeader();

}  // namespace quillmore

#endif  // QUILLMORE_ADDON_VERSION_H_
