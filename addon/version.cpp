#include "addon/version.h"

#include <cstdio>

namespace quillmore {
namespace {

char messageHeader[64];

}  // namespace

void ComposeMessageHeader() {
  std::snprintf(messageHeader, sizeof messageHeader, "(-a000) Quillmore v%u.%u%c\r",
                static_cast<unsigned>(kAddonVersion.major),
                static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
}

const char* MessageHeader() { return messageHeader; }

}  // namespace quillmore
