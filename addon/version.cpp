#include "addon/version.h"

#include <cstdio>

namespace quillmore {
namespace {

struct VersionState {
  bool composed = false;
  char header[64] = {};
};

VersionState& State() {
  static VersionState state;
  return state;
}

}  // namespace

void ComposeMessageHeader() {
  VersionState& state = State();
  std::snprintf(state.header, sizeof state.header, "(-a000) Quillmore v%u.%u%c\r",
                static_cast<unsigned>(kAddonVersion.major),
                static_cast<unsigned>(kAddonVersion.minor), kAddonVersion.letter);
  state.composed = true;
}

const char* MessageHeader() {
  VersionState& state = State();
  if (!state.composed) ComposeMessageHeader();
  return state.header;
}

}  // namespace quillmore
